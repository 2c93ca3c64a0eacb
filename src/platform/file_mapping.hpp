#pragma once
// A whole file seen through a read-only mapping, for work that needs all of a file at once (a
// signature over a package) without holding a copy of it in the process's own memory: the
// system pages the bytes in from the file and drops them again as it needs the room.
//
// The file stays open while the mapping lives. On Windows it is held so that no other program
// can write, move or remove it meanwhile (it may still read and run it): what a check judged
// through the mapping is what is then run or copied. Linux has no such hold.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

class ReadOnlyMapping {
 public:
  // Errors are operating-system error numbers. An empty file gives an empty mapping.
  static std::expected<ReadOnlyMapping, int> open(const std::filesystem::path& path);

  ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
  ~ReadOnlyMapping();

  // The file's bytes, paged in from the file as they are read; valid while the mapping lives.
  std::string_view bytes() const;

 private:
  ReadOnlyMapping(UniqueHandle file, void* address, std::size_t size)
      : file_(std::move(file)), address_(address), size_(size) {}
  UniqueHandle file_;
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace velmoran::platform
