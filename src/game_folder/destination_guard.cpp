#include "game_folder/destination_guard.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/file_links.hpp"
#include "platform/os_error.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// The components of a path: the root (when absolute), then the names; repeated separators, "."
// and a trailing separator are ignored, ".." is kept as a component of its own.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& piece : path) {
    if (piece.empty() || piece == ".") continue;
    parts.push_back(piece);
  }
  return parts;
}

std::string outside_message(const fs::path& destination) {
  return "The destination must stay inside the selected game folder: " + path_text(destination);
}

std::string redirected_message(const fs::path& path) {
  return "This destination contains a linked or redirected path: " + path_text(path) +
         ". Choose a folder without directory links.";
}

Status check_entry(const fs::path& path, bool is_game_folder) {
  const auto entry = platform::read_own_entry(path);
  if (!entry) {
    if (platform::is_not_found_error(entry.error())) return {};
    return fail("Could not inspect destination " + path_text(path) + ": " + os_error_text(entry.error()));
  }
  switch (entry->type) {
    case platform::EntryType::SymbolicLink:
      return fail(redirected_message(path));
    case platform::EntryType::Directory:
      // A file system mounted inside the game folder redirects writes elsewhere; the game folder
      // itself may well be the root of its own disk.
      if (entry->mount_root && !is_game_folder) return fail(redirected_message(path));
      return {};
    case platform::EntryType::RegularFile:
      break;
    case platform::EntryType::Other:
      // Pipes, sockets and devices are not opened; their own entry carries the link count.
      if (entry->link_count >= 2) {
        return fail("This destination file is linked to another file: " + path_text(path) +
                    ". Choose a separate copy location.");
      }
      return {};
  }
  const auto links = platform::count_file_links(path);
  if (!links) {
    const std::string lead = links.error().opened ? "Could not inspect destination links for " : "Could not inspect destination file ";
    return fail(lead + path_text(path) + ": " + os_error_text(links.error().error));
  }
  if (*links >= 2) {
    return fail("This destination file is linked to another file: " + path_text(path) +
                ". Choose a separate copy location.");
  }
  return {};
}

}  // namespace

Status check_destination_entry(const fs::path& path) { return check_entry(path, false); }

std::optional<fs::path> relative_below(const fs::path& folder, const fs::path& path) {
  const auto base = components(folder);
  const auto inside = components(path);
  if (inside.size() < base.size() || !std::equal(base.begin(), base.end(), inside.begin())) return std::nullopt;
  fs::path relative;
  for (std::size_t i = base.size(); i < inside.size(); ++i) relative /= inside[i];
  return relative;
}

Status check_destination_path(const fs::path& game_folder, const fs::path& destination) {
  if (!game_folder.is_absolute()) return fail(outside_message(destination));
  // Each path is split once: the guard runs several times for every file a pass writes.
  const auto base = components(game_folder);
  const auto inside = components(destination);
  if (inside.size() < base.size() || !std::equal(base.begin(), base.end(), inside.begin())) {
    return fail(outside_message(destination));
  }
  for (const fs::path& part : inside) {
    if (part == "..") return fail(outside_message(destination));
  }
  // Rebuilt from its components: a trailing separator would make the system follow a link.
  fs::path current;
  for (std::size_t i = 0; i < base.size(); ++i) current /= inside[i];
  if (auto ok = check_entry(current, true); !ok) return ok;
  for (std::size_t i = base.size(); i < inside.size(); ++i) {
    current /= inside[i];
    if (auto ok = check_entry(current, false); !ok) return ok;
  }
  return {};
}

}  // namespace velmoran
