// One launcher per user session on Windows: a named mutex in the session-local namespace is the
// lock, and a named pipe beside it carries a later start's request to come forward.
#include "platform/single_instance.hpp"

#include <windows.h>

#include "platform/activation_message.hpp"
#include "platform/data_dir.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

constexpr DWORD kRequestReadTimeoutMs = 500;

// Pipe names are seen by the whole machine: the user's session number keeps the sessions apart,
// as the mutex's namespace does; the pipe's default security lets only its creator write to it.
std::wstring pipe_name(std::string_view name) {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + to_wide(name) + L"." + std::to_wstring(session);
}

// Reads the one request line a later start sends, waiting briefly for it to arrive.
std::optional<std::string> read_request_line(HANDLE pipe) {
  const ULONGLONG deadline = ::GetTickCount64() + kRequestReadTimeoutMs;
  return read_activation_line([pipe, deadline](char* buffer, std::size_t size) -> std::optional<std::size_t> {
    for (;;) {
      DWORD got = 0;
      if (::ReadFile(pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) return got;
      // A non-blocking pipe says "no data" until the peer's bytes are there.
      if (::GetLastError() != ERROR_NO_DATA || ::GetTickCount64() > deadline) return std::nullopt;
      ::Sleep(5);
    }
  });
}

}  // namespace

std::optional<std::filesystem::path> instance_directory() {
  // The mutex and the pipe live in the system's namespaces; the folder only says that the user
  // has a profile to run in.
  auto folder = user_local_data_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

SingleInstance SingleInstance::claim(const std::optional<std::filesystem::path>& directory, std::string_view name) {
  SingleInstance instance;
  if (!directory) return instance;
  const std::wstring mutex_name = L"Local\\" + to_wide(name);
  UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
  const DWORD error = ::GetLastError();
  if (!mutex) {
    // A mutex of that name held by a process whose security keeps us out is a running launcher.
    instance.state_ = error == ERROR_ACCESS_DENIED ? InstanceClaim::AlreadyRunning : InstanceClaim::Unprotected;
    return instance;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    instance.state_ = InstanceClaim::AlreadyRunning;
    return instance;
  }
  instance.state_ = InstanceClaim::First;
  instance.lock_ = std::move(mutex);
  // The pipe opens once the holder listens: until then a later start finds none and gives up.
  instance.socket_path_ = std::filesystem::path(pipe_name(name));
  return instance;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : state_(other.state_),
      lock_(std::move(other.lock_)),
      socket_(std::move(other.socket_)),
      socket_path_(std::move(other.socket_path_)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    release();
    state_ = other.state_;
    lock_ = std::move(other.lock_);
    socket_ = std::move(other.socket_);
    socket_path_ = std::move(other.socket_path_);
  }
  return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  socket_.reset();
  lock_.reset();
}

bool SingleInstance::listen_for_activation() {
  if (state_ != InstanceClaim::First) return false;
  if (socket_) return true;
  // Non-blocking: accept_activation asks whether a client came, never waiting for one.
  HANDLE pipe = ::CreateNamedPipeW(socket_path_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   0, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  socket_ = UniqueHandle(pipe);
  ::ConnectNamedPipe(pipe, nullptr);
  return true;
}

std::optional<ActivationRequest> SingleInstance::accept_activation() {
  if (!socket_) return std::nullopt;
  // A client that came: connected, or already gone again after writing (its bytes can still be
  // read). Anything else means nobody came yet, and the pipe keeps listening.
  const BOOL connected = ::ConnectNamedPipe(socket_.get(), nullptr);
  const DWORD error = ::GetLastError();
  if (connected || (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA)) return std::nullopt;
  std::optional<ActivationRequest> request;
  if (auto line = read_request_line(socket_.get())) request = parse_activation_message(*line);
  ::DisconnectNamedPipe(socket_.get());
  ::ConnectNamedPipe(socket_.get(), nullptr);
  return request;
}

bool request_activation(const std::filesystem::path&, std::string_view name, std::string_view startup_id) {
  HANDLE pipe = ::CreateFileW(pipe_name(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  const UniqueHandle owner(pipe);
  const std::string message = activation_message(startup_id);
  DWORD written = 0;
  return ::WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
         written == message.size();
}

}  // namespace velmoran::platform
