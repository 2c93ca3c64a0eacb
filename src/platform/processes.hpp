#pragma once
// The process list as the running-game check needs it: each process's executable name and the
// file it runs from, when that can be found out.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::platform {

struct ProcessImage {
  // The executable's file name as the system lists the process.
  std::string name;
  // The file the process runs from; none when the process cannot be examined (another user's
  // process, or a loader whose program path cannot be traced back to a file).
  std::optional<std::filesystem::path> image;
};

// The processes of the system whose name `wanted` accepts (only those are examined further);
// none when the process list itself cannot be read.
std::optional<std::vector<ProcessImage>> process_snapshot(const std::function<bool(std::string_view name)>& wanted);

// The file of the running program; none when the system does not say.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace velmoran::platform
