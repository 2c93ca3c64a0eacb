#pragma once
// One launcher per user: a lock on a file named after the instance name in the user's runtime
// folder (on Windows a mutex of that name in a namespace of the user's own). The holder also
// binds a local socket beside it, on which a later start asks it to bring its window forward (or
// minimise it); the socket accepts connections only once the holder listens, that is once its
// window exists.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_handle.hpp"

namespace velmoran::platform {

// The folder that holds the lock and the socket: $XDG_RUNTIME_DIR when it is set to an absolute
// path, else /tmp/velmoran-{uid}, created private to the user. None when that fallback exists but
// is not a private folder of this user (the launcher then runs without protection).
std::optional<std::filesystem::path> instance_directory();

enum class InstanceClaim {
  First,           // this process holds the lock
  AlreadyRunning,  // another process holds it
  Unprotected,     // the lock could not be taken for another reason
  Refused,         // the lock's name exists but this account may not open it (Windows)
};

// A request of a later start, received by the lock holder.
struct ActivationRequest {
  // The later start's startup-notification id (printable ASCII), empty when it had none.
  std::string startup_id;
};

class SingleInstance {
 public:
  // Takes the lock "{name}.lock" in `directory` without waiting.
  static SingleInstance claim(const std::optional<std::filesystem::path>& directory, std::string_view name);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  InstanceClaim state() const { return state_; }

  // The holder starts accepting requests. False when it has no socket (the lock still holds).
  bool listen_for_activation();
  // The handle to watch while listening (readable on Linux, signalled on Windows); kNoHandle
  // when there is none.
  NativeHandle activation_handle() const { return socket_.get(); }
  // Accepts one waiting connection and reads its request. None when nothing valid arrived: no
  // connection, a peer of another user, or a message that is not a request.
  std::optional<ActivationRequest> accept_activation();

 private:
  SingleInstance() = default;
  void release();

  InstanceClaim state_ = InstanceClaim::Unprotected;
  // Windows: the user's private namespace that the lock's name lives in.
  UniqueHandle scope_;
  UniqueHandle lock_;
  UniqueHandle socket_;
  std::filesystem::path socket_path_;
};

// A later start asks the holder of `name` in `directory` to bring its window forward. False when
// no holder listens (it has not opened its window yet, or it has no socket).
bool request_activation(const std::filesystem::path& directory, std::string_view name,
                        std::string_view startup_id);

}  // namespace velmoran::platform
