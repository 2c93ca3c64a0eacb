#include "platform/file_system_rules.hpp"

#include <windows.h>

#include <mutex>
#include <unordered_map>

#include "platform/windows/file_info.hpp"
#include "platform/windows/open_file.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

// The volume's file system name ("NTFS", "FAT32", "exFAT"); empty when it does not say.
std::wstring file_system_name(HANDLE file) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return {};
  return name;
}

}  // namespace

bool lasting_numbers_of_volume(HANDLE file, std::uint64_t serial) {
  // Learnt once for each volume: its file system does not change while it is mounted.
  static std::mutex mutex;
  static std::unordered_map<std::uint64_t, bool> known;
  {
    std::lock_guard<std::mutex> held(mutex);
    if (const auto found = known.find(serial); found != known.end()) return found->second;
  }
  const std::wstring name = file_system_name(file);
  if (name.empty()) return false;
  const bool lasting = file_system_rules_of_type(0, from_wide(name)).lasting_numbers;
  std::lock_guard<std::mutex> held(mutex);
  known.insert_or_assign(serial, lasting);
  return lasting;
}

FileSystemRules file_system_rules(const std::filesystem::path& path) {
  auto handle = open_for_attributes(path, 0);
  if (!handle) return file_system_rules_of_type(0, "");
  return file_system_rules_of_type(0, from_wide(file_system_name(handle->get())));
}

}  // namespace velmoran::platform
