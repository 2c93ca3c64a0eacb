#pragma once
// A fresh folder under the system's temporary folder for one test, removed again at its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::testing {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path below the folder, from UTF-8 text.
  std::filesystem::path operator/(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file (empty when it cannot be read), and a file written with exactly
// these bytes (parent folders created).
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view bytes);
// Rewrites the file where it lies with `bytes` and puts its last-write time back, as a program
// that hides its change would: only the change time tells then. Change times come from the
// kernel's coarse clock, so this first waits until a change would be stamped later than the
// file's last one (for the clock itself, never for a fixed time).
void rewrite_hiding_the_change(const std::filesystem::path& file, std::string_view bytes);
// Whether the file system of `folder` takes two names that differ only in letter case for one
// (Windows, and wine): there, every spelling of a file is already the file itself.
bool ignores_letter_case(const std::filesystem::path& folder);
// Whether the tests run under wine, whose ntdll carries an export of its own that Windows' lacks:
// for the few checks of what wine does not do as Windows does.
bool runs_under_wine();
// The names of the entries of a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// Base of tests that work in one scratch folder.
class ScratchTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
};

}  // namespace velmoran::testing
