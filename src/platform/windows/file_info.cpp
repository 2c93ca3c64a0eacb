/*
 * Turns an open handle into attributes, size, numbers and link count. query_open_file gathers
 * these once, and the other methods derive their answers from that snapshot without asking Windows
 * again, so a later change to the file does not show.
 */
#include "platform/windows/file_info.hpp"

namespace velmoran::platform {

EntryType OpenFileInfo::type() const {
  // Tested first because a symbolic link to a folder also carries the directory attribute.
  if (is_symbolic_link()) return EntryType::SymbolicLink;
  if (is_directory()) return EntryType::Directory;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Other;
  return EntryType::RegularFile;
}

EntryInfo OpenFileInfo::entry() const {
  EntryInfo entry;
  entry.type = type();
  entry.size = size();
  entry.link_count = info.nNumberOfLinks;
  entry.volume = info.dwVolumeSerialNumber;
  entry.file_index = file_index();
  // A junction therefore counts as a Directory that is also a mount root.
  entry.mount_root = entry.type == EntryType::Directory && is_mount_point();
  return entry;
}

EntryIdentity OpenFileInfo::identity() const {
  EntryIdentity identity;
  identity.type = type();
  identity.volume = info.dwVolumeSerialNumber;
  identity.file_index = file_index();
  identity.size = size();
  identity.lasting_numbers = lasting_numbers;
  return identity;
}

std::expected<OpenFileInfo, int> query_open_file(HANDLE file) {
  OpenFileInfo result;
  if (!::GetFileInformationByHandle(file, &result.info)) return std::unexpected(static_cast<int>(::GetLastError()));
  if (::GetFileType(file) != FILE_TYPE_DISK) result.info.dwFileAttributes |= FILE_ATTRIBUTE_DEVICE;
  result.lasting_numbers = lasting_numbers_of_volume(file, result.info.dwVolumeSerialNumber);
  if ((result.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // If this query fails the tag stays 0, and the entry is typed by its attributes alone.
    if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) result.reparse_tag = tag.ReparseTag;
  }
  return result;
}

}  // namespace velmoran::platform
