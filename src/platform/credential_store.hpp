#pragma once
// The user's credential store: small secrets (a saved sign-in, game passwords) kept by the
// operating system, one entry per service name and user name. Every call is short and never
// asks the user anything: a store that would need to be unlocked first counts as unavailable,
// so a caller never waits on a prompt. Each call ends within the store's time limit, its wait
// behind other calls included; a store that has not answered by then counts as unavailable too.
// Calls may come from any thread.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran::platform {

enum class CredentialStoreError {
  // No store can be reached at all: no session bus, no store service, or a locked store.
  unavailable,
  // The store answered the call with an error.
  failure,
  // The stored secret is not UTF-8 text.
  not_text,
};

struct CredentialStoreFailure {
  CredentialStoreError kind = CredentialStoreError::failure;
  // The system's own description (empty for not_text).
  std::string description;
};

inline constexpr std::chrono::milliseconds kDefaultCredentialStoreTimeLimit{5000};

// The time limit of every later call, for the whole process (tests shorten it).
void set_credential_store_time_limit(std::chrono::milliseconds limit);

// The secret of the entry, or none when there is no such entry.
std::expected<std::optional<std::string>, CredentialStoreFailure> read_credential(std::string_view service,
                                                                                   std::string_view user);

// Creates the entry or replaces its secret. `label` is what the store shows the user.
std::expected<void, CredentialStoreFailure> write_credential(std::string_view service, std::string_view user,
                                                             std::string_view secret, std::string_view label);

// Removes the entry; an entry that does not exist counts as removed.
std::expected<void, CredentialStoreFailure> delete_credential_entry(std::string_view service,
                                                                    std::string_view user);

}  // namespace velmoran::platform
