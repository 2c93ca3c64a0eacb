// The credential store on Windows: generic credentials of the Credential Manager, one per entry,
// named "{user}.{service}" and holding the secret as UTF-16 text.
#include "platform/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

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

}  // namespace

std::expected<std::optional<std::string>, CredentialStoreFailure> read_credential(std::string_view service,
                                                                                   std::string_view user) {
  PCREDENTIALW credential = nullptr;
  if (!::CredReadW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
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

std::expected<void, CredentialStoreFailure> write_credential(std::string_view service, std::string_view user,
                                                             std::string_view secret, std::string_view label) {
  std::wstring target = target_name(service, user);
  std::wstring user_name = to_wide(user);
  std::wstring blob = to_wide(secret);
  std::wstring comment = to_wide(label);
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

std::expected<void, CredentialStoreFailure> delete_credential_entry(std::string_view service,
                                                                    std::string_view user) {
  if (!::CredDeleteW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_FOUND) return {};
    return store_failure(error);
  }
  return {};
}

}  // namespace velmoran::platform
