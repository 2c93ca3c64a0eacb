#include "platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/files.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

// A process's environment and command line together stay within what the system passes to a new
// program (a quarter of the stack limit, 2 MiB by default); a longer answer counts as none.
constexpr std::uint64_t kProcessFileReadLimit = std::uint64_t{16} << 20;

std::optional<std::string> read_small_file(const fs::path& path) {
  auto bytes = read_whole_file(path, kProcessFileReadLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<fs::path> read_link(const fs::path& path) {
  std::string buffer(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// /proc/<pid>/exe names a replaced or deleted program file with this suffix; the process still
// runs from that place.
fs::path without_deleted_mark(fs::path path) {
  constexpr std::string_view mark = " (deleted)";
  std::string text = path.native();
  if (text.size() > mark.size() && text.ends_with(mark)) {
    text.resize(text.size() - mark.size());
    return fs::path(text);
  }
  return path;
}

// The last component of a program path written with either separator.
std::string_view last_component(std::string_view text) {
  const auto cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// The kernel keeps at most 15 bytes of a process name, so a listed name may be cut short.
bool names_program(std::string_view listed, std::string_view program_name) {
  return !listed.empty() && program_name.starts_with(listed);
}

std::optional<std::string> environment_value(std::string_view environ, std::string_view name) {
  std::size_t at = 0;
  while (at < environ.size()) {
    std::size_t end = environ.find('\0', at);
    if (end == std::string_view::npos) end = environ.size();
    const std::string_view entry = environ.substr(at, end - at);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

// A Windows program run by a compatibility loader (wine) lists its program as "X:\dir\name.exe";
// the drive letter leads to a folder through the loader's dosdevices links.
bool is_windows_program_path(std::string_view program) {
  return program.size() >= 3 && std::isalpha(static_cast<unsigned char>(program[0])) && program[1] == ':' &&
         (program[2] == '\\' || program[2] == '/');
}

std::optional<fs::path> windows_program_path(const fs::path& proc, std::string_view program) {
  const auto environ = read_small_file(proc / "environ");
  if (!environ) return std::nullopt;
  fs::path prefix;
  if (auto configured = environment_value(*environ, "WINEPREFIX"); configured && !configured->empty()) {
    prefix = *configured;
  } else if (auto home = environment_value(*environ, "HOME"); home && !home->empty()) {
    prefix = fs::path(*home) / ".wine";
  } else {
    return std::nullopt;
  }
  const char drive[3] = {static_cast<char>(std::tolower(static_cast<unsigned char>(program[0]))), ':', '\0'};
  fs::path drive_link = prefix / "dosdevices" / drive;
  // The prefix path is the process's own view; resolve it under the process's root.
  std::error_code ec;
  fs::path root_target = fs::canonical(proc / "root" / drive_link.relative_path(), ec);
  if (ec) return std::nullopt;
  fs::path result = root_target;
  std::string rest(program.substr(3));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (!rest.empty()) result /= rest;
  return result;
}

std::optional<fs::path> program_image(const fs::path& proc, std::string_view name) {
  auto exe = read_link(proc / "exe");
  if (!exe) return std::nullopt;
  fs::path image = without_deleted_mark(*exe);
  if (names_program(name, image.filename().native())) return image;

  // Another program runs it: a loader (wine) lists the program as its first argument, a script
  // interpreter as its second.
  const auto cmdline = read_small_file(proc / "cmdline");
  if (!cmdline) return std::nullopt;
  std::string_view arguments(*cmdline);
  for (int index = 0; index < 2 && !arguments.empty(); ++index) {
    const std::size_t end = std::min(arguments.find('\0'), arguments.size());
    const std::string program(arguments.substr(0, end));
    arguments.remove_prefix(std::min(end + 1, arguments.size()));
    if (!names_program(name, last_component(program))) continue;
    if (is_windows_program_path(program)) return windows_program_path(proc, program);
    if (program.find('/') == std::string::npos) return std::nullopt;
    fs::path path(program);
    if (path.is_absolute()) return path;
    auto cwd = read_link(proc / "cwd");
    if (!cwd) return std::nullopt;
    return *cwd / path;
  }
  return std::nullopt;
}

// A process that has ended but was not yet collected by its parent keeps its entry; it runs
// nothing any more.
bool has_ended(const fs::path& proc) {
  const auto stat = read_small_file(proc / "stat");
  if (!stat) return true;
  const auto name_end = stat->rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat->size()) return false;
  const char state = (*stat)[name_end + 2];
  return state == 'Z' || state == 'X';
}

// The names of the listed processes, read through their "comm" files, which stay open from one
// snapshot to the next. A snapshot is taken before every file a download publishes, and opening
// the name file of every process of the system each time was most of its cost; reading an open
// one again gives the name the process has now (after an exec or a rename too), and fails once
// that process has ended, also when its number is taken by a new process, whose own file is then
// opened. So a snapshot sees the same names as opening every file afresh would.
class ProcessNames {
 public:
  ProcessNames(const ProcessNames&) = delete;
  ProcessNames& operator=(const ProcessNames&) = delete;
  ProcessNames() = default;

  // Lists the processes under the lock: `each(pid, name)` for every process whose name could be
  // read. False when /proc cannot be listed.
  template <class Each>
  bool list(Each&& each) {
    std::lock_guard<std::mutex> held(mutex_);
    DIR* listing = ::opendir("/proc");
    if (listing == nullptr) return false;
    const int proc_fd = ::dirfd(listing);
    generation_ += 1;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view pid(entry->d_name);
      if (!all_digits(pid)) continue;
      char name[64];
      const auto length = read_name(proc_fd, pid, name, sizeof name);
      if (!length) continue;  // the process ended while the list was read
      std::string_view text(name, *length);
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      each(pid, text);
    }
    ::closedir(listing);
    // The files of processes that are gone.
    std::erase_if(open_, [&](const auto& entry) {
      if (entry.second.seen == generation_) return false;
      ::close(entry.second.fd);
      return true;
    });
    return true;
  }

 private:
  struct Open {
    int fd = -1;
    std::uint64_t seen = 0;
  };

  // At most this many files stay open, well below the usual limit of a process's open files;
  // the names of further processes are read by opening their files each time.
  static constexpr std::size_t kMostOpen = 256;

  static bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }

  std::optional<std::size_t> read_name(int proc_fd, std::string_view pid, char* buffer, std::size_t size) {
    if (auto found = open_.find(std::string(pid)); found != open_.end()) {
      const ssize_t n = ::pread(found->second.fd, buffer, size, 0);
      if (n > 0) {
        found->second.seen = generation_;
        return static_cast<std::size_t>(n);
      }
      // That process ended; the number may belong to a new one now.
      ::close(found->second.fd);
      open_.erase(found);
    }
    const std::string relative = std::string(pid) + "/comm";
    const int fd = ::openat(proc_fd, relative.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, size);
    if (n <= 0 || open_.size() >= kMostOpen) {
      ::close(fd);
    } else {
      open_.emplace(std::string(pid), Open{fd, generation_});
    }
    if (n <= 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }

  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Open> open_;
};

ProcessNames& process_names() {
  static ProcessNames names;
  return names;
}

}  // namespace

std::optional<std::vector<ProcessImage>> process_snapshot(const std::function<bool(std::string_view name)>& wanted) {
  std::vector<ProcessImage> processes;
  std::vector<std::string> pids;
  const bool listed = process_names().list([&](std::string_view pid, std::string_view name) {
    if (!wanted(name)) return;
    processes.push_back(ProcessImage{std::string(name), std::nullopt});
    pids.emplace_back(pid);
  });
  if (!listed) return std::nullopt;
  // Only the few processes of a wanted name are examined further, outside the lock.
  std::vector<ProcessImage> examined;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const fs::path proc = fs::path("/proc") / pids[i];
    if (has_ended(proc)) continue;
    processes[i].image = program_image(proc, processes[i].name);
    examined.push_back(std::move(processes[i]));
  }
  return examined;
}

std::optional<std::filesystem::path> current_executable_path() { return read_link("/proc/self/exe"); }

}  // namespace velmoran::platform
