/*
 * Gives tests a folder of their own and small helpers for the files in it. A ScratchFolder makes
 * its folder when built and removes it with its contents when destroyed. The letter-case probe and
 * the rewrite that keeps a file's modification time both write through write_text, which makes
 * parent folders as needed and throws when a write fails.
 */
#include "support/scratch.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/unicode_text.hpp"
#include "platform/file_identity.hpp"

namespace velmoran::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  std::random_device random;
  path_ = fs::temp_directory_path() / ("velmoran-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

bool ignores_letter_case(const fs::path& folder) {
  const fs::path probe = folder / "letter-case-probe";
  // The probe is written in small letters and looked up in capitals: if it is found, the file
  // system takes both names for one file.
  write_text(probe, "");
  std::error_code ec;
  const bool same = fs::exists(folder / "LETTER-CASE-PROBE", ec);
  fs::remove(probe, ec);
  return same;
}

bool runs_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not.
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // A test may have taken permissions away; give them back so the folder can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path ScratchFolder::operator/(std::string_view relative) const { return path_ / utf8_path(relative); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write test file " + path_text(path));
}

void rewrite_hiding_the_change(const fs::path& file, std::string_view bytes) {
  const auto earlier = platform::read_file_identity(file);
  if (!earlier) throw std::runtime_error("no file to rewrite at " + path_text(file));
  // Seconds decide first, nanoseconds only on a tie: after 10 s 500 ns, a probe at 10 s 500 ns is
  // not later, one at 10 s 900 ns is.
  const auto later = [&](const platform::FileTime& t) {
    return t.seconds > earlier->changed.seconds ||
           (t.seconds == earlier->changed.seconds && t.nanoseconds > earlier->changed.nanoseconds);
  };
  // A probe beside the scratch folders, changed until its own change time passes the file's.
  std::random_device random;
  const fs::path probe = fs::temp_directory_path() / ("velmoran-clock-probe-" + std::to_string(random()));
  for (;;) {
    write_text(probe, "tick");
    const auto now = platform::read_file_identity(probe);
    if (!now) throw std::runtime_error("the clock probe cannot be read");
    if (later(now->changed)) break;
    std::this_thread::yield();
  }
  std::error_code ec;
  fs::remove(probe, ec);
  // Writing sets a new modification time, so the old one is read before and put back after. The
  // change time still moves on, which the loop above made sure of.
  const auto modified = fs::last_write_time(file);
  write_text(file, bytes);
  fs::last_write_time(file, modified);
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list. Directory order is unspecified, hence the
  // sort.
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(path_text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmoran::testing
