// The opener on Windows: the system's handler of an address or file through ShellExecuteExW
// (never a command line), and Explorer with the item selected.
#include "shell/system_opener.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "base/unicode_text.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/wide_text.hpp"
#include "shell/main_thread.hpp"

namespace velmoran::shell {
namespace {

// The shell's handlers expect the thread that owns the window (an apartment of its own).
Status shell_open(const std::wstring& target) {
  Status result;
  run_on_main_and_wait([&] {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
      result = fail("No application opened it: " + os_error_text(static_cast<int>(::GetLastError())) + ".");
    }
  });
  return result;
}

}  // namespace

Status SystemOpener::open_address(const std::string& address) {
  // An address that would reach the system as another text is never handed on.
  auto wide = platform::to_wide_exactly(address);
  if (!wide) return fail(url_not_allowed_message(address));
  return shell_open(*wide);
}

Status SystemOpener::open_path(const std::filesystem::path& path) { return shell_open(path.wstring()); }

Status SystemOpener::show_item(const std::filesystem::path& path) {
  HRESULT shown = E_FAIL;
  run_on_main_and_wait([&] {
    PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(path.c_str());
    if (item == nullptr) return;
    shown = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ::ILFree(item);
  });
  if (SUCCEEDED(shown)) return {};
  return shell_open(path.parent_path().wstring());
}

}  // namespace velmoran::shell
