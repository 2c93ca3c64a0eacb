#pragma once
// One typing at a time on a desktop: a lock within this process and, across processes, a lock on
// a file in the runtime folder, held from before the first change to the keyboard until
// everything typing changed is back. The typing's record lives beside it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace velmoran::platform::keys {

class TypingLock {
 public:
  // Waits at most `wait` for another typing to end; none when it did not, or the lock file
  // cannot be used.
  static std::unique_ptr<TypingLock> take(std::chrono::milliseconds wait);
  // Without waiting; none while another typing holds it.
  static std::unique_ptr<TypingLock> take_now() { return take(std::chrono::milliseconds(0)); }

  ~TypingLock();
  TypingLock(const TypingLock&) = delete;
  TypingLock& operator=(const TypingLock&) = delete;

  // Where the record of a typing on the display named `display` lives; none without a runtime
  // folder.
  std::optional<std::filesystem::path> record_path(std::string_view display) const;

 private:
  explicit TypingLock(std::unique_lock<std::mutex> held) : held_(std::move(held)) {}
  std::unique_lock<std::mutex> held_;
  std::optional<std::filesystem::path> folder_;
  int fd_ = -1;
};

}  // namespace velmoran::platform::keys
