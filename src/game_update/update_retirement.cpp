#include "game_update/update_retirement.hpp"

#include <system_error>
#include <unordered_set>

#include "app/activity_log.hpp"
#include "app/data_folder.hpp"
#include "app/cancellable.hpp"
#include "app/operation_registry.hpp"
#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_update/installed_update.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/path_spelling.hpp"
#include "platform/file_links.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

struct PlannedMove {
  std::string relative;
  fs::path source;
};

fs::path retirement_folder_name(std::uint64_t number) { return hex_numbered_name("Retired patches ", number, ""); }

}  // namespace

Status move_retired_file(const fs::path& source, const fs::path& destination) {
  if (auto moved = platform::move_without_replacing(source, destination); !moved) {
    return fail("Could not save the retired game update file " + path_text(source) + ": " +
                os_error_text(moved.error()));
  }
  return {};
}

Result<UpdateRetirement> retire_update_files(const fs::path& game_folder, const std::vector<std::string>& retired_paths,
                                             const DownloadCancelFlag& flag) {
  if (flag.is_set()) return cancelled_failure();
  if (auto guarded = check_destination_path(game_folder, game_folder); !guarded) return fail(guarded.error());

  UpdateRetirement result;
  std::vector<PlannedMove> planned;
  std::unordered_set<std::string> seen;
  for (const std::string& path : retired_paths) {
    if (flag.is_set()) return cancelled_failure();
    auto relative = check_retired_path(path);
    if (!relative) {
      result.refusals.push_back(relative.error().message);
      continue;
    }
    if (!seen.insert(ascii_lower(*relative)).second) continue;
    // Under another letter case it is still the file the game would load.
    fs::path source = locate_listed_path(game_folder, *relative);
    if (auto guarded = check_destination_path(game_folder, source); !guarded) return fail(guarded.error());
    const auto entry = platform::read_own_entry(source);
    if (!entry) {
      if (platform::is_not_found_error(entry.error())) continue;
      return fail("Could not inspect the retired game update file " + path_text(source) + ": " +
                  os_error_text(entry.error()));
    }
    if (entry->type == platform::EntryType::Directory || entry->type == platform::EntryType::SymbolicLink) {
      return fail("The retired game update path is not a regular file: " + path_text(source) +
                  ". The installed update record has been kept.");
    }
    planned.push_back({std::move(*relative), std::move(source)});
  }
  if (planned.empty()) return result;

  const fs::path saved = game_folder / "_savedData";
  if (auto guarded = check_destination_path(game_folder, saved); !guarded) return fail(guarded.error());
  std::error_code ec;
  fs::create_directories(saved, ec);
  if (ec) return fail("Could not create the folder for retired game update files: " + os_error_text(ec));

  fs::path folder;
  for (;;) {
    if (flag.is_set()) return cancelled_failure();
    folder = saved / retirement_folder_name(platform::next_random_u64());
    if (auto guarded = check_destination_path(game_folder, folder); !guarded) return fail(guarded.error());
    if (fs::create_directory(folder, ec)) break;
    // A folder of that name exists already: an earlier retirement's folder is never written into.
    if (!ec) continue;
    return fail("Could not prepare a folder for retired game update files: " + os_error_text(ec));
  }

  for (const PlannedMove& move : planned) {
    if (auto running = ensure_not_cancelled(flag); !running) return fail(running.error());
    const fs::path destination = folder / utf8_path(move.relative);
    if (auto guarded = check_destination_path(game_folder, destination); !guarded) return fail(guarded.error());
    if (!destination.has_parent_path()) return fail("The retired game update file has no parent folder.");
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return fail("Could not prepare the retired game update file location: " + os_error_text(ec));
    if (auto guarded = check_destination_path(game_folder, move.source); !guarded) return fail(guarded.error());
    if (auto guarded = check_destination_path(game_folder, destination); !guarded) return fail(guarded.error());
    if (auto moved = move_retired_file(move.source, destination); !moved) return fail(moved.error());
  }
  result.folder = folder;
  return result;
}

Result<std::optional<std::string>> retire_update_files_logged(App& app, const fs::path& game_folder,
                                                              const std::vector<std::string>& retired_paths,
                                                              const DownloadCancelFlag& flag) {
  auto finished = run_blocking<Result<UpdateRetirement>>(
      app, [folder = game_folder, paths = retired_paths, flag]() -> Result<Result<UpdateRetirement>> {
        return retire_update_files(folder, paths, flag);
      });
  if (!finished) return fail(prefixed("The file operation could not finish: ", std::move(finished.error())));
  if (!*finished) return fail(finished->error());
  UpdateRetirement& retirement = **finished;
  append_saved_data_log(app, retirement.refusals);
  if (!retirement.folder) return std::optional<std::string>();
  std::string location = path_text(*retirement.folder);
  append_saved_data_log(app, {"Retired update files moved to " + location});
  return std::optional<std::string>(std::move(location));
}

}  // namespace velmoran
