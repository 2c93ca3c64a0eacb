#pragma once
// The one strict JSON reader of the program: a single forward pass over UTF-8 text, no tree.
// Refusals carry serde_json's wording and end in " at line {} column {}" (the line counted from
// 1, the column being the byte within that line where the reader stopped).
//
// The reader's methods throw DecodeError; only the decode entry points (record_codec.hpp)
// call them, and those turn the throw into a Result, so nothing is thrown past this module.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/uint128.hpp"

namespace velmoran::json {

// Nesting as deep as this is refused ("recursion limit exceeded") rather than followed, here and
// by every reader of the page's or the harness's text (record_codec.hpp), before anything recurses.
inline constexpr int kMaxNestingDepth = 128;

// Document: text read from a file or a reply. Tree: the text of a value that the shell had
// already parsed; its refusals name no position, since the page's text is gone, and a record
// array with too many elements reads "invalid length {}, expected fewer elements in array".
enum class Source { Document, Tree };

struct DecodeError {
  std::string message;
};

struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;

  double as_double() const;
  // The reader's description of the value in type and value refusals ("integer `-1`").
  std::string describe() const;
};

class Reader {
 public:
  Reader(std::string_view text, Source source);

  Source source() const { return source_; }

  // Skips white space and returns the next byte, or -1 at the end of the text.
  int peek();
  // As peek, but the end of the text refuses with "EOF while parsing a value".
  int peek_value();
  // Only white space may follow the top value.
  void finish();

  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void fail_at_peek(std::string_view message) const;
  // Consumes the value at the cursor and refuses it as "invalid type: {found}, expected {}".
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // Scalars. Each expects the cursor before its value (white space allowed).
  // peek_value() == 'n' → read_null; 't'/'f' → read_bool; '"' → read_string.
  void read_null();
  bool read_bool();
  void read_string(std::string& out);
  // '-' or a digit at the cursor.
  Number read_number();
  // A run of digits from 0 to 2^128 - 1.
  u128 read_u128();
  // Reads and checks any value, keeping nothing.
  void skip_value();

  // Objects: begin_object at '{'; next_key reads the next key (escapes resolved) or returns
  // false at '}'; colon after each key, then the value; end_object at '}'.
  void begin_object();
  bool next_key();
  // Valid until the next key is read.
  std::string_view key() const { return key_view_; }
  void colon();
  void end_object();

  // Arrays: begin_array at '['; next_element is true when a value follows; end_array after
  // next_element returned false.
  void begin_array();
  bool next_element();
  void end_array();
  // For a record or tuple that has read all `taken` of its elements while more may follow.
  void end_fixed_array(std::size_t taken);

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  void eat() { ++pos_; }
  int peek_raw() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void enter();
  // Steps over the comma before the next member of the open object or array; returns the byte
  // that starts that member, or `closing` at the end.
  int next_member(char closing, std::string_view eof_message, std::string_view comma_message);
  void leave();
  void parse_ident(std::string_view rest);
  void scan_string(std::string* out);
  // Where the run of plain string bytes from `at` ends.
  std::size_t plain_run_end(std::size_t at) const;
  // The string at the cursor (after its opening quote) and the cursor past its closing quote,
  // when every byte up to that quote is plain; otherwise none, the cursor left as it was.
  std::optional<std::string_view> plain_string();
  std::uint16_t read_hex4();
  void scan_number(bool convert, Number* number);

  std::string_view text_;
  std::size_t pos_ = 0;
  Source source_;
  int depth_ = 0;
  std::vector<bool> first_;
  std::string key_;
  std::string_view key_view_;
};

}  // namespace velmoran::json
