/*
 * Writes a small made-up game client to disk and describes whatever files lie in the hosted
 * folders. ensure_hosted_client creates the files that stand_in_client lists, with contents from
 * stand_in_bytes. describe_hosted_files reads the disk rather than that list, so files a test has
 * put there are described in the same way, and it has to run after the folders are filled.
 * describe_section spreads the hashing over several threads that claim files through one shared
 * index and put each result in a slot of its own.
 */
#include "hosted_client.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/ascii_case.hpp"
#include "keys/test_keys.hpp"
#include "platform/read_file.hpp"

namespace velmoran::test_service {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// section is a folder name under launcher; path is relative to that folder and uses "/" here,
// which describe_section later turns into "\".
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
    // The remainder gives the patch archives slightly different sizes: 16016 % 97 is 11, so that
    // one has 4096 + 11 = 4107 bytes.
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
  // The same path is also in game-files, at 512 KiB. Size and contents both differ here, so the
  // two entries can be told apart.
  files.push_back({"updates", "Velmoran.exe", 520 * KiB});
  return files;
}

// Bytes that depend only on the path, so a regenerated client is byte for byte the same.
std::string stand_in_bytes(const std::string& path, std::uint64_t size) {
  std::uint64_t state = 1469598103934665603ULL;
  // The path is folded into the state by xor and multiply, where unsigned overflow simply wraps.
  // The cast keeps the result the same whether char is signed or not.
  for (const char c : path) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) {
    // Three xorshift steps move the state on for each byte, and its low eight bits are the output.
    // The size plays no part, so a longer file of the same path begins with the bytes of a shorter
    // one.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

// UTC time to the second, or an empty string when the file's time cannot be read; the file is
// still listed then.
std::string modified_text(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return "";
  const auto system = std::chrono::file_clock::to_sys(written);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm utc{};
  // gmtime_r fills the caller's own struct. describe_section calls this from several threads,
  // which would overwrite each other's result in the static one that gmtime returns.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Lower-case text after the last dot: "Battle.net.dll" gives "dll" and "misc.MPQ" gives "mpq". A
// name without a dot gives "file".
std::string file_type(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "file";
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

// The size and SHA-256 of a file of any size, read in pieces; none when it cannot be read.
struct Digest {
  std::uint64_t size = 0;
  std::string hash;
};
std::optional<Digest> digest_file(const fs::path& file) {
  auto opened = platform::ReadFile::open(file);
  if (!opened) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(1 << 20);
  Digest digest;
  for (;;) {
    auto got = opened->read(buffer.data(), buffer.size());
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1) return std::nullopt;
    // The size is summed from the bytes that were hashed, not asked of the file system, so size
    // and hash describe the same content. An empty file ends at the first read with size 0 and the
    // hash of no bytes.
    digest.size += *got;
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), value, &length) != 1) return std::nullopt;
  digest.hash = hex(std::string_view(reinterpret_cast<const char*>(value), length));
  return digest;
}

std::vector<FileEntry> describe_section(const fs::path& folder) {
  std::vector<FileEntry> entries;
  std::error_code ec;
  // A missing folder gives an empty list, not an error.
  if (!fs::is_directory(folder, ec)) return entries;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Directory order is unspecified. Sorting before the work is shared out fixes each file's slot,
  // so the list comes out in path order whichever thread finishes first.
  std::sort(files.begin(), files.end());
  std::vector<std::optional<FileEntry>> described(files.size());
  // A GiB of hosted files is hashed on a few cores at once, so the service starts in about the
  // time one core takes for a quarter of it.
  std::atomic<std::size_t> next{0};
  const auto describe = [&] {
    // The atomic increment hands each index to one thread. No lock is needed for the slots, since
    // no two threads write the same one and the vector is not resized while they run.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      const fs::path& file = files[i];
      std::string relative = fs::relative(file, folder).generic_string();
      std::replace(relative.begin(), relative.end(), '/', '\\');
      // A file that cannot be read cannot be served either: it is left out.
      const auto digest = digest_file(file);
      if (!digest) continue;
      FileEntry& entry = described[i].emplace();
      entry.name = file.filename().string();
      entry.path = relative;
      entry.size = digest->size;
      entry.modified = modified_text(file);
      entry.hash = digest->hash;
      entry.file_type = file_type(entry.name);
    }
  };
  // hardware_concurrency may return 0, which counts as one core here. The calling thread works
  // too, hence the minus one: 8 cores give 3 helpers, one core gives none.
  const std::size_t helpers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 4) - 1;
  std::vector<std::thread> threads;
  // No more helpers than files beyond the first: two files start at most one, and one file or none
  // starts none.
  for (std::size_t i = 0; i < helpers && i + 1 < files.size(); ++i) threads.emplace_back(describe);
  describe();
  for (auto& thread : threads) thread.join();
  // All threads are joined by now, so the slots can be read freely. Empty ones belong to files
  // that could not be read.
  for (auto& entry : described) {
    if (entry) entries.push_back(std::move(*entry));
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
    // The section is part of the seed, so Velmoran.exe gets different bytes in updates than in
    // game-files.
    const std::string bytes = stand_in_bytes(file.section + "/" + file.path, file.size);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::create_directories(section_folder(root, "updates"));
}

// Nothing is cached: each call walks both folders and hashes every file again.
ListDistributionResult describe_hosted_files(const fs::path& root) {
  ListDistributionResult list;
  list.game_files = describe_section(section_folder(root, "game-files"));
  list.updates = describe_section(section_folder(root, "updates"));
  return list;
}

}  // namespace velmoran::test_service
