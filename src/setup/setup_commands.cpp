/*
 * Two setup-dialog commands that share one path: begin an operation, fetch the hosted file list,
 * then do the disk work through run_blocking on values the lambda owns. Each ends by unwrapping
 * two layers of result, the outer for the blocking run itself and the inner for the work done in
 * it. One only inspects a folder; the other inspects it as a gate and then moves or deletes its
 * extra files.
 */
#include "setup/setup_commands.hpp"

#include <filesystem>

#include "app/activity_log.hpp"
#include "app/cancellable.hpp"
#include "app/operation_registry.hpp"
#include "app/progress_reporter.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/extra_relocation.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/folder_review.hpp"
#include "game_folder/running_game.hpp"
#include "setup/setup_steps.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

}  // namespace

Result<SetupInspection> inspect_setup_directory(App& app, const std::string& game_directory,
                                                const std::optional<std::string>& operation_id) {
  auto operation = begin_operation(app, "Inspect client folder", operation_id);
  if (!operation) return fail(operation.error());
  const DownloadCancelFlag& flag = app.cancel_flag;
  auto list = fetch_setup_file_list(app, flag);
  if (!list) return fail(list.error());
  // The folder as it really lies: its clone suggestion is made beside the real folder.
  const fs::path folder = resolved_folder(utf8_path(trim_unicode_space(game_directory)));
  const ProgressReporter reporter = create_silent_progress_reporter(flag);
  // The lambda holds its own copies, so &reporter points at the captured reporter and not at this
  // function's local.
  auto finished = run_blocking<Result<SetupInspection>>(
      app, [folder, hosted = std::move(*list), reporter]() -> Result<Result<SetupInspection>> {
        return inspect_client_folder(folder, hosted, /*new_client_folder=*/false, &reporter);
      });
  if (!finished) return fail(prefixed("The file operation could not finish: ", std::move(finished.error())));
  if (!*finished) return fail(finished->error());
  // A cancel that arrives during the inspection wins even over a finished result, which is then
  // dropped.
  if (flag.is_set()) return cancelled_failure();
  return std::move(**finished);
}

Result<ExtrasResolution> resolve_setup_extras(App& app, const std::string& game_directory, const std::string& action,
                                              const std::optional<std::string>& operation_id) {
  std::string_view label;
  // The action is matched before an operation begins, so an unknown word fails without starting
  // one.
  if (action == "move") {
    label = "Save extra files";
  } else if (action == "delete") {
    label = "Delete extra files";
  } else {
    return fail("Choose Save extra files or Delete extra files.");
  }
  auto operation = begin_operation(app, label, operation_id);
  if (!operation) return fail(operation.error());
  const DownloadCancelFlag& flag = app.cancel_flag;
  auto chosen = chosen_folder(game_directory, "Choose an absolute game folder path.");
  if (!chosen) return fail(chosen.error());
  const fs::path folder = std::move(*chosen);
  // Checked before the list is fetched, so a refusal here costs no request.
  if (auto idle = ensure_game_not_running(folder); !idle) return fail(idle.error());
  auto list = fetch_setup_file_list(app, flag);
  if (!list) return fail(list.error());
  const ProgressReporter reporter = create_progress_reporter(app, flag);
  if (flag.is_set()) return cancelled_failure();
  report_progress(reporter, "inspecting", folder, 0, std::nullopt);

  auto finished = run_blocking<Result<ExtraFileRelocation>>(
      app, [folder, hosted = std::move(*list), action, flag, reporter]() -> Result<Result<ExtraFileRelocation>> {
        // Only a folder that inspects as a client of ours is touched at all.
        auto gate = inspect_client_folder(folder, hosted, /*new_client_folder=*/false, &reporter);
        // Wrapped as the inner result, so the gate's message reaches the caller as it is, without
        // the "could not finish" prefix.
        if (!gate) return Result<ExtraFileRelocation>(fail(gate.error()));
        return relocate_extra_files(folder, hosted, action, flag, &reporter);
      });
  if (!finished) return fail(prefixed("The file operation could not finish: ", std::move(finished.error())));
  if (!*finished) return fail(finished->error());
  // Reached only after a successful relocation; the log lines are written before the resolution is
  // moved out.
  append_saved_data_log(app, (*finished)->log_lines);
  return std::move((*finished)->resolution);
}

}  // namespace velmoran
