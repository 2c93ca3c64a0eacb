/*
 * Grants the typing lock in two steps, first a mutex for this process and then a lock on a file
 * for other processes, both against one deadline. An early return of none destroys the half-made
 * object, which gives back whatever it had taken.
 */
#include "platform/linux/typing_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/linux/typing_record.hpp"
#include "platform/single_instance.hpp"

namespace velmoran::platform::keys {
namespace {

std::mutex typing_mutex;

}  // namespace

std::unique_ptr<TypingLock> TypingLock::take(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> held(typing_mutex, std::defer_lock);
  // Tries before looking at the clock, so a wait of zero still makes one attempt.
  while (!held.try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto lock = std::unique_ptr<TypingLock>(new TypingLock(std::move(held)));
  const auto folder = instance_directory();
  // Without a folder the lock covers this process alone, and record_path gives none.
  if (!folder) return lock;
  lock->folder_ = *folder;
  const std::filesystem::path path = *folder / "velmoran-typing.lock";
  // Never waits on what lies under the name (a pipe), and takes only a file.
  lock->fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (lock->fd_ < 0) return nullptr;
  struct stat info {};
  if (::fstat(lock->fd_, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  while (::flock(lock->fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return nullptr;
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lock;
}

TypingLock::~TypingLock() {
  // Closing drops the file lock. The mutex member is destroyed after this body, so it is freed
  // last.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::filesystem::path> TypingLock::record_path(std::string_view display) const {
  if (!folder_) return std::nullopt;
  return record_path_in(*folder_, display);
}

}  // namespace velmoran::platform::keys
