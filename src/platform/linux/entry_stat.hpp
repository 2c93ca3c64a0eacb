#pragma once
// What the Linux side reads of an entry, in one place for the path and the open-folder forms.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/file_system_rules.hpp"

namespace velmoran::platform {

EntryType entry_type_of(unsigned mode);

// The entry `name` inside `folder` (AT_FDCWD for a path), never following a link at the name;
// `flags` adds AT_EMPTY_PATH for the folder itself.
std::expected<EntryInfo, int> query_own_entry(int folder, const char* name, int flags = 0);

// `info` read of the entry `name` inside `folder` (AT_FDCWD for a path, "" for `folder` itself),
// which tells its file system's rules the first time that file system is met.
EntryIdentity entry_identity_of(const struct stat& info, int folder, const char* name, bool follow);

// The file system numbered `volume` (major << 32 | minor), reached through `name` inside `folder`
// as above: whether its numbers last (FileSystemRules), and all its rules. Learnt once for each
// file system and kept until the mount table changes.
bool lasting_numbers_on(std::uint64_t volume, int folder, const char* name, bool follow);
FileSystemRules file_system_rules_on(std::uint64_t volume, int folder, const char* name, bool follow);
// Whether the numbers of the file system `volume` last, where it was met already; none otherwise.
std::optional<bool> known_lasting_numbers(std::uint64_t volume);
std::uint64_t volume_number(const struct stat& info);

// The number under which this process sees the file `number` of `volume`: the system's own, or
// a stand-in file system's (stand_in_file_system); and whether `volume` is a stand-in's.
std::uint64_t seen_file_number(std::uint64_t volume, std::uint64_t number);
bool stand_in_volume(std::uint64_t volume);

// What read_open_file_identity makes of one query; none when the query lacks a field it needs.
// `name` inside `folder` ("" for `folder` itself, links followed) tells the file system's rules
// the first time that file system is met.
std::optional<FileIdentity> file_identity_of(const struct statx& info, int folder, const char* name);

// read_path_status of the name `name` inside `folder` (AT_FDCWD for a path), links followed.
PathStatus path_status_at(int folder, const char* name);

// Counts the names of the data of the file `name` inside `folder`, from its own entry (a link
// there is refused, never followed).
std::expected<LinkCount, LinkCountFailure> count_links_at(int folder, const char* name);

// Moves `from` inside `source` to the name `to` inside `into` (AT_FDCWD with paths), never
// replacing anything there (EEXIST then), also where the file system has no no-replace rename:
// in two steps there, unless `two_steps` is false (kTwoStepsNeeded then). `note` as
// OpenFolder::move_without_replacing takes it.
std::expected<void, int> move_without_replacing_at(
    int source, const char* from, int into, const char* to, bool two_steps = true,
    const std::function<std::expected<void, int>(const std::optional<FileIdentity>&)>& note = {});

// Reads up to `limit` bytes from the file's position to its end, with room made at once for the
// `expected` bytes the file said it holds.
std::expected<std::string, int> read_rest(int fd, std::uint64_t limit, std::uint64_t expected);

// The rule of every whole-file read, by path and inside a held folder: the regular file open as
// `fd`, which said it holds `size` bytes, read whole when that is at most `max_bytes`, refused
// (EFBIG) without a read when it is more, and refused when it grows past the bound meanwhile.
std::expected<std::string, int> read_whole_open_file(int fd, std::uint64_t size, std::uint64_t max_bytes);

}  // namespace velmoran::platform
