#include "setup/clone_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/file_links.hpp"
#include "platform/open_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

bool starts_below(const std::string& key, const std::string& folder_key) {
  return key.size() > folder_key.size() && key.starts_with(folder_key) && key[folder_key.size()] == '/';
}

// Which folder a path stands for on its volume; a bind mount (or another name for a folder)
// is one folder under two spellings of its path.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file_index = 0;
  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> folder_identity(const fs::path& folder) {
  auto entry = platform::read_own_entry(folder);
  if (!entry || entry->type != platform::EntryType::Directory) return std::nullopt;
  return FolderIdentity{entry->volume, entry->file_index};
}

// Folders known by their identities, each held open while they are compared: where a file
// system numbers a folder afresh once it leaves the cache (FAT, exFAT), a number tells only of a
// folder held meanwhile.
struct HeldIdentities {
  std::vector<platform::OpenFolder> held;
  std::vector<FolderIdentity> identities;

  void add(const fs::path& folder) {
    // The name itself, never a link's target.
    if (!folder_identity(folder)) return;
    auto open = platform::OpenFolder::open(folder);
    if (!open) return;
    auto entry = open->own_entry();
    if (!entry || entry->type != platform::EntryType::Directory) return;
    held.push_back(std::move(*open));
    identities.push_back(FolderIdentity{entry->volume, entry->file_index});
  }
};

// The existing folders a clone fills: the destination itself, its Data folder and the locale
// folders in it, the folders the client walk lists.
HeldIdentities client_folder_identities(const fs::path& folder) {
  HeldIdentities folders;
  folders.add(folder);
  folders.add(folder / DATA_FOLDER);
  for (std::string_view code : LOCALE_CODES) folders.add(folder / DATA_FOLDER / code);
  return folders;
}

// Whether `path` or an existing folder above it is one of `folders`. A bind mount's parent is
// the folder it is mounted in, not the folder it shows, so the texts of the paths cannot tell.
bool reaches_any(const fs::path& path, const HeldIdentities& folders) {
  for (fs::path at = path;; at = at.parent_path()) {
    if (auto identity = folder_identity(at);
        identity && std::ranges::find(folders.identities, *identity) != folders.identities.end()) {
      return true;
    }
    if (at.parent_path() == at || at.parent_path().empty()) return false;
  }
}

bool has_final_name(const fs::path& path) {
  const fs::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

std::unexpected<Failure> unsafe_source(const fs::path& path, Failure refusal) {
  return fail(prefixed("Could not safely read the clone source " + path_text(path) + ": ", std::move(refusal)));
}

}  // namespace

Status read_clone_source_path(const fs::path& source_root, const fs::path& path) {
  HeldFolders once(source_root, GuardedFolder::clone_source);
  if (auto safe = once.check(path); !safe) return unsafe_source(path, std::move(safe.error()));
  return {};
}

Result<HeldFolders::Verdict> read_clone_source_file(HeldFolders& source_folders, const fs::path& path) {
  auto safe = source_folders.check(path);
  if (!safe) return unsafe_source(path, std::move(safe.error()));
  return safe;
}

Status validate_clone_paths(const fs::path& source, const fs::path& destination) {
  // The folders the clone reads from, each guarded and then known by its identity.
  HeldIdentities source_folders;
  const auto guard_source_folder = [&](const fs::path& folder) -> Status {
    if (auto safe = read_clone_source_path(source, folder); !safe) return safe;
    source_folders.add(folder);
    return {};
  };
  const fs::path data = source / DATA_FOLDER;
  // The guard of Data checks the source folder itself on its way.
  if (auto safe = guard_source_folder(data); !safe) return safe;
  source_folders.add(source);
  for (std::string_view code : LOCALE_CODES) {
    if (auto safe = guard_source_folder(data / code); !safe) return safe;
  }
  std::error_code ec;
  const fs::path resolved_source = fs::canonical(source, ec);
  if (ec) return fail("Could not inspect the clone source: " + os_error_text(ec));

  // A path spelled with a trailing separator names its folder by an empty last component.
  const fs::path spelled = destination.has_filename() ? destination : destination.parent_path();
  const fs::path parent = spelled.parent_path();
  if (parent.empty() || parent == spelled) return fail("Choose a destination parent folder.");
  if (!fs::is_directory(parent, ec)) {
    return fail("Choose an existing parent folder for the clone: " + path_text(parent));
  }
  const fs::path resolved_parent = fs::canonical(parent, ec);
  if (ec) return fail("Could not inspect the clone parent folder: " + os_error_text(ec));

  fs::path resolved_destination;
  static_cast<void>(fs::status(destination, ec));
  if (ec) {
    if (!has_final_name(spelled)) return fail("Choose a clone folder name.");
    resolved_destination = resolved_parent / spelled.filename();
  } else {
    resolved_destination = fs::canonical(destination, ec);
    if (ec) return fail(os_error_text(ec));
  }

  const std::string source_key = normalize_folder_key(resolved_source);
  const std::string destination_key = normalize_folder_key(resolved_destination);
  bool apart = source_key != destination_key && !starts_below(source_key, destination_key) &&
               !starts_below(destination_key, source_key);
  // The texts may differ while the folders do not: no folder on the way to the destination may
  // be a folder of the source, and no folder on the way to the source a folder of the
  // destination.
  apart = apart && !reaches_any(resolved_destination, source_folders) &&
          !reaches_any(resolved_source, client_folder_identities(resolved_destination));
  if (!apart) return fail("The clone location must be separate from the source game folder.");
  return check_destination_path(destination, destination);
}

}  // namespace velmoran
