/*
 * Decides which files belong to the stock client and what state a game folder's client data is in.
 * Relative paths are classified by name alone, and that result feeds the repair and size checks.
 * The folder checks look names up through a PathSpellings, which one pass shares among its lookups
 * so that differently spelled folders are found. client_data combines the marker archives, the
 * newer format's signs, emptiness and hosted sizes into one verdict. Errors from the file system
 * are turned into plain answers here instead of exceptions.
 */
#include "game_folder/client_model.hpp"

#include <array>
#include <vector>

#include "base/ascii_case.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/path_spelling.hpp"
#include "base/unicode_text.hpp"
#include "platform/processes.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

template <std::size_t N>
bool equals_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view candidate : names) {
    if (equals_ignoring_ascii_case(name, candidate)) return true;
  }
  return false;
}

bool equals_one_of(std::string_view name, const std::vector<std::string>& names) {
  for (const std::string& candidate : names) {
    if (equals_ignoring_ascii_case(name, candidate)) return true;
  }
  return false;
}

// The 24 stock names in a locale folder, in table order.
std::vector<std::string> locale_stock_names(std::string_view locale) {
  std::vector<std::string> names{locale_archive_name(locale), speech_archive_name(locale)};
  for (int expansion = 1; expansion <= 4; ++expansion) names.push_back(expansion_speech_archive_name(expansion, locale));
  for (std::string& patch : update_patch_names(locale)) names.push_back(std::move(patch));
  return names;
}

// The names each test of a path compares against, made once for the process: a pass over a
// thousand files classifies each of them, which made these lists anew every time.
const std::vector<std::string>& base_patch_names() {
  static const std::vector<std::string> names = update_patch_names("base");
  return names;
}

// code_index must be a position in LOCALE_CODES, since the lists are built in that order and the
// index is not checked. The returned reference stays valid until the process ends.
const std::vector<std::string>& stock_names_in_locale(std::size_t code_index) {
  static const auto names = [] {
    std::array<std::vector<std::string>, LOCALE_CODES.size()> made;
    for (std::size_t i = 0; i < LOCALE_CODES.size(); ++i) made[i] = locale_stock_names(LOCALE_CODES[i]);
    return made;
  }();
  return names[code_index];
}

// Empty pieces are kept so that the number of pieces reflects every separator: "data//x" gives
// three pieces and "data/" gives two. The pieces are views, so text must outlive them.
std::vector<std::string_view> split_keeping_empty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(separator, at);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(at));
      return pieces;
    }
    pieces.push_back(text.substr(at, end - at));
    at = end + 1;
  }
}

}  // namespace

std::string locale_archive_name(std::string_view locale) { return "locale-" + std::string(locale) + ".MPQ"; }

std::string speech_archive_name(std::string_view locale) { return "speech-" + std::string(locale) + ".MPQ"; }

std::string expansion_speech_archive_name(int expansion, std::string_view locale) {
  return "expansion" + std::to_string(expansion) + "-speech-" + std::string(locale) + ".MPQ";
}

// The tag is "base" for the shared patches in Data and a locale code for those in a locale folder;
// the names follow the order of PATCH_BUILDS.
std::vector<std::string> update_patch_names(std::string_view tag) {
  std::vector<std::string> names;
  names.reserve(PATCH_BUILDS.size());
  for (std::uint32_t build : PATCH_BUILDS) {
    names.push_back("wow-update-" + std::string(tag) + "-" + std::to_string(build) + ".MPQ");
  }
  return names;
}

