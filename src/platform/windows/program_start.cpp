#include "platform/program_start.hpp"

#include <windows.h>

#include "platform/unique_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace velmoran::platform {
namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// blank or a quote (or is empty), with the backslashes before a quote doubled.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line.push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

std::wstring command_line(const ProgramStart& start) {
  std::wstring line;
  append_argument(line, start.program.native());
  for (const std::string& argument : start.arguments) append_argument(line, to_wide(argument));
  if (!start.verbatim_tail.empty()) {
    line.push_back(L' ');
    line += to_wide(start.verbatim_tail);
  }
  return line;
}

// A tail with a quote or a control character would end or split where the program does not expect.
bool usable_tail(const std::string& tail) {
  for (unsigned char c : tail) {
    if (c == '"' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool runs_natively(const std::filesystem::path& program) {
  std::wstring extension = program.extension().native();
  for (wchar_t& c : extension) c = static_cast<wchar_t>(::towlower(c));
  return extension == L".exe" || extension == L".com";
}

std::expected<std::uint32_t, int> start_program(const ProgramStart& start) {
  if (!usable_tail(start.verbatim_tail)) return std::unexpected(static_cast<int>(ERROR_BAD_ARGUMENTS));
  std::wstring line = command_line(start);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Its own process group without a console, inheriting no handle: no standard streams of ours.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT;
  const wchar_t* folder = start.working_folder.empty() ? nullptr : start.working_folder.c_str();
  if (!::CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, folder,
                        &startup, &process)) {
    return std::unexpected(static_cast<int>(::GetLastError()));
  }
  // Nothing waits for it: the system keeps no ended child for a parent to collect.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<std::uint32_t>(process.dwProcessId);
}

std::expected<void, int> start_program_after_exit(const ProgramStart&) {
  // Windows has no process that outlives this one to wait for its end without a helper program;
  // the Windows update runs its installer, which closes the launcher itself.
  return std::unexpected(static_cast<int>(ERROR_NOT_SUPPORTED));
}

std::string release_platform_name() {
#if defined(__x86_64__)
  return "windows-x86_64";
#elif defined(__aarch64__)
  return "windows-aarch64";
#else
  return "windows-unknown";
#endif
}

bool release_package_is_installer() { return true; }

std::optional<std::filesystem::path> registered_installation_folder(std::string_view key) {
  const std::wstring subkey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + to_wide(std::string(key));
  // A value of another type than text is no folder.
  const DWORD flags = RRF_RT_REG_SZ;
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), L"InstallLocation", flags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), L"InstallLocation", flags, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  std::filesystem::path folder(value);
  if (value.empty() || !folder.is_absolute()) return std::nullopt;
  return folder;
}

std::expected<void, int> copy_permissions(const std::filesystem::path& model, const std::filesystem::path& target) {
  // Windows keeps no permission bits in the file; the read-only mark is the one to carry over.
  const DWORD model_attributes = ::GetFileAttributesW(model.c_str());
  if (model_attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(static_cast<int>(::GetLastError()));
  const DWORD target_attributes = ::GetFileAttributesW(target.c_str());
  if (target_attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(static_cast<int>(::GetLastError()));
  DWORD wanted = (target_attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) |
                 (model_attributes & FILE_ATTRIBUTE_READONLY);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != target_attributes && !::SetFileAttributesW(target.c_str(), wanted)) {
    return std::unexpected(static_cast<int>(::GetLastError()));
  }
  return {};
}

}  // namespace velmoran::platform
