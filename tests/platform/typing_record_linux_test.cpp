// The typing record's name: one file per X server whatever the display name says of the screen
// or of a local connection.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/typing_record.hpp"

namespace velmoran::platform::keys {
namespace {

TEST(TypingRecord, IsNamedAfterTheServerTheDisplayReaches) {
  struct Case {
    const char* display;
    const char* file;
  };
  const Case cases[] = {
      {":156", "velmoran-typing-_156.keys"},
      {":156.0", "velmoran-typing-_156.keys"},
      {"unix:156.1", "velmoran-typing-_156.keys"},
      {"unix/:156", "velmoran-typing-_156.keys"},
      // Another server: a forwarded display of this machine, another host.
      {"localhost:10.0", "velmoran-typing-localhost_10.keys"},
      {"build-host:0", "velmoran-typing-build-host_0.keys"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_path_in("/run/user/1000", c.display), std::filesystem::path("/run/user/1000") / c.file)
        << c.display;
  }
}

}  // namespace
}  // namespace velmoran::platform::keys
