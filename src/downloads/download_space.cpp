/*
 * Sums the bytes a set of files still needs and checks that the destination can take them. The sum
 * goes through each listed file, guards its destination and its part file, and counts what the
 * part file lacks. The check climbs to the nearest existing folder, compares its free space with
 * the required bytes, and then proves write access with a real file that it creates, flushes and
 * deletes. Each of the two has a form that borrows the caller's held folders and a short form that
 * holds them for that one call.
 */
#include "downloads/download_space.hpp"

#include <cstdio>
#include <limits>
#include <memory>

#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/working_names.hpp"
#include "platform/disk_space.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"
#include "platform/random.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProbeContent = "write check";

// What a part file beside its destination already holds; 0 for anything that is not a file.
std::uint64_t bytes_present(const fs::path& part) {
  const auto metadata = platform::read_path_metadata(part);
  // Metadata that cannot be read counts as nothing saved, so the requirement comes out too high
  // rather than too low.
  if (!metadata) return 0;
  if (metadata->kind == platform::PathKind::Missing || metadata->kind == platform::PathKind::Directory) return 0;
  return metadata->size;
}

}  // namespace

bool is_write_probe_name(const fs::path& name) {
  return is_hex_numbered_name(name, kWriteProbePrefix, kWorkingTemporarySuffix);
}

fs::path part_path_for(const fs::path& destination) {
  fs::path part = destination;
  // += extends the last name without a separator and keeps its extension: "data/map.pak" becomes
  // "data/map.pak.part".
  part += kDownloadPartSuffix;
  return part;
}

std::string format_space(std::uint64_t bytes) {
  constexpr double kGiB = 1073741824.0;
  constexpr double kMiB = 1048576.0;
  const double value = static_cast<double>(bytes);
  // The switch lies between 107,374,182 bytes, printed as "102.40 MB", and 107,374,183, printed as
  // "0.10 GiB".
  char text[64];
  // Below a tenth of a GiB two decimals of GiB say nearly nothing ("0.00 GiB").
  if (value * 10 < kGiB) {
    std::snprintf(text, sizeof text, "%.2f MB", value / kMiB);
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", value / kGiB);
  }
  return text;
}

Result<std::uint64_t> compute_required_space(const fs::path& destination_folder, const std::vector<HostedFile>& files) {
  HeldFolders held(destination_folder);
  return compute_required_space(held, destination_folder, files);
}

Result<std::uint64_t> compute_required_space(HeldFolders& held, const fs::path& destination_folder,
                                             const std::vector<HostedFile>& files) {
  std::uint64_t total = 0;
  for (const HostedFile& file : files) {
    const fs::path destination = destination_folder / utf8_path(file.relative());
    if (auto guarded = held.check(destination); !guarded) return fail(guarded.error());
    const fs::path part = part_path_for(destination);
    // The part file is guarded too, before its size is read from the disk.
    if (auto guarded = held.check(part); !guarded) return fail(guarded.error());
    const std::uint64_t present = bytes_present(part);
    // With 100 bytes listed, 30 present leave 70 to write, while 100 or 120 present leave 0.
    // Without the comparison the unsigned subtraction would wrap to a huge number.
    const std::uint64_t need = present >= file.size() ? 0 : file.size() - present;
    // Compared before adding, because an unsigned sum past the maximum would wrap to a small total
    // and pass the space check.
    if (need > std::numeric_limits<std::uint64_t>::max() - total) {
      return fail("The required installation size is too large.");
    }
    total += need;
  }
  return total;
}

Status check_free_space_and_writable(HeldFolders& held, const fs::path& destination_folder,
                                     std::uint64_t required_bytes) {
  if (auto guarded = check_destination_path(destination_folder, destination_folder); !guarded) return guarded;

  fs::path found = destination_folder;
  bool exists = true;
  std::expected<platform::PathMetadata, int> metadata = platform::read_path_metadata(found);
  // A failed read climbs just as a missing folder does. If only "D:/Games" exists,
  // "D:/Games/New/Data" takes two steps up. A root is its own parent, which ends the loop.
  while (!metadata || metadata->kind == platform::PathKind::Missing) {
    const fs::path parent = found.parent_path();
    if (parent.empty() || parent == found) return fail("Choose a destination on an available drive.");
    found = parent;
    exists = false;
    metadata = platform::read_path_metadata(found);
  }
  if (metadata->kind != platform::PathKind::Directory) {
    return fail(file_not_folder_text(found));
  }

  const auto available = platform::available_bytes(found);
  if (!available) {
    return fail("Could not check free space at " + path_text(found) + ": " + platform::file_error_text(available.error()) +
                ".");
  }
  // Exactly as many free bytes as required is enough.
  if (*available < required_bytes) {
    return fail("There is not enough free space for this operation. Required: " + format_space(required_bytes) +
                ". Available: " + format_space(*available) + ". Choose another location or free up space and retry.");
  }

  // The probe is made and removed inside the folder held open, never by a path walked again: the
  // destination as the guard judged it, or, while it does not exist, its nearest ancestor.
  std::shared_ptr<const platform::OpenFolder> folder;
  if (exists) {
    auto own = held.folder("", nullptr);
    if (!own) return fail(own.error());
    // What lies there must still be the folder held, before anything in it is removed.
    if (auto in_place = own->folder->still_in_place(); !in_place) return in_place;
    folder = std::move(own->folder);
  } else {
    auto opened = platform::OpenFolder::open(found);
    if (!opened) {
      return fail("The launcher cannot write to " + path_text(found) + ": " + platform::file_error_text(opened.error()) +
                  ". Choose a writable folder.");
    }
    folder = std::make_shared<const platform::OpenFolder>(std::move(*opened));
  }
  // A probe is only ever there for the moment of its check: one still there was left by a check
  // that was killed.
  remove_stale_temporary_files(*folder, is_write_probe_name);
  // The name is made after the stale probes are removed, since that sweep would match this probe
  // as well.
  const fs::path probe = hex_numbered_name(kWriteProbePrefix, platform::next_random_u64(), kWorkingTemporarySuffix);
  auto file = folder->create_new(probe);
  if (!file) {
    return fail("The launcher cannot write to " + path_text(found) + ": " + platform::file_error_text(file.error()) +
                ". Choose a writable folder.");
  }
  std::expected<void, int> written = file->write_all(kProbeContent);
  // The flush brings out errors that a buffered write alone may not report.
  if (written) written = file->sync();
  const auto closed = file->close();
  // The file is closed even after a failed write, and the earliest error is the one kept.
  if (written && !closed) written = closed;
  // Removal is tried whatever the write gave, so a failed check does not leave its probe behind
  // untried; the write error is still reported first.
  const auto removed = folder->remove(probe);
  if (!written) return fail("The destination is not writable: " + platform::file_error_text(written.error()));
  if (!removed) {
    return fail("The launcher cannot remove temporary files in " + path_text(found) + ": " +
                platform::file_error_text(removed.error()));
  }
  return {};
}

Status check_free_space_and_writable(const fs::path& destination_folder, std::uint64_t required_bytes) {
  HeldFolders held(destination_folder);
  return check_free_space_and_writable(held, destination_folder, required_bytes);
}

}  // namespace velmoran
