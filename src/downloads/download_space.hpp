#pragma once
// Before a download list or a clone writes its first byte: how many bytes are still to be
// written (what interrupted downloads left in their part files counts), and whether the
// destination is a writable folder on a drive with that much room.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/hosted_file.hpp"

namespace velmoran {

// The part file a download of `destination` is written to: its full path with ".part" appended.
std::filesystem::path part_path_for(const std::filesystem::path& destination);

// The listed sizes less what each file's part file already holds (a part file at least as long
// as its file counts 0). Each destination and its part file are guarded; the paths were
// normalised when the files were checked.
Result<std::uint64_t> compute_required_space(const std::filesystem::path& destination_folder,
                                             const std::vector<HostedFile>& files);
// The same with the folders `held` holds for the destination folder, so that a pass over many
// files judges each folder on the way once.
Result<std::uint64_t> compute_required_space(HeldFolders& held, const std::filesystem::path& destination_folder,
                                             const std::vector<HostedFile>& files);

// The folder (or, while it does not exist yet, its nearest existing ancestor) must be a folder
// with `required_bytes` free, in which a probe file can be created, written, flushed and removed.
Status check_free_space_and_writable(const std::filesystem::path& destination_folder, std::uint64_t required_bytes);
// The same with the folders `held` holds for the destination folder (those it has judged
// already are not opened again).
Status check_free_space_and_writable(HeldFolders& held, const std::filesystem::path& destination_folder,
                                     std::uint64_t required_bytes);

// Whether a file name is that of a write probe: ".velmoran-write-check-{16 hex}.tmp".
bool is_write_probe_name(const std::filesystem::path& name);

// A size in a sentence: "1.50 GiB" for 1,610,612,736 bytes (GiB of 2^30 bytes, two decimals), and
// below 0.1 GiB in MB of 2^20 bytes, "51.20 MB" for 53,687,091.
std::string format_space(std::uint64_t bytes);

}  // namespace velmoran
