#pragma once
// The one JSON writer of the program: keys stay in the order they are written, strings are
// escaped the same way everywhere, and doubles use the shortest text that reads back
// unchanged, keeping ".0" on whole numbers and "1e-6" style exponents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/uint128.hpp"

namespace velmoran::json {

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool flag);
  Writer& value(std::uint64_t number);
  Writer& value(std::int64_t number);
  Writer& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
  Writer& value(int number) { return value(static_cast<std::int64_t>(number)); }
  Writer& value(double number);
  Writer& value_u128(u128 number);
  Writer& null();
  // Inserts already-written JSON text (a nested record's own form) as one value.
  Writer& raw(std::string_view json_text);

  template <class T>
  Writer& value(const std::optional<T>& maybe) {
    if (maybe) return value(*maybe);
    return null();
  }
  Writer& value(const std::vector<std::string>& texts);

  // Shorthand for key(name).value(v).
  template <class T>
  Writer& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_and_indent();
  Writer& close_level(char closing);
  Style style_;
  std::string out_;
  struct Level {
    bool object;
    bool empty;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Shortest round-trip text of a double in the program's number form ("0.0", "12.5", "1e-6").
std::string format_double(double number);
// A JSON string literal, quotes included.
std::string quote(std::string_view text);

}  // namespace velmoran::json
