#include "platform/storage_kind.hpp"

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

StorageKind storage_kind(const std::filesystem::path& folder) {
  if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return StorageKind::Unknown;
  // The volume that holds the folder (a folder may be a volume mounted inside another), named by
  // its device path without the closing backslash, which would name its root folder instead.
  wchar_t mount_point[MAX_PATH + 1] = {};
  wchar_t volume[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(folder.c_str(), mount_point, MAX_PATH)) return StorageKind::Unknown;
  if (!::GetVolumeNameForVolumeMountPointW(mount_point, volume, MAX_PATH)) return StorageKind::Unknown;
  std::wstring device(volume);
  if (!device.empty() && device.back() == L'\\') device.pop_back();
  // No access right is needed to ask a device about itself.
  HANDLE opened = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return StorageKind::Unknown;
  const UniqueHandle handle(opened);
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD returned = 0;
  // A volume over several disks, or a device whose driver does not know, gives no answer.
  if (!::DeviceIoControl(handle.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer, sizeof answer,
                         &returned, nullptr) ||
      returned < sizeof answer) {
    return StorageKind::Unknown;
  }
  return answer.IncursSeekPenalty ? StorageKind::Rotational : StorageKind::Solid;
}

}  // namespace velmoran::platform
