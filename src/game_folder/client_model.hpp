#pragma once
// What a World of Warcraft 5.4.8 build 18414 client folder holds: locale codes, stock files,
// the names that belong to a client folder, the 5.4.8 data test and the size tolerance of an
// installed stock archive. Every other part of the launcher takes these names from here.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmoran {

class PathSpellings;

// Where several codes could apply, the earliest wins.
inline constexpr std::array<std::string_view, 15> LOCALE_CODES{
    "enUS", "enGB", "deDE", "esES", "esMX", "frFR", "itIT", "koKR",
    "ptBR", "ptPT", "ruRU", "zhCN", "zhTW", "enCN", "enTW"};

inline constexpr std::array<std::uint32_t, 18> PATCH_BUILDS{
    16016, 16048, 16057, 16309, 16357, 16516, 16650, 16844, 16965,
    17116, 17266, 17325, 17345, 17538, 17645, 17688, 17898, 18273};

inline constexpr std::array<std::string_view, 21> STOCK_ROOT_FILES{
    "BackgroundDownloader.exe", "Battle.net-64.dll", "Battle.net.dll", "Blizzard Updater.exe",
    "BlizzardError.exe", "dbghelp.dll", "divxdecoder.dll", "ijl15.dll", "Ionic.Zip.dll",
    "Microsoft.VC80.CRT.manifest", "MovieProxy.exe", "msvcr80.dll", "Repair.exe", "Scan.dll",
    "Scan-64.dll", "SystemSurvey.exe", "unicows.dll", "Wow.exe", "Wow-64.exe", "WowError.exe",
    "WowError-64.exe"};

// The executable the launch starts and the running-game check looks for.
inline constexpr std::string_view GAME_EXECUTABLE = "Velmoran.exe";
// The stock root files, the game executable and the launcher.
inline constexpr std::array<std::string_view, 23> CLIENT_ROOT_FILES = [] {
  std::array<std::string_view, 23> names{};
  for (std::size_t i = 0; i < STOCK_ROOT_FILES.size(); ++i) names[i] = STOCK_ROOT_FILES[i];
  names[21] = GAME_EXECUTABLE;
  names[22] = "Launcher.exe";
  return names;
}();

inline constexpr std::array<std::string_view, 14> BASE_ARCHIVES{
    "alternate.MPQ", "base-OSX.MPQ", "base-Win.MPQ", "expansion1.MPQ", "expansion2.MPQ",
    "expansion3.MPQ", "expansion4.MPQ", "interface.MPQ", "itemtexture.MPQ", "misc.MPQ",
    "model.MPQ", "sound.MPQ", "texture.MPQ", "world.MPQ"};

inline constexpr std::array<std::string_view, 4> CLIENT_MARKER_FILES{"WoW.mfil", "WoW.pfil", "WoW.tfil",
                                                                     "OPEN_THIS_FIRST"};

inline constexpr std::string_view DATA_FOLDER = "Data";
// The two files whose presence marks the 5.4.8 data.
inline constexpr std::string_view MOP_EXPANSION_ARCHIVE = "expansion4.MPQ";
inline constexpr std::string_view MOP_BASE_PATCH = "wow-update-base-18273.MPQ";
// The game's settings file, inside the game folder.
inline constexpr std::string_view CONFIG_WTF_PATH = "WTF/Config.wtf";
// The largest Config.wtf read: the game's own settings take a few KiB.
inline constexpr std::uint64_t kConfigWtfReadLimit = std::uint64_t{16} << 20;

std::string locale_archive_name(std::string_view locale);  // locale-{}.MPQ
std::string speech_archive_name(std::string_view locale);  // speech-{}.MPQ
std::string expansion_speech_archive_name(int expansion, std::string_view locale);

// Shared stock files are held by every client; Locale ones only by clients of one locale.
struct StockFileKind {
  enum class Kind { Shared, Locale } kind = Kind::Shared;
  // The canonical code, for Kind::Locale.
  std::string locale;
  bool operator==(const StockFileKind&) const = default;
};

std::optional<StockFileKind> classify_stock_file(std::string_view relative_path);

// "wow-update-{tag}-{build}.MPQ" for every entry of PATCH_BUILDS, in order.
std::vector<std::string> update_patch_names(std::string_view tag);

// Shared stock files always; locale stock files only for an enUS client's own locale.
bool is_repairable_stock_file(std::string_view relative_path, std::string_view locale);

// True when an installed file does not count as the expected one. Only stock archives get a
// tolerance; everything else must match exactly. A missing file never counts, nor does an empty
// one unless it is expected to be empty.
bool exceeds_size_tolerance(std::string_view relative_path, bool is_regular_file, std::uint64_t actual_size,
                            std::uint64_t expected_size);

