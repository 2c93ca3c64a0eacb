/*
 * Looks up the user's local application data folder and hands it on only when it is an absolute
 * path; other outcomes become one fixed error text.
 */
#include "platform/data_dir.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace velmoran::platform {

std::expected<std::filesystem::path, std::string> user_local_data_dir() {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path path;
  // Copies the text before the buffer is freed.
  if (SUCCEEDED(result) && folder != nullptr) path = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  if (path.empty() || !path.is_absolute()) return std::unexpected(std::string("unknown path"));
  return path;
}

}  // namespace velmoran::platform
