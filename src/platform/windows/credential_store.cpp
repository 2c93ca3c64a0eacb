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

#include <future>
#include <memory>
#include <thread>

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

// Runs `call` (which owns everything it uses: it may outlive the caller's wait) and gives its
// answer, or unavailable when it has not answered within the session's time limit.
template <class Call>
auto within_time_limit(CredentialStoreSession& session, Call call) -> decltype(call()) {
  using Answer = decltype(call());
  if (auto earlier = earlier_time_out(session)) return std::unexpected(std::move(*earlier));
  const auto deadline = call_deadline(session);
  // The session waited out its limit for its turn: the call is not made.
  if (deadline <= std::chrono::steady_clock::now()) return std::unexpected(time_out(session, kStoreName));
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = answer->get_future();
  try {
    std::thread([answer, call = std::move(call)]() mutable { answer->set_value(call()); }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(CredentialStoreFailure{CredentialStoreError::unavailable, error.what()});
  }
  if (future.wait_until(deadline) != std::future_status::ready) return std::unexpected(time_out(session, kStoreName));
  return future.get();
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
