/*
 * Drives the JSON text reader through small records: a credential for strings and syntax, a list
 * of doubles for number grammar, and a verification cache for 32-bit counts and damaged input.
 * Messages are compared with their line and column, so these tests fix where the reader stops as
 * well as what it says. Argument trees are covered too, since they have to meet the same nesting
 * limit as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_test_support.hpp"
#include "records/record_codec.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

using testing::refusal;

TEST(JsonReader, MalformedTextIsRefusedWithTheReadersWords) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"token":"a",})", "trailing comma at line 1 column 14"},
      {R"({"token":"a" "b":1})", "expected `,` or `}` at line 1 column 14"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({,"token":"a"})", "key must be a string at line 1 column 2"},
      {R"({"token" "a"})", "expected `:` at line 1 column 10"},
      {R"({"token":})", "expected value at line 1 column 10"},
      {R"({"token":"a")", "EOF while parsing an object at line 1 column 12"},
      {R"({"token":)", "EOF while parsing a value at line 1 column 9"},
      {R"({"token":"abc)", "EOF while parsing a string at line 1 column 13"},
      {R"({"token":"a\qb"})", "invalid escape at line 1 column 13"},
      {R"({"token":"\u12G4"})", "invalid escape at line 1 column 15"},
      {"{\"token\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {R"({"token":"\ud800"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({"token":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"token":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {"{\"token\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"token\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"x":tru,"token":"a"})", "expected ident at line 1 column 9"},
      {R"({"x":[1 2],"token":"a"})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":[1,],"token":"a"})", "trailing comma at line 1 column 9"},
      {R"({"x":[1,2)", "EOF while parsing a list at line 1 column 9"},
      {"{\"token\":\"a\",\r\n \"x\":\n  nul}", "expected ident at line 3 column 6"},
      {"\n\n   ", "EOF while parsing a value at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(decode_saved_website_credential(c.text)), c.message) << c.text;
}

TEST(JsonReader, EscapesAreResolved) {
  const auto credential = decode_saved_website_credential(R"({"to\u006ben":"\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(credential) << credential.error();
  EXPECT_EQ(credential->token, "\"\\/\b\f\n\r\tAé😀");
}

// A string is read eight plain bytes at a time: whatever byte ends a plain run is seen wherever
// it falls within those eight.
TEST(JsonReader, EveryKindOfByteIsSeenAtEveryPlaceInALongString) {
  struct Kind {
    const char* what;
    std::string written;
    std::string read;  // empty: refused
  };
  // An empty read marks a refusal; the last three kinds use it.
  for (const Kind& kind : {Kind{"an escaped quote", "\\\"", "\""}, Kind{"an escaped backslash", "\\\\", "\\"},
                           Kind{"a two-byte letter", "\xc3\xa9", "\xc3\xa9"}, Kind{"a control character", "\t", ""},
                           Kind{"a stray byte", "\xff", ""}, Kind{"the string's end", "\"", ""}}) {
    // Positions 0 to 19 put the byte at each of the eight offsets at least twice, both in the
    // first group of eight and after it. The letters that follow keep the string running past it.
    for (std::size_t at = 0; at < 20; ++at) {
      SCOPED_TRACE(std::string(kind.what) + " after " + std::to_string(at) + " plain bytes");
      const std::string before(at, 'a');
      const std::string after = "bcdefghijklmnopqrstuvwxyz";
      const auto credential = decode_saved_website_credential("{\"token\":\"" + before + kind.written + after + "\"}");
      // Comparing with a std::string compares the characters; two plain pointers would compare
      // addresses.
      if (kind.what == std::string("the string's end")) {
        // The string ends there, and the letters after it are no JSON.
        ASSERT_FALSE(credential);
        continue;
      }
      // The text before the string's content is ten bytes long, so the bad byte stands at column
      // 11 + at. The column after it is accepted as well.
      if (kind.read.empty()) {
        ASSERT_FALSE(credential);
        EXPECT_TRUE(refusal(credential).ends_with("line 1 column " + std::to_string(11 + at)) ||
                    refusal(credential).ends_with("line 1 column " + std::to_string(12 + at)))
            << refusal(credential);
        continue;
      }
      ASSERT_TRUE(credential) << credential.error();
      EXPECT_EQ(credential->token, before + kind.read + after);
    }
  }
}

// A double takes integers of any length, rounded to the nearest value: 18446744073709551616 is too
// large for u64 yet is read here. Too small a number such as 1e-400 becomes 0, but too large a one
// is refused. A leading dot or plus never starts a number, hence "expected value" instead of
// "invalid number".
TEST(JsonReader, NumberGrammarAndRange) {
  using Doubles = std::vector<double>;
  const auto read = [](const std::string& text) { return json::decode_document<Doubles>(text); };
  const auto ok = read("[0, -0, 5, 0.1, 1e-6, 1E+2, -2.5e-3, 18446744073709551616, 1e-400, 12345678901234567890123]");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (Doubles{0, -0.0, 5, 0.1, 1e-6, 100, -2.5e-3, 18446744073709551616.0, 0, 1.2345678901234568e22}));

  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[-x]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"[.5]", "expected value at line 1 column 2"},
      {"[+1]", "expected value at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[\"1\"]", "invalid type: string \"1\", expected f64 at line 1 column 4"},
  };
  for (const auto& c : refused) EXPECT_EQ(refusal(read(c.text)), c.message) << c.text;
}

// 4294967295 is the largest u32. -9223372036854775808 still fits a signed 64-bit integer and is a
// value fault; one lower is held as a double and turns into a type fault, as -0 does. For an array
// or object the column is 11, that of the colon, because the type is refused before the bracket is
// consumed.
TEST(JsonReader, CountWidths) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"version":4294967295,"files":{}})", "ok"},
      {R"({"version":0,"files":{}})", "ok"},
      {R"({"version":-0,"files":{}})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 13"},
      {R"({"version":1e0,"files":{}})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":true,"files":{}})", "invalid type: boolean `true`, expected u32 at line 1 column 15"},
      {R"({"version":[1],"files":{}})", "invalid type: sequence, expected u32 at line 1 column 11"},
      {R"({"version":{},"files":{}})", "invalid type: map, expected u32 at line 1 column 11"},
      {R"({"version":-9223372036854775808,"files":{}})",
       "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 31"},
      {R"({"version":-9223372036854775809,"files":{}})",
       "invalid type: floating point `-9.223372036854776e18`, expected u32 at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(decode_verification_cache(c.text)), c.message) << c.text;
}

// The deep value sits under an unknown key, so skipping has to count levels just as reading does.
// The exact limit is pinned by the argument tree test below.
TEST(JsonReader, NestingIsBounded) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string message = refusal(decode_saved_website_credential(R"({"token":"a","x":)" + deep + "}"));
  EXPECT_TRUE(message.starts_with("recursion limit exceeded at line 1 column ")) << message;
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(decode_saved_website_credential(R"({"token":"a","x":)" + fine + "}"));
}

// An array nested `levels` deep, built without recursion.
nlohmann::ordered_json nested_arrays(std::size_t levels) {
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  nlohmann::ordered_json* at = &tree;
  // Only the innermost array ever grows, so the pointer to it stays valid. Starting at 1 counts
  // the outermost array, and levels of 1 gives a single empty one.
  for (std::size_t i = 1; i < levels; ++i) at = &at->emplace_back(nlohmann::ordered_json::array());
  return tree;
}

// Arguments the page or the harness sent as a tree are written out for the reader without ever
// going past its limit, and get the answer their text would get: the limit when the deep value
// is skipped, the first wrong type when it is read.
TEST(JsonReader, ArgumentTreesNestedPastTheLimitAreRefusedWithoutRecursing) {
  using Json = nlohmann::ordered_json;
  // A complete, valid account, so that a refusal can only come from the deep value added to it.
  const Json account = {{"password", "p"}, {"savePassword", false}, {"username", "u"}};
  struct Case {
    std::size_t levels;  // of the whole tree, the object around the deep value counted
    std::string skipped;
    std::string read;
  };
  // The object takes one level: 127 means 126 arrays inside it and passes, and 128 is the first
  // depth refused. 300,000 levels would exhaust the stack if each one took a call.
  const std::vector<Case> cases = {
      {127, "", "invalid type: sequence, expected a string"},
      {128, "recursion limit exceeded", "invalid type: sequence, expected a string"},
      {300'000, "recursion limit exceeded", "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    Json skipped = account;
    // As an unknown key, zz is skipped, which means walking its whole depth.
    skipped["zz"] = nested_arrays(c.levels - 1);
    const auto decoded = decode_game_launch_account(skipped);
    // Success maps to an empty text here, matching the empty skipped of the 127-level case.
    EXPECT_EQ(decoded ? std::string() : decoded.error().message, c.skipped) << c.levels;
    Json read = account;
    // A text is wanted here, so the outermost array already settles the answer and the depth no
    // longer matters.
    read["username"] = nested_arrays(c.levels - 1);
    EXPECT_EQ(refusal(decode_game_launch_account(read)), c.read) << c.levels;
  }
}

TEST(JsonReader, StringsInRefusalsAreShownEscaped) {
  EXPECT_EQ(refusal(decode_verification_cache(R"({"version":"a\"b\\c\nd\u0001","files":{}})")),
            "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected u32 at line 1 column 29");
}

}  // namespace
}  // namespace velmoran

namespace velmoran {
namespace {

// Damaged documents (a write cut short, a flipped byte) are refused with a positioned message
// and never read past their end.
TEST(JsonReader, DamagedDocumentsAreRefusedCleanly) {
  // The é in the file key takes two bytes, so some cuts below fall inside a character.
  VerificationCache cache{1, {}, RepairVerificationScope{"c:\\wow", "ab", {{"k", {"h", 1}}}, {"k"}}};
  cache.files["c:\\wow|data/é.mpq"] = {"ab", "cd", {10, 20, 30, "1:2:3", "-4"}};
  const std::string text = to_json(cache);
  ASSERT_TRUE(decode_verification_cache(text));
  // No proper prefix is a whole document, since the closing brace comes last. An accepted prefix
  // would give "ok", which has no position, and so fail the check.
  for (std::size_t length = 0; length < text.size(); ++length) {
    const std::string message = refusal(decode_verification_cache(text.substr(0, length)));
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << length << ": " << message;
  }
  // Some changes leave a valid document, for instance 0x80 in place of the second byte of é, which
  // makes another letter. Acceptance is therefore allowed, and only a refusal is checked for its
  // position.
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (const char replacement : {'\0', '"', '}', ']', ',', '\\', '-', 'e', '\x80'}) {
      std::string damaged = text;
      damaged[i] = replacement;
      const auto result = decode_verification_cache(damaged);
      if (!result) {
        EXPECT_NE(result.error().message.find(" at line "), std::string::npos) << damaged;
      }
    }
  }
}

}  // namespace
}  // namespace velmoran
