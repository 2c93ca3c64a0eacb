#pragma once
// Secrets that outlive a launcher run, kept in the user's credential store and nowhere else:
// the saved website sign-in (the session token of a remembered sign-in) and saved game-account
// passwords. Every call is a short blocking store call made on the calling thread, ended within
// the store's time limit (a store that does not answer by then counts as unavailable), in the
// store session of the command that makes it: once one call of a command has waited out the
// limit, the command's later calls fail at once with the same sentence. Callers decide whether a
// failure rejects their command or becomes a warning.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/credential_store.hpp"

namespace velmoran {

inline constexpr std::string_view kWebsiteCredentialService = "WorldOfVelmoranLauncher.Website";
inline constexpr std::string_view kWebsiteCredentialUser = "website-account";
inline constexpr std::string_view kGameAccountCredentialService = "WorldOfVelmoranLauncher.GameAccount";

// The store's user name of a game account's saved password: the name with ASCII a to z
// upper-cased, nothing else changed, so hero, Hero and HERO share one entry.
std::string game_password_user(std::string_view username);

// Stores the saved sign-in (its token), replacing an earlier one.
Status save_website_credential(platform::CredentialStoreSession& store, std::string_view token);
// The saved sign-in's token exactly as saved (a blank one too), or none. An entry whose content
// is not a saved sign-in is removed, and reported as such.
Result<std::optional<std::string>> load_saved_website_credential(platform::CredentialStoreSession& store);
// Removes one entry named exactly by these names; a missing entry counts as removed.
Status delete_credential(platform::CredentialStoreSession& store, std::string_view service, std::string_view user);

// A game account name that the store cannot hold exactly (one with a NUL, text that is not
// UTF-8, or on a store that ignores letter case a spelling of a name that has an entry already)
// has no saved password: reading gives none, saving is refused with one sentence, and removing
// removes nothing. So no two names ever share a saved password.

// A game account's saved password, or none.
Result<std::optional<std::string>> read_saved_game_password(platform::CredentialStoreSession& store,
                                                            std::string_view username);
// Stores a game account's password, replacing an earlier one.
Status save_game_password(platform::CredentialStoreSession& store, std::string_view username,
                          std::string_view password);
// Removes a game account's saved password (delete_credential of its entry).
Status delete_game_password(platform::CredentialStoreSession& store, std::string_view username);

}  // namespace velmoran
