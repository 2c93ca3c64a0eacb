// The credential store on Windows: generic credentials of the Credential Manager, one per entry,
// named "{user}.{service}" and holding the secret as UTF-16 text. A write replaces an entry in
// one step, so calls need not take turns; each runs on a thread of its own, which the caller
// stops waiting for at the time limit.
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

std::wstring target_name(std::string_view service, std::string_view user) {
  return to_wide(std::string(user) + "." + std::string(service));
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

std::expected<std::optional<std::string>, CredentialStoreFailure> read_now(const std::wstring& target) {
  PCREDENTIALW credential = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) return std::optional<std::string>();
    return store_failure(error);
  }
  std::optional<std::string> secret;
  if (credential->CredentialBlobSize % 2 == 0) {
    secret = strict_text(std::wstring_view(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                                           credential->CredentialBlobSize / 2));
  }
  ::CredFree(credential);
  if (!secret) return std::unexpected(CredentialStoreFailure{CredentialStoreError::not_text, ""});
  return secret;
}

std::expected<void, CredentialStoreFailure> write_now(std::wstring target, std::wstring user_name, std::wstring blob,
                                                      std::wstring comment) {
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
  return within_time_limit(session, [target = target_name(service, user)] { return read_now(target); });
}

std::expected<void, CredentialStoreFailure> write_credential(CredentialStoreSession& session, std::string_view service,
                                                             std::string_view user, std::string_view secret,
                                                             std::string_view label) {
  return within_time_limit(session, [target = target_name(service, user), user_name = to_wide(user), blob = to_wide(secret),
                            comment = to_wide(label)]() mutable {
    return write_now(std::move(target), std::move(user_name), std::move(blob), std::move(comment));
  });
}

std::expected<void, CredentialStoreFailure> delete_credential_entry(CredentialStoreSession& session,
                                                                    std::string_view service, std::string_view user) {
  return within_time_limit(session, [target = target_name(service, user)] { return delete_now(target); });
}

}  // namespace velmoran::platform
