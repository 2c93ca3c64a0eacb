/*
 * Runs a launch as one operation in which each preparation returns its failure at once, so the
 * program starts only after the folder, cache, configuration and password steps have all
 * succeeded. Steps already done are not undone: a stop or a later failure leaves the edited
 * Config.wtf and the changed password store as they are. Cancellation is checked before the cache
 * and configuration work and again just before the start. Once the game runs, trouble with typing
 * the login becomes a notice or a log line, not a failed launch.
 */
#include "launch/launch_game.hpp"

#include "account/saved_credentials.hpp"
#include "app/activity_log.hpp"
#include "app/cancellable.hpp"
#include "app/data_folder.hpp"
#include "app/launcher_settings.hpp"
#include "app/operation_registry.hpp"
#include "app/progress_reporter.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/folder_requirements.hpp"
#include "verification/verification_cache.hpp"
#include "game_folder/game_cache.hpp"
#include "launch/config_wtf.hpp"
#include "platform/os_error.hpp"
#include "platform/program_start.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidUsername = "The selected game account username is invalid.";

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The game itself, or the runner with the game as its argument when this system cannot run it.
platform::ProgramStart game_start(const App& app, const fs::path& executable, const fs::path& folder) {
  if (platform::runs_natively(executable)) return {executable, {}, folder};
  return {utf8_path(app.service().game_runner), {path_text(executable)}, folder};
}

}  // namespace

Status set_config_account_name(const fs::path& game_folder, std::string_view username) {
  const std::string_view trimmed = trim_unicode_space(username);
  // Blankness is judged on the trimmed name but the characters on the whole one, so a name ending
  // in a line break is refused, while " player1 " is written as "player1".
  if (trimmed.empty() || !is_writable_config_value(username)) return fail(std::string(kInvalidUsername));
  return set_config_wtf_value(game_folder, "accountName", trimmed, "the selected account name");
}

// Without save_password the password given is ignored and the stored one deleted, so one launch
// with saving off forgets an earlier save. An empty password is an error only when it is to be
// saved.
Status apply_game_password_choice(std::string_view username, std::string_view password, bool save_password) {
  platform::CredentialStoreSession store;
  if (save_password) {
    if (password.empty()) return fail("Enter the game account password before saving it.");
    return save_game_password(store, username, password);
  }
  return delete_game_password(store, username);
}

Result<LaunchNotice> launch_game(App& app, const std::optional<GameLaunchAccount>& account,
                                 const std::optional<std::string>& operation_id, const LaunchOptions& options) {
  auto guard = begin_operation(app, kGameLaunchLabel, operation_id);
  if (!guard) return fail(guard.error());
  auto settings = read_launcher_settings(app);
  if (!settings) return fail(settings.error());
  auto folder = resolve_game_executable(app, stock_sizes_on_record(app));
  if (!folder) return fail(folder.error());
  const fs::path executable = game_executable_path(*folder);
  if (!is_file(executable)) return fail(std::string(GAME_EXECUTABLE) + " was not found. Run a quick repair in settings.");
  if (auto cancelled = ensure_not_cancelled(app.cancel_flag); !cancelled) return fail(cancelled.error());

  if (settings->clear_cache_on_launch) {
    const ProgressReporter reporter = create_progress_reporter(app, app.cancel_flag);
    const fs::path game_folder = *folder;
    const DownloadCancelFlag flag = app.cancel_flag;
    // The work captures copies, not references to this function's locals. Its result has two
    // layers: the outer failure gets the cleanup prefix, while the inner one is the cleanup's own
    // status and is passed on as it is.
    auto cleared = run_blocking<Status>(app, [game_folder, flag, reporter]() -> Result<Status> {
      return clear_game_cache(game_folder, flag, reporter, game_folder);
    });
    if (!cleared) return fail(prefixed("Cache cleanup could not finish: ", std::move(cleared.error())));
    if (!*cleared) return fail(cleared->error());
  }

  // Written on every launch, with or without an account; a file that already holds this exact line
  // is not rewritten.
  if (auto set = set_config_wtf_value(*folder, "realmList", app.service().logon_host, "the Velmoran realm"); !set) {
    return fail(set.error());
  }
  if (account) {
    if (auto set = set_config_account_name(*folder, account->username); !set) return fail(set.error());
    if (auto applied = apply_game_password_choice(account->username, account->password, account->save_password);
        !applied) {
      return fail(applied.error());
    }
  }
  // The last point where a stop can keep the game from starting.
  if (auto cancelled = ensure_not_cancelled(app.cancel_flag); !cancelled) return fail(cancelled.error());

  const platform::ProgramStart start = game_start(app, executable, *folder);
  auto started = platform::start_program(start);
  if (!started) {
    std::string reason = os_error_text(started.error());
    // When the runner is used, the program that failed to start is not the game, so the message
    // names its path too.
    if (start.program != executable) reason = "could not start " + path_text(start.program) + ": " + reason;
    return fail("Failed to launch " + std::string(GAME_EXECUTABLE) + ": " + reason);
  }
  // An empty password gets this far only with saving off, since the password choice above refuses
  // it otherwise.
  if (!account || account->password.empty()) return LaunchNotice{};
  // Known before the game's window exists: the player is told now, while the page still waits for
  // the launch, and nothing is typed.
  if (!login_can_be_typed(account->username, account->password, options.open_desktop)) {
    append_saved_data_log(app, {std::string(kLoginNotTyped)});
    return LaunchNotice{std::string(kLoginNotTyped)};
  }
  // The game already runs: a helper that cannot start only means the player types the login. The
  // launch has answered by the time the typing ends: a typing that stops tells the activity log.
  std::optional<fs::path> data_dir;
  // Resolved now and copied into the callback, which can run after this function has returned and
  // so must not refer to its locals. Without a data folder the log line is skipped, but the
  // caller's callback is still told.
  if (auto resolved = resolve_app_data_dir(app)) data_dir = *resolved;
  AutoLoginEnded ended = [data_dir, told = options.typing_ended](const AutoLoginEnd& end) {
    if (auto line = login_not_typed_line(end); line && data_dir) append_saved_data_log(*data_dir, {*line});
    if (told) told(end);
  };
  (void)start_auto_login(*started, account->username, account->password, options.auto_login, options.open_desktop,
                         std::move(ended));
  return LaunchNotice{};
}

}  // namespace velmoran
