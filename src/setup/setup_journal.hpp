#pragma once
// The setup journal `.velmoran-setup-incomplete`: it marks a folder that a setup is filling as
// an incomplete installation of one setup option (and, for a clone, of one source folder), so
// the same setup can continue there and any other is refused. The clone also records in it
// every file it has copied and checked.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "game_folder/working_names.hpp"
#include "platform/file_identity.hpp"
#include "records/records.hpp"

namespace velmoran {

inline constexpr std::string_view kExistingMode = "existing";
inline constexpr std::string_view kCloneMode = "clone";
inline constexpr std::string_view kNewMode = "new";
// A journal grows by one short entry per copied file; anything far larger is not ours.
inline constexpr std::uint64_t kSetupJournalMaxBytes = 8u << 20;

inline constexpr std::string_view kForeignSetupMessage =
    "This incomplete installation belongs to a different setup option or source folder. Choose another "
    "destination to keep both installations safe.";

SetupJournal new_setup_journal(std::string_view mode, std::optional<std::string> source_key);

// The folder key of a folder's canonical final path (links followed), or the system's error text.
Result<std::string> canonical_folder_key(const std::filesystem::path& folder);

// Reads and checks the journal of `destination` against the requested mode and source, or gives
// a new journal when the destination is missing or holds no entry at all. Writes nothing.
Result<SetupJournal> open_setup_journal(const std::filesystem::path& destination, std::string_view mode,
                                        const std::optional<std::filesystem::path>& source);

// The stored text of a journal, checked the way open_setup_journal checks it (without the match
// against a request): the JSON form or the legacy bare words.
Result<SetupJournal> parse_setup_journal(std::string_view text, std::string_view mode);

// Whether an entry of a folder a setup fills is one of the launcher's own short-lived files that
// a killed run can leave behind (a journal's temporary file or a write probe): such entries do
// not make the folder someone else's, and the next run that takes the folder removes them.
bool is_setup_leftover(const std::filesystem::directory_entry& entry);
void remove_setup_leftovers(const std::filesystem::path& folder);

// Whether the folder holds any entry, hidden or not, file or folder, other than those
// leftovers; false when it is missing. "Could not inspect the destination: {}" when it cannot be
// listed.
Result<bool> holds_other_entries(const std::filesystem::path& folder);

// Replaces the destination's journal through a fresh ".velmoran-setup-record-{16 hex}.tmp".
Status save_setup_journal(const std::filesystem::path& destination, const SetupJournal& journal);

// Removes the destination's journal inside the destination as the guard holds it; a journal the
// guard refuses or that cannot be removed stays.
void remove_setup_journal(const std::filesystem::path& destination);

// "SystemTime { intervals: N }", N the last-write time in 100 ns steps since 1601-01-01 UTC.
std::string source_modified_text(const platform::FileTime& modified);
Result<std::string> read_source_modified(const std::filesystem::path& source_file);

// ".{name}.velmoran-clone.part" beside the target.
std::filesystem::path clone_part_path(const std::filesystem::path& target);
// Whether a file name has the form clone_part_path gives.
bool is_clone_part_name(const std::filesystem::path& name);

}  // namespace velmoran
