#pragma once
// One long operation at a time in the whole process, and the stop flag that ends it early.
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "base/result.hpp"

namespace velmoran {


// Held by a command for as long as its operation runs; releasing it makes the registry idle
// again when it still names this operation.
class OperationGuard;
void release_operation(OperationGuard& guard);

class OperationGuard {
 public:
  OperationGuard(std::string id, OperationRegistry registry);
  OperationGuard(OperationGuard&& other) noexcept;
  OperationGuard& operator=(OperationGuard&&) = delete;
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;
  ~OperationGuard();

  const std::string& id() const { return id_; }

 private:
  friend void release_operation(OperationGuard& guard);
  std::string id_;
  OperationRegistry registry_;
};

Result<OperationGuard> begin_operation(App& app, std::string_view label,
                                       const std::optional<std::string>& requested_id);
void release_operation(OperationGuard& guard);
Status stop_operation(App& app, const std::optional<std::string>& id);
std::optional<std::string> current_operation_id(App& app);
Status ensure_not_cancelled(const DownloadCancelFlag& flag);

}  // namespace velmoran
