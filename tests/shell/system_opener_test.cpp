#include <gtest/gtest.h>

#include <string>

#include "shell/system_opener.hpp"

namespace velmoran::shell {
namespace {

// An address reaches the system's handler only in one piece: a space, a double quote or a control
// character would cut the handler's command line apart.
TEST(SystemOpener, AddressesWithSpacesQuotesOrControlCharactersAreNotPlain) {
  struct Case {
    std::string address;
    bool plain;
  };
  const Case cases[] = {
      {"https://worldofvelmoran.example/shop?x=1&y=2#top", true},
      {"mailto:o'brien@example.test", true},
      {"https://example.test/%22quoted%22%20name", true},
      {"https://example.test/caf\xc3\xa9", true},
      {"https://example.test/\" --new-window \"file:///C:/", false},
      {"https://example.test/a b", false},
      {"https://example.test/a\tb", false},
      {"https://example.test/a\nb", false},
      {std::string("https://example.test/a\0b", 24), false},
      {"https://example.test/a\x7f", false},
      {"https://example.test/a\xc2\x85", false},
      {"https://example.test/a\xc2\xa0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_address(c.address), c.plain) << c.address;
}

TEST(SystemOpener, RefusesAnAddressThatIsNotPlainBeforeItsScope) {
  SystemOpener opener;
  const auto refused = opener.open_url("https://example.test/\"a\" b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The launcher does not open addresses with spaces, quotes or control characters in them.");
}

}  // namespace
}  // namespace velmoran::shell
