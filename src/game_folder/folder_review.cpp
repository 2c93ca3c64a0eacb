#include "game_folder/folder_review.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/ascii_case.hpp"
#include "game_folder/client_locale.hpp"
#include "game_folder/client_model.hpp"
#include "game_folder/expected_files.hpp"
#include "game_folder/extra_files.hpp"
#include "game_folder/folder_requirements.hpp"
#include "game_folder/free_name.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/path_spelling.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/open_folder.hpp"
#include "base/unicode_text.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhase = "inspecting";

struct Installed {
  bool regular = false;
  std::uint64_t size = 0;
};

// Links followed; anything that cannot be read counts as missing. One query gives kind and size.
Installed installed_file(const fs::path& path) {
  const auto metadata = platform::read_path_metadata(path);
  if (!metadata || metadata->kind != platform::PathKind::RegularFile) return {};
  return {true, metadata->size};
}

// A required file is there when it has content; a folder of that name is not the file.
bool has_content(const fs::path& path) { return installed_file(path).size != 0; }

// The folder without trailing separators, so that one does not count as a component.
fs::path without_trailing_separators(const fs::path& folder) {
  fs::path::string_type text = folder.native();
  while (text.size() > 1 && (text.back() == '/' || text.back() == fs::path::preferred_separator)) text.pop_back();
  return fs::path(text);
}

// The folder's parent by its components.
std::optional<fs::path> folder_parent(const fs::path& folder) {
  const fs::path trimmed = without_trailing_separators(folder);
  if (trimmed.empty() || trimmed == trimmed.root_path()) return std::nullopt;
  return trimmed.parent_path();
}

// Whether the entry `name` of the parent is an empty folder (no mount point) a clone may fill.
bool is_empty_folder_in(const platform::OpenFolder& parent, const fs::path& name) {
  const auto entry = parent.entry(name);
  if (!entry || entry->type != platform::EntryType::Directory || entry->mount_root) return false;
  const auto inside = parent.open_folder(name);
  if (!inside) return false;
  const auto held = inside->names();
  return held && held->empty();
}

// Whether a clone may be suggested at `name` inside the parent: not the source's own name and not
// anything there but an empty folder, names told apart as the players' system does. A parent that
// cannot be listed (`listed` none) is asked for the name by itself, which finds it only under this
// spelling; a name it cannot tell about ends the search with no name free.
Result<bool> free_for_a_clone(const platform::OpenFolder& parent, const std::optional<std::vector<fs::path>>& listed,
                              const fs::path& source_name, const fs::path& name) {
  const std::string text = path_text(name);
  if (equals_ignoring_ascii_case(text, path_text(source_name))) return false;
  if (!listed) {
    const auto entry = parent.entry(name);
    if (entry) return is_empty_folder_in(parent, name);
    if (platform::is_not_found_error(entry.error())) return true;
    return fail("The folder beside the game folder cannot be looked at.");
  }
  for (const fs::path& other : *listed) {
    if (equals_ignoring_ascii_case(path_text(other), text) && !is_empty_folder_in(parent, other)) return false;
  }
  return true;
}

// Beside the folder under the clone's own name, or the first numbered form of it that is free
// for a clone; none when the folder has no parent, its parent is the folder itself or lies in it
// (a last ".." component, a link), or nothing of the parent can be told, so the suggestion is
// never the source. The search ends: only names the parent holds can be taken.
std::string suggested_clone_destination(const fs::path& folder) {
  const auto parent = folder_parent(folder);
  if (!parent) return {};
  std::error_code source_error;
  std::error_code parent_error;
  const fs::path source = fs::canonical(folder, source_error);
  const fs::path above = fs::canonical(*parent, parent_error);
  if (!source_error && !parent_error) {
    const std::string source_key = normalize_folder_key(source);
    const std::string parent_key = normalize_folder_key(above);
    if (parent_key == source_key || parent_key.starts_with(source_key + "/")) return {};
  }
  auto opened = platform::OpenFolder::open(*parent);
  if (!opened) return {};
  std::optional<std::vector<fs::path>> listed;
  if (auto names = opened->names()) listed = std::move(*names);
  const fs::path source_name = without_trailing_separators(folder).filename();
  auto free = take_first_free_name(fs::path(kCloneFolderName), NumberedNames{2, false}, [&](const fs::path& name) {
    return free_for_a_clone(*opened, listed, source_name, name);
  });
  if (!free) return {};
  return path_text(*parent / *free);
}

