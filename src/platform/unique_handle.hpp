#pragma once
// An open object of the system (a file, a socket, a lock), owned by one holder and closed when
// that holder goes. Only the platform layer looks inside: elsewhere it is an opaque value.
#include <utility>

namespace velmoran::platform {

// The system's own handle: a file descriptor on Linux, a HANDLE on Windows.
#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

// Closes the handle; 0, or the system's error number (the handle is gone either way).
int close_native_handle(NativeHandle handle);

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(NativeHandle handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  NativeHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != kNoHandle; }
  NativeHandle release() { return std::exchange(handle_, kNoHandle); }
  void reset(NativeHandle handle = kNoHandle) {
    const NativeHandle old = std::exchange(handle_, handle);
    if (old != kNoHandle) close_native_handle(old);
  }
  // Closes now and reports the system's error number (0 when none); never closes twice.
  int close() {
    const NativeHandle old = release();
    return old == kNoHandle ? 0 : close_native_handle(old);
  }

 private:
  NativeHandle handle_ = kNoHandle;
};

}  // namespace velmoran::platform
