/*
 * Binds each page command name to its declared arguments, its way of running and a small body. A
 * body reads the decoded arguments by the keys and types its row declares, calls the operation
 * behind the command, and turns the outcome into JSON text or a failure. The table is built once,
 * on first use, and not changed afterwards, so a running task can keep referring to its row.
 */
#include "dispatch/command_table.hpp"

#include "account/realm_status.hpp"
#include "account/website_session.hpp"
#include "account/website_timeouts.hpp"
#include "app/activity_log.hpp"
#include "game_update/download_updates.hpp"
#include "game_update/repair_check.hpp"
#include "game_update/update_check.hpp"
#include "game_folder/game_folder_commands.hpp"
#include "launch/launch_game.hpp"
#include "launcher_update/launcher_update_commands.hpp"
#include "app/launcher_settings.hpp"
#include "app/operation_registry.hpp"
#include "records/json_writer.hpp"
#include "records/records_json.hpp"
#include "setup/client_setup.hpp"
#include "setup/setup_commands.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace {

// Shared by the declarations and the lookups below, because DecodedArguments matches keys by their
// text. A body that asks for an undeclared key throws, and run_command answers that as an
// unexpected failure.
constexpr std::string_view kOperationId = "operationId";

// Passing the whole Failure on keeps its kind, so a cancelled operation is still recognisable as
// cancelled where the answer leaves the back end.
template <class T>
Result<std::string> answer(const Result<T>& result) {
  if (!result) return fail(result.error());
  return to_json(*result);
}