// The update patch paths of a client: the base patches under Data, then the locale's own.
std::vector<std::string> required_patch_paths(std::string_view locale) {
  std::vector<std::string> paths;
  const std::pair<std::string, std::string> groups[] = {
      {std::string(DATA_FOLDER), "base"}, {std::string(DATA_FOLDER) + "/" + std::string(locale), std::string(locale)}};
  for (const auto& [prefix, tag] : groups) {
    for (const std::string& name : update_patch_names(tag)) paths.push_back(prefix + "/" + name);
  }
  return paths;
}

}  // namespace

Result<SetupInspection> inspect_client_folder(const fs::path& folder, const ListDistributionResult& list,
                                              bool new_client_folder, const ProgressReporter* reporter) {
  if (auto ok = report_progress_unless_cancelled(reporter, kPhase, folder, 0, std::nullopt); !ok) return fail(ok.error());
  if (auto present = require_folder(folder, "Folder does not exist: " + path_text(folder)); !present) {
    return fail(present.error());
  }

  SetupInspection inspection;
  PathSpellings spellings;
  // The rule of the status and the repairs: a client folder under two spellings is one folder to
  // the game, which sees the files of only one of them; its files are neither listed, moved,
  // copied nor filled in until the player has made it one.
  if (auto split = split_client_folder(spellings, folder)) return fail(std::move(*split));
  const std::string data = std::string(DATA_FOLDER) + "/";
  if (new_client_folder) {
    inspection.locale = "enUS";
    inspection.installed_locales = {"enUS"};
  } else {
    if (!is_folder_in(spellings, folder, DATA_FOLDER)) return fail("Choose a 5.4.8 folder with a Data directory.");
    if (uses_newer_client_format(spellings, folder)) {
      return fail("This folder uses a newer WoW client format. Choose a 5.4.8 build 18414 MPQ client.");
    }
    const auto locale = detect_client_locale(spellings, folder);
    if (!locale) {
      if (has_mop_data(spellings, folder)) {
        return fail("Could not detect a client locale. Choose a folder with a known locale directory or Config.wtf "
                    "locale.");
      }
      return fail(
          "This folder does not contain the expected 5.4.8 build 18414 MPQ files. Choose a compatible client or "
          "download a new one.");
    }
    if (!equals_ignoring_ascii_case(*locale, "enUS")) return fail(std::string(kEnusOnlyMessage));
    inspection.locale = *locale;
    inspection.installed_locales = locale_folders(spellings, folder);
  }

  // Each section parsed once, in the order its refusal has always come: an unsafe update path
  // before the walk, an unsafe game file after it.
  auto updates = parse_hosted_paths(list.updates);
  if (!updates) return fail(updates.error());
  // One set of listings for every look of the inspection: the client's places and its locale are
  // found in folders listed once, however many of its steps ask.
  auto extra = scan_extra_file_entries(folder, *updates, reporter, spellings);
  if (!extra) return fail(extra.error());
  inspection.extra_files = listed_extra_files(std::move(*extra));

  auto game_files = parse_hosted_paths(list.game_files);
  if (!game_files) return fail(game_files.error());
  auto expected =
      expected_client_files(list, HostedListPaths{std::move(*game_files), std::move(*updates)}, inspection.locale);
  if (!expected) return fail(expected.error());
  std::unordered_set<std::string> hosted;
  for (const ExpectedFile& file : *expected) hosted.insert(file.path.key());

  const std::uint64_t total = expected->size();
  for (std::uint64_t i = 0; i < total; ++i) {
    const ExpectedFile& file = (*expected)[i];
    // Nothing under any spelling needs no second query; the listed spelling is then the one shown.
    const auto found = spellings.find(folder, file.path.relative());
    const fs::path full = found ? *found : folder / utf8_path(file.path.relative());
    if (auto ok = report_progress_unless_cancelled(reporter, kPhase, full, i, total); !ok) return fail(ok.error());
    const Installed installed = found ? installed_file(full) : Installed{};
    const bool needs_repair =
        file.source == kUpdatesSource
            ? (!installed.regular || installed.size != file.entry.size)
            : exceeds_size_tolerance(file.path.relative(), installed.regular, installed.size, file.entry.size);
    if (needs_repair) inspection.repair_files.push_back(file.download());
  }

  // Required files that no download can supply.
  std::vector<std::string> required{data + inspection.locale + "/" + locale_archive_name(inspection.locale)};
  for (std::string& patch : required_patch_paths(inspection.locale)) required.push_back(std::move(patch));
  for (const std::string& relative : required) {
    if (!has_content(spellings.locate(folder, relative)) && !hosted.contains(ascii_lower(relative))) {
      inspection.unavailable_files.push_back(relative);
    }
  }

  inspection.clone_destination = suggested_clone_destination(folder);

  if (auto ok = report_progress_unless_cancelled(reporter, kPhase, folder, total, total); !ok) return fail(ok.error());
  return inspection;
}

