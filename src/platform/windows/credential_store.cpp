// The credential store on Windows: generic credentials of the Credential Manager, one per entry,
// named "{user}.{service}" and holding the secret as UTF-16 text. A write replaces an entry in
// one step, so calls need not take turns; each runs on a thread of its own, which the caller
// stops waiting for at the time limit. The Credential Manager finds a target name whatever the
// case of its letters and keeps the spelling it was first written with, so an entry found under
// another spelling belongs to another name and is neither read, replaced nor removed here.
#include "platform/credential_store.hpp"
#include "platform/credential_time_limit.hpp"

#include <windows.h>
#include <wincred.h>

#include <process.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

// None for names that would reach the Credential Manager as other text (a NUL, bad UTF-8).
std::optional<std::wstring> target_name(std::string_view service, std::string_view user) {
  return to_wide_exactly(std::string(user) + "." + std::string(service));
}

std::unexpected<CredentialStoreFailure> store_failure(DWORD error) {
  if (error == ERROR_NO_SUCH_LOGON_SESSION) {
    return std::unexpected(CredentialStoreFailure{CredentialStoreError::unavailable, "Windows ERROR_NO_SUCH_LOGON_SESSION"});
  }
  std::string description;
  switch (error) {
    case ERROR_INVALID_PARAMETER: description = "Windows ERROR_INVALID_PARAMETER"; break;
    case ERROR_INVALID_FLAGS: description = "Windows ERROR_INVALID_FLAGS"; break;
    case ERROR_BAD_USERNAME: description = "Windows ERROR_BAD_USERNAME"; break;
    default: description = "Windows error code " + std::to_string(error); break;
  }
  return std::unexpected(CredentialStoreFailure{CredentialStoreError::failure, std::move(description)});
}

// Strict UTF-16 (no unpaired surrogate) to UTF-8; none otherwise.
std::optional<std::string> strict_text(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return from_wide(text);
}

constexpr std::string_view kStoreName = "the Credential Manager";

// One call handed to its own thread: the thread and the caller each hold it, so the caller may
// stop waiting at the time limit and the thread still finds everything it uses.
template <class Answer>
struct PendingCall {
  std::move_only_function<Answer()> call;
  std::optional<Answer> answer;
  // Manual-reset, set once the answer is in place. Waiting on a kernel event directly (rather than
  // on a std::future over the threads library's condition variable) leaves the caller's wake-up
  // to the system alone.
  UniqueHandle answered{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// The call could not be handed to a thread of its own: the store was never asked.
std::unexpected<CredentialStoreFailure> not_handed(DWORD error) {
  return std::unexpected(
      CredentialStoreFailure{CredentialStoreError::unavailable, "Windows error code " + std::to_string(error)});
}

template <class Answer>
unsigned __stdcall run_pending_call(void* raw) {
  std::unique_ptr<std::shared_ptr<PendingCall<Answer>>> owner(static_cast<std::shared_ptr<PendingCall<Answer>>*>(raw));
  const std::shared_ptr<PendingCall<Answer>> pending = std::move(*owner);
  try {
    pending->answer.emplace(pending->call());
  } catch (const std::exception& error) {
    pending->answer.emplace(std::unexpected(CredentialStoreFailure{CredentialStoreError::unavailable, error.what()}));
  }
  ::SetEvent(pending->answered.get());
  return 0;
}

// Runs `call` (which owns everything it uses: it may outlive the caller's wait) and gives its
// answer, or unavailable when it has not answered within the session's time limit.
template <class Call>
auto within_time_limit(CredentialStoreSession& session, Call call) -> decltype(call()) {
  using Answer = decltype(call());
  if (auto earlier = earlier_time_out(session)) return std::unexpected(std::move(*earlier));
  const auto deadline = call_deadline(session);
  // The session waited out its limit for its turn: the call is not made.
  if (deadline <= std::chrono::steady_clock::now()) return std::unexpected(time_out(session, kStoreName));
  auto pending = std::make_shared<PendingCall<Answer>>();
  if (!pending->answered) return not_handed(::GetLastError());
  pending->call = std::move(call);
  auto handed = std::make_unique<std::shared_ptr<PendingCall<Answer>>>(pending);
  const UniqueHandle thread(
      reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &run_pending_call<Answer>, handed.get(), 0, nullptr)));
  if (!thread) return not_handed(::GetLastError());
  handed.release();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    const DWORD wait = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    if (::WaitForSingleObject(pending->answered.get(), wait) == WAIT_OBJECT_0) return std::move(*pending->answer);
  }
  // One last look: an answer that came as the limit was reached is still the answer.
  if (::WaitForSingleObject(pending->answered.get(), 0) == WAIT_OBJECT_0) return std::move(*pending->answer);
  return std::unexpected(time_out(session, kStoreName));
}

