/*
 * Builds small client folders on disk for tests and makes matching file-list entries. The named
 * helpers all go through file() or folder(), and each returns the fixture so that calls can be
 * chained.
 */
#include "client_fixture.hpp"

#include <fstream>
#include <stdexcept>

namespace velmoran::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened throws, so a test does not go on with an incomplete folder.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write fixture file " + path.string());
}

}  // namespace

// The member is used after the move, as the parameter no longer holds the path.
ClientFixture::ClientFixture(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

// In the system's own separators, as the code under test shows the paths it builds.
fs::path ClientFixture::path(std::string_view relative) const { return (root_ / fs::path(relative)).make_preferred(); }

ClientFixture& ClientFixture::file(std::string_view relative, std::string_view content) {
  write_bytes(path(relative), content);
  return *this;
}

ClientFixture& ClientFixture::sized_file(std::string_view relative, std::uint64_t size) {
  const fs::path target = path(relative);
  write_bytes(target, "");
  // Growing the empty file fills it with zero bytes, so a large size needs no buffer in memory.
  fs::resize_file(target, size);
  return *this;
}

ClientFixture& ClientFixture::folder(std::string_view relative) {
  fs::create_directories(path(relative));
  return *this;
}

ClientFixture& ClientFixture::config_wtf(std::string_view text) { return file("WTF/Config.wtf", text); }

ClientFixture& ClientFixture::config_locale(std::string_view code) {
  return config_wtf("SET locale \"" + std::string(code) + "\"\r\n");
}

ClientFixture& ClientFixture::mop_data() {
  return file("Data/expansion4.MPQ").file("Data/wow-update-base-18273.MPQ");
}

ClientFixture& ClientFixture::locale_archive(std::string_view code) {
  const std::string name(code);
  return file("Data/" + name + "/locale-" + name + ".MPQ");
}

ClientFixture& ClientFixture::game_executable() { return file("Velmoran.exe"); }

ClientFixture& ClientFixture::client(std::string_view code) {
  // One code goes to both the archive and the settings line, so they agree. A test that needs them
  // to differ can call config_locale() afterwards, which replaces the file.
  return mop_data().locale_archive(code).config_locale(code).game_executable();
}

ClientFixture& ClientFixture::empty_install() { return folder("Data"); }

FileEntry hosted_entry(std::string_view path, std::uint64_t size, std::string_view hash) {
  const std::string text(path);
  // Either separator counts: "Data/enUS/a.MPQ" gives "a.MPQ", and a path without one is its own
  // name.
  const auto cut = text.find_last_of("/\\");
  FileEntry entry;
  entry.name = cut == std::string::npos ? text : text.substr(cut + 1);
  entry.path = text;
  entry.size = size;
  entry.modified = "2014-01-01T00:00:00Z";
  entry.hash = std::string(hash);
  entry.file_type = "file";
  return entry;
}

}  // namespace velmoran::testing
