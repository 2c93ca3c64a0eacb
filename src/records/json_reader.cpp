/*
 * Reads JSON text in one forward pass: the caller asks for a value and a cursor moves past its
 * bytes, checking them on the way. peek skips white space and shows the next byte, which decides
 * the reading method. Objects go begin_object, then next_key, colon and a value until next_key
 * returns false, then end_object; arrays do the same with next_element. enter and leave keep the
 * depth and a stack of first-member flags in step, and next_member judges commas by that flag.
 * Refusals throw DecodeError with a column taken from the cursor, so it matters whether a byte is
 * eaten before failing.
 */
#include "records/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>

#include "records/json_writer.hpp"
#include "base/encoding.hpp"
#include "base/utf8.hpp"

namespace velmoran::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A byte that a run of plain string text holds: printable ASCII but the quote and the backslash.
bool is_plain_string_byte(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20 && c < 0x80; }

// Whether any of the eight bytes of `word` is not plain: a quote, a backslash, a control
// character or a byte of a longer UTF-8 sequence. Eight bytes are looked at in a few steps; the
// strings of a large record (digests, paths) are mostly plain.
// The high bit of each byte that is not plain: exact for the lowest such byte (a borrow may mark
// bytes above it), which is the one a scan stops at.
std::uint64_t other_than_plain(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  // Subtracting one makes a zero byte 0xFF, and `~x` drops bytes whose high bit was set before, so
  // a zero byte ends up marked. A 0x01 directly above a zero byte is marked too, through the
  // borrow.
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  // XOR with a repeated byte turns its matches into zero bytes. The mask 0xE0 does so for control
  // characters: 0x1F & 0xE0 is 0, while 0x20 & 0xE0 is 0x20. This must agree with
  // is_plain_string_byte, since plain_run_end uses both; 0x7F is plain in each.
  return zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\')) | zero_byte(word & (kOnes * 0xE0)) |
         (word & kHighs);
}

// Expects no surrogates: scan_string refuses lone ones and joins pairs first. U+20AC, for example,
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// A string as it is shown inside a refusal: quoted, with quotes, backslashes and control
// characters escaped.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (char ch : text) {
    // Where char is signed, a byte of a longer UTF-8 sequence would be negative and pass for a
    // control character without this cast.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          constexpr std::string_view kHex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Whether a decimal text whose conversion left the double range was too large (rather than too
// small): the power of ten of its first significant digit decides.
bool is_overflow(std::string_view number) {
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      // The exponent may have any number of digits, so it is capped to keep the next
      // multiplication within long long.
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::size_t first = whole.find_first_not_of('0');
  if (first != std::string_view::npos) {
    // For `123e400` the first digit stands for 10^2, and 2 + 400 is not negative, so the number
    // was too large.
    return static_cast<long long>(whole.size() - first - 1) + exponent >= 0;
  }
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
  const std::size_t nonzero = fraction.find_first_not_of('0');
  if (nonzero == std::string_view::npos) return false;
  // For `0.001e-400` two zeros precede the 1, which gives -3 - 400: too small, not too large.
  return -static_cast<long long>(nonzero + 1) + exponent >= 0;
}

}  // namespace

double Number::as_double() const {
  switch (kind) {
    // Integers beyond 2^53 may be rounded here.
    case Kind::Unsigned: return static_cast<double>(unsigned_value);
    case Kind::Signed: return static_cast<double>(signed_value);
    case Kind::Float: break;
  }
  return float_value;
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
    case Kind::Signed: return "integer `" + std::to_string(signed_value) + "`";
    case Kind::Float: break;
  }
  return "floating point `" + format_double(float_value) + "`";
}

// Keeps only a view, so the text must outlive the reader and the key views it hands out.
Reader::Reader(std::string_view text, Source source) : text_(text), source_(source) {}

Reader::Position Reader::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? index : index - last_break - 1;
  return {line, column};
}

