/*
 * Keeps the one slot that names the running operation. begin_operation fills it and returns a
 * guard, whose destructor empties it through release_operation. A stop only raises the cancel
 * flag: the slot stays taken until the guard goes, so the work itself has to notice the flag and
 * return.
 */
#include "app/operation_registry.hpp"

#include <string>

#include "base/unicode_text.hpp"

namespace velmoran {

OperationGuard::OperationGuard(std::string id, OperationRegistry registry)
    : id_(std::move(id)), registry_(std::move(registry)) {}

OperationGuard::OperationGuard(OperationGuard&& other) noexcept
    : id_(std::move(other.id_)), registry_(std::move(other.registry_)) {}

OperationGuard::~OperationGuard() { release_operation(*this); }

Result<OperationGuard> begin_operation(App& app, std::string_view label,
                                       const std::optional<std::string>& requested_id) {
  auto held = app.registry->lock();
  if (!held) return fail("Launcher operation state is unavailable. Restart the launcher.");
  auto& active = **held;
  if (active) {
    return fail(active->label + " is still in progress. Wait for it to finish or stop it first.");
  }
  std::string id;
  if (requested_id && !trim_unicode_space(*requested_id).empty()) {
    id = *requested_id;
  } else {
    id = "backend-" + std::to_string(app.next_backend_id++);
  }
  // Cleared under the registry lock, which stop_operation takes too, so a stop meant for the last
  // operation cannot cancel this one.
  app.cancel_flag.set(false);
  active = ActiveOperation{id, std::string(label)};
  return OperationGuard(std::move(id), app.registry);
}

void release_operation(OperationGuard& guard) {
  if (!guard.registry_) return;  // moved-from
  // Emptying the guard first turns a second release, such as the destructor's, into a no-op; the
  // local pointer keeps the registry alive until `held` unlocks it.
  auto registry = std::move(guard.registry_);
  auto held = registry->lock();
  if (!held) return;
  auto& active = **held;
  if (active && active->id == guard.id_) active.reset();
}

Status stop_operation(App& app, const std::optional<std::string>& id) {
  auto held = app.registry->lock();
  if (!held) return fail("Could not stop the operation: launcher state is unavailable.");
  auto& active = **held;
  // Without an id this stops whatever runs; an id that does not match changes nothing and still
  // succeeds.
  if (active && (!id || *id == active->id)) app.cancel_flag.set(true);
  return {};
}

std::optional<std::string> current_operation_id(App& app) {
  auto held = app.registry->lock();
  if (!held || !**held) return std::nullopt;
  return (**held)->id;
}

Status ensure_not_cancelled(const DownloadCancelFlag& flag) {
  if (flag.is_set()) return cancelled_failure();
  return {};
}

}  // namespace velmoran
