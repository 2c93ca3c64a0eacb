/*
 * Inspects, moves and deletes directory entries by path, acting on a link itself and not on what
 * it leads to. The readers open a handle, take one snapshot through query_open_file and convert it
 * to the form the caller wants. Failures travel back as Windows error numbers, which the two
 * predicates on error numbers sort into "not found" and "already exists".
 */
#include "platform/file_links.hpp"

#include <windows.h>

#include "platform/read_file.hpp"
#include "platform/windows/file_info.hpp"
#include "platform/windows/open_file.hpp"

namespace velmoran::platform {
namespace {

std::unexpected<int> last_error() { return std::unexpected(static_cast<int>(::GetLastError())); }

// The reparse flag stops Windows from following a link, so the result describes the entry at the
// path. The handle closes on return; the snapshot stays valid without it.
std::expected<OpenFileInfo, int> query_own_entry(const std::filesystem::path& path) {
  auto handle = open_for_attributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return std::unexpected(handle.error());
  return query_open_file(handle->get());
}

}  // namespace

std::expected<EntryInfo, int> read_own_entry(const std::filesystem::path& path) {
  auto file = query_own_entry(path);
  if (!file) return std::unexpected(file.error());
  return file->entry();
}

bool is_not_found_error(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool is_not_found_error(const std::error_code& error) {
  // System category values are Windows error numbers here, so 2 and 3 both match; other categories
  // are compared through the portable conditions.
  if (error.category() == std::system_category()) return is_not_found_error(error.value());
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool is_already_exists_error(int error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The flag in the failure tells the stages apart: false when the file could not be opened, true
// when it opened but could not be queried.
std::expected<LinkCount, LinkCountFailure> count_file_links(const std::filesystem::path& path) {
  auto handle = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return std::unexpected(LinkCountFailure{false, handle.error()});
  auto file = query_open_file(handle->get());
  if (!file) return std::unexpected(LinkCountFailure{true, file.error()});
  // Count and identity come from the same snapshot, so they describe the same file even if the
  // path is renamed meanwhile.
  return LinkCount{file->info.nNumberOfLinks, file->identity()};
}

std::expected<void, int> move_without_replacing(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  // Without the replace flag the move fails when the name is taken, checked in the same step.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
  return {};
}

void set_two_step_move_hook(std::function<int(bool)>) {}

std::expected<void, int> delete_file(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  // Takes ownership only after the check for an invalid handle, and keeps it open until
  // delete_open_file has returned.
  const UniqueHandle owner(file);
  return delete_open_file(file);
}

// Windows refuses a folder that still has entries, so nothing inside is lost.
std::expected<void, int> remove_empty_folder(const std::filesystem::path& path) {
  if (!::RemoveDirectoryW(path.c_str())) return last_error();
  return {};
}

std::expected<EntryIdentity, int> read_entry_identity(const std::filesystem::path& path) {
  auto file = query_own_entry(path);
  if (!file) return std::unexpected(file.error());
  return file->identity();
}

std::expected<EntryIdentity, int> read_open_identity(NativeHandle handle) {
  auto file = query_open_file(handle);
  if (!file) return std::unexpected(file.error());
  return file->identity();
}

// Counting the names asks for the file opened for reading, as the guard's rule has it here.
std::optional<LinkCount> link_count_of_entry(const EntryInfo&) { return std::nullopt; }

}  // namespace velmoran::platform
