#include "game_folder/game_cache.hpp"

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

class CacheClearing {
 public:
  CacheClearing(const fs::path& game_folder, const DownloadCancelFlag& cancel, const ProgressReporter& reporter,
                const fs::path& display_root)
      : game_(game_folder), cancel_(cancel), reporter_(reporter), display_root_(display_root) {}

  Status run() {
    const fs::path cache = game_ / "Cache";
    if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
    report(cache, 0, std::nullopt);
    if (auto ok = check_destination_path(game_, cache); !ok) return ok;
    const auto entry = platform::read_own_entry(cache);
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
    folders_.push_back(cache);
    if (auto ok = list_tree(); !ok) return ok;
    return delete_tree(cache);
  }

 private:
  void report(const fs::path& path, std::uint64_t processed, std::optional<std::uint64_t> total) {
    report_progress(reporter_, kPhase, relative_below(display_root_, path).value_or(path), processed, total);
  }

  // Breadth first; the folder list grows while it is walked.
  Status list_tree() {
    std::uint64_t seen = 0;
    for (std::size_t index = 0; index < folders_.size(); ++index) {
      const fs::path folder = folders_[index];
      if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
      if (auto ok = check_destination_path(game_, folder); !ok) return ok;
      std::error_code ec;
      fs::directory_iterator listing(folder, ec);
      if (ec) return listing_failure(folder, ec);
      for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
        const fs::path path = folder / listing->path().filename();
        if (auto ok = check_destination_path(game_, path); !ok) return ok;
        const auto entry = platform::read_own_entry(path);
        if (!entry) return fail("Could not inspect the cache entry " + path_text(path) + ": " + os_error_text(entry.error()));
        switch (entry->type) {
          case platform::EntryType::Directory:
            folders_.push_back(path);
            break;
          case platform::EntryType::SymbolicLink:
            return fail("Could not safely clear this cache entry: " + path_text(path));
          default:
            files_.push_back(path);
        }
        report(path, ++seen, std::nullopt);
      }
      if (ec) return listing_failure(folder, ec);
    }
    return {};
  }

  static Status listing_failure(const fs::path& folder, const std::error_code& ec) {
    return fail("Could not inspect the game cache " + path_text(folder) + ": " + os_error_text(ec));
  }

  Status delete_tree(const fs::path& cache) {
    std::vector<std::pair<fs::path, bool>> items;  // path, is folder
    for (const fs::path& file : files_) items.emplace_back(file, false);
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) items.emplace_back(*folder, true);
    const std::uint64_t total = items.size();
    report(cache, 0, total);
    for (std::uint64_t i = 0; i < total; ++i) {
      const auto& [path, is_folder] = items[i];
      if (auto ok = ensure_not_cancelled(cancel_); !ok) return ok;
      if (auto ok = check_destination_path(game_, path); !ok) return ok;
      report(path, i, total);
      const auto removed = is_folder ? platform::remove_empty_folder(path) : platform::delete_file(path);
      if (!removed && !platform::is_not_found_error(removed.error())) {
        return fail("Could not clear the cache entry " + path_text(path) + ": " + os_error_text(removed.error()));
      }
      report(path, i + 1, total);
    }
    return ensure_not_cancelled(cancel_);
  }

  const fs::path& game_;
  const DownloadCancelFlag& cancel_;
  const ProgressReporter& reporter_;
  const fs::path& display_root_;
  std::vector<fs::path> folders_;
  std::vector<fs::path> files_;
};

}  // namespace

Status clear_game_cache(const fs::path& game_folder, const DownloadCancelFlag& cancel, const ProgressReporter& reporter,
                        const fs::path& display_root) {
  return CacheClearing(game_folder, cancel, reporter, display_root).run();
}

}  // namespace velmoran
