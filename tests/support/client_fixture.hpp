#pragma once
// Small stand-in client folders for tests: empty or tiny files named as a 5.4.8 client's files,
// never real game data. Each call creates what it names (with missing parent folders) and
// returns the builder, so a test reads as the folder it describes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace velmoran::testing {

class ClientFixture {
 public:
  // The client folder; created when missing.
  explicit ClientFixture(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const;

  // A file with the given content ("x" by default), replacing one of that name.
  ClientFixture& file(std::string_view relative, std::string_view content = "x");
  // A file of exactly `size` bytes.
  ClientFixture& sized_file(std::string_view relative, std::uint64_t size);
  ClientFixture& folder(std::string_view relative);
  // WTF/Config.wtf with exactly this text.
  ClientFixture& config_wtf(std::string_view text);
  // WTF/Config.wtf with the line the game writes: SET locale "{code}".
  ClientFixture& config_locale(std::string_view code);
  // Data/expansion4.MPQ and Data/wow-update-base-18273.MPQ: the 5.4.8 data markers.
  ClientFixture& mop_data();
  // Data/{code}/locale-{code}.MPQ.
  ClientFixture& locale_archive(std::string_view code);
  // Velmoran.exe at the root.
  ClientFixture& game_executable();
  // A ready client of one locale: the 5.4.8 markers, the locale archive, the settings line and
  // the game executable.
  ClientFixture& client(std::string_view code = "enUS");
  // An empty install folder: an empty Data folder.
  ClientFixture& empty_install();

 private:
  std::filesystem::path root_;
};

// A hosted file-list entry for `path` (its name is the last component); the hash is 64 hex
// digits standing in for a SHA-256.
FileEntry hosted_entry(std::string_view path, std::uint64_t size = 1,
                       std::string_view hash = "0000000000000000000000000000000000000000000000000000000000000000");

}  // namespace velmoran::testing