void Reader::fail_at(std::size_t index, std::string_view message) const {
  if (source_ == Source::Tree) throw DecodeError{std::string(message)};
  const Position at = position_of(index);
  throw DecodeError{std::string(message) + " at line " + std::to_string(at.line) + " column " +
                    std::to_string(at.column)};
}

// Suits a byte that was just eaten: the cursor stands right behind it, so the column is that
// byte's own, counted from 1.
void Reader::fail(std::string_view message) const { fail_at(pos_, message); }

// Suits a byte that was seen but not eaten. The added one gives the same column as eating it and
// calling fail would; at the end of the text the index stays at the text's size.
void Reader::fail_at_peek(std::string_view message) const { fail_at(std::min(pos_ + 1, text_.size()), message); }

int Reader::peek() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
  return peek_raw();
}

int Reader::peek_value() {
  const int c = peek();
  if (c < 0) fail_at_peek("EOF while parsing a value");
  return c;
}

void Reader::finish() {
  if (peek() >= 0) fail_at_peek("trailing characters");
}

void Reader::enter() {
  // The 128th open level is refused, so 127 may be open at once. Checking before eat keeps the
  // column on the opening bracket, which the caller has already seen through peek.
  if (++depth_ >= kMaxNestingDepth) fail_at_peek("recursion limit exceeded");
  eat();
  first_.push_back(true);
}

// Called by end_object and end_array once the closing byte is at the cursor; undoes what enter
// did.
void Reader::leave() {
  eat();
  first_.pop_back();
  --depth_;
}

// Matches what follows the first letter, which the caller has eaten. Nothing after the word is
// checked: in `nullx` the `x` is left for the next step to meet.
void Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = peek_raw();
    if (c < 0) fail("EOF while parsing a value");
    eat();
    // The byte is eaten before it is compared, so the column names the wrong byte itself.
    if (c != static_cast<unsigned char>(expected)) fail("expected ident");
  }
}

// Eats the first letter without looking, so the caller must have peeked at the `n`, which also
// puts white space behind the cursor.
void Reader::read_null() {
  eat();
  parse_ident("ull");
}

// A first byte other than `t` is taken for the `f` unchecked; call this only after seeing one of
// the two.
bool Reader::read_bool() {
  const int c = peek_value();
  eat();
  if (c == 't') {
    parse_ident("rue");
    return true;
  }
  parse_ident("alse");
  return false;
}

// Replaces what `out` held on both paths. The opening quote is eaten unchecked, so the caller must
// know that a string comes next.
void Reader::read_string(std::string& out) {
  peek_value();
  eat();
  // Most strings are plain text to their closing quote: taken in one step, sized once.
  if (const auto plain = plain_string()) {
    out.assign(*plain);
    return;
  }
  out.clear();
  scan_string(&out);
}

