#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "platform/files.hpp"

namespace velmoran {
namespace {

TEST(OsErrorText, AStandardLibraryErrorIsWordedByItsOwnCategory) {
  // The system's own numbers get the system's text; the C library's numbers (which the standard
  // library reports on Windows for some failures) get the C library's text.
  const std::error_code system(platform::no_such_file_error(), std::system_category());
  EXPECT_EQ(os_error_text(system), os_error_text(platform::no_such_file_error()));
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::not_a_directory)), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace velmoran
