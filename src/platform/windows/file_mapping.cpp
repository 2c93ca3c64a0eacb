#include "platform/file_mapping.hpp"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/windows/file_info.hpp"

namespace velmoran::platform {

std::expected<ReadOnlyMapping, int> ReadOnlyMapping::open(const std::filesystem::path& path) {
  // Others may read it (and so run it) but neither write, move nor remove it while it is held. A
  // folder is not opened as a file at all (folder_as_file_error).
  HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(::GetLastError()));
  UniqueHandle file(opened);
  auto info = query_open_file(file.get());
  if (!info) return std::unexpected(info.error());
  if (info->type() != EntryType::RegularFile) return std::unexpected(static_cast<int>(ERROR_INVALID_PARAMETER));
  const std::uint64_t length = info->size();
  if (length > std::numeric_limits<std::size_t>::max()) return std::unexpected(static_cast<int>(ERROR_FILE_TOO_LARGE));
  // Windows maps no empty file.
  if (length == 0) return ReadOnlyMapping(std::move(file), nullptr, 0);
  const UniqueHandle section(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!section) return std::unexpected(static_cast<int>(::GetLastError()));
  // The view keeps the section; the file's handle stays for the hold.
  void* address = ::MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0);
  if (address == nullptr) return std::unexpected(static_cast<int>(::GetLastError()));
  return ReadOnlyMapping(std::move(file), address, static_cast<std::size_t>(length));
}

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : file_(std::move(other.file_)),
      address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    if (address_ != nullptr) ::UnmapViewOfFile(address_);
    file_ = std::move(other.file_);
    address_ = std::exchange(other.address_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (address_ != nullptr) ::UnmapViewOfFile(address_);
}

std::string_view ReadOnlyMapping::bytes() const {
  if (address_ == nullptr) return {};
  return std::string_view(static_cast<const char*>(address_), size_);
}

}  // namespace velmoran::platform
