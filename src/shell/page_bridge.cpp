/*
 * Connects the page to the shell: it turns messages and link clicks into routed calls and
 * registers the window, dialog and opener operations the page can call. A message is parsed,
 * routed together with its origin, and answered through the connection under the id it came with.
 * Answers are JSON text, with `null` for success without a value. Operations either answer before
 * they return or, for dialogs, move the responder into a callback that answers later. The router,
 * connection, window and opener are held by reference, so they must outlive the calls that use
 * them.
 */
#include "shell/page_bridge.hpp"

#include <cstdio>
#include <filesystem>
#include <span>
#include <utility>

#include "dispatch/arguments.hpp"

namespace velmoran::shell {
namespace {

using Json = nlohmann::ordered_json;

// The shell's operations read their arguments with the dispatcher's decoder, so a call is
// refused in the same words whichever side answers it.
constexpr Parameter kOpenParams[] = {
    {"directory", ArgKind::OptionalBoolean}, {"title", ArgKind::OptionalText}, {"defaultPath", ArgKind::OptionalText}};
// Only `text` is required; a missing `kind` is read as "info" where the operation runs.
constexpr Parameter kMessageParams[] = {
    {"text", ArgKind::RequiredText}, {"title", ArgKind::OptionalText}, {"kind", ArgKind::OptionalText}};
constexpr Parameter kConfirmParams[] = {{"text", ArgKind::RequiredText}, {"title", ArgKind::OptionalText}};
constexpr Parameter kUrlParams[] = {{"url", ArgKind::RequiredText}};
constexpr Parameter kPathParams[] = {{"path", ArgKind::RequiredText}};

// Runs `body` with the decoded arguments, or answers with the refusal.
template <class Body>
void with_arguments(std::string_view operation, std::span<const Parameter> params, const Json& args,
                    Responder& respond, Body body) {
  // Decoding finishes before `body` runs, so a call with bad arguments has no effect beyond its
  // refusal. `body` runs before this function returns, which lets callers capture their locals by
  // reference.
  auto decoded = decode_arguments(operation, params, CallArguments(args));
  if (!decoded) {
    respond(fail(decoded.error()));
    return;
  }
  body(*decoded);
}

// Turns a status into an answer: success becomes the JSON text `null`, failure passes its error
// on.
void answer_status(Responder& respond, const Status& status) {
  respond(status ? Result<std::string>("null") : Result<std::string>(fail(status.error())));
}

}  // namespace

void log_line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Pairs the main window's configured label with whether the address is one of the launcher's own
// pages; the router receives both with every call made from here.
PageCallOrigin page_call_origin(const AppConfig& config, std::string_view page_address) {
  return PageCallOrigin{config.main_window().label, is_own_page_address(page_address)};
}

void handle_page_message(std::string_view text, const PageCallOrigin& origin, const PageRouter& router,
                         PageConnection& connection) {
  auto message = parse_page_message(text);
  if (!message) {
    log_line(message.error().message);
    // A message can be too broken to yield an id. Then no call on the page can be matched to an
    // answer, and the log line is the only trace.
    if (message.error().id) connection.answer(*message.error().id, fail(message.error().message));
    return;
  }
  // The id is moved out first and travels with the callback, so the answer finds its call even
  // when others finish sooner.
  Json id = std::move(message->id);
  router.route(message->command, std::move(message->args), origin,
               [&connection, id = std::move(id)](Result<std::string> answer) mutable {
                 connection.answer(std::move(id), std::move(answer));
               });
}

// Returns false for a click that is not external, leaving it to the caller. An external one takes
// the same route as the page's own `opener|open_url` call, so the same address checks apply.
bool handle_link_click(const LinkClick& click, const PageCallOrigin& origin, const PageRouter& router) {
  if (!is_external_link_click(click)) return false;
  router.route("opener|open_url", Json{{"url", click.address}}, origin,
               [target = click.address](Result<std::string> answer) {
                 if (!answer) log_line("Could not open " + target + ": " + answer.error().message);
               });
  // True means the click was taken over, not that the address opened; a failure is only logged.
  return true;
}

// The handlers keep references to `window` and `opener`, so both must live as long as the router
// can call them.
void register_page_operations(PageRouter& router, WindowControls& window, SystemOpener& opener) {
  router.add_operation("window|center", [&window](const Json&, Responder respond) {
    window.center();
    respond(std::string("null"));
  });
  router.add_operation("window|minimize", [&window](const Json&, Responder respond) {
    window.minimize();
    respond(std::string("null"));
  });
  router.add_operation("window|close", [&window](const Json&, Responder respond) {
    // Answered before closing, since closing may take away the page that waits for the answer.
    respond(std::string("null"));
    window.close();
  });
  router.add_operation("window|start_dragging", [&window](const Json&, Responder respond) {
    answer_status(respond, window.start_dragging());
  });
  // The window is neither resizable nor maximizable: the request is granted and changes nothing.
  router.add_operation("window|toggle_maximize", [](const Json&, Responder respond) { respond(std::string("null")); });

  router.add_operation("dialog|open", [&window](const Json& args, Responder respond) {
    with_arguments("dialog|open", kOpenParams, args, respond, [&](const DecodedArguments& decoded) {
      // With no `directory` argument the picker asks for a folder, not a file.
      const PickerRequest request{decoded.optional_boolean("directory").value_or(true),
                                  decoded.optional_text("title"), decoded.optional_text("defaultPath")};
      // The dialog outlasts this call, so the responder moves into the callback; a reference to it
      // would dangle by the time the player answers.
      pick_path(window.dialog_parent(), request, [respond = std::move(respond)](std::optional<std::string> chosen) {
        // The path is encoded as a JSON string, so quotes and backslashes in it are escaped; a
        // cancelled picker answers `null`.
        respond(chosen ? json_text(Json(*chosen)) : std::string("null"));
      });
    });
  });
  router.add_operation("dialog|message", [&window](const Json& args, Responder respond) {
    with_arguments("dialog|message", kMessageParams, args, respond, [&](const DecodedArguments& decoded) {
      show_message(window.dialog_parent(), message_kind_from(decoded.optional_text("kind").value_or("info")),
                   decoded.optional_text("title"), decoded.text("text"),
                   [respond = std::move(respond)] { respond(std::string("null")); });
    });
  });
  router.add_operation("dialog|confirm", [&window](const Json& args, Responder respond) {
    with_arguments("dialog|confirm", kConfirmParams, args, respond, [&](const DecodedArguments& decoded) {
      ask_confirmation(window.dialog_parent(), decoded.optional_text("title"), decoded.text("text"),
                       [respond = std::move(respond)](bool confirmed) {
                         // The bare words are valid JSON, so the page receives a boolean and not a
                         // string.
                         respond(std::string(confirmed ? "true" : "false"));
                       });
    });
  });

  router.add_operation("opener|open_url", [&opener](const Json& args, Responder respond) {
    with_arguments("opener|open_url", kUrlParams, args, respond,
                   [&](const DecodedArguments& decoded) { answer_status(respond, opener.open_url(decoded.text("url"))); });
  });
  router.add_operation("opener|reveal_item", [&opener](const Json& args, Responder respond) {
    with_arguments("opener|reveal_item", kPathParams, args, respond, [&](const DecodedArguments& decoded) {
      answer_status(respond, opener.reveal_item(std::filesystem::path(decoded.text("path"))));
    });
  });
}

}  // namespace velmoran::shell