// Lower-case "/"-separated relative paths that belong to a client folder (the form of
// relative_path_key), including the launcher's own file name when it runs from the folder.
std::unordered_set<std::string> known_client_files(const std::filesystem::path& game_folder);
// The same names, each with its path spelled as in the tables ("Data/enUS/locale-enUS.MPQ").
std::unordered_map<std::string, std::string> known_client_file_paths(const std::filesystem::path& game_folder);
// The same, finding the locale folders through a pass's PathSpellings.
std::unordered_map<std::string, std::string> known_client_file_paths(PathSpellings& spellings,
                                                                     const std::filesystem::path& game_folder);

// The tests of a client folder find its fixed places (Data, the locale folders, the 5.4.8 data,
// WTF/Config.wtf, the executable) under any ASCII letter case, as the game's own system does:
// data/ENUS is the folder Data/enUS.
bool has_mop_data(const std::filesystem::path& game_folder);
bool has_mop_data(PathSpellings& spellings, const std::filesystem::path& game_folder);

// What the Data folder of a game folder shows the folder to be.
enum class ClientData {
  // No Data folder.
  None,
  // An empty Data folder waiting for a new client.
  Empty,
  // The 5.4.8 data.
  Complete,
  // A 5.4.8 client that lost files marking its data (a quarantined or unreadable archive): one of
  // the two is still there, or both are gone while its other stock archives still have the sizes
  // the hosted file list gives them. Full Repair puts them back. The newer client format never
  // counts as one.
  Damaged,
  // Another client, the newer client format, or files that are no client at all.
  Other,
};
// The sizes the hosted file list gives the stock archives of a game folder, keyed by
// relative_path_key ("data/world.mpq"), as the layers above know them (from the records of files
// hashed at their listed sizes). Asked for only of a Data folder that holds neither marker file.
using HostedStockSizes = std::unordered_map<std::string, std::uint64_t>;
// Where a verdict takes those sizes from. Every verdict names one, so no command judges a client
// that lost both marker files by less than the others do and refuses what they offer.
class HostedStockSizesSource {
 public:
  using Lookup = std::function<HostedStockSizes(const std::filesystem::path& game_folder)>;
  explicit HostedStockSizesSource(Lookup lookup) : lookup_(std::move(lookup)) {}
  HostedStockSizes operator()(const std::filesystem::path& game_folder) const {
    return lookup_ ? lookup_(game_folder) : HostedStockSizes{};
  }

 private:
  Lookup lookup_;
};

// With no sizes known a folder that holds neither marker file is Other.
ClientData client_data(const std::filesystem::path& game_folder, const HostedStockSizesSource& hosted);

// A 5.4.8 client, whole or damaged, or an empty Data folder waiting for a new client.
bool has_client_structure(ClientData data);

// `.build.info` beside a Data/data folder: the format of newer clients, which hold no MPQ data.
bool uses_newer_client_format(PathSpellings& spellings, const std::filesystem::path& game_folder);

// Where the relative path `relative` ("/" separators) of the client folder lies under any ASCII
// letter case. Where it lies nowhere, each folder on its way that lies under another spelling is
// still the one taken, and only the rest is spelled as given, so whatever is made there makes no
// second folder beside one that is there.
std::filesystem::path client_path(const std::filesystem::path& game_folder, std::string_view relative);

// client_path of Velmoran.exe.
std::filesystem::path game_executable_path(const std::filesystem::path& game_folder);

// Two spellings of one client folder side by side (Data and data, Data/enUS and Data/ENUS): the
// game's system takes them for one folder and sees the files of only one, while the checks find
// files in either. The message that tells the player so; none when every client folder lies under
// one spelling. Every command that takes a folder for a client refuses such a folder with it.
std::optional<std::string> split_client_folder(const std::filesystem::path& game_folder);
// The same through the listings of a pass that looks at the folder anyway.
std::optional<std::string> split_client_folder(PathSpellings& spellings, const std::filesystem::path& game_folder);

// File-system tests of the client folder never fail: an error counts as "not there". Links are
// followed.
bool is_folder(const std::filesystem::path& path);
bool is_regular_file_at(const std::filesystem::path& path);

// The same tests of the relative path `relative` ("/" separators) inside `folder` under any ASCII
// letter case: true when the spelling the lookup finds there is a folder (a regular file).
bool is_folder_in(PathSpellings& spellings, const std::filesystem::path& folder, std::string_view relative);
bool is_regular_file_in(PathSpellings& spellings, const std::filesystem::path& folder, std::string_view relative);

}  // namespace velmoran