std::optional<StockFileKind> classify_stock_file(std::string_view relative_path) {
  // The lowered copy stays alive for the whole function because the pieces below point into it.
  // Data\L\locale-L.MPQ becomes three pieces, the first being "data".
  std::string text = ascii_lower(relative_path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const auto pieces = split_keeping_empty(text, '/');
  const StockFileKind shared{StockFileKind::Kind::Shared, {}};
  // Depth decides which table applies: one piece is a root file, two a file directly in Data,
  // three a file in a locale folder. A stock name at another depth is not a stock file.
  switch (pieces.size()) {
    case 1:
      if (equals_one_of(pieces[0], STOCK_ROOT_FILES)) return shared;
      return std::nullopt;
    case 2:
      if (pieces[0] != "data") return std::nullopt;
      if (equals_one_of(pieces[1], BASE_ARCHIVES) || equals_one_of(pieces[1], base_patch_names())) {
        return shared;
      }
      return std::nullopt;
    case 3: {
      if (pieces[0] != "data") return std::nullopt;
      // White space around the locale folder's name is ignored, but the file name must match
      // without trimming.
      const std::string_view folder = trim_unicode_space(pieces[1]);
      for (std::size_t i = 0; i < LOCALE_CODES.size(); ++i) {
        const std::string_view code = LOCALE_CODES[i];
        if (!equals_ignoring_ascii_case(folder, code)) continue;
        if (equals_one_of(pieces[2], stock_names_in_locale(i))) {
          // Gives the canonical code, not the lowered text of the path.
          return StockFileKind{StockFileKind::Kind::Locale, std::string(code)};
        }
        // The folder has matched its one code, so trying the others could not help; an archive
        // named for a different locale is not stock here.
        return std::nullopt;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

bool is_repairable_stock_file(std::string_view relative_path, std::string_view locale) {
  const auto kind = classify_stock_file(relative_path);
  if (!kind) return false;
  if (kind->kind == StockFileKind::Kind::Shared) return true;
  // Shared files qualify for any locale. A locale file qualifies only when both it and the
  // requested locale are enUS.
  return equals_ignoring_ascii_case(kind->locale, locale) && equals_ignoring_ascii_case(kind->locale, "enUS");
}

bool exceeds_size_tolerance(std::string_view relative_path, bool is_regular_file, std::uint64_t actual_size,
                            std::uint64_t expected_size) {
  if (!is_regular_file) return true;
  // An empty file stands for a lost one, unless the file is meant to be empty: a hosted file of
  // size 0 is complete as it is and would otherwise be fetched again on every check.
  if (actual_size == 0) return expected_size != 0;
  // An exact size match passes for every file; the tolerances below matter only for stock
  // archives, and anything else must match exactly.
  if (actual_size == expected_size) return false;
  const std::string lower = ascii_lower(relative_path);
  if (!lower.ends_with(".mpq") || !classify_stock_file(relative_path)) return true;
  std::uint64_t tolerance;
  if (lower.find("wow-update-") != std::string::npos) {
    // Update patches may differ by a fifth: for 1000000 expected bytes the tolerance is 200000.
    // The floor of 1 matters for expected sizes under 5, where the division gives 0.
    tolerance = std::max<std::uint64_t>(expected_size / 5, 1);
  } else {
    // Other stock archives may differ by a thousandth, at least 1 byte and at most 65536. For
    // 10000000 expected bytes that is 10000, while for 100000000 the 100000 is cut to 65536.
    tolerance = std::min<std::uint64_t>(std::max<std::uint64_t>(expected_size / 1000, 1), 65536);
  }
  // The sizes are unsigned, so the smaller is taken from the larger to keep the result from
  // wrapping.
  const std::uint64_t difference =
      actual_size > expected_size ? actual_size - expected_size : expected_size - actual_size;
  return difference > tolerance;
}

std::unordered_map<std::string, std::string> known_client_file_paths(const fs::path& game_folder) {
  PathSpellings spellings;
  return known_client_file_paths(spellings, game_folder);
}

std::unordered_map<std::string, std::string> known_client_file_paths(PathSpellings& spellings,
                                                                     const fs::path& game_folder) {
  // Maps the ASCII-lowered relative path to its usual spelling, so callers can look up a path in
  // any ASCII case. The names come from tables, and an entry does not mean that the file exists.
  std::unordered_map<std::string, std::string> paths;
  auto add = [&](std::string path) {
    // The key is made before path is moved from. emplace keeps the first spelling when two paths
    // share a key.
    std::string key = ascii_lower(path);
    paths.emplace(std::move(key), std::move(path));
  };
  for (std::string_view name : CLIENT_ROOT_FILES) add(std::string(name));
  for (std::string_view name : CLIENT_MARKER_FILES) add(std::string(name));
  const std::string data = std::string(DATA_FOLDER) + "/";
  for (std::string_view name : BASE_ARCHIVES) add(data + std::string(name));
  for (const std::string& name : update_patch_names("base")) add(data + name);
  for (std::string_view code : LOCALE_CODES) {
    // Locale files are listed only for locales whose folder is present.
    if (!is_folder_in(spellings, game_folder, data + std::string(code))) continue;
    for (const std::string& name : locale_stock_names(code)) add(data + std::string(code) + "/" + name);
  }
  // The launcher's own file counts as a client file only when it runs from this very folder.
  if (const auto launcher = platform::current_executable_path()) {
    // Both sides go through normalize_folder_key, so the two folders are compared by key and not
    // by their raw text.
    if (launcher->has_parent_path() && launcher->has_filename() &&
        normalize_folder_key(launcher->parent_path()) == normalize_folder_key(game_folder)) {
      add(path_text(launcher->filename()));
    }
  }
  return paths;
}

std::unordered_set<std::string> known_client_files(const fs::path& game_folder) {
  std::unordered_set<std::string> names;
  // Keeps just the lowered keys, so a caller must lower a path before looking it up.
  for (const auto& known : known_client_file_paths(game_folder)) names.insert(known.first);
  return names;
}

bool has_mop_data(PathSpellings& spellings, const fs::path& game_folder) {
  const std::string data = std::string(DATA_FOLDER) + "/";
  // Both marker archives must be regular files; client_data treats finding only one as damage.
  return is_regular_file_in(spellings, game_folder, data + std::string(MOP_EXPANSION_ARCHIVE)) &&
         is_regular_file_in(spellings, game_folder, data + std::string(MOP_BASE_PATCH));
}

namespace {

std::string split_message(const std::string& one, const std::string& other) {
  return "The game folder holds both " + one + " and " + other +
         ", which the game takes for one folder; move the files of one into the other and remove the empty one.";
}

// Every base archive whose hosted size is known, and at least one, lies in Data with that size.
bool holds_hosted_stock_archives(PathSpellings& spellings, const fs::path& game_folder, const HostedStockSizes& sizes) {
  bool any = false;
  for (std::string_view name : BASE_ARCHIVES) {
    // client_data asks this only once both markers are known to be missing, so counting this
    // archive could only make the answer false.
    if (name == MOP_EXPANSION_ARCHIVE) continue;
    const std::string relative = std::string(DATA_FOLDER) + "/" + std::string(name);
    const auto hosted = sizes.find(relative_path_key_text(relative));
    // An archive without a hosted size proves nothing either way and is passed over.
    if (hosted == sizes.end()) continue;
    const auto found = spellings.find(game_folder, relative);
    // One missing archive of known size is enough to refuse the match, as is one of the wrong
    // size.
    if (!found) return false;
    std::error_code ec;
    const bool regular = fs::is_regular_file(*found, ec);
    // A folder or other non-regular entry gets size 0, and exceeds_size_tolerance rejects it by
    // the regular flag.
    const std::uintmax_t size = regular ? fs::file_size(*found, ec) : 0;
    if (ec || exceeds_size_tolerance(relative, regular, size, hosted->second)) return false;
    any = true;
  }
  // Stays false when no hosted size was known, so a lack of data never passes for a match.
  return any;
}

}  // namespace

bool has_mop_data(const fs::path& game_folder) {
  PathSpellings spellings;
  return has_mop_data(spellings, game_folder);
}

bool uses_newer_client_format(PathSpellings& spellings, const fs::path& game_folder) {
  // Both signs are required: the .build.info file in the game folder and a data folder inside
  // Data.
  return is_regular_file_in(spellings, game_folder, ".build.info") &&
         is_folder_in(spellings, game_folder, std::string(DATA_FOLDER) + "/data");
}

// The tests run from the surest to the weakest, and the first that applies decides. Both markers
// give Complete before the newer format is looked at, so a folder that has the markers and the
// newer format's signs is still Complete.
ClientData client_data(const fs::path& game_folder, const HostedStockSizesSource& hosted) {
  PathSpellings spellings;
  const auto data_folders = spellings.folder_spellings(game_folder, DATA_FOLDER);
  if (data_folders.empty()) return ClientData::None;
  if (has_mop_data(spellings, game_folder)) return ClientData::Complete;
  const std::string data = std::string(DATA_FOLDER) + "/";
  const bool newer_format = uses_newer_client_format(spellings, game_folder);
  // One of the two marker files left where the other is gone is this client with a file lost,
  // not another client: those hold neither.
  if (!newer_format && (is_regular_file_in(spellings, game_folder, data + std::string(MOP_EXPANSION_ARCHIVE)) ||
                        is_regular_file_in(spellings, game_folder, data + std::string(MOP_BASE_PATCH)))) {
    return ClientData::Damaged;
  }
  // The game's system sees one Data folder holding what every spelling of it holds.
  bool empty = true;
  for (const fs::path& folder : data_folders) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    // After an error the iterator equals the end iterator, as it does for an empty folder.
    // Checking ec first keeps an unreadable Data folder from being reported as Empty.
    if (ec || listing != fs::directory_iterator()) empty = false;
  }
  if (empty) return ClientData::Empty;
  // With both markers gone only the sizes can tell this client's archives from another client's
  // of the same names.
  if (!newer_format && holds_hosted_stock_archives(spellings, game_folder, hosted(game_folder))) {
    return ClientData::Damaged;
  }
  return ClientData::Other;
}

bool has_client_structure(ClientData data) {
  // Empty counts as a client's structure because the Data folder exists; None and Other do not.
  return data == ClientData::Empty || data == ClientData::Complete || data == ClientData::Damaged;
}


fs::path client_path(const fs::path& game_folder, std::string_view relative) {
  PathSpellings spellings;
  // In the system's own separators, as a path shown to the player would be.
  if (auto found = spellings.find(game_folder, relative)) return std::move(found->make_preferred());
  // Nothing was found, so the path is built for a file yet to be made, reusing the folders that
  // exist. With DATA on disk and no x inside it, "Data/x/y.MPQ" gives DATA/x/y.MPQ instead of a
  // second Data folder.
  fs::path at = game_folder;
  std::size_t from = 0;
  for (std::size_t slash; (slash = relative.find('/', from)) != std::string_view::npos; from = slash + 1) {
    const std::string_view name = relative.substr(from, slash - from);
    if (name.empty()) continue;
    const auto folders = spellings.folder_spellings(at, name);
    // Leaves from at the start of the missing folder's name, so the return below appends that name
    // and everything after it as written.
    if (folders.empty()) break;
    at = folders.front();
  }
  return (at / utf8_path(relative.substr(from))).make_preferred();
}

fs::path game_executable_path(const fs::path& game_folder) { return client_path(game_folder, GAME_EXECUTABLE); }

std::optional<std::string> split_client_folder(const fs::path& game_folder) {
  PathSpellings spellings;
  return split_client_folder(spellings, game_folder);
}

// Looks for two folders whose names the game takes for one, first Data itself and then each locale
// folder inside it. The first clash found is reported, naming two of its spellings even if there
// are more.
std::optional<std::string> split_client_folder(PathSpellings& spellings, const fs::path& game_folder) {
  const auto data_folders = spellings.folder_spellings(game_folder, DATA_FOLDER);
  if (data_folders.size() > 1) {
    return split_message(path_text(data_folders[0].filename()), path_text(data_folders[1].filename()));
  }
  if (data_folders.empty()) return std::nullopt;
  const std::string data = path_text(data_folders.front().filename()) + "/";
  // Exactly one Data folder is left at this point, so its locale folders need checking in that one
  // place.
  for (std::string_view code : LOCALE_CODES) {
    const auto locales = spellings.folder_spellings(data_folders.front(), code);
    if (locales.size() > 1) {
      return split_message(data + path_text(locales[0].filename()), data + path_text(locales[1].filename()));
    }
  }
  return std::nullopt;
}

// With the error_code form a missing or unreadable path yields false instead of an exception.
// is_directory follows symbolic links, so a link to a folder counts.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder_in(PathSpellings& spellings, const fs::path& folder, std::string_view relative) {
  const auto found = spellings.find(folder, relative);
  return found && is_folder(*found);
}

// The lookup goes through spellings, but the file's type is asked of the disk on each call.
bool is_regular_file_in(PathSpellings& spellings, const fs::path& folder, std::string_view relative) {
  const auto found = spellings.find(folder, relative);
  return found && is_regular_file_at(*found);
}

}  // namespace velmoran
