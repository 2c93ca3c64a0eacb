#include "platform/processes.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/files.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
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

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<ProcessImage>> process_snapshot(const std::function<bool(std::string_view name)>& wanted) {
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr) return std::nullopt;
  std::vector<ProcessImage> processes;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view pid(entry->d_name);
    if (!all_digits(pid)) continue;
    const fs::path proc = fs::path("/proc") / std::string(pid);
    auto comm = read_small_file(proc / "comm");
    if (!comm) continue;  // the process ended while the list was read
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (!wanted(*comm) || has_ended(proc)) continue;
    ProcessImage process;
    process.name = *comm;
    process.image = program_image(proc, process.name);
    processes.push_back(std::move(process));
  }
  ::closedir(listing);
  return processes;
}

std::optional<std::filesystem::path> current_executable_path() { return read_link("/proc/self/exe"); }

}  // namespace velmoran::platform
