#include "account/saved_credentials.hpp"

#include "base/ascii_case.hpp"
#include "base/utf8.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

// The limits of the players' system store, kept here too so that an entry saved on one system
// is one that every system can hold.
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxSecretBytes = 2560;  // as UTF-16
constexpr std::string_view kEntryLabel = "World of Velmoran Launcher";
constexpr std::string_view kNameNotHeld = "the credential store cannot hold an entry under exactly this name";
// A game account name that would be held as another name (a NUL ends it, bad bytes are
// replaced, or another spelling of it already has an entry) is never saved, so that no account
// reads or replaces another account's password.
constexpr std::string_view kGameAccountNameNotHeld =
    "the credential store cannot hold a password under exactly this account name; clear \"Save password when "
    "launching\" to start the game without saving it.";

std::string too_long(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " + std::to_string(limit) +
         " chars";
}

// Bytes of the text once encoded as UTF-16 (a byte that starts no sequence counts as one unit).
std::size_t utf16_bytes(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : json::utf8_sequence_length(text, i);
    units += length == 4 ? 2 : 1;
    i += length == 0 ? 1 : length;
  }
  return units * 2;
}

std::string store_description(const platform::CredentialStoreFailure& failure) {
  switch (failure.kind) {
    case platform::CredentialStoreError::unavailable:
      return "Couldn't access platform secure storage: " + failure.description;
    case platform::CredentialStoreError::not_text:
      return "Data is not UTF-8 encoded";
    case platform::CredentialStoreError::name_not_held:
      return std::string(kNameNotHeld);
    case platform::CredentialStoreError::failure:
      break;
  }
  return "Platform secure storage failure: " + failure.description;
}

struct Entry {
  std::string service;
  std::string user;
};

Result<Entry> form_entry(std::string_view service, std::string_view user) {
  if (user.size() > kMaxUserBytes) {
    return fail("Windows Credential Manager is unavailable: " + too_long("user", kMaxUserBytes));
  }
  return Entry{std::string(service), std::string(user)};
}

// Writes the secret; the failure is the description that the caller's sentence wraps, `not_held`
// when the store cannot hold the entry's name exactly.
Result<void> write_secret(platform::CredentialStoreSession& store, const Entry& entry, std::string_view secret,
                          std::string_view not_held = kNameNotHeld) {
  if (utf16_bytes(secret) > kMaxSecretBytes) return fail(too_long("password", kMaxSecretBytes));
  auto written = platform::write_credential(store, entry.service, entry.user, secret, kEntryLabel);
  if (!written && written.error().kind == platform::CredentialStoreError::name_not_held) return fail(std::string(not_held));
  if (!written) return fail(store_description(written.error()));
  return {};
}

Result<std::optional<std::string>> read_secret(platform::CredentialStoreSession& store, const Entry& entry) {
  auto secret = platform::read_credential(store, entry.service, entry.user);
  if (!secret) return fail(store_description(secret.error()));
  return std::move(*secret);
}

}  // namespace

std::string game_password_user(std::string_view username) { return ascii_upper(username); }

Status save_website_credential(platform::CredentialStoreSession& store, std::string_view token) {
  // Writing a record cannot fail; the text is compact JSON with the token escaped.
  const std::string text = to_json(SavedWebsiteCredential{std::string(token)});
  auto entry = form_entry(kWebsiteCredentialService, kWebsiteCredentialUser);
  if (!entry) return fail(entry.error());
  if (auto written = write_secret(store, *entry, text); !written) {
    return fail(prefixed("Failed to save the website login: ", std::move(written.error())));
  }
  return {};
}

Result<std::optional<std::string>> load_saved_website_credential(platform::CredentialStoreSession& store) {
  auto entry = form_entry(kWebsiteCredentialService, kWebsiteCredentialUser);
  if (!entry) return fail(entry.error());
  auto secret = read_secret(store, *entry);
  if (!secret) return fail(prefixed("Failed to read the saved website login: ", std::move(secret.error())));
  if (!*secret) return std::optional<std::string>();
  auto saved = decode_saved_website_credential(**secret);
  if (saved) return std::optional<std::string>(std::move(saved->token));
  if (auto removed = delete_credential(store, kWebsiteCredentialService, kWebsiteCredentialUser); !removed) {
    return fail(removed.error());
  }
  return fail("The saved website session was invalid and has been removed. Sign in again.");
}

Status delete_credential(platform::CredentialStoreSession& store, std::string_view service, std::string_view user) {
  auto entry = form_entry(service, user);
  if (!entry) return fail(entry.error());
  auto removed = platform::delete_credential_entry(store, entry->service, entry->user);
  if (!removed) return fail("Failed to remove the saved credential: " + store_description(removed.error()));
  return {};
}

Result<std::optional<std::string>> read_saved_game_password(platform::CredentialStoreSession& store,
                                                            std::string_view username) {
  auto entry = form_entry(kGameAccountCredentialService, game_password_user(username));
  if (!entry) return fail(entry.error());
  auto secret = read_secret(store, *entry);
  if (!secret) return fail(prefixed("Failed to read the saved game password: ", std::move(secret.error())));
  return std::move(*secret);
}

Status save_game_password(platform::CredentialStoreSession& store, std::string_view username,
                          std::string_view password) {
  auto entry = form_entry(kGameAccountCredentialService, game_password_user(username));
  if (!entry) return fail(entry.error());
  if (auto written = write_secret(store, *entry, password, kGameAccountNameNotHeld); !written) {
    return fail(prefixed("Failed to save the game password: ", std::move(written.error())));
  }
  return {};
}

Status delete_game_password(platform::CredentialStoreSession& store, std::string_view username) {
  return delete_credential(store, kGameAccountCredentialService, game_password_user(username));
}

}  // namespace velmoran
