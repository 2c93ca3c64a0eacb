#pragma once
// The user's credential store: small secrets (a saved sign-in, game passwords) kept by the
// operating system, one entry per service name and user name. Every call is short and never
// asks the user anything: a store that would need to be unlocked first counts as unavailable,
// so a caller never waits on a prompt. Each call ends within the store's time limit, its wait
// behind other calls included; a store that has not answered by then counts as unavailable too.
// Every call belongs to a session, one per command; calls may come from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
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
  // The store cannot keep an entry under exactly these names (see below); nothing was written.
  name_not_held,
};

struct CredentialStoreFailure {
  CredentialStoreError kind = CredentialStoreError::failure;
  // The system's own description (empty for not_text).
  std::string description;
};

inline constexpr std::chrono::milliseconds kDefaultCredentialStoreTimeLimit{5000};

// The time limit of the sessions made from now on, for the whole process (tests shorten it).
void set_credential_store_time_limit(std::chrono::milliseconds limit);

// One command's use of the store. A store that has kept one call of the command waiting for the
// whole time limit is hung for the rest of that command: its later calls answer unavailable at
// once, with the same description, so that a command waits out the limit once, not once per
// call. Each command makes a session of its own, so the next command finds a store that has
// recovered. A session is used by one thread at a time.
class CredentialStoreSession {
 public:
  // With the time limit set at this moment.
  CredentialStoreSession();
  CredentialStoreSession(const CredentialStoreSession&) = delete;
  CredentialStoreSession& operator=(const CredentialStoreSession&) = delete;

  std::chrono::milliseconds time_limit() const { return limit_; }

  // Takes `order`, a lock that the caller's commands hold around their store calls, as the
  // beginning of the next call: that call ends within the time limit from now, this wait
  // included. A lock not had within the limit means a store that has not answered another
  // command's call: this session's calls answer as timed out (and the lock is not held). A
  // session that has timed out already does not wait for its turn.
  std::unique_lock<std::timed_mutex> take_turn(std::timed_mutex& order);

  // How the store's own side applies the session to a call (platform/credential_time_limit.hpp).
  friend std::optional<CredentialStoreFailure> earlier_time_out(CredentialStoreSession& session);
  friend std::chrono::steady_clock::time_point call_deadline(CredentialStoreSession& session);
  friend CredentialStoreFailure time_out(CredentialStoreSession& session, std::string_view store);

 private:
  std::chrono::milliseconds limit_;
  std::optional<std::chrono::steady_clock::time_point> turn_deadline_;
  std::optional<CredentialStoreFailure> timed_out_;
};

// Store calls of this process so far that waited out their time limit, and that answered at
// once because an earlier call of their session had.
struct CredentialStoreTimeOuts {
  std::uint64_t waited = 0;
  std::uint64_t answered_at_once = 0;
};
CredentialStoreTimeOuts credential_store_time_outs();

// Names the store cannot hold exactly. Both stores take names as text that ends at a NUL, and
// as UTF-8 (the Secret Service's strings) or converted from it (Windows' UTF-16), so a name with
// a NUL or that is not UTF-8 would be held under another name: its beginning, or its text with
// bad bytes replaced. A store that ignores letter case in names (Windows) holds one entry for
// names that differ only in the case of letters: an entry belongs only to the names spelled
// exactly as it was written, and its other spellings cannot be held while it exists. For such a
// name there is never an entry: reading it gives none, removing it removes nothing, and writing
// it fails with name_not_held without touching the store's other entries.

// The secret of the entry, or none when there is no such entry.
std::expected<std::optional<std::string>, CredentialStoreFailure> read_credential(CredentialStoreSession& session,
                                                                                   std::string_view service,
                                                                                   std::string_view user);

// Creates the entry or replaces its secret. `label` is what the store shows the user.
std::expected<void, CredentialStoreFailure> write_credential(CredentialStoreSession& session, std::string_view service,
                                                             std::string_view user, std::string_view secret,
                                                             std::string_view label);

// Removes the entry; an entry that does not exist counts as removed.
std::expected<void, CredentialStoreFailure> delete_credential_entry(CredentialStoreSession& session,
                                                                    std::string_view service, std::string_view user);

}  // namespace velmoran::platform
