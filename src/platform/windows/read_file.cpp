/*
 * Opens files to be read from front to back, and tells their identity and modification time. Both
 * ways of opening pass the raw handle on to a ReadFile, which the reads and the status query then
 * use. Failures come back as Windows error codes.
 */
#include "platform/read_file.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/windows/file_info.hpp"
#include "platform/windows/open_file.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {

std::expected<FileTime, int> read_modified_time(const std::filesystem::path& path) {
  auto file = open_for_attributes(path, 0);
  if (!file) return std::unexpected(file.error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file->get(), &info)) return std::unexpected(static_cast<int>(::GetLastError()));
  const UnixTime t = unix_time_of(info.ftLastWriteTime);
  return FileTime{t.seconds, t.nanoseconds};
}

std::expected<ReadFile, int> ReadFile::open_without_following(const std::filesystem::path& path) {
  // The reparse flag opens a link itself instead of its target, which lets the check below see it.
  auto file = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return std::unexpected(file.error());
  // The name itself is a link (or another redirection): refused, as opening it would follow it.
  auto identity = read_open_identity(file->get());
  if (!identity) return std::unexpected(identity.error());
  if (identity->type == EntryType::SymbolicLink) return std::unexpected(static_cast<int>(ERROR_CANT_RESOLVE_FILENAME));
  return ReadFile(file->release());
}

std::expected<ReadFile, int> ReadFile::open(const std::filesystem::path& path) {
  auto file = open_for_reading(path, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return std::unexpected(file.error());
  return ReadFile(file->release());
}

// Asks the open handle, so the answer stays with this file even if its path now names another.
std::expected<ReadFile::Status, int> ReadFile::status() const {
  auto file = query_open_file(file_.get());
  if (!file) return std::unexpected(file.error());
  const UnixTime modified = unix_time_of(file->info.ftLastWriteTime);
  return Status{file->identity(), FileTime{modified.seconds, modified.nanoseconds}};
}

std::expected<std::size_t, int> ReadFile::read(char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // The system takes a 32-bit count: uncapped, a request of 4 GiB would be cast to 0 and look
    // like the end of the file. With the cap, 2.5 GiB takes reads of 1, 1 and 0.5 GiB.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file_.get(), buffer + filled, want, &got, nullptr)) {
      return std::unexpected(static_cast<int>(::GetLastError()));
    }
    // Success with no bytes is the end of the file, the one case where the result is below `size`.
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace velmoran::platform
