#pragma once
// The rules of the page's side of the shell that need no window: how a page message reads, where
// the launcher's own page lives, how its files are served, which event names may be sent, and
// which link clicks leave the page for the system's handler.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/embedded_files.hpp"
#include "base/result.hpp"

namespace velmoran::shell {

// The launcher's own page is served under this origin; nothing else may call the shell.
inline constexpr std::string_view kPageScheme = "velmoran";
inline constexpr std::string_view kPageOrigin = "velmoran://app";
// The name of the script message handler the page posts to.
inline constexpr std::string_view kMessageHandlerName = "velmoran";

// The address of one page file, for example "velmoran://app/index.html".
std::string page_address(std::string_view page);

// True when the address belongs to the launcher's own page.
bool is_own_page_address(std::string_view address);

// One call as the page posts it: {id, cmd, args}.
struct PageMessage {
  nlohmann::ordered_json id;    // echoed back in the answer
  std::string command;
  nlohmann::ordered_json args;  // an empty object when the page sent none
};

// A message that cannot be answered (no id) gives none; the reason goes to standard error.
struct PageMessageError {
  std::optional<nlohmann::ordered_json> id;  // set when the message can still be answered
  std::string message;
};
std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view text);

// JSON text of a value, safe for any bytes (invalid UTF-8 is replaced).
std::string json_text(const nlohmann::ordered_json& value);

// The scripts that hand the page an answer to one of its calls and a back-end event, the same
// text in every shell. Every text travels as a string literal that the page parses, written in
// ASCII with escapes, so no text of a call or an event can become script of its own.
// `result` holds the answer's JSON text, or the rejection with its kind.
std::string answer_script(const nlohmann::ordered_json& id, const Result<std::string>& result);
std::string event_script(std::string_view name, std::string_view payload_json);

// A served page file: its bytes and the content type the web view gets.
struct ServedFile {
  std::string_view bytes;
  std::string_view mime_type;
};

// The file behind an address path of the own origin ("/" and "" give "/index.html"); the path may
// be percent-encoded. None when no embedded file has that path.
std::optional<ServedFile> find_page_file(std::span<const EmbeddedFile> files, std::string_view path);

// The page's own base colour, as its style sheet names it (the `--bg-darkest` token of
// /css/launcher.css). The window and the web view are painted with it before the page has loaded,
// so the window never shows another colour first. None when the style sheet does not name it as
// "#rrggbb".
struct PageColour {
  unsigned char red = 0;
  unsigned char green = 0;
  unsigned char blue = 0;
  friend bool operator==(const PageColour&, const PageColour&) = default;
};
std::optional<PageColour> page_background_colour(std::span<const EmbeddedFile> files);

// Content type by file extension; application/octet-stream for anything unknown.
std::string_view mime_type_for(std::string_view path);

// Event names are made of ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// How a message box of the page looks: "warning", "error"; anything else is Info.
enum class MessageKind { Info, Warning, Error };
MessageKind message_kind_from(std::string_view kind);

// A link click the page did not handle, as the web view reports it.
struct LinkClick {
  std::string address;
  unsigned mouse_button = 0;  // 1 = primary
  bool meta_or_alt = false;
  bool ctrl_or_shift = false;
  bool new_window = false;  // the link targets another window (target="_blank")
};

// True when the click goes to the system's handler instead of the page: the primary button
// without Meta or Alt, a new-window target or Ctrl/Shift held, and an http:, https:, mailto: or
// tel: address.
bool is_external_link_click(const LinkClick& click);

}  // namespace velmoran::shell