std::size_t Reader::plain_run_end(std::size_t at) const {
  const char* const text = text_.data();
  for (std::uint64_t word; at + sizeof word <= text_.size(); at += sizeof word) {
    // A copy, because the text may lie at any alignment; the loop condition keeps all eight bytes
    // inside the text.
    std::memcpy(&word, text + at, sizeof word);
    // The lowest mark gives the byte offset: a quote in the third byte sets bit 23, and 23 / 8 is
    // 2.
    if (const std::uint64_t other = other_than_plain(word); other != 0) {
      // The first byte in memory is the lowest one where the machine stores words so.
      if constexpr (std::endian::native == std::endian::little) return at + std::countr_zero(other) / 8;
      // On other byte orders the byte loop below finds the exact spot within this word.
      break;
    }
  }
  while (at < text_.size() && is_plain_string_byte(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

std::optional<std::string_view> Reader::plain_string() {
  const std::size_t end = plain_run_end(pos_);
  // An escape, a control character, a byte from 0x80 up or the end of the text gives none. The
  // cursor has not moved, so scan_string can start over from the string's first byte and make any
  // refusal itself.
  if (end >= text_.size() || text_[end] != '"') return std::nullopt;
  const std::string_view plain = text_.substr(pos_, end - pos_);
  pos_ = end + 1;
  return plain;
}

std::uint16_t Reader::read_hex4() {
  std::uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = peek_raw();
    if (c < 0) fail("EOF while parsing a string");
    eat();
    const int digit = hex_digit_value(static_cast<char>(c));
    if (digit < 0) fail("invalid escape");
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// Starts behind the opening quote and stops behind the closing one. It appends, so callers empty
// `out` first; with a null `out` the same checks run and nothing is kept.
void Reader::scan_string(std::string* out) {
  while (true) {
    // A run of plain printable ASCII is copied at once.
    const std::size_t run_start = pos_;
    pos_ = plain_run_end(pos_);
    if (out != nullptr) out->append(text_.substr(run_start, pos_ - run_start));

    // The plain run has ended, so this is the end of the text, a quote, a control character, a
    // byte from 0x80 up or a backslash. The checks below take the others first and leave the
    // backslash for last.
    const int c = peek_raw();
    if (c < 0) fail("EOF while parsing a string");
    if (c == '"') {
      eat();
      return;
    }
    if (c < 0x20) {
      eat();
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text_, pos_);
      if (length == 0) {
        eat();
        fail("invalid unicode code point");
      }
      if (out != nullptr) out->append(text_.substr(pos_, length));
      pos_ += length;
      continue;
    }
    // A backslash escape.
    eat();
    const int e = peek_raw();
    if (e < 0) fail("EOF while parsing a string");
    eat();
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: fail("invalid escape");
    }
    if (e != 'u') {
      if (out != nullptr) *out += plain;
      continue;
    }
    const std::uint16_t first = read_hex4();
    std::uint32_t code_point = first;
    // A low half has no meaning without a high half before it.
    if (first >= 0xDC00 && first <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (first >= 0xD800 && first <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        const int next = peek_raw();
        if (next < 0) fail("EOF while parsing a string");
        eat();
        if (next != expected) fail("unexpected end of hex escape");
      }
      const std::uint16_t second = read_hex4();
      if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
      code_point = 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) | (second - 0xDC00u));
    }
    if (out != nullptr) append_utf8(*out, code_point);
  }
}

// First walks the JSON grammar with the cursor, then converts the text it passed. Without
// `convert` it stops after the grammar and leaves `number` untouched, so skip_value accepts
// `1e999`, which read_number refuses as out of range.
void Reader::scan_number(bool convert, Number* number) {
  const std::size_t start = pos_;
  const bool negative = peek_raw() == '-';
  if (negative) eat();

  const int lead = peek_raw();
  if (lead < 0) fail("EOF while parsing a value");
  eat();
  if (lead == '0') {
    // JSON allows no leading zeros: `01` is refused at the 1, while `0`, `0.5` and `0e1` go on.
    if (is_digit(peek_raw())) fail_at_peek("invalid number");
  } else if (lead >= '1' && lead <= '9') {
    while (is_digit(peek_raw())) eat();
  } else {
    fail("invalid number");
  }
  const std::size_t integer_end = pos_;

  bool is_float = false;
  if (peek_raw() == '.') {
    eat();
    is_float = true;
    if (!is_digit(peek_raw())) fail_at_peek(peek_raw() < 0 ? "EOF while parsing a value" : "invalid number");
    while (is_digit(peek_raw())) eat();
  }
  if (peek_raw() == 'e' || peek_raw() == 'E') {
    eat();
    is_float = true;
    if (peek_raw() == '+' || peek_raw() == '-') eat();
    const int digit = peek_raw();
    if (digit < 0) fail("EOF while parsing a value");
    // Eaten before the test so that fail names this byte.
    eat();
    if (!is_digit(digit)) fail("invalid number");
    while (is_digit(peek_raw())) eat();
  }
  if (!convert) return;

  *number = Number{};
  if (!is_float) {
    std::uint64_t significand = 0;
    bool overflow = false;
    for (std::size_t i = start + (negative ? 1 : 0); i < integer_end; ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[i] - '0');
      // Tests before multiplying, as the product could wrap. With 1844674407370955161 read so far,
      // a 5 still fits 64 bits and a 6 does not.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      significand = significand * 10 + digit;
    }
    if (!overflow) {
      constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        number->kind = Number::Kind::Unsigned;
        number->unsigned_value = significand;
        return;
      }
      // As serde_json does: -0 and anything below the 64-bit signed range are floating point.
      if (significand != 0 && significand <= kMinSignedMagnitude) {
        number->kind = Number::Kind::Signed;
        // The magnitude 2^63 has no positive int64_t to negate, so the minimum is named directly.
        number->signed_value = significand == kMinSignedMagnitude
                                   ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(significand);
        return;
      }
    }
  }

  // Integers beyond 64 bits count as floating point, like every number with a fraction or exponent.
  number->kind = Number::Kind::Float;
  const std::string_view digits = text_.substr(start, pos_ - start);
  double value = 0.0;
  // The grammar above has already accepted these digits, so range is what is left to go wrong.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  // The same error covers both ends of the range. Too large is refused; too small becomes a zero
  // that keeps its sign, so `-1e-400` reads as -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (is_overflow(digits)) fail("number out of range");
    value = negative ? -0.0 : 0.0;
  }
  number->float_value = value;
}

