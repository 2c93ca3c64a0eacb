#pragma once
// Lists the files where a 5.4.8 client keeps its executables and data: the client folder, its
// Data folder and the fifteen locale folders, and nothing deeper.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "app/progress_reporter.hpp"

namespace velmoran {

// Appends the full path of every file (links and folders left out) to `files`, in the order the
// file system lists them. Data and each locale folder are walked under every spelling that lies
// there, ASCII case ignored, the listed spelling first. Missing folders are skipped. With a reporter it reports "inspecting"
// and stops with "Operation cancelled" before each folder and each entry once its flag is set.
// After a failure `files` keeps what was appended before it.
Status walk_client_folder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files,
                          const ProgressReporter* reporter);

struct WalkedFile {
  std::filesystem::path full;
  // Relative to the client folder with "/", spelled as on the disk.
  std::string relative;
};

// The same walk, giving each file's path relative to the client folder as well.
Status walk_client_folder(const std::filesystem::path& folder, std::vector<WalkedFile>& files,
                          const ProgressReporter* reporter);

}  // namespace velmoran
