/*
 * Turns a call's JSON object into typed values before the command body runs. decode_arguments
 * walks the declared parameters in order, decode_value picks the decoder by kind, and the first
 * failure ends the call with a refusal. Keys the command does not declare are never looked at, so
 * extra ones pass unnoticed.
 */
#include "dispatch/arguments.hpp"

#include "records/record_codec.hpp"
#include "records/records_json.hpp"

namespace velmoran {

namespace {

using Json = nlohmann::ordered_json;

Result<ArgValue> decode_value(ArgKind kind, const Json& value) {
  // Folds two decoder shapes into one: a decoded optional that holds nothing becomes the monostate
  // ArgValue, which DecodedArguments::optional reads back as nullopt; otherwise the inner value is
  // stored.
  const auto lift = [](auto decoded) -> Result<ArgValue> {
    if (!decoded) return fail(decoded.error());
    if constexpr (requires { decoded->has_value(); }) {
      if (!decoded->has_value()) return ArgValue{};
      return ArgValue{std::move(**decoded)};
    } else {
      return ArgValue{std::move(*decoded)};
    }
  };
  switch (kind) {
    case ArgKind::RequiredText:
      return lift(json::decode_tree<std::string>(value));
    case ArgKind::OptionalText:
      return lift(json::decode_tree<std::optional<std::string>>(value));
    case ArgKind::RequiredBoolean:
      return lift(json::decode_tree<bool>(value));
    case ArgKind::OptionalBoolean:
      return lift(json::decode_tree<std::optional<bool>>(value));
    case ArgKind::SettingsPatch:
      return lift(decode_settings_patch(value));
    case ArgKind::DownloadUpdatesArgs:
      return lift(decode_download_updates_args(value));
    case ArgKind::OptionalGameLaunchAccount:
      return lift(decode_optional_game_launch_account(value));
  }
  return fail("unknown argument kind");
}

// A new optional kind must be listed here too, or a call that leaves its key out is refused.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalBoolean ||
         kind == ArgKind::OptionalGameLaunchAccount;
}

std::string refusal(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace

Result<DecodedArguments> decode_arguments(std::string_view command, std::span<const Parameter> params,
                                          const CallArguments& arguments) {
  DecodedArguments decoded;
  const Json* object = std::get_if<Json>(&arguments);
  for (const Parameter& param : params) {
    // Both shape checks sit inside the loop, so a command with no parameters runs whatever
    // arguments arrive.
    if (object == nullptr) {
      return fail(refusal(command, param.key,
                          "command " + std::string(command) + " expected a JSON object of arguments, not raw bytes"));
    }
    if (!object->is_object()) {
      return fail(refusal(command, param.key,
                          "command " + std::string(command) + " expected a JSON object of arguments, found " +
                              std::string(object->type_name())));
    }
    const auto found = object->find(param.key);
    if (found == object->end()) {
      // The empty value must still be added: DecodedArguments::find throws for a key that was
      // never stored, even through the optional accessors.
      if (is_optional(param.kind)) {
        decoded.add(param.key, ArgValue{});
        continue;
      }
      return fail(refusal(command, param.key,
                          "command " + std::string(command) + " missing required key " + std::string(param.key)));
    }
    auto value = decode_value(param.kind, *found);
    if (!value) return fail(refusal(command, param.key, value.error().message));
    // The key is stored as a view, so the parameter's text must outlive the decoded arguments.
    decoded.add(param.key, std::move(*value));
  }
  return decoded;
}

}  // namespace velmoran
