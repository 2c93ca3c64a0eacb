/*
 * Builds JSON by appending to one string. A stack of open levels decides where commas, line breaks
 * and indents go: key and before_value consult the innermost level, and after_key_ tells
 * before_value that the key has already placed the separator. Text passes through append_quoted
 * and finite doubles through format_double. The caller keeps the order: a key belongs inside an
 * open object and is followed by one value, and each begin has its matching end before the text is
 * taken.
 */
#include "records/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/utf8.hpp"

namespace velmoran::json {

namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// About the largest progress payload, path included.
constexpr std::size_t kFirstRoom = 384;

// Each round copies a run of plain bytes at once, then deals with the one byte or UTF-8 sequence
// that stopped it.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run_start = i;
    while (i < text.size()) {
      const unsigned char plain = static_cast<unsigned char>(text[i]);
      if (plain < 0x20 || plain >= 0x80 || plain == '"' || plain == '\\') break;
      ++i;
    }
    out.append(text.substr(run_start, i - run_start));
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Text that is not UTF-8 (a foreign file name, say) is written with U+FFFD in place of
      // the bad bytes, so that every written document reads back.
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        out += kReplacement;
        // Steps over a single byte, so a valid sequence right behind a bad byte is still kept.
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string format_double(double number) {
  // These texts are not JSON; value(double) writes null for such numbers before it gets here.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  // What the layout below makes of a zero, without the round trip through its digits: progress
  // payloads carry many of them.
  if (number == 0) return std::signbit(number) ? "-0.0" : "0.0";

  // The shortest round-trip digits, then laid out the way serde_json/ryu lay them out.
  char buffer[64];
  // The shortest form has at most 17 digits besides sign, point and exponent, so the buffer is
  // large enough. 12.5 comes out as `1.25e+01`.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  const int length = static_cast<int>(digits.size());
  // For 12.5 the digits are `125` and the exponent is 1, so k is -1 and kk is 2: the point goes
  // after the second digit.
  const int k = exponent - length + 1;  // number = digits * 10^k
  const int kk = exponent + 1;          // position of the decimal point
  // Whole numbers: 1200 has digits `12` and kk 4, so two zeros and `.0` follow. 1e15 is still
  // written out, while 1e16 has kk 17 and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00125 has kk -2, hence two zeros before `125`. The smallest power of ten laid out this way
    // is 0.00001; 1e-6 has kk -5 and falls to the last branch.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // kk - 1 is the exponent again; a positive one gets no plus, as in `1e16`.
    out += std::to_string(kk - 1);
  }
  return out;
}

Writer::Writer(Style style) : style_(style) {
  // Room for an event's whole payload from the start, instead of a new buffer at each doubling.
  out_.reserve(kFirstRoom);
}

void Writer::newline_and_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  // key has already written the comma and the line break, so the value follows directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (style_ == Style::Pretty) newline_and_indent();
}

Writer& Writer::begin_object() {
  // Must run before the push, because the comma belongs to the enclosing level.
  before_value();
  out_ += '{';
  levels_.push_back({true, true});
  return *this;
}

Writer& Writer::end_object() { return close_level('}'); }

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, true});
  return *this;
}

Writer& Writer::end_array() { return close_level(']'); }

Writer& Writer::close_level(char closing) {
  // Copied because the pop destroys it. Popping first puts the closing bracket at the indent of
  // the enclosing level; an empty level stays `{}` or `[]` in the pretty style too.
  const Level level = levels_.back();
  levels_.pop_back();
  if (!level.empty && style_ == Style::Pretty) newline_and_indent();
  out_ += closing;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (style_ == Style::Pretty) newline_and_indent();
  append_quoted(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

Writer& Writer::value(std::uint64_t number) {
  before_value();
  out_ += std::to_string(number);
  return *this;
}

Writer& Writer::value(std::int64_t number) {
  before_value();
  out_ += std::to_string(number);
  return *this;
}

Writer& Writer::value(double number) {
  // JSON has no text for a non-finite number; it is written as null.
  if (!std::isfinite(number)) return null();
  // Comes after the test above because null() calls before_value itself; a second call would add
  // another comma in an array.
  before_value();
  out_ += format_double(number);
  return *this;
}

Writer& Writer::value_u128(u128 number) {
  before_value();
  // Two 64-bit halves of at most 19 digits each keep the slow 128-bit division to one or two.
  constexpr std::uint64_t kTenPow19 = 10'000'000'000'000'000'000u;
  if (number <= std::numeric_limits<std::uint64_t>::max()) {
    out_ += std::to_string(static_cast<std::uint64_t>(number));
    return *this;
  }
  // 2^64 splits into high 1 and low 8446744073709551616.
  const u128 high = number / kTenPow19;
  const std::uint64_t low = static_cast<std::uint64_t>(number % kTenPow19);
  if (high <= std::numeric_limits<std::uint64_t>::max()) {
    out_ += std::to_string(static_cast<std::uint64_t>(high));
  } else {
    // Three parts are needed once the high part itself exceeds 64 bits; the first is then a single
    // digit, at most 3.
    out_ += std::to_string(static_cast<std::uint64_t>(high / kTenPow19));
    const std::string middle = std::to_string(static_cast<std::uint64_t>(high % kTenPow19));
    out_.append(19 - middle.size(), '0');
    out_ += middle;
  }
  const std::string tail = std::to_string(low);
  // Zeros at the front of a lower part must be restored: 20000000000000000000 splits into 2 and 0,
  // and the 0 has to fill nineteen places.
  out_.append(19 - tail.size(), '0');
  out_ += tail;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The text is pasted as it stands, neither checked nor indented anew, so it must be one complete
// JSON value.
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

Writer& Writer::value(const std::vector<std::string>& texts) {
  begin_array();
  for (const std::string& text : texts) value(std::string_view(text));
  return end_array();
}

}  // namespace velmoran::json
