#include "platform/file_mapping.hpp"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/windows/file_info.hpp"
#include "platform/windows/open_file.hpp"

namespace velmoran::platform {

std::expected<ReadOnlyMapping, int> ReadOnlyMapping::open(const std::filesystem::path& path) {
  // A folder is not opened as a file at all (folder_as_file_error).
  auto file = open_for_reading(path, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return std::unexpected(file.error());
  auto info = query_open_file(file->get());
  if (!info) return std::unexpected(info.error());
  if (info->type() != EntryType::RegularFile) return std::unexpected(static_cast<int>(ERROR_INVALID_PARAMETER));
  const std::uint64_t length = info->size();
  if (length > std::numeric_limits<std::size_t>::max()) return std::unexpected(static_cast<int>(ERROR_FILE_TOO_LARGE));
  // Windows maps no empty file.
  if (length == 0) return ReadOnlyMapping(nullptr, 0);
  const UniqueHandle section(::CreateFileMappingW(file->get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!section) return std::unexpected(static_cast<int>(::GetLastError()));
  // The view keeps the section and the file; neither handle is needed any more.
  void* address = ::MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0);
  if (address == nullptr) return std::unexpected(static_cast<int>(::GetLastError()));
  return ReadOnlyMapping(address, static_cast<std::size_t>(length));
}

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    if (address_ != nullptr) ::UnmapViewOfFile(address_);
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