// Status would also match the template above with T = void, but a non-template overload wins, so
// an operation without a result answers null instead of trying to serialize void.
Result<std::string> answer(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

// Has its own name because a Result<std::string> given to answer would pick the template; here the
// text is quoted to become a JSON string.
Result<std::string> answer_text(const Result<std::string>& result) {
  if (!result) return fail(result.error());
  return json::quote(*result);
}

// Row order is the order command_names reports, and parameter order decides which bad argument is
// named first. The lambdas capture nothing, which is what lets them convert to the plain
// CommandBody pointer.
std::vector<CommandRow> build_table() {
  using K = ArgKind;
  const Parameter operation_id{kOperationId, K::OptionalText};
  return {
      {"load_launcher_settings", {}, Runs::Inline,
       [](App& app, const DecodedArguments&) { return answer(load_launcher_settings(app)); }},
      {"save_launcher_settings", {{"settings", K::SettingsPatch}}, Runs::Inline,
       [](App& app, const DecodedArguments& args) {
         // The record type must be the one that the declared kind decodes to; any other type makes
         // DecodedArguments throw.
         return answer(save_launcher_settings(app, args.record<LauncherSettingsPatch>("settings")));
       }},
      {"recover_launcher_settings", {}, Runs::Inline,
       [](App& app, const DecodedArguments&) { return answer(recover_launcher_settings(app)); }},
      {"cancel_download", {operation_id}, Runs::Inline,
       [](App& app, const DecodedArguments& args) {
         // Runs inline, so a stop request does not queue in the task pool behind the work it is
         // meant to stop.
         return answer(stop_operation(app, args.optional_text(kOperationId)));
       }},
      {"collect_diagnostics", {}, Runs::Task,
       [](App& app, const DecodedArguments&) { return answer_text(collect_diagnostics(app)); }},
      {"get_game_directory_status", {}, Runs::Inline,
       [](App& app, const DecodedArguments&) { return answer(get_game_directory_status(app, stock_sizes_on_record(app))); }},
      {"configure_game_directory", {{"gameDirectory", K::RequiredText}}, Runs::Inline,
       [](App& app, const DecodedArguments& args) {
         // text returns a reference into the decoded arguments, which run_command keeps alive
         // until the body returns.
         return answer(configure_game_directory(app, args.text("gameDirectory")));
       }},
      {"open_addons_folder", {}, Runs::Inline,
       [](App& app, const DecodedArguments&) { return answer(open_addons_folder(app, stock_sizes_on_record(app))); }},
      {"get_addon_catalog", {}, Runs::Inline,
       [](App&, const DecodedArguments&) -> Result<std::string> { return to_json(get_addon_catalog()); }},
      {"check_for_updates", {operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) {
         return answer(check_for_updates(app, args.optional_text(kOperationId)));
       }},
      {"download_updates", {{"args", K::DownloadUpdatesArgs}, operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) {
         // The operation id is looked up beside the record, not inside it, so the page sends
         // {"args": {...}, "operationId": "..."}.
         return answer(download_updates(app, args.record<DownloadUpdatesArgs>("args"), args.optional_text(kOperationId)));
       }},
      {"repair_check", {{"mode", K::RequiredText}, {"invalidateCache", K::OptionalBoolean}, operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) {
         // The declaration only ensures that mode is text, not which word it is. An absent
         // invalidateCache arrives as nullopt, distinct from false.
         return answer(repair_check(app, args.text("mode"), args.optional_boolean("invalidateCache"),
                                    args.optional_text(kOperationId)));
       }},
      {"inspect_setup_directory", {{"gameDirectory", K::RequiredText}, operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) {
         return answer(inspect_setup_directory(app, args.text("gameDirectory"), args.optional_text(kOperationId)));
       }},
      {"resolve_setup_extras", {{"gameDirectory", K::RequiredText}, {"action", K::RequiredText}, operation_id},
       Runs::Task,
       [](App& app, const DecodedArguments& args) {
         return answer(resolve_setup_extras(app, args.text("gameDirectory"), args.text("action"),
                                            args.optional_text(kOperationId)));
       }},
      {"repair_setup_stock", {{"gameDirectory", K::RequiredText}, operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) {
         return answer(repair_setup_stock(app, args.text("gameDirectory"), args.optional_text(kOperationId)));
       }},
      {"new_client_download_size", {operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) -> Result<std::string> {
         auto total = new_client_download_size(app, args.optional_text(kOperationId));
         if (!total) return fail(total.error());
         // A number's decimal text is already valid JSON, so a total of 1536 is answered as 1536,
         // without quotes.
         return std::to_string(*total);
       }},
      {"prepare_game_directory",
       {{"mode", K::RequiredText},
        {"gameDirectory", K::RequiredText},
        {"cloneDestination", K::OptionalText},
        operation_id},
       Runs::Task,
       [](App& app, const DecodedArguments& args) {
         // cloneDestination is handed on whatever the mode is; no rule here ties the two together.
         return answer(prepare_game_directory(app, args.text("mode"), args.text("gameDirectory"),
                                              args.optional_text("cloneDestination"), args.optional_text(kOperationId)));
       }},
      {"launch_game", {{"account", K::OptionalGameLaunchAccount}, operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) -> Result<std::string> {
         auto launched = launch_game(app, args.optional_record<GameLaunchAccount>("account"),
                                     args.optional_text(kOperationId));
         if (!launched) return fail(launched.error());
         // Success has two forms: nothing to report answers null, while a text such as abc answers
         // {"loginNotTyped":"abc"}. The launch counts as a success in both, so the page must look
         // at the answer to tell them apart.
         if (!*launched) return std::string("null");
         return "{\"loginNotTyped\":" + json::quote(**launched) + "}";
       }},
      {"fetch_realm_status", {}, Runs::Task,
       [](App& app, const DecodedArguments&) -> Result<std::string> {
         // There is no failure branch here: what fetch_realm_status returns is serialized as it
         // is. The timeout is read from the settings on each call.
         return to_json(fetch_realm_status(app.service(), app.settings<WebsiteTimeouts>().realm_status));
       }},
      {"website_login",
       {{"email", K::RequiredText}, {"password", K::RequiredText}, {"remember", K::RequiredBoolean}},
       Runs::Task,
       [](App& app, const DecodedArguments& args) {
         // remember is a required boolean, so a call that leaves it out is refused rather than
         // given a default.
         return answer(website_login(website_session_context(app), args.text("email"), args.text("password"),
                                     args.boolean("remember")));
       }},
      {"restore_website_session", {}, Runs::Task,
       [](App& app, const DecodedArguments&) -> Result<std::string> {
         auto restored = restore_website_session(website_session_context(app));
         if (!restored) return fail(restored.error());
         // The outer layer tells failure from success and the inner one whether there is a
         // session, so an empty success answers null and is not an error.
         return *restored ? to_json(**restored) : std::string("null");
       }},
      {"refresh_website_account", {}, Runs::Task,
       [](App& app, const DecodedArguments&) { return answer(refresh_website_account(website_session_context(app))); }},
      {"website_logout", {}, Runs::Task,
       [](App& app, const DecodedArguments&) { return answer(website_logout(website_session_context(app))); }},
      {"check_launcher_update", {operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) {
         return answer(check_launcher_update(app, args.optional_text(kOperationId)));
       }},
      {"install_launcher_update", {operation_id}, Runs::Task,
       [](App& app, const DecodedArguments& args) {
         return answer(install_launcher_update(app, args.optional_text(kOperationId)));
       }},
  };
}

}  // namespace

std::span<const CommandRow> command_table() {
  // Initialization of a local static is thread-safe and happens once. The vector is never
  // modified, so spans and row pointers stay valid, which run_call relies on when it captures a
  // row by reference for a task.
  static const std::vector<CommandRow> table = build_table();
  return table;
}

const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : command_table()) {
    if (row.name == name) return &row;
  }
  // On null, dispatch_command returns false and leaves the call unanswered, so the caller has to
  // respond.
  return nullptr;
}

}  // namespace velmoran
