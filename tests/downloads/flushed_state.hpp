#pragma once
// What a crash of the machine would leave of a folder: the state its files and folder entries had
// when this process last forced them to disk. A test program that uses it takes this process's
// fsync, fdatasync and syncfs (defined in flushed_state.cpp, ahead of the C library's), so each
// flush is seen as it returns; nothing else of the calls changes. Linux only, for the programs
// whose tests need it (the download engine's and the setup's).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmoran::testing {

class FlushedState {
 public:
  // Watches every flush that touches `folder` from now on; what lies in the folder now counts as
  // on the disk. One at a time.
  explicit FlushedState(const std::filesystem::path& folder);
  ~FlushedState();
  FlushedState(const FlushedState&) = delete;
  FlushedState& operator=(const FlushedState&) = delete;

  // The bytes a crash would leave under `relative` (a path inside the folder, as it lies there):
  // none unless the file's entry in its folder and the file's own bytes were each flushed since
  // they last changed. (Whether the folder's own entry lasts is not asked: a record of a file in
  // a folder that a crash took away names no file, so it is never trusted.)
  std::optional<std::string> after_crash(const std::filesystem::path& relative) const;
  // How many flushes of the folder's whole file system (syncfs) were seen.
  std::size_t file_system_flushes() const;

  struct Model;

 private:
  std::shared_ptr<Model> model_;
};

}  // namespace velmoran::testing
