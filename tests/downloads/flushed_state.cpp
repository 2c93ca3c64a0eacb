/*
 * Keeps an in-memory picture of a folder as the disk holds it, by standing in for the C library's
 * flush calls. Each wrapper at the end makes the raw system call and, on success, hands the
 * descriptor to seen_flush, which passes it to the model now watched. The model records folder
 * entries and file bytes in separate maps tied by device and inode, and after_crash joins the two
 * for the file that lies at a path now. One lock guards which model is watched, another the
 * model's maps.
 */
#include "flushed_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace velmoran::testing {

namespace fs = std::filesystem;

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// Device and inode stay with a file through a rename, so bytes flushed under a part file's name
// are still found once it has moved.
FileKey key_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

std::optional<std::string> read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Opening this link reaches the file behind the descriptor whatever its name is now, and reads
// from offset 0 without moving the caller's own position.
std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<std::string> descriptor_path(int fd) {
  char target[4096];
  const ssize_t length = ::readlink(descriptor_link(fd).c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

struct FlushedState::Model {
  fs::path root;
  dev_t device = 0;
  std::mutex mutex;
  // Folder path → name → file, as the disk has them.
  std::map<std::string, std::map<std::string, FileKey>> entries;
  std::map<FileKey, std::string> contents;
  std::size_t file_system_flushes = 0;

  bool inside(const std::string& path) const {
    const std::string& top = root.native();
    // The slash check keeps out siblings that share the prefix: with root /t/a, /t/ab/x starts
    // with the root but has 'b' at index 4.
    return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
  }

  // The folder's entries now; with `deep`, those of every folder below it and every file's bytes.
  void take_folder(const std::string& folder, bool deep) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    std::map<std::string, FileKey> names;
    std::vector<std::string> below;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      struct stat info {};
      // A symbolic link is recorded as itself and not followed, so the walk stays within the
      // folder's own tree.
      if (::lstat(path.c_str(), &info) != 0) continue;
      names.emplace(name, key_of(info));
      if (!deep) continue;
      if (S_ISDIR(info.st_mode)) {
        below.push_back(path);
      } else if (S_ISREG(info.st_mode)) {
        if (auto bytes = read_all(path)) contents.insert_or_assign(key_of(info), std::move(*bytes));
      }
    }
    ::closedir(listing);
    // The whole listing is replaced, so a name removed or moved away since the last flush of this
    // folder disappears from the record.
    entries.insert_or_assign(folder, std::move(names));
    // Going down after closedir keeps one listing open at a time, however deep the tree is.
    for (const std::string& path : below) take_folder(path, true);
  }

  void flushed(int fd, bool whole_file_system) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    std::lock_guard<std::mutex> held(mutex);
    if (whole_file_system) {
      // syncfs covers a whole file system, so a descriptor outside the folder counts too when it
      // is on the same device.
      if (info.st_dev == device) {
        ++file_system_flushes;
        take_folder(root.native(), true);
      }
      return;
    }
    const auto path = descriptor_path(fd);
    if (!path || !inside(*path)) return;
    if (S_ISDIR(info.st_mode)) {
      // Flushing a folder records its names without bytes, and flushing a file its bytes without a
      // name. A file written, flushed and then renamed therefore needs its folder flushed as well
      // before after_crash finds it.
      take_folder(*path, false);
    } else if (S_ISREG(info.st_mode)) {
      if (auto bytes = read_all(descriptor_link(fd))) contents.insert_or_assign(key_of(info), std::move(*bytes));
    }
  }
};

namespace {

std::mutex watched_mutex;
std::shared_ptr<FlushedState::Model> watched;

void seen_flush(int fd, bool whole_file_system) {
  std::shared_ptr<FlushedState::Model> model;
  {
    std::lock_guard<std::mutex> held(watched_mutex);
    // The copy keeps the model alive if its FlushedState is destroyed meanwhile, and lets the
    // files be read without holding this lock.
    model = watched;
  }
  if (model) model->flushed(fd, whole_file_system);
}

}  // namespace

FlushedState::FlushedState(const fs::path& folder) : model_(std::make_shared<Model>()) {
  // The kernel reports descriptor paths with links resolved, so the root must be canonical for the
  // prefix test in inside() to match.
  model_->root = fs::canonical(folder);
  struct stat info {};
  if (::stat(model_->root.c_str(), &info) == 0) model_->device = info.st_dev;
  model_->take_folder(model_->root.native(), true);
  std::lock_guard<std::mutex> held(watched_mutex);
  watched = model_;
}

FlushedState::~FlushedState() {
  std::lock_guard<std::mutex> held(watched_mutex);
  // A newer instance may have taken over the watch; it is left in place.
  if (watched == model_) watched.reset();
}

std::optional<std::string> FlushedState::after_crash(const fs::path& relative) const {
  std::lock_guard<std::mutex> held(model_->mutex);
  const fs::path path = model_->root / relative;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto folder = model_->entries.find(path.parent_path().native());
  if (folder == model_->entries.end()) return std::nullopt;
  const auto entry = folder->second.find(path.filename().native());
  // A file replaced under the same name since the folder's last flush has another inode, so the
  // recorded entry no longer speaks for it.
  if (entry == folder->second.end() || entry->second != key_of(info)) return std::nullopt;
  const auto bytes = model_->contents.find(key_of(info));
  if (bytes == model_->contents.end()) return std::nullopt;
  return bytes->second;
}

std::size_t FlushedState::file_system_flushes() const {
  std::lock_guard<std::mutex> held(model_->mutex);
  return model_->file_system_flushes;
}

}  // namespace velmoran::testing

// The process's flushes, each seen as it returns; the calls themselves go to the kernel as the C
// library's would.
extern "C" {

int fsync(int fd) {
  // Calling fsync by name here would come back to this function, hence the raw call. A failed
  // flush leaves the model untouched.
  const long done = ::syscall(SYS_fsync, fd);
  if (done == 0) velmoran::testing::seen_flush(fd, false);
  return static_cast<int>(done);
}

int fdatasync(int fd) {
  const long done = ::syscall(SYS_fdatasync, fd);
  if (done == 0) velmoran::testing::seen_flush(fd, false);
  return static_cast<int>(done);
}

int syncfs(int fd) {
  const long done = ::syscall(SYS_syncfs, fd);
  if (done == 0) velmoran::testing::seen_flush(fd, true);
  return static_cast<int>(done);
}

}  // extern "C"
