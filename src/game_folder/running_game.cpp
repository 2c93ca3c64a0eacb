#include "game_folder/running_game.hpp"

#include <optional>

#include "base/ascii_case.hpp"
#include "game_folder/path_keys.hpp"
#include "base/unicode_text.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// The folder key of the file the path finally leads to, or of the path as given when it cannot
// be resolved (for instance because it does not exist).
std::string image_key(const fs::path& path) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  return normalize_folder_key(ec ? path : resolved);
}

}  // namespace

bool process_runs_at(const std::vector<platform::ProcessImage>& processes, const fs::path& executable) {
  if (!executable.has_filename()) return false;
  const std::string name = path_text(executable.filename());
  if (utf8_lossy(name) != name) return false;
  // Resolved only when a process of that name runs: nearly always none does, and resolving the
  // path costs a query of every folder on its way.
  std::optional<std::string> target;
  for (const platform::ProcessImage& process : processes) {
    if (!equals_ignoring_ascii_case(utf8_lossy(process.name), name)) continue;
    if (!process.image) return true;
    if (!target) target = image_key(executable);
    if (image_key(*process.image) == *target) return true;
  }
  return false;
}

bool is_process_running_at(const fs::path& executable) {
  if (!executable.has_filename()) return false;
  const std::string name = path_text(executable.filename());
  const auto processes = platform::process_snapshot(
      [&](std::string_view listed) { return equals_ignoring_ascii_case(utf8_lossy(listed), name); });
  if (!processes) return false;
  return process_runs_at(*processes, executable);
}

bool game_client_runs_in(const std::vector<platform::ProcessImage>& processes, const fs::path& game_folder) {
  for (std::string_view name : kGameClientExecutables) {
    if (process_runs_at(processes, game_folder / name)) return true;
  }
  return false;
}

Status ensure_game_not_running(const fs::path& game_folder) {
  // One pass over the process table serves every executable name: reading it is the costly part.
  const auto processes = platform::process_snapshot([](std::string_view listed) {
    const std::string name = utf8_lossy(listed);
    for (std::string_view executable : kGameClientExecutables) {
      if (equals_ignoring_ascii_case(name, executable)) return true;
    }
    return false;
  });
  if (processes && game_client_runs_in(*processes, game_folder)) return fail(std::string(kGameRunningMessage));
  return {};
}

}  // namespace velmoran
