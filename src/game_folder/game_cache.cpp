#include "game_folder/game_cache.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "game_folder/destination_guard.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/file_links.hpp"
#include "platform/os_error.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhase = "clearing-cache";

// An entry of the cache tree: the folder it lies in, held open (for the Cache folder, the game
// folder itself).
struct CacheEntry {
  std::shared_ptr<const HeldFolder> parent;
  fs::path name;
  fs::path path;
};

// Every folder of the tree is opened through the one above it, never through a link, and held
// until the end: each entry is judged and removed inside the folder that holds it, so a folder
// swapped for a link after the listing cannot lead a removal elsewhere, and right before each
// removal the folders that hold it must still lie where they were found, so that one moved away
// and replaced loses nothing either.
class CacheClearing {
 public:
  CacheClearing(const fs::path& game_folder, const DownloadCancelFlag& cancel, const ProgressReporter& reporter,
                const fs::path& display_root)
      : game_(game_folder), cancel_(cancel), reporter_(reporter), display_root_(display_root) {}

  Status run() {
    const fs::path listed = game_ / "Cache";
    if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
    report(listed, 0, std::nullopt);
    // Under any letter case it is the game's own cache.
    HeldFolders held(game_);
    auto place = held.place("Cache", nullptr);
    if (!place) return fail(place.error());
    const fs::path& cache = place->path;
    // The game folder itself is always held: Cache lies directly inside it.
    if (!place->folder) return fail("Could not inspect the game cache: " + path_text(cache));
    const auto entry = place->folder->entry(place->name);
    if (!entry) {
      if (platform::is_not_found_error(entry.error())) {
        report(cache, 0, 0);
        return {};
      }
      return fail("Could not inspect the game cache: " + os_error_text(entry.error()));
    }
    if (entry->type != platform::EntryType::Directory) {
      return fail("Could not clear the game cache: Cache is not a directory.");
    }
    auto opened = HeldFolder::open_in(place->folder, place->name);
    if (!opened) return fail("Could not inspect the game cache: " + os_error_text(opened.error()));
    folders_.push_back({CacheEntry{place->folder, place->name, cache}, std::move(*opened)});
    if (auto ok = list_tree(); !ok) return ok;
    return delete_tree(cache);
  }

 private:
  struct CacheFolder {
    CacheEntry at;
    std::shared_ptr<const HeldFolder> self;
  };

  void report(const fs::path& path, std::uint64_t processed, std::optional<std::uint64_t> total) {
    report_progress(reporter_, kPhase, relative_below(display_root_, path).value_or(path), processed, total);
  }

  // The guard's verdict on the entry inside the folder that holds it, and that folder and every
  // one above it up to the game folder still where they were found.
  static Status judge(const CacheEntry& entry) {
    if (auto ok = HeldFolders::check_entry_in(*entry.parent, entry.path); !ok) return ok;
    return entry.parent->still_in_place();
  }

  // Breadth first; the folder list grows while it is walked.
  Status list_tree() {
    std::uint64_t seen = 0;
    for (std::size_t index = 0; index < folders_.size(); ++index) {
      // Copied: the list grows below, which may move its items.
      const CacheFolder folder = folders_[index];
      if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
      if (auto ok = judge(folder.at); !ok) return ok;
      const auto names = folder.self->names();
      if (!names) return listing_failure(folder.at.path, names.error());
      for (const fs::path& name : *names) {
        if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
        CacheEntry found{folder.self, name, folder.at.path / name};
        if (auto ok = HeldFolders::check_entry_in(*folder.self, found.path); !ok) return ok;
        const auto entry = folder.self->entry(name);
        if (!entry) return inspection_failure(found.path, entry.error());
        switch (entry->type) {
          case platform::EntryType::Directory: {
            auto opened = HeldFolder::open_in(folder.self, name);
            if (!opened) {
              // Swapped for a link since it was read: never followed.
              const auto again = folder.self->entry(name);
              if (again && again->type == platform::EntryType::SymbolicLink) return unsafe_entry(found.path);
              return inspection_failure(found.path, opened.error());
            }
            folders_.push_back({std::move(found), std::move(*opened)});
            break;
          }
          case platform::EntryType::SymbolicLink:
            return unsafe_entry(found.path);
          default:
            files_.push_back(std::move(found));
        }
        report(folder.at.path / name, ++seen, std::nullopt);
      }
    }
    return {};
  }

  static Status listing_failure(const fs::path& folder, int error) {
    return fail("Could not inspect the game cache " + path_text(folder) + ": " + os_error_text(error));
  }
  static Status inspection_failure(const fs::path& path, int error) {
    return fail("Could not inspect the cache entry " + path_text(path) + ": " + os_error_text(error));
  }
  static Status unsafe_entry(const fs::path& path) {
    return fail("Could not safely clear this cache entry: " + path_text(path));
  }

  Status delete_tree(const fs::path& cache) {
    // Each item with the handle it holds of itself (none for a file).
    std::vector<std::pair<CacheEntry*, std::shared_ptr<const HeldFolder>*>> items;
    for (CacheEntry& file : files_) items.emplace_back(&file, nullptr);
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) items.emplace_back(&folder->at, &folder->self);
    const std::uint64_t total = items.size();
    report(cache, 0, total);
    for (std::uint64_t i = 0; i < total; ++i) {
      const auto& [entry, self] = items[i];
      if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
      if (auto ok = judge(*entry); !ok) return ok;
      report(entry->path, i, total);
      // Asked again right before the removal (the folder's own removal asks for its folder): a
      // folder moved away since is not the cache's.
      if (self) {
        if (auto ok = (*self)->still_in_place(); !ok) return ok;
      }
      // A folder still open is not gone until it is closed, where the system defers the removal
      // of open folders; everything below it let go of it when it went.
      if (self) self->reset();
      const auto removed = self ? entry->parent->remove_folder(entry->name) : entry->parent->remove(entry->name);
      if (!removed && !platform::is_not_found_error(removed.error())) {
        return fail("Could not clear the cache entry " + path_text(entry->path) + ": " + os_error_text(removed.error()));
      }
      entry->parent.reset();
      report(entry->path, i + 1, total);
    }
    return ensure_not_cancelled(cancel_);
  }

  const fs::path& game_;
  const DownloadCancelFlag& cancel_;
  const ProgressReporter& reporter_;
  const fs::path& display_root_;
  std::vector<CacheFolder> folders_;
  std::vector<CacheEntry> files_;
};

}  // namespace

Status clear_game_cache(const fs::path& game_folder, const DownloadCancelFlag& cancel, const ProgressReporter& reporter,
                        const fs::path& display_root) {
  return CacheClearing(game_folder, cancel, reporter, display_root).run();
}

}  // namespace velmoran
