/*
 * Splits updating the launcher into a check and an installation that share only the locked slot
 * app.pending_launcher_update. The installation therefore needs an earlier check that found a
 * release, and each builds its own SelfUpdater from the options it is given. A cancelled check or
 * download is returned unchanged, while their other failures gain a prefix naming the step.
 */
#include "launcher_update/launcher_update_commands.hpp"

#include "base/version.hpp"
#include "app/operation_registry.hpp"
#include "records/json_writer.hpp"

namespace velmoran {
namespace {

constexpr std::string_view kStateUnavailable = "Launcher updater state is unavailable";

}  // namespace

std::string launcher_update_progress_payload(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length) {
  json::Writer payload;
  payload.begin_object().field("chunkLength", chunk_length).field("contentLength", content_length).end_object();
  return payload.take();
}

Result<LauncherUpdateInfo> check_launcher_update(App& app, const std::optional<std::string>& operation_id,
                                                 const SelfUpdaterOptions& options) {
  auto guard = begin_operation(app, "Launcher update check", operation_id);
  if (!guard) return fail(guard.error());
  auto updater = SelfUpdater::build(app, options);
  if (!updater) return fail(prefixed("Failed to initialize launcher updater: ", std::move(updater.error())));
  auto found = updater->check(app);
  if (!found) {
    if (found.error().cancelled()) return fail(found.error());
    return fail(prefixed("Failed to check for launcher updates: ", std::move(found.error())));
  }

  LauncherUpdateInfo info;
  info.current_version = std::string(launcher_version());
  // Copied out before the release is moved into the slot below, which would leave these fields
  // unspecified.
  if (*found) {
    info.available = true;
    info.version = (*found)->version;
    info.notes = (*found)->notes;
    info.pub_date = (*found)->pub_date;
  }
  {
    // Stored even when nothing was found, so a check without a result also clears a release left
    // by an earlier one. A slot that cannot be locked fails the whole check.
    auto stored = app.pending_launcher_update.value.lock();
    if (!stored) return fail(std::string(kStateUnavailable));
    **stored = std::move(*found);
  }
  return info;
}

Status install_launcher_update(App& app, const std::optional<std::string>& operation_id,
                               const SelfUpdaterOptions& options) {
  auto guard = begin_operation(app, "Launcher update installation", operation_id);
  if (!guard) return fail(guard.error());
  std::optional<PendingLauncherRelease> release;
  {
    auto stored = app.pending_launcher_update.value.lock();
    if (!stored) return fail(std::string(kStateUnavailable));
    // A moved-from optional still counts as holding a value, so the slot is reset as well;
    // otherwise a second installation would take an emptied release for a pending one. The release
    // is gone from the slot before the download begins, so after a failed or cancelled
    // installation a new check is needed. The block ends the lock before that long work.
    release = std::move(**stored);
    (*stored)->reset();
  }
  if (!release) return fail("No launcher update is pending");

  auto updater = SelfUpdater::build(app, options);
  if (!updater) return fail(prefixed("Failed to install launcher update: ", std::move(updater.error())));
  auto installed = updater->download_and_install(
      app, *release,
      [&app](std::uint64_t piece, std::optional<std::uint64_t> total) {
        app.events().emit("launcher-update-progress", launcher_update_progress_payload(piece, total));
      },
      [&app] { app.events().emit("launcher-update-ready", "null"); });
  if (!installed) {
    if (installed.error().cancelled()) return fail(installed.error());
    return fail(prefixed("Failed to install launcher update: ", std::move(installed.error())));
  }
  return {};
}

}  // namespace velmoran
