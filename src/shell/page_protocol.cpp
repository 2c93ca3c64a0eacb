/*
 * Checks what the page sends and builds what goes back to it, by functions that keep no state
 * between calls. An incoming message becomes a PageMessage, or an error that carries the id once
 * one was read; results and events leave as script text whose values pass through script_literal.
 * Page files are looked up in the embedded set by their decoded path, and the base colour is read
 * from the style sheet through the same lookup. Origins, event names, message kinds and link
 * clicks are sorted by fixed rules.
 */
#include "shell/page_protocol.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii_case.hpp"
#include "base/encoding.hpp"
#include "records/record_codec.hpp"

namespace velmoran::shell {
namespace {

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the percent sign: "%41" passes with 0 + 2 below its
    // size of 3, while "%4" has size 2 and the whole text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit_value(text[i + 1]);
    const int low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not decoded again, so "%2541" ends as
    // "%41".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// A JavaScript string literal of the text: JSON's form, with everything outside ASCII escaped
// (U+2028 and U+2029 end a line in older script engines).
std::string script_literal(std::string_view text) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string page_address(std::string_view page) {
  std::string address(kPageOrigin);
  address += '/';
  address += page;
  return address;
}

bool is_own_page_address(std::string_view address) {
  // The origin must end right after the host: "velmoran://app.example" is another origin.
  if (!address.starts_with(kPageOrigin)) return false;
  const std::string_view rest = address.substr(kPageOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view text) {
  json::OutsideJson parsed = json::parse_outside_json(text);
  auto& value = parsed.value;
  if (value.is_discarded() || !value.is_object()) {
    return std::unexpected(PageMessageError{std::nullopt, "The page sent a message that is not a JSON object."});
  }
  // The id is read before the other fields, so that the later refusals can name the call they
  // answer. A null, boolean, array or object id counts as none.
  auto id = value.find("id");
  if (id == value.end() || !(id->is_number() || id->is_string())) {
    return std::unexpected(PageMessageError{std::nullopt, "The page sent a call without an id."});
  }
  auto command = value.find("cmd");
  if (command == value.end() || !command->is_string()) {
    return std::unexpected(PageMessageError{*id, "The page sent a call without a command name."});
  }
  if (parsed.too_deep) {
    return std::unexpected(PageMessageError{*id, "The page sent a call nested " + std::to_string(json::kMaxNestingDepth) +
                                                     " levels deep or deeper."});
  }
  PageMessage message;
  message.id = *id;
  message.command = command->get<std::string>();
  auto args = value.find("args");
  // A null args reads like a missing one; another type, an array for instance, is passed on as it
  // came.
  message.args = (args == value.end() || args->is_null()) ? nlohmann::ordered_json::object() : std::move(*args);
  return message;
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// With id 7 and the result {} the script is window.__velmoran.answer(JSON.parse("7"), true,
// JSON.parse("{}"), null);
std::string answer_script(const nlohmann::ordered_json& id, const Result<std::string>& result) {
  std::string script = "window.__velmoran.answer(JSON.parse(" + script_literal(json_text(id)) + "), ";
  if (result) {
    // The result must be valid JSON text: on anything else JSON.parse throws before answer is
    // entered, and this script brings the page no reply.
    script += "true, JSON.parse(" + script_literal(*result) + "), null);";
  } else {
    // The failure's kind, so the page tells a stopped action from a failed one without reading text.
    const std::string_view kind = outside_kind_name(result.error());
    script += "false, " + script_literal(result.error().message) + ", " +
              (kind.empty() ? std::string("null") : script_literal(kind)) + ");";
  }
  return script;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  return "window.__velmoran.event(" + script_literal(name) + ", JSON.parse(" + script_literal(payload_json) + "));";
}

MessageKind message_kind_from(std::string_view kind) {
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has its dot at 3 and its slash
  // at 5, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string extension = ascii_lower(path.substr(dot));
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedFile> find_page_file(std::span<const EmbeddedFile> files, std::string_view path) {
  auto decoded = percent_decode(path);
  if (!decoded) return std::nullopt;
  // This runs after decoding, so "%2F" leads to the index page too. Other paths must equal an
  // embedded one exactly, letter case included.
  if (decoded->empty() || *decoded == "/") *decoded = "/index.html";
  auto found = std::ranges::find(files, std::string_view(*decoded), &EmbeddedFile::path);
  if (found == files.end()) return std::nullopt;
  return ServedFile{found->bytes, mime_type_for(found->path)};
}

std::optional<PageColour> page_background_colour(std::span<const EmbeddedFile> files) {
  constexpr std::string_view kToken = "--bg-darkest:";
  auto sheet = find_page_file(files, "/css/launcher.css");
  if (!sheet) return std::nullopt;
  const std::string_view text = sheet->bytes;
  // The first mention in the sheet counts; a later redefinition is not looked at.
  const auto at = text.find(kToken);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + kToken.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // Seven characters are the hash sign and six digits, so "#fff" at the very end of the sheet
  // stops here.
  if (value.size() < 7 || value.front() != '#') return std::nullopt;
  // "#rrggbbaa" or a longer word is not the plain colour this reads.
  if (value.size() > 7 && hex_digit_value(value[7]) >= 0) return std::nullopt;
  auto channels = decode_hex(value.substr(1, 6));
  if (!channels) return std::nullopt;
  // "#0a80ff" gives 10, 128 and 255; the cast keeps bytes above 127 positive where char is signed.
  const auto channel = [&](std::size_t i) { return static_cast<unsigned char>((*channels)[i]); };
  return PageColour{channel(0), channel(1), channel(2)};
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

bool is_external_link_click(const LinkClick& click) {
  if (click.mouse_button != 1 || click.meta_or_alt) return false;
  if (!click.new_window && !click.ctrl_or_shift) return false;
  const auto colon = click.address.find(':');
  if (colon == std::string::npos) return false;
  // Schemes ignore letter case, so "HTTPS:" is lowered before it is compared.
  const std::string scheme = ascii_lower(std::string_view(click.address).substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace velmoran::shell
