#pragma once
// What the Linux side reads of an entry, in one place for the path and the open-folder forms.
#include <cstdint>
#include <expected>
#include <string>
#include <sys/stat.h>

#include "platform/file_links.hpp"

namespace velmoran::platform {

EntryType entry_type_of(unsigned mode);

// The entry `name` inside `folder` (AT_FDCWD for a path), never following a link at the name;
// `flags` adds AT_EMPTY_PATH for the folder itself.
std::expected<EntryInfo, int> query_own_entry(int folder, const char* name, int flags = 0);

EntryIdentity entry_identity_of(const struct stat& info);

// Opens the file `name` inside `folder` for reading (never through a link, never waiting on a
// pipe) and counts the names of its data.
std::expected<LinkCount, LinkCountFailure> count_links_at(int folder, const char* name);

// Reads up to `limit` bytes from the file's position to its end, with room made at once for the
// `expected` bytes the file said it holds.
std::expected<std::string, int> read_rest(int fd, std::uint64_t limit, std::uint64_t expected);

// The rule of every whole-file read, by path and inside a held folder: the regular file open as
// `fd`, which said it holds `size` bytes, read whole when that is at most `max_bytes`, refused
// (EFBIG) without a read when it is more, and refused when it grows past the bound meanwhile.
std::expected<std::string, int> read_whole_open_file(int fd, std::uint64_t size, std::uint64_t max_bytes);

}  // namespace velmoran::platform
