#include "setup/clone_paths.hpp"

#include <string>
#include <system_error>

#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

bool starts_below(const std::string& key, const std::string& folder_key) {
  return key.size() > folder_key.size() && key.starts_with(folder_key) && key[folder_key.size()] == '/';
}

// Whether `folder` or a folder above it is the very folder `root` is, by file identity: a bind
// mount (or another name for a folder) is one place under two spellings of its path.
bool lies_in_by_identity(const fs::path& folder, const platform::EntryIdentity& root) {
  for (fs::path at = folder;; at = at.parent_path()) {
    if (auto identity = platform::read_entry_identity(at);
        identity && identity->volume == root.volume && identity->file_index == root.file_index) {
      return true;
    }
    if (at.parent_path() == at || at.parent_path().empty()) return false;
  }
}

bool has_final_name(const fs::path& path) {
  const fs::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

Status read_clone_source_path(const fs::path& source_root, const fs::path& path) {
  if (auto safe = check_destination_path(source_root, path); !safe) {
    return fail(prefixed("Could not safely read the clone source " + path_text(path) + ": ", std::move(safe.error())));
  }
  return {};
}

Status validate_clone_paths(const fs::path& source, const fs::path& destination) {
  const fs::path data = source / DATA_FOLDER;
  if (auto safe = read_clone_source_path(source, data); !safe) return safe;
  for (std::string_view code : LOCALE_CODES) {
    if (auto safe = read_clone_source_path(source, data / code); !safe) return safe;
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
  // The texts may differ while the folders do not: compare the identities of every folder above
  // each with the other's own.
  if (auto source_identity = platform::read_entry_identity(resolved_source); apart && source_identity) {
    apart = !lies_in_by_identity(resolved_destination, *source_identity);
    if (auto destination_identity = platform::read_entry_identity(resolved_destination); apart && destination_identity) {
      apart = !lies_in_by_identity(resolved_source, *destination_identity);
    }
  }
  if (!apart) return fail("The clone location must be separate from the source game folder.");
  return check_destination_path(destination, destination);
}

}  // namespace velmoran
