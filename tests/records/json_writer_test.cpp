/*
 * Pins the exact text the JSON writer produces, from single numbers and quoted strings up to
 * nested documents in the compact and pretty styles. Writer calls are chained on one object and
 * the finished document is taken with text(), so begin and end calls have to pair up in the right
 * order.
 */
#include "records/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmoran::json {
namespace {

struct DoubleCase {
  double number;
  const char* text;
};

// A double always shows a fraction or an exponent, so it cannot be mistaken for an integer: 5 is
// written as 5.0. Plain digits hold from 0.00001 up to 1e15, while 1e-6 and 1e16 take an exponent.
TEST(FormatDouble, ShortestRoundTripInTheProgramsForm) {
  const DoubleCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {10000.0, "10000.0"},
      {12.5, "12.5"},
      {1.0 / 3.0 * 100.0, "33.33333333333333"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1024.0, "1024.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.7e18, "1.7e18"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.number), c.text) << c.text;
}

// Invalid bytes are replaced one by one, so the three bytes of an encoded surrogate give three
// U+FFFD. The text with a zero byte passes its length, as it would otherwise end there.
TEST(Quote, EscapesOnlyWhatJsonNeeds) {
  const struct {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"C:\\Games\\WoW", "\"C:\\\\Games\\\\WoW\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f/", "\"\x7f/\""},
      {"Ærø 水 😀", "\"Ærø 水 😀\""},
      // Bytes that are not UTF-8 become U+FFFD so that the text always reads back.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.quoted;
}

// An empty optional is written as null, and raw inserts its text as it stands.
TEST(Writer, CompactHasNoWhiteSpace) {
  Writer w;
  w.begin_object()
      .field("a", 1)
      .field("b", std::optional<std::string>())
      .key("c")
      .begin_array()
      .value(true)
      .value(-2)
      .value(2.0)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .key("d")
      .raw("{\"x\":1}")
      .field("e", std::vector<std::string>{"p", "q"})
      .end_object();
  EXPECT_EQ(w.text(), R"({"a":1,"b":null,"c":[true,-2,2.0,{},[]],"d":{"x":1},"e":["p","q"]})");
}

// Empty arrays and objects stay closed on one line even in this style.
TEST(Writer, PrettyIndentsByTwoSpacesWithoutFinalLineFeed) {
  Writer w(Style::Pretty);
  w.begin_object().field("a", 1).key("b").begin_array().value("x").begin_object().end_object().end_array();
  w.key("c").begin_array().end_array().end_object();
  EXPECT_EQ(w.text(), "{\n  \"a\": 1,\n  \"b\": [\n    \"x\",\n    {}\n  ],\n  \"c\": []\n}");
}

// JSON has no form for NaN or infinity, so both become null.
TEST(Writer, NumbersOfEveryWidth) {
  Writer w;
  w.begin_array()
      .value(std::numeric_limits<std::uint64_t>::max())
      .value(std::numeric_limits<std::int64_t>::min())
      .value_u128(~static_cast<u128>(0))
      .value_u128(0)
      .value(std::nan(""))
      .value(std::numeric_limits<double>::infinity())
      .end_array();
  EXPECT_EQ(w.text(),
            "[18446744073709551615,-9223372036854775808,340282366920938463463374607431768211455,0,null,null]");
}

}  // namespace
}  // namespace velmoran::json