struct CredentialFree {
  void operator()(PCREDENTIALW credential) const { ::CredFree(credential); }
};
using Credential = std::unique_ptr<CREDENTIALW, CredentialFree>;

// The entry the Credential Manager finds for `target`, or none when it has none or has only one
// spelled otherwise (another name's).
std::expected<Credential, CredentialStoreFailure> find_entry(const std::wstring& target) {
  PCREDENTIALW found = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) return Credential();
    return store_failure(error);
  }
  Credential credential(found);
  // Only another name's entry under a spelling that differs in letter case can be found here.
  if (credential->TargetName != nullptr && target == credential->TargetName) return credential;
  return std::unexpected(CredentialStoreFailure{CredentialStoreError::name_not_held, ""});
}

std::expected<std::optional<std::string>, CredentialStoreFailure> read_now(const std::wstring& target) {
  auto credential = find_entry(target);
  if (!credential && credential.error().kind == CredentialStoreError::name_not_held) return std::optional<std::string>();
  if (!credential) return std::unexpected(credential.error());
  if (!*credential) return std::optional<std::string>();
  std::optional<std::string> secret;
  if ((*credential)->CredentialBlobSize % 2 == 0) {
    secret = strict_text(std::wstring_view(reinterpret_cast<const wchar_t*>((*credential)->CredentialBlob),
                                           (*credential)->CredentialBlobSize / 2));
  }
  if (!secret) return std::unexpected(CredentialStoreFailure{CredentialStoreError::not_text, ""});
  return secret;
}

std::expected<void, CredentialStoreFailure> write_now(std::wstring target, std::wstring user_name, std::wstring blob,
                                                      std::wstring comment) {
  // Writing would replace the secret of another name's entry.
  if (auto found = find_entry(target); !found) return std::unexpected(found.error());
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user_name.data();
  credential.Comment = comment.data();
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  if (!::CredWriteW(&credential, 0)) return store_failure(::GetLastError());
  return {};
}

std::expected<void, CredentialStoreFailure> delete_now(const std::wstring& target) {
  auto found = find_entry(target);
  if (!found && found.error().kind == CredentialStoreError::name_not_held) return {};
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) return {};
    return store_failure(error);
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, CredentialStoreFailure> read_credential(CredentialStoreSession& session,
                                                                                   std::string_view service,
                                                                                   std::string_view user) {
  auto target = target_name(service, user);
  if (!target) return std::optional<std::string>();
  return within_time_limit(session, [target = std::move(*target)] { return read_now(target); });
}

std::expected<void, CredentialStoreFailure> write_credential(CredentialStoreSession& session, std::string_view service,
                                                             std::string_view user, std::string_view secret,
                                                             std::string_view label) {
  auto target = target_name(service, user);
  if (!target) return std::unexpected(CredentialStoreFailure{CredentialStoreError::name_not_held, ""});
  return within_time_limit(session, [target = std::move(*target), user_name = to_wide(user), blob = to_wide(secret),
                            comment = to_wide(label)]() mutable {
    return write_now(std::move(target), std::move(user_name), std::move(blob), std::move(comment));
  });
}

std::expected<void, CredentialStoreFailure> delete_credential_entry(CredentialStoreSession& session,
                                                                    std::string_view service, std::string_view user) {
  auto target = target_name(service, user);
  if (!target) return {};
  return within_time_limit(session, [target = std::move(*target)] { return delete_now(target); });
}

}  // namespace velmoran::platform
