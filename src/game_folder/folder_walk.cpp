#include "game_folder/folder_walk.hpp"

#include "game_folder/client_model.hpp"
#include "base/unicode_text.hpp"
#include "platform/file_links.hpp"
#include "platform/os_error.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhase = "inspecting";

// Listing a path that runs through a file fails with "not a directory"; only when the listed
// path itself is the file is that an error, a missing folder above it is not.
bool is_missing_folder(const fs::path& folder, const std::error_code& ec) {
  if (!platform::is_not_found_error(ec)) return false;
  if (ec == std::errc::no_such_file_or_directory) return true;
  std::error_code probe;
  static_cast<void>(fs::status(folder, probe));
  return probe && platform::is_not_found_error(probe);
}

std::string error_message(std::string_view lead, const fs::path& path, const std::error_code& ec) {
  return std::string(lead) + " " + path_text(path) + ": " + os_error_text(ec);
}

// Walks the seventeen folders; `visit` receives each file's folder part ("", "Data",
// "Data/enUS"...), full path and name, and returns how many paths the caller's list now holds.
template <class Visit>
Status walk(const fs::path& folder, const ProgressReporter* reporter, std::size_t listed, Visit visit) {
  std::vector<std::pair<std::string, fs::path>> folders{{"", folder}, {std::string(DATA_FOLDER), folder / DATA_FOLDER}};
  for (std::string_view code : LOCALE_CODES) {
    folders.emplace_back(std::string(DATA_FOLDER) + "/" + std::string(code), folder / DATA_FOLDER / code);
  }
  for (const auto& [relative_folder, path] : folders) {
    if (auto ok = report_progress_unless_cancelled(reporter, kPhase, path, listed, std::nullopt); !ok) return ok;
    std::error_code ec;
    fs::directory_iterator listing(path, ec);
    if (ec) {
      if (is_missing_folder(path, ec)) continue;
      return fail(error_message("Could not inspect client folder", path, ec));
    }
    for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
      const fs::directory_entry& entry = *listing;
      const fs::path full = path / entry.path().filename();
      if (auto ok = report_progress_unless_cancelled(reporter, kPhase, full, listed, std::nullopt); !ok) return ok;
      // The type comes from the listing itself where the file system supplies it.
      std::error_code type_ec;
      const fs::file_status own = entry.symlink_status(type_ec);
      if (type_ec) return fail(error_message("Could not inspect client file", full, type_ec));
      if (own.type() == fs::file_type::directory || own.type() == fs::file_type::symlink) continue;
      listed = visit(relative_folder, full, entry.path().filename());
    }
    // A failed step to the next entry ends the listing with the error set.
    if (ec) return fail(error_message("Could not read client folder", path, ec));
  }
  return {};
}

}  // namespace

Status walk_client_folder(const fs::path& folder, std::vector<fs::path>& files, const ProgressReporter* reporter) {
  return walk(folder, reporter, files.size(), [&](const std::string&, const fs::path& full, const fs::path&) {
    files.push_back(full);
    return files.size();
  });
}

Status walk_client_folder(const fs::path& folder, std::vector<WalkedFile>& files, const ProgressReporter* reporter) {
  return walk(folder, reporter, files.size(),
              [&](const std::string& relative_folder, const fs::path& full, const fs::path& name) {
                std::string relative = relative_folder.empty() ? std::string() : relative_folder + "/";
                relative += path_text(name);
                files.push_back(WalkedFile{full, std::move(relative)});
                return files.size();
              });
}

}  // namespace velmoran
