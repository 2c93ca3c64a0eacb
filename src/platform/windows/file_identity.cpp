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

}  // namespace

std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path) {
  // Opened with full sharing, so the query never stands in another program's way.
  auto handle = open_for_attributes(path, 0);
  if (!handle) return std::nullopt;
  auto file = query_open_file(handle->get());
  if (!file) return std::nullopt;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle->get(), FileBasicInfo, &basic, sizeof basic)) return std::nullopt;
  FileIdentity identity;
  identity.is_directory = file->is_directory();
  identity.size = file->size();
  identity.modified = file_time(file->info.ftLastWriteTime);
  identity.changed = file_time(basic.ChangeTime);
  identity.created = file_time(file->info.ftCreationTime);
  identity.volume = file->info.dwVolumeSerialNumber;
  identity.file_index = file->file_index();
  return identity;
}

std::expected<PathMetadata, int> read_path_metadata(const std::filesystem::path& path) {
  auto handle = open_for_attributes(path, 0);
  if (!handle) {
    const int error = handle.error();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathMetadata{PathKind::Missing, 0};
    return std::unexpected(error);
  }
  auto file = query_open_file(handle->get());
  if (!file) return std::unexpected(file.error());
  PathMetadata metadata;
  metadata.size = file->size();
  switch (file->type()) {
    case EntryType::RegularFile: metadata.kind = PathKind::RegularFile; break;
    case EntryType::Directory: metadata.kind = PathKind::Directory; break;
    default: metadata.kind = PathKind::Other; break;
  }
  return metadata;
}

}  // namespace velmoran::platform
