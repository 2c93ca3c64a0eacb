/*
 * Ties a repair to its verification scope through a small record on disk, so that a later run can
 * ask for the same scope again. Preparation reads the record, offers its generation to the scope
 * code only if folder, mode and version match, and then writes back the generation that scope
 * ended up with. Clearing applies the same match before it deletes, so one repair's end leaves
 * another's record alone.
 */
#include "verification/repair_progress.hpp"

#include "app/data_folder.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "records/records_json.hpp"
#include "verification/repair_scope.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

// The generation is left out: a candidate from new_repair_scope has an empty one, so comparing it
// would keep a saved record from matching.
bool same_repair(const RepairScope& saved, const RepairScope& candidate) {
  return saved.root == candidate.root && saved.mode == candidate.mode && saved.version == candidate.version;
}

}  // namespace

namespace {

// The record, or why a file that holds something was not taken (none when it is missing or empty).
struct ReadProgress {
  std::optional<RepairScope> record;
  std::optional<std::string> set_aside;
};

ReadProgress read_progress(const fs::path& path) {
  auto text = platform::read_whole_file(path, kRepairProgressReadLimit);
  if (!text) {
    // A missing file, like an empty one below, means that no repair is under way, so there is no
    // reason to report. Other read errors carry one.
    if (platform::is_no_such_file(text.error())) return {};
    return {std::nullopt, "it could not be read: " + platform::whole_file_error_text(text.error(), kRepairProgressReadLimit)};
  }
  if (text->empty()) return {};
  auto record = decode_repair_scope(*text);
  if (!record) return {std::nullopt, "it is not a repair progress record: " + record.error().message};
  return {std::move(*record), std::nullopt};
}

}  // namespace

std::optional<RepairScope> read_repair_progress(const fs::path& path) { return read_progress(path).record; }

RepairScope new_repair_scope(const fs::path& game_folder, std::string_view mode, std::string_view version) {
  // The folder is keyed as given, without the resolving that the scope's own root goes through.
  // The two roots can therefore differ in text; compare this one with other progress records only.
  return RepairScope{normalize_folder_key(game_folder), std::string(mode), std::string(version), ""};
}

std::vector<ExpectedFile> select_repair_files(const std::vector<ExpectedFile>& expected_files, bool stock_selection,
                                              std::string_view locale) {
  std::vector<ExpectedFile> selected;
  for (const auto& file : expected_files) {
    const std::string& path = file.path.relative();
    // The two modes are not exact complements: a stock file that is not repairable for this locale
    // is selected by neither.
    const bool keep =
        stock_selection ? is_repairable_stock_file(path, locale) : !classify_stock_file(path).has_value();
    if (keep) selected.push_back(file);
  }
  return selected;
}

Result<bool> prepare_repair_progress(const fs::path& progress_path, RunVerificationCache& cache,
                                     const fs::path& game_folder, std::string_view mode, std::string_view version,
                                     const std::vector<ExpectedFile>& expected, std::string_view locale,
                                     bool invalidate, const ActivityNote& note) {
  RepairScope candidate = new_repair_scope(game_folder, mode, version);
  std::optional<std::string> requested;
  const ReadProgress found = read_progress(progress_path);
  // A record of another folder, mode or version leaves `requested` empty, which makes the scope
  // code open a new scope.
  if (found.record && same_repair(*found.record, candidate)) requested = found.record->generation;

  const std::vector<ExpectedFile> selected = select_repair_files(expected, mode == kRepairModeFull, locale);
  // A failed save of the scope does not stop the repair: the cache tells it.
  const RepairScopeStart scope = begin_repair_verification_scope(cache, game_folder, selected, requested);

  candidate.generation = scope.generation;
  // This comes after the scope has been opened, because only then is the generation known. Unlike
  // a failed scope save, a failed write here ends the preparation with an error.
  if (auto written = write_file_atomically(progress_path, to_json(candidate)); !written) {
    return fail(prefixed("Could not save repair progress: ", std::move(written.error())));
  }
  // Told only once the new record has replaced the old one, so a failed write does not announce a
  // fresh start.
  if (found.set_aside && note) {
    note(set_aside_entry("repair progress record", progress_path, *found.set_aside,
                         "a repair it recorded as under way starts over"));
  }
  // A resumed scope keeps its completed files, and hashing everything would throw that progress
  // away; so `invalidate` takes effect only with a new scope.
  return invalidate && !scope.resumed;
}

Status clear_repair_progress(const fs::path& progress_path, const fs::path& game_folder, std::string_view mode,
                             std::string_view version) {
  auto saved = read_repair_progress(progress_path);
  // An unreadable record counts as none here and stays on disk; the next preparation replaces it.
  if (!saved || !same_repair(*saved, new_repair_scope(game_folder, mode, version))) return {};
  // A file that vanished since it was read is already cleared, so that error counts as success.
  if (auto removed = platform::remove_file(progress_path); !removed && !platform::is_no_such_file(removed.error())) {
    return fail("The repair completed, but its progress record could not be cleared: " +
                os_error_text(removed.error()));
  }
  return {};
}

}  // namespace velmoran
