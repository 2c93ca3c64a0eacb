#include "game_folder/folder_walk.hpp"

#include "game_folder/client_model.hpp"
#include "game_folder/path_spelling.hpp"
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

struct WalkedFolder {
  // Relative to the client folder as it lies on the disk ("", "Data", "data/ENUS"...).
  std::string own;
  fs::path path;
};

// The seventeen folders, each under every spelling that lies on the disk (the listed spelling
// first): the game finds its files in a "data" folder as in "Data".
std::vector<WalkedFolder> client_folders(const fs::path& folder) {
  std::vector<WalkedFolder> folders{{"", folder}};
  auto data_folders = folder_spellings(folder, DATA_FOLDER);
  // With no Data folder at all the listed name is still opened: a Data that is a file, or that
  // cannot be read, is told as a failure.
  if (data_folders.empty()) data_folders.push_back(folder / DATA_FOLDER);
  for (const fs::path& data : data_folders) {
    folders.push_back({path_text(data.filename()), data});
  }
  for (std::string_view code : LOCALE_CODES) {
    for (const fs::path& data : data_folders) {
      auto locales = folder_spellings(data, code);
      if (locales.empty() && data == data_folders.front()) locales.push_back(data / code);
      for (const fs::path& locale : locales) {
        folders.push_back({path_text(data.filename()) + "/" + path_text(locale.filename()), locale});
      }
    }
  }
  return folders;
}

// Walks the client folders; `visit` receives each file's folder, full path and name, and
// returns how many paths the caller's list now holds.
template <class Visit>
Status walk(const fs::path& folder, const ProgressReporter* reporter, std::size_t listed, Visit visit) {
  for (const WalkedFolder& walked : client_folders(folder)) {
    const fs::path& path = walked.path;
    if (auto ok = report_progress_unless_cancelled(reporter, kPhase, path, listed, std::nullopt); !ok) return ok;
    std::error_code ec;
    fs::directory_iterator listing(path, ec);
    if (ec) {
      if (is_missing_folder(path, ec)) continue;
      return fail(error_message("Could not inspect client folder", path, ec));
    }
    for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
      const fs::directory_entry& entry = *listing;
      const fs::path& full = entry.path();
      if (auto ok = report_progress_unless_cancelled(reporter, kPhase, full, listed, std::nullopt); !ok) return ok;
      // The type comes from the listing itself where the file system supplies it: asking the
      // entry (not the path) costs no query then, once per file in every inspection.
      std::error_code type_ec;
      const bool link = entry.is_symlink(type_ec);
      if (type_ec) return fail(error_message("Could not inspect client file", full, type_ec));
      if (link) continue;
      const bool subfolder = entry.is_directory(type_ec);
      if (type_ec) return fail(error_message("Could not inspect client file", full, type_ec));
      if (subfolder) continue;
      listed = visit(walked, full, entry.path().filename());
    }
    // A failed step to the next entry ends the listing with the error set.
    if (ec) return fail(error_message("Could not read client folder", path, ec));
  }
  return {};
}

}  // namespace

Status walk_client_folder(const fs::path& folder, std::vector<fs::path>& files, const ProgressReporter* reporter) {
  return walk(folder, reporter, files.size(), [&](const WalkedFolder&, const fs::path& full, const fs::path&) {
    files.push_back(full);
    return files.size();
  });
}

Status walk_client_folder(const fs::path& folder, std::vector<WalkedFile>& files, const ProgressReporter* reporter) {
  return walk(folder, reporter, files.size(),
              [&](const WalkedFolder& walked, const fs::path& full, const fs::path& name) {
                const std::string own = path_text(name);
                std::string relative = walked.own.empty() ? own : walked.own + "/" + own;
                files.push_back(WalkedFile{full, std::move(relative)});
                return files.size();
              });
}

}  // namespace velmoran