Result<RepairFolderFindings> inspect_folder_for_repair(const fs::path& folder, const ListDistributionResult& list,
                                                       std::string_view locale, const ProgressReporter* reporter) {
  auto updates = parse_hosted_paths(list.updates);
  if (!updates) return fail(updates.error());
  std::vector<HostedPath> game_files;
  for (const FileEntry& entry : list.game_files) {
    if (auto path = HostedPath::parse(entry.path)) game_files.push_back(std::move(*path));
  }
  return inspect_folder_for_repair(folder, *updates, game_files, locale, reporter);
}

Result<RepairFolderFindings> inspect_folder_for_repair(const fs::path& folder, const std::vector<HostedPath>& updates,
                                                       const std::vector<HostedPath>& game_files,
                                                       std::string_view locale, const ProgressReporter* reporter) {
  PathSpellings spellings;
  auto extra = scan_extra_file_entries(folder, updates, reporter, spellings);
  if (!extra) return fail(extra.error());
  RepairFolderFindings findings;
  findings.files.not_moved_extra_files = listed_extra_files(std::move(*extra));
  for (const std::string& file : findings.files.not_moved_extra_files) {
    findings.log_lines.push_back("extra patch file requires cleanup: " + file);
  }

  // Every hosted path counts here, whatever its locale.
  std::unordered_set<std::string> hosted;
  for (const auto* section : {&game_files, &updates}) {
    for (const HostedPath& path : *section) hosted.insert(path.key());
  }

  const auto installed = installed_locales(spellings, folder / DATA_FOLDER);
  if (std::find(installed.begin(), installed.end(), locale) != installed.end()) {
    for (const std::string& relative : required_patch_paths(locale)) {
      if (is_regular_file_in(spellings, folder, relative)) continue;
      if (hosted.contains(ascii_lower(relative)) && is_repairable_stock_file(relative, locale)) {
        findings.files.missing_stock_files.push_back(relative);
      } else {
        findings.files.unrestorable_stock_files.push_back(relative);
      }
    }
  }

  if (auto ok = report_progress_unless_cancelled(reporter, kPhase, folder, 1, 1); !ok) return fail(ok.error());
  return findings;
}

}  // namespace velmoran