Number Reader::read_number() {
  peek_value();
  Number number;
  scan_number(true, &number);
  return number;
}

// Takes whole numbers without a sign. A fraction or exponent is not read: in `1.5` the cursor
// stops at the point, for the next step to meet.
u128 Reader::read_u128() {
  const int c = peek();
  if (c == '-') fail_at_peek("number out of range");
  if (c < 0) fail_at_peek("EOF while parsing a value");
  eat();
  if (c == '0') {
    if (is_digit(peek_raw())) fail_at_peek("invalid number");
    return 0;
  }
  if (!(c >= '1' && c <= '9')) fail("invalid number");
  // The bounds are constants: a 128-bit division per digit would cost more than the rest of
  // the number, and a cache file holds two such numbers per entry.
  constexpr u128 kMax = ~static_cast<u128>(0);
  constexpr u128 kMaxTenth = kMax / 10;
  constexpr unsigned kMaxLastDigit = static_cast<unsigned>(kMax % 10);
  // The first nineteen digits fit 64 bits, whose steps cost a fraction of 128-bit ones with their
  // bound checks; the digits of a timestamp in nanoseconds are nineteen.
  std::uint64_t head = static_cast<std::uint64_t>(c - '0');
  // Counts from 1 because `c` was the first digit.
  for (int digits = 1; digits < 19 && is_digit(peek_raw()); ++digits) {
    head = head * 10 + static_cast<std::uint64_t>(peek_raw() - '0');
    eat();
  }
  u128 value = head;
  bool overflow = false;
  while (is_digit(peek_raw())) {
    const unsigned digit = static_cast<unsigned>(peek_raw() - '0');
    eat();
    // The largest value ends in 1455, so after kMaxTenth, which ends in 145, a 5 fits and a 6 does
    // not. Digits past an overflow are still eaten, which puts the refusal at the number's end.
    if (value > kMaxTenth || (value == kMaxTenth && digit > kMaxLastDigit)) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) fail("number out of range");
  return value;
}

// Recursion is bounded by the depth check in enter. Strings, keys and nesting are checked as in a
// real read.
void Reader::skip_value() {
  const int c = peek_value();
  switch (c) {
    case 'n': read_null(); return;
    case 't':
    case 'f': read_bool(); return;
    case '"':
      eat();
      scan_string(nullptr);
      return;
    case '[':
      begin_array();
      while (next_element()) skip_value();
      end_array();
      return;
    case '{':
      begin_object();
      // These keys go through next_key as well, so after skipping an object with keys, key() no
      // longer shows the outer key.
      while (next_key()) {
        colon();
        skip_value();
      }
      end_object();
      return;
    default:
      if (c == '-' || is_digit(c)) {
        scan_number(false, nullptr);
        return;
      }
      fail_at_peek("expected value");
  }
}

