// One launcher per user and session on Windows: a named mutex is the lock, and a named pipe beside
// it carries a later start's request to come forward. The mutex lives in a private namespace bound
// to the user's SID, so no other account can take its name first: a name of the session's shared
// namespace could be held by anybody in the session, and the launcher would take that for itself.
// A name that keeps this account out all the same is told as such (Refused).
#include "platform/single_instance.hpp"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "platform/activation_message.hpp"
#include "platform/data_dir.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

constexpr DWORD kRequestReadTimeoutMs = 500;
constexpr wchar_t kNamespaceName[] = L"VelmoranLauncher";
// The last other holder may close the namespace between our create and our open.
constexpr int kNamespaceTries = 8;

DWORD session_id() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return session;
}

// The SID of the account this process runs as, in its string form; empty when the token cannot
// be read.
std::wstring user_sid_text() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const UniqueHandle owner(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// Security that lets only this account in, for the namespace and the mutex inside it.
class OwnSecurity {
 public:
  explicit OwnSecurity(const std::wstring& sid) {
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      attributes_.lpSecurityDescriptor = descriptor_;
    }
  }
  OwnSecurity(const OwnSecurity&) = delete;
  OwnSecurity& operator=(const OwnSecurity&) = delete;
  ~OwnSecurity() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  bool valid() const { return descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Where the lock's name lives, and why not when it cannot.
struct Scope {
  // The private namespace. Without its destroy flag ClosePrivateNamespace only closes the handle.
  UniqueHandle handle;
  std::wstring prefix;  // before the object's name
  std::wstring suffix;  // after it
  DWORD error = ERROR_SUCCESS;
};

// A system without private namespaces (wine has none): the session's shared namespace, under a
// name that carries the user's SID, so that another account's launcher never meets ours there.
// Another account could still make that name first on purpose; we then cannot open it and say
// so, instead of taking it for a running launcher.
Scope shared_namespace(const std::wstring& sid) {
  Scope scope;
  scope.prefix = L"Local\\";
  scope.suffix = L"." + sid;
  return scope;
}

// The private namespace of this user in this session: its boundary holds the user's SID, which
// only this account's tokens carry, and its alias names the session, as the session-local
// namespace did.
Scope open_own_namespace(const std::wstring& sid, OwnSecurity& security) {
  HANDLE boundary = ::CreateBoundaryDescriptorW(kNamespaceName, 0);
  if (boundary == nullptr) return shared_namespace(sid);
  Scope scope;
  PSID user = nullptr;
  if (!::ConvertStringSidToSidW(sid.c_str(), &user) || !::AddSIDToBoundaryDescriptor(&boundary, user)) {
    scope.error = ::GetLastError();
  }
  if (user != nullptr) ::LocalFree(user);
  const std::wstring alias = std::wstring(kNamespaceName) + L"." + std::to_wstring(session_id());
  for (int attempt = 0; scope.error == ERROR_SUCCESS && !scope.handle && attempt < kNamespaceTries; ++attempt) {
    HANDLE space = ::CreatePrivateNamespaceW(security.get(), boundary, alias.c_str());
    if (space == nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
      space = ::OpenPrivateNamespaceW(boundary, alias.c_str());
      // Gone again before we opened it: try to make it once more.
      if (space == nullptr && ::GetLastError() == ERROR_PATH_NOT_FOUND) continue;
    }
    if (space == nullptr) {
      scope.error = ::GetLastError();
      break;
    }
    scope.handle = UniqueHandle(space);
  }
  ::DeleteBoundaryDescriptor(boundary);
  if (scope.error == ERROR_CALL_NOT_IMPLEMENTED || scope.error == ERROR_NOT_SUPPORTED) return shared_namespace(sid);
  if (!scope.handle && scope.error == ERROR_SUCCESS) scope.error = ERROR_PATH_NOT_FOUND;
  scope.prefix = alias + L"\\";
  return scope;
}

std::wstring pipe_name(std::string_view name) {
  return L"\\\\.\\pipe\\" + to_wide(name) + L"." + std::to_wstring(session_id());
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
  const std::wstring sid = user_sid_text();
  if (sid.empty()) return instance;
  OwnSecurity security(sid);
  if (!security.valid()) return instance;
  Scope scope = open_own_namespace(sid, security);
  if (scope.error != ERROR_SUCCESS) {
    // A namespace of our boundary that keeps us out was made by this account's own programs; any
    // other failure leaves the launcher to run without the lock.
    if (scope.error == ERROR_ACCESS_DENIED) instance.state_ = InstanceClaim::Refused;
    return instance;
  }
  const std::wstring mutex_name = scope.prefix + to_wide(name) + scope.suffix;
  UniqueHandle mutex(::CreateMutexW(security.get(), FALSE, mutex_name.c_str()));
  const DWORD error = ::GetLastError();
  if (!mutex) {
    // The name is there and keeps us out: whatever holds it, we cannot tell a running launcher
    // from a squatter, so the player is told. An object of another kind leaves us unprotected.
    instance.state_ = error == ERROR_ACCESS_DENIED ? InstanceClaim::Refused : InstanceClaim::Unprotected;
    return instance;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    instance.state_ = InstanceClaim::AlreadyRunning;
    return instance;
  }
  instance.state_ = InstanceClaim::First;
  instance.scope_ = std::move(scope.handle);
  instance.lock_ = std::move(mutex);
  // The pipe opens once the holder listens: until then a later start finds none and gives up.
  instance.socket_path_ = std::filesystem::path(pipe_name(name));
  return instance;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : state_(other.state_),
      scope_(std::move(other.scope_)),
      lock_(std::move(other.lock_)),
      socket_(std::move(other.socket_)),
      socket_path_(std::move(other.socket_path_)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    release();
    state_ = other.state_;
    scope_ = std::move(other.scope_);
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
  scope_.reset();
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
