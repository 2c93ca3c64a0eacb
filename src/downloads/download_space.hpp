#pragma once
// Before a download list or a clone writes its first byte: how many bytes are still to be
// written (what interrupted downloads left in their part files counts), and whether the
// destination is a writable folder on a drive with that much room.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "game_folder/hosted_file.hpp"
#include "records/records.hpp"

namespace velmoran {

// The part file a download of `destination` is written to: its full path with ".part" appended.
std::filesystem::path part_path_for(const std::filesystem::path& destination);

// The listed sizes less what each entry's part file already holds (a part file at least as long
// as its entry counts 0). Every path is normalised and its destination and part file guarded.
Result<std::uint64_t> compute_required_space(const std::filesystem::path& destination_folder,
                                             const std::vector<FileToDownload>& entries);
// The same for entries already checked: their paths are taken as normalised.
Result<std::uint64_t> compute_required_space(const std::filesystem::path& destination_folder,
                                             const std::vector<HostedFile>& files);

// The folder (or, while it does not exist yet, its nearest existing ancestor) must be a folder
// with `required_bytes` free, in which a probe file can be created, written, flushed and removed.
Status check_free_space_and_writable(const std::filesystem::path& destination_folder, std::uint64_t required_bytes);

// Whether a file name is that of a write probe: ".velmoran-write-check-{16 hex}.tmp".
bool is_write_probe_name(const std::filesystem::path& name);

// "1.50" for 1,610,612,736 bytes: GiB of 2^30 bytes with two decimals.
std::string format_gib(std::uint64_t bytes);

}  // namespace velmoran
