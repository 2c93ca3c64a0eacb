#include "platform/file_identity.hpp"

#include <windows.h>

#include "platform/windows/file_info.hpp"
#include "platform/windows/open_file.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

FileTime file_time(const FILETIME& t) {
  const UnixTime u = unix_time_of(t);
  return FileTime{u.seconds, u.nanoseconds};
}

FileTime file_time(const LARGE_INTEGER& t) {
  const UnixTime u = unix_time_of(static_cast<std::uint64_t>(t.QuadPart));
  return FileTime{u.seconds, u.nanoseconds};
}

// Both answers from one open of the path. A path that cannot be opened gives its error and no
// identity; an open one whose identity cannot be read still gives its metadata.
struct Queried {
  std::expected<OpenFileInfo, int> file;
  std::optional<FileIdentity> identity;
};

Queried query_handle(HANDLE handle, bool with_identity) {
  auto file = query_open_file(handle);
  if (!file || !with_identity) return {file, std::nullopt};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return {file, std::nullopt};
  FileIdentity identity;
  identity.is_directory = file->is_directory();
  identity.size = file->size();
  identity.modified = file_time(file->info.ftLastWriteTime);
  identity.changed = file_time(basic.ChangeTime);
  identity.created = file_time(file->info.ftCreationTime);
  identity.volume = file->info.dwVolumeSerialNumber;
  identity.file_index = file->file_index();
  identity.lasting_numbers = file->lasting_numbers;
  return {file, identity};
}

Queried query_path(const std::filesystem::path& path, bool with_identity) {
  // Opened with full sharing, so the query never stands in another program's way.
  auto handle = open_for_attributes(path, 0);
  if (!handle) return {std::unexpected(handle.error()), std::nullopt};
  return query_handle(handle->get(), with_identity);
}

std::expected<PathMetadata, int> metadata_of(const std::expected<OpenFileInfo, int>& file) {
  if (!file) {
    const int error = file.error();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathMetadata{PathKind::Missing, 0};
    return std::unexpected(error);
  }
  PathMetadata metadata;
  metadata.size = file->size();
  switch (file->type()) {
    case EntryType::RegularFile: metadata.kind = PathKind::RegularFile; break;
    case EntryType::Directory: metadata.kind = PathKind::Directory; break;
    default: metadata.kind = PathKind::Other; break;
  }
  return metadata;
}

}  // namespace

std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path) { return query_path(path, true).identity; }

std::optional<FileIdentity> read_open_file_identity(NativeHandle file) {
  return query_handle(static_cast<HANDLE>(file), true).identity;
}

std::expected<PathMetadata, int> read_path_metadata(const std::filesystem::path& path) {
  return metadata_of(query_path(path, false).file);
}

PathStatus path_status_of(const std::expected<UniqueHandle, int>& opened) {
  if (!opened) return {metadata_of(std::unexpected(opened.error())), std::nullopt};
  Queried queried = query_handle(opened->get(), true);
  return {metadata_of(queried.file), std::move(queried.identity)};
}

PathStatus read_path_status(const std::filesystem::path& path) {
  // Opened with full sharing, so the query never stands in another program's way.
  return path_status_of(open_for_attributes(path, 0));
}

}  // namespace velmoran::platform