// Scalars are read in full, so a broken one such as `nul` gives its own refusal instead. Arrays
// and objects are only named, with the cursor left before the bracket.
void Reader::fail_invalid_type(std::string_view expected) {
  const int c = peek_value();
  std::string found;
  switch (c) {
    case 'n':
      read_null();
      found = "null";
      break;
    case 't':
    case 'f':
      found = read_bool() ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      std::string text;
      read_string(text);
      found = describe_string(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = read_number().describe();
        break;
      }
      fail_at_peek("expected value");
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

void Reader::begin_object() { enter(); }

// Leaves the closing byte for end_object or end_array, so asking again gives the same answer. The
// flag is true until the first member is met: `[1 2]` lacks a comma and `[1,]` has one too many. A
// comma right after the opening bracket is returned as if it began a member, and next_key or
// skip_value then refuses it.
int Reader::next_member(char closing, std::string_view eof_message, std::string_view comma_message) {
  int c = peek();
  if (c == closing) return c;
  if (c == ',' && !first_.back()) {
    eat();
    c = peek();
    if (c == closing) fail_at_peek("trailing comma");
  } else if (c < 0) {
    fail_at_peek(eof_message);
  } else if (first_.back()) {
    first_.back() = false;
  } else {
    fail_at_peek(comma_message);
  }
  // Reached with no byte left only after a comma, as in `[1,`; an end before any comma was refused
  // above.
  if (c < 0) fail_at_peek("EOF while parsing a value");
  return c;
}

// Repeated keys are not noticed: `{"a":1,"a":2}` yields `a` twice, and the caller decides what
// that means.
bool Reader::next_key() {
  const int c = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
  if (c == '}') return false;
  if (c != '"') fail_at_peek("key must be a string");
  eat();
  // A plain key is looked at where it lies in the text; only one with escapes is copied.
  if (const auto plain = plain_string()) {
    key_view_ = *plain;
    return true;
  }
  key_.clear();
  scan_string(&key_);
  // Set after the scan, since appending may move the buffer of key_.
  key_view_ = key_;
  return true;
}

void Reader::colon() {
  const int c = peek();
  if (c == ':') {
    eat();
    return;
  }
  if (c < 0) fail_at_peek("EOF while parsing an object");
  fail_at_peek("expected `:`");
}

// After next_key has returned false, the closing brace is at the cursor. The refusals below serve
// a caller that ends the object sooner.
void Reader::end_object() {
  const int c = peek();
  if (c == '}') {
    leave();
    return;
  }
  if (c == ',') fail_at_peek("trailing comma");
  if (c < 0) fail_at_peek("EOF while parsing an object");
  fail_at_peek("trailing characters");
}

void Reader::begin_array() { enter(); }

bool Reader::next_element() {
  return next_member(']', "EOF while parsing a list", "expected `,` or `]`") != ']';
}

void Reader::end_array() {
  const int c = peek();
  if (c == ']') {
    leave();
    return;
  }
  if (c == ',') {
    eat();
    // Looks past the comma to tell `[1,]`, a trailing comma, from `[1,2]` ended after its first
    // element.
    if (peek() == ']') fail_at_peek("trailing comma");
    fail_at_peek("trailing characters");
  }
  if (c < 0) fail_at_peek("EOF while parsing a list");
  fail_at_peek("trailing characters");
}

void Reader::end_fixed_array(std::size_t taken) {
  if (source_ == Source::Document) {
    end_array();
    return;
  }
  // Counts the surplus for the message: with two taken from `[1,2,3,4]`, the total is 4. A
  // Document is refused by end_array at the first surplus element instead.
  std::size_t total = taken;
  while (next_element()) {
    skip_value();
    ++total;
  }
  end_array();
  if (total > taken) fail("invalid length " + std::to_string(total) + ", expected fewer elements in array");
}

}  // namespace velmoran::json
