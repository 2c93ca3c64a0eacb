/*
 * Lists the running programs whose names pass the caller's filter, and finds the path of the
 * program this process runs. The filter sees the name before the process is opened, so the path
 * lookup is spent on matches alone. Both path lookups start with a small buffer and double it
 * until the path fits.
 */
#include "platform/processes.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

// The full path of a process's program; none for a process this user may not examine.
std::optional<std::filesystem::path> program_image(DWORD process_id) {
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    auto size = static_cast<DWORD>(buffer.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) {
      buffer.resize(size);
      return std::filesystem::path(buffer);
    }
    // The buffer goes from 260 characters through 520 and so on to 16640 and 33280; a path that
    // does not fit the last is given up.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<std::vector<ProcessImage>> process_snapshot(const std::function<bool(std::string_view name)>& wanted) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  const UniqueHandle owner(snapshot);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in first.
  entry.dwSize = sizeof entry;
  std::vector<ProcessImage> processes;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    ProcessImage process;
    process.name = from_wide(entry.szExeFile);
    if (!wanted(process.name)) continue;
    // A match whose path cannot be read still joins the list.
    process.image = program_image(entry.th32ProcessID);
    processes.push_back(std::move(process));
  }
  return processes;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A cut path is reported as the full buffer size, so only a smaller length means it fitted.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace velmoran::platform
