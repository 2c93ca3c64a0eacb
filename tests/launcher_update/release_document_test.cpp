/*
 * Checks how an update's release document is read: its publication date, its version and the JSON
 * around them. Each test runs literal inputs through the parser concerned and compares the value,
 * or the refusal, that comes back. The tests share no state, so they can run in any order.
 */
#include "launcher_update/release_document.hpp"

#include <gtest/gtest.h>

namespace velmoran {
namespace {

TEST(PublicationDate, IsShownInTheDocumentsOwnOffset) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // The hour loses its leading zero, the fraction loses trailing zeros but keeps at least one
  // digit, and the offset gains seconds without the time moving to UTC: 08:30:00.25+02:00 becomes
  // 8:30:00.25 +02:00:00. A tenth fraction digit is dropped. 29 February passes in 2024 and is
  // refused in 2025, which has no such day.
  const Case cases[] = {
      {"2025-03-01T14:05:09Z", "2025-03-01 14:05:09.0 +00:00:00"},
      {"2025-11-20T08:30:00.25+02:00", "2025-11-20 8:30:00.25 +02:00:00"},
      {"2024-02-29t00:00:00.000000001-05:30", "2024-02-29 0:00:00.000000001 -05:30:00"},
      {"2026-01-15T09:30:00.1234567891Z", "2026-01-15 9:30:00.123456789 +00:00:00"},
      {"2026-01-15T09:30:00.000-00:00", "2026-01-15 9:30:00.0 +00:00:00"},
      {"2025-02-29T00:00:00Z", nullptr},
      {"2025-13-01T00:00:00Z", nullptr},
      {"2025-01-01T24:00:00Z", nullptr},
      {"2025-01-01 00:00:00Z", nullptr},
      {"2025-01-01T00:00:00", nullptr},
      {"2025-01-01T00:00:00.Z", nullptr},
      {"2025-01-01T00:00:00+2:00", nullptr},
  };
  for (const auto& c : cases) {
    const auto shown = format_publication_date(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(shown.has_value()) << c.in << " gave " << *shown;
    } else {
      // A date refused by mistake appears as "(refused)", which equals no expected text, so the
      // check fails without reading an empty optional.
      EXPECT_EQ(shown.value_or("(refused)"), c.out) << c.in;
    }
  }
}

TEST(SemanticVersions, CompareByPrecedence) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.25", "1.0.26", "1.1.0", "2.0.0"};
  // Neighbours are compared in both directions. beta.2 comes before beta.11 because numeric parts
  // compare as numbers, and rc.1 before the plain 1.0.0 because a pre-release ranks below its
  // release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = parse_semantic_version(ascending[i]);
    const auto b = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater);
  }
  // Build metadata after the plus sign has no part in the ordering.
  EXPECT_EQ(compare_versions(*parse_semantic_version("1.0.25+build.7"), *parse_semantic_version("1.0.25")),
            std::strong_ordering::equal);
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0+"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(ReleaseDocuments, AreReadOrRefusedWithTheReason) {
  // A null "notes" and an absent "pub_date" both read as no value, not as an error.
  auto release = parse_release_document(
      R"({"version":"1.0.26","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/p","signature":"c2ln"}}})");
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, "1.0.26");
  EXPECT_FALSE(release->notes.has_value());
  EXPECT_FALSE(release->pub_date.has_value());
  EXPECT_EQ(release->platforms.at("linux-x86_64").url, "https://h/p");

  struct Case {
    const char* text;
    const char* reason;
  };
  const Case refused[] = {
      {"not json", "it is not JSON"},
      {"[]", "it is not a JSON object"},
      {R"({"notes":"x"})", "\"version\" is missing or not a string"},
      {R"({"version":"1.0.26","notes":3})", "\"notes\" is not a string"},
      {R"({"version":"1.0.26","pub_date":"yesterday"})", "\"pub_date\" is not an RFC 3339 date and time"},
      {R"({"version":"1.0.26","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "the package of linux-x86_64 needs a \"url\" and a \"signature\""},
  };
  for (const auto& c : refused) {
    auto result = parse_release_document(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message, c.reason) << c.text;
  }
}

}  // namespace
}  // namespace velmoran
