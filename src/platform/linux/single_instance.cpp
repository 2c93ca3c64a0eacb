/*
 * Lets one process per name hold a claim and lets later starts pass it a request. The claim is a
 * lock on a file plus a Unix socket beside it, bound while the lock is held. The holder must call
 * listen_for_activation before a request can reach it, then accept_activation for each one; a
 * later start calls request_activation with the same directory and name. Lock and socket stay with
 * the SingleInstance object until it is released or moved from.
 */
#include "platform/single_instance.hpp"

#include "platform/activation_message.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velmoran::platform {
namespace {

constexpr int kRequestReadTimeoutMs = 500;

// The path and its terminating zero must fit in sun_path, which is 108 bytes on Linux: 107
// characters fit, 108 give none. Cutting a longer path short would name a different socket.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::filesystem::path socket_path_for(const std::filesystem::path& directory, std::string_view name) {
  return directory / (std::string(name) + ".sock");
}


// Reads the one request line a later start sends, waiting briefly for it.
std::optional<std::string> read_request_line(int fd) {
  // The accepted socket is a blocking one, so poll comes before each read to bound the wait. A
  // timeout, an error and a peer that closed all end the reading with none.
  return read_activation_line([fd](char* buffer, std::size_t size) -> std::optional<std::size_t> {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, kRequestReadTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      const ssize_t got = ::read(fd, buffer, size);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return std::nullopt;
      return static_cast<std::size_t>(got);
    }
  });
}

}  // namespace

std::optional<std::filesystem::path> instance_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is passed over, since it would name a different folder for each working
  // directory and two starts would miss each other.
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime);

  const uid_t uid = ::getuid();
  std::filesystem::path fallback = "/tmp/velmoran-" + std::to_string(uid);
  // An existing folder is no failure here, because the checks below decide whether it can be used.
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Someone else may have made the folder first; only a private folder of our own will do.
  struct stat info {};
  if (::lstat(fallback.c_str(), &info) != 0) return std::nullopt;
  // lstat does not follow a link, so a link under this name fails the directory test. Mode 0700
  // leaves 0 after the mask and passes; 0755 leaves 055 and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) return std::nullopt;
  return fallback;
}

SingleInstance SingleInstance::claim(const std::optional<std::filesystem::path>& directory, std::string_view name) {
  SingleInstance instance;
  if (!directory) return instance;

  const std::filesystem::path lock_path = *directory / (std::string(name) + ".lock");
  // Close-on-exec: a started game must not inherit the lock and keep it after we end.
  UniqueHandle lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return instance;
  // The kernel ties this lock to the open file and drops it when the holder ends, even by a crash,
  // so a lock file left on disk blocks nobody.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    instance.state_ = (error == EWOULDBLOCK) ? InstanceClaim::AlreadyRunning : InstanceClaim::Unprotected;
    return instance;
  }
  instance.state_ = InstanceClaim::First;
  instance.lock_ = std::move(lock);

  // Bound now, listening later: until then a later start's connection is refused, so a start
  // before our window exists changes nothing.
  const std::filesystem::path path = socket_path_for(*directory, name);
  const auto address = socket_address(path);
  // From here on a failure costs only the socket: the claim stays First with the lock held, and
  // listen_for_activation then returns false.
  if (!address) return instance;
  UniqueHandle sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return instance;
  ::unlink(path.c_str());  // a leftover of an earlier holder; we hold the lock now
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return instance;
  // Stored only once bind has succeeded, so release removes a socket file only where this instance
  // made one.
  instance.socket_ = std::move(sock);
  instance.socket_path_ = path;
  return instance;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : state_(other.state_),
      lock_(std::move(other.lock_)),
      socket_(std::move(other.socket_)),
      socket_path_(std::move(other.socket_path_)) {
  // A moved-from path has no specified value, so it is emptied explicitly.
  other.socket_path_.clear();
}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    // Gives up the claim held so far before taking over the other; the self-assignment check keeps
    // this from releasing the very claim being moved.
    release();
    state_ = other.state_;
    lock_ = std::move(other.lock_);
    socket_ = std::move(other.socket_);
    socket_path_ = std::move(other.socket_path_);
    other.socket_path_.clear();
  }
  return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  // The socket goes before the lock, so a new holder never finds our socket file in its way.
  if (socket_) {
    ::unlink(socket_path_.c_str());
    socket_.reset();
  }
  lock_.reset();
}

// When listening fails the socket and its file go, but the lock stays, so this process still
// counts as the first instance.
bool SingleInstance::listen_for_activation() {
  if (!socket_) return false;
  if (::listen(socket_.get(), 8) != 0) {
    ::unlink(socket_path_.c_str());
    socket_.reset();
    return false;
  }
  return true;
}

std::optional<ActivationRequest> SingleInstance::accept_activation() {
  if (!socket_) return std::nullopt;
  // The listening socket is non-blocking, so with no connection waiting this returns none at once.
  const UniqueHandle peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer) return std::nullopt;

  std::optional<ActivationRequest> request;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // The kernel supplies the peer's user id, not the peer itself; a request from another user is
  // dropped unread.
  if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
      credentials.uid == ::getuid()) {
    if (auto line = read_request_line(peer.get())) request = parse_activation_message(*line);
  }
  return request;
}

bool request_activation(const std::filesystem::path& directory, std::string_view name,
                        std::string_view startup_id) {
  const auto address = socket_address(socket_path_for(directory, name));
  if (!address) return false;
  const UniqueHandle sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return false;
  bool sent = false;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
    const std::string message = activation_message(startup_id);
    // True means the whole message was queued on the connection, not that the holder has read it.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end this
    // process.
    sent = ::send(sock.get(), message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
  }
  return sent;
}

}  // namespace velmoran::platform
