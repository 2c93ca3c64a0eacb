#pragma once
// Page arguments of a command: their declared kinds, and their decoding from the call's JSON
// object before the command body runs.
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "base/result.hpp"
#include "records/records.hpp"

namespace velmoran {

enum class ArgKind {
  RequiredText,
  OptionalText,
  RequiredBoolean,
  OptionalBoolean,
  SettingsPatch,              // required record LauncherSettingsPatch
  DownloadUpdatesArgs,        // required record DownloadUpdatesArgs
  OptionalGameLaunchAccount,  // optional record GameLaunchAccount
};

struct Parameter {
  std::string_view key;
  ArgKind kind;
};

using ArgValue = std::variant<std::monostate, std::string, bool, LauncherSettingsPatch, DownloadUpdatesArgs,
                              GameLaunchAccount>;

// The decoded page arguments of one call, by key. Asking for a key or a type that the command's
// declaration does not have is a fault of the command table and throws std::logic_error.
class DecodedArguments {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  const std::string& text(std::string_view key) const { return required<std::string>(key); }
  std::optional<std::string> optional_text(std::string_view key) const { return optional<std::string>(key); }
  bool boolean(std::string_view key) const { return required<bool>(key); }
  std::optional<bool> optional_boolean(std::string_view key) const { return optional<bool>(key); }
  template <class Record>
  const Record& record(std::string_view key) const {
    return required<Record>(key);
  }
  template <class Record>
  std::optional<Record> optional_record(std::string_view key) const {
    return optional<Record>(key);
  }

 private:
  const ArgValue& find(std::string_view key) const {
    for (const auto& [name, value] : values_) {
      if (name == key) return value;
    }
    throw std::logic_error("argument `" + std::string(key) + "` is not declared for this command");
  }
  template <class T>
  const T& required(std::string_view key) const {
    const T* value = std::get_if<T>(&find(key));
    if (value == nullptr) throw std::logic_error("argument `" + std::string(key) + "` has another kind");
    return *value;
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const ArgValue& value = find(key);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return required<T>(key);
  }

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Decodes every declared parameter in order; the first one that cannot be decoded refuses the
// call with "invalid args `{key}` for command `{command}`: {reason}".
Result<DecodedArguments> decode_arguments(std::string_view command, std::span<const Parameter> params,
                                          const CallArguments& arguments);

}  // namespace velmoran
