#pragma once
// What the Linux side reads of an entry, in one place for the path and the open-folder forms.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"

namespace velmoran::platform {

EntryType entry_type_of(unsigned mode);

// The entry `name` inside `folder` (AT_FDCWD for a path), never following a link at the name;
// `flags` adds AT_EMPTY_PATH for the folder itself.
std::expected<EntryInfo, int> query_own_entry(int folder, const char* name, int flags = 0);

EntryIdentity entry_identity_of(const struct stat& info);

// What read_open_file_identity makes of one query; none when the query lacks a field it needs.
std::optional<FileIdentity> file_identity_of(const struct statx& info);

// Counts the names of the data of the file `name` inside `folder`, from its own entry (a link
// there is refused, never followed).
std::expected<LinkCount, LinkCountFailure> count_links_at(int folder, const char* name);

// Reads up to `limit` bytes from the file's position to its end, for the path and the
// open-folder forms of a whole-file read.
std::expected<std::string, int> read_rest(int fd, std::uint64_t limit);

}  // namespace velmoran::platform
