#include "hosted_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <vector>

#include "base/ascii_case.hpp"
#include "keys/test_keys.hpp"
#include "platform/files.hpp"

namespace velmoran::test_service {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

struct StandInFile {
  std::string section;
  std::string path;
  std::uint64_t size;
};

constexpr std::uint32_t kPatchBuilds[] = {16016, 16048, 16057, 16309, 16357, 16516, 16650, 16844, 16965,
                                          17116, 17266, 17325, 17345, 17538, 17645, 17688, 17898, 18273};

std::vector<StandInFile> stand_in_client() {
  std::vector<StandInFile> files = {
      {"game-files", "Wow.exe", 96 * KiB},
      {"game-files", "Wow-64.exe", 128 * KiB},
      {"game-files", "dbghelp.dll", 8 * KiB},
      {"game-files", "Battle.net.dll", 12 * KiB},
      {"game-files", "Velmoran.exe", 512 * KiB},
  };
  const char* base_archives[] = {"alternate.MPQ", "base-OSX.MPQ", "base-Win.MPQ", "expansion1.MPQ", "expansion2.MPQ",
                                 "expansion3.MPQ", "expansion4.MPQ", "interface.MPQ", "itemtexture.MPQ", "misc.MPQ",
                                 "model.MPQ", "sound.MPQ", "texture.MPQ", "world.MPQ"};
  for (const char* name : base_archives) {
    const std::string n = name;
    files.push_back({"game-files", "Data/" + n, n == "expansion4.MPQ" ? 3 * MiB : (n == "base-Win.MPQ" ? MiB : 24 * KiB)});
  }
  for (const auto build : kPatchBuilds) {
    files.push_back({"game-files", "Data/wow-update-base-" + std::to_string(build) + ".MPQ", 4 * KiB + build % 97});
  }
  files.push_back({"game-files", "Data/enUS/locale-enUS.MPQ", 2 * MiB});
  files.push_back({"game-files", "Data/enUS/speech-enUS.MPQ", 64 * KiB});
  for (int expansion = 1; expansion <= 4; ++expansion) {
    files.push_back({"game-files", "Data/enUS/expansion" + std::to_string(expansion) + "-speech-enUS.MPQ", 16 * KiB});
  }
  for (const auto build : kPatchBuilds) {
    files.push_back({"game-files", "Data/enUS/wow-update-enUS-" + std::to_string(build) + ".MPQ", 4 * KiB + build % 89});
  }
  files.push_back({"game-files", "Data/enUS/realmlist.wtf", 64});
  // The service's own game update.
  files.push_back({"updates", "Data/Patch-Velmoran-1.MPQ", 256 * KiB});
  files.push_back({"updates", "Data/enUS/Patch-enUS-Velmoran-1.MPQ", 48 * KiB});
  files.push_back({"updates", "Velmoran.exe", 520 * KiB});
  return files;
}

// Bytes that depend only on the path, so a regenerated client is byte for byte the same.
std::string stand_in_bytes(const std::string& path, std::uint64_t size) {
  std::uint64_t state = 1469598103934665603ULL;
  for (const char c : path) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

std::string modified_text(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return "";
  const auto system = std::chrono::file_clock::to_sys(written);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string file_type(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "file";
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

std::vector<FileEntry> describe_section(const fs::path& folder) {
  std::vector<FileEntry> entries;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return entries;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string relative = fs::relative(file, folder).generic_string();
    const std::string bytes = platform::read_whole_file(file, std::uint64_t{64} << 20).value_or(std::string());
    FileEntry entry;
    entry.name = file.filename().string();
    std::replace(relative.begin(), relative.end(), '/', '\\');
    entry.path = relative;
    entry.size = bytes.size();
    entry.modified = modified_text(file);
    entry.hash = sha256_hex(bytes);
    entry.file_type = file_type(entry.name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

fs::path section_folder(const fs::path& root, std::string_view section) {
  return root / "launcher" / std::string(section);
}

void ensure_hosted_client(const fs::path& root) {
  if (fs::exists(section_folder(root, "game-files"))) return;
  for (const auto& file : stand_in_client()) {
    const fs::path target = section_folder(root, file.section) / file.path;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    const std::string bytes = stand_in_bytes(file.section + "/" + file.path, file.size);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::create_directories(section_folder(root, "updates"));
}

ListDistributionResult describe_hosted_files(const fs::path& root) {
  ListDistributionResult list;
  list.game_files = describe_section(section_folder(root, "game-files"));
  list.updates = describe_section(section_folder(root, "updates"));
  return list;
}

}  // namespace velmoran::test_service
