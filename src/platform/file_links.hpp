#pragma once
// What the game-folder guards need to know about links and file identity, and the file changes
// they make, without following a link anywhere. Errors are operating-system error numbers, so
// callers can word them with os_error_text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace velmoran::platform {

enum class EntryType { Directory, RegularFile, SymbolicLink, Other };

struct EntryInfo {
  EntryType type = EntryType::Other;
  // A directory on which a file system (or a bind mount) is mounted: a redirected path.
  bool mount_root = false;
  std::uint64_t size = 0;
  std::uint64_t link_count = 0;
  // Which file or folder the entry is on its volume, as EntryIdentity names it.
  std::uint64_t volume = 0;
  std::uint64_t file_index = 0;
};

// The entry's own attributes; a symbolic link is reported as one, never followed.
std::expected<EntryInfo, int> read_own_entry(const std::filesystem::path& path);

// True for the errors that mean "nothing there": the entry or a folder above it is missing.
bool is_not_found_error(int error);
// The same for an error of the standard library (see os_error_text).
bool is_not_found_error(const std::error_code& error);

// True for the error of a no-replace move whose target name is taken.
bool is_already_exists_error(int error);

// Which file a name stands for on its volume, and what kind of entry it is.
struct EntryIdentity {
  EntryType type = EntryType::Other;
  std::uint64_t volume = 0;
  std::uint64_t file_index = 0;
  std::uint64_t size = 0;
  // Whether file_index stays the file's own once it leaves the system's cache
  // (FileSystemRules::lasting_numbers).
  bool lasting_numbers = true;
  bool operator==(const EntryIdentity&) const = default;
};

// Whether `later` may be the very file that `earlier` was, two looks at a name between which the
// file was not held open: the number tells only where it lasts; kind, volume and size always.
bool same_file_since(const EntryIdentity& earlier, const EntryIdentity& later);

// Counts the names of an existing file's data, never through a link; also which file it is, from
// the same query. Windows opens the file for reading to learn them (without waiting on a pipe),
// Linux reads them from the entry itself. `opened` tells which step failed.
struct LinkCount {
  std::uint64_t links = 0;
  EntryIdentity identity;
};
struct LinkCountFailure {
  bool opened = false;
  int error = 0;
};
std::expected<LinkCount, LinkCountFailure> count_file_links(const std::filesystem::path& path);
// What count_file_links would give for the file whose own entry this is, where the entry's query
// tells it already (Linux); none where only count_file_links can (Windows opens the file).
std::optional<LinkCount> link_count_of_entry(const EntryInfo& entry);

// Moves a file to a name at which nothing exists; never replaces anything there, even when
// something appears there at the same moment (EEXIST then). In two steps where the file system
// needs them (OpenFolder::move_without_replacing).
std::expected<void, int> move_without_replacing(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// For tests, which end the program inside a move taken in two steps to see what the next run
// makes of what it left: runs between the two steps of each such move of this process (`done`
// false) and right after the second (`done` true). An empty function: none. Windows moves in
// one step. What it gives between the steps, when not 0, is taken as the error number the system
// answered the second step with, unmade: how a drive that refuses that step would answer, for a
// test on a machine whose drives all take it.
void set_two_step_move_hook(std::function<int(bool done)> hook);

// Deletes a file (a read-only one too); a link is removed itself, never its target.
std::expected<void, int> delete_file(const std::filesystem::path& path);

// Removes an empty folder.
std::expected<void, int> remove_empty_folder(const std::filesystem::path& path);

}  // namespace velmoran::platform
