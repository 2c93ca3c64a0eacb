#include "platform/open_folder.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/file_info.hpp"
#include "platform/windows/open_file.hpp"

namespace velmoran::platform {
namespace {

// Listing and traversal on top of attributes: a held folder is where relative opens start.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

int dos_error(NTSTATUS status) { return static_cast<int>(::RtlNtStatusToDosError(status)); }

// A name with a separator would be walked through the folders it names, and any of those may be a
// link by now; "." and ".." are no entry of the folder at all.
bool is_single_name(std::wstring_view name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring_view::npos;
}

// The name `name` inside `folder`, looked up by the file system from the folder's handle rather
// than by a path. Synchronous like every CreateFileW handle here, and case-insensitive like every
// Win32 name.
std::expected<UniqueHandle, int> open_relative(HANDLE folder, const std::filesystem::path& name, ACCESS_MASK access,
                                               ULONG disposition, ULONG options, ULONG attributes = 0) {
  const std::wstring& text = name.native();
  if (!is_single_name(text)) return std::unexpected(static_cast<int>(ERROR_INVALID_NAME));
  if (text.size() > UNICODE_STRING_MAX_CHARS) return std::unexpected(static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING nt_name{};
  nt_name.Buffer = const_cast<PWSTR>(text.c_str());
  nt_name.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  nt_name.MaximumLength = nt_name.Length;
  OBJECT_ATTRIBUTES object{};
  InitializeObjectAttributes(&object, &nt_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const NTSTATUS status = ::NtCreateFile(&file, access | SYNCHRONIZE, &object, &io, nullptr, attributes, kShareAll,
                                         disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return std::unexpected(dos_error(status));
  return UniqueHandle(file);
}

// Renames the open `file` to `name` inside `folder`. The Win32 form of this call documents its
// target as a path from the current directory, so the folder handle goes to the NT call.
std::expected<void, int> rename_into(HANDLE file, HANDLE folder, const std::filesystem::path& name, bool replace) {
  const std::wstring& text = name.native();
  if (!is_single_name(text)) return std::unexpected(static_cast<int>(ERROR_INVALID_NAME));
  const std::size_t name_bytes = text.size() * sizeof(wchar_t);
  const std::size_t size =
      std::max(sizeof(FILE_RENAME_INFORMATION), offsetof(FILE_RENAME_INFORMATION, FileName) + name_bytes);
  std::vector<std::byte> buffer(size);
  auto* rename = new (buffer.data()) FILE_RENAME_INFORMATION{};
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFORMATION, FileName), text.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      ::NtSetInformationFile(file, &io, rename, static_cast<ULONG>(size), FileRenameInformation);
  if (!NT_SUCCESS(status)) return std::unexpected(dos_error(status));
  return {};
}

// A file `name` of `folder` for reading and writing, opened or made as `disposition` says, and
// never a link: what was opened is the reparse point itself, which is no file of this folder.
std::expected<UniqueHandle, int> open_plain_file(HANDLE folder, const std::filesystem::path& name, ULONG disposition) {
  auto handle = open_relative(folder, name, FILE_GENERIC_READ | FILE_GENERIC_WRITE, disposition,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_NORMAL);
  if (!handle) return std::unexpected(handle.error());
  auto file = query_open_file(handle->get());
  if (!file) return std::unexpected(file.error());
  if ((file->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(static_cast<int>(ERROR_CANT_RESOLVE_FILENAME));
  }
  return handle;
}

// The regular file `name` inside `folder`, opened for reading as the entry itself: a link is
// refused, never followed; a folder fails to open.
std::expected<UniqueHandle, int> open_regular_file(HANDLE folder, const std::filesystem::path& name, ULONG options) {
  auto handle = open_relative(folder, name, FILE_GENERIC_READ, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | options);
  if (!handle) return std::unexpected(handle.error());
  auto file = query_open_file(handle->get());
  if (!file) return std::unexpected(file.error());
  if ((file->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(static_cast<int>(ERROR_CANT_RESOLVE_FILENAME));
  }
  if (file->type() != EntryType::RegularFile) return std::unexpected(static_cast<int>(ERROR_INVALID_FUNCTION));
  return std::move(*handle);
}

std::expected<void, int> move_to_end(HANDLE file) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(file, zero, nullptr, FILE_END)) return std::unexpected(static_cast<int>(::GetLastError()));
  return {};
}

std::function<void()>& replacing_move_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, int> OpenFolder::names() const {
  std::vector<std::filesystem::path> names;
  // Large enough for many entries per call; each call fills it from where the last one ended.
  std::vector<std::byte> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder_.get(), kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) return names;
      return std::unexpected(static_cast<int>(error));
    }
    kind = FileFullDirectoryInfo;
    std::size_t at = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(std::wstring(name));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

std::expected<void, int> OpenFolder::make_folder(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  auto made = open_relative(folder_.get(), name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE,
                            FILE_ATTRIBUTE_NORMAL);
  if (!made) return std::unexpected(made.error());
  return {};
}

std::optional<FileIdentity> OpenFolder::file_identity(const std::filesystem::path& name) const {
  auto held = hold_file(name);
  if (!held) return std::nullopt;
  return held->identity_when_held();
}

PathStatus OpenFolder::path_status(const std::filesystem::path& name) const {
  // A link at the name is followed, as the path form's open follows it; backup intent opens a
  // folder as well as a file.
  return path_status_of(open_relative(folder_.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT));
}

std::expected<HeldFile, int> OpenFolder::hold_file(const std::filesystem::path& name) const {
  // Attributes only, with full sharing: the handle never stands in the way of a move or a delete.
  auto handle = open_relative(folder_.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
  if (!handle) return std::unexpected(handle.error());
  auto file = query_open_file(handle->get());
  if (!file) return std::unexpected(file.error());
  if ((file->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(static_cast<int>(ERROR_CANT_RESOLVE_FILENAME));
  }
  return HeldFile(handle->release(), file->info.dwVolumeSerialNumber);
}

std::expected<std::string, int> OpenFolder::read_file(const std::filesystem::path& name, std::uint64_t max_bytes) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  auto handle = open_regular_file(folder_.get(), name, 0);
  if (!handle) return std::unexpected(handle.error());
  return read_whole_open_file(handle->get(), max_bytes);
}

std::expected<ReadFile, int> OpenFolder::open_read(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  auto handle = open_regular_file(folder_.get(), name, FILE_SEQUENTIAL_ONLY);
  if (!handle) return std::unexpected(handle.error());
  return ReadFile(handle->release());
}

std::expected<OutputFile, int> OpenFolder::open_to_continue(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  auto handle = open_plain_file(folder_.get(), name, FILE_OPEN_IF);
  if (!handle) return std::unexpected(handle.error());
  if (auto at_end = move_to_end(handle->get()); !at_end) return std::unexpected(at_end.error());
  return OutputFile(handle->release());
}

std::expected<OutputFile, int> OpenFolder::open_truncate(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // Emptied only once it is known to be a plain file, not a link.
  auto handle = open_plain_file(folder_.get(), name, FILE_OPEN_IF);
  if (!handle) return std::unexpected(handle.error());
  if (!::SetEndOfFile(handle->get())) return std::unexpected(static_cast<int>(::GetLastError()));
  return OutputFile(handle->release());
}

std::expected<OpenFolder, int> OpenFolder::open(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(::GetLastError()));
  UniqueHandle folder(handle);
  // Backup semantics open a file as readily as a folder.
  auto file = query_open_file(handle);
  if (!file) return std::unexpected(file.error());
  if (!file->is_directory()) return std::unexpected(static_cast<int>(ERROR_DIRECTORY));
  return OpenFolder(folder.release());
}

std::expected<OpenFolder, int> OpenFolder::open_folder(const std::filesystem::path& name) const {
  auto folder = open_relative(folder_.get(), name, kFolderAccess, FILE_OPEN,
                              FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!folder) return std::unexpected(folder.error());
  auto file = query_open_file(folder->get());
  if (!file) return std::unexpected(file.error());
  // What was opened is the link or junction itself, not the folder it leads to; the names below a
  // redirection are not this folder's to change.
  if ((file->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(static_cast<int>(ERROR_CANT_RESOLVE_FILENAME));
  }
  return OpenFolder(folder->release());
}

std::expected<EntryInfo, int> OpenFolder::own_entry() const {
  auto file = query_open_file(folder_.get());
  if (!file) return std::unexpected(file.error());
  return file->entry();
}

std::expected<std::filesystem::path, int> OpenFolder::current_path() const {
  // Not asked of the system here: a folder that must know where it lies looks at its names.
  return std::unexpected(static_cast<int>(ERROR_NOT_SUPPORTED));
}

std::expected<EntryInfo, int> OpenFolder::entry(const std::filesystem::path& name) const {
  auto handle = open_relative(folder_.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!handle) return std::unexpected(handle.error());
  auto file = query_open_file(handle->get());
  if (!file) return std::unexpected(file.error());
  return file->entry();
}

std::expected<LinkCount, LinkCountFailure> OpenFolder::count_file_links(const std::filesystem::path& name) const {
  // A folder fails to open, as it does for the path form, which opens files only.
  auto handle = open_relative(folder_.get(), name, FILE_GENERIC_READ, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
  if (!handle) return std::unexpected(LinkCountFailure{false, handle.error()});
  auto file = query_open_file(handle->get());
  if (!file) return std::unexpected(LinkCountFailure{true, file.error()});
  return LinkCount{file->info.nNumberOfLinks, file->identity()};
}

std::expected<OutputFile, int> OpenFolder::create_new(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // FILE_CREATE fails on any entry of that name, a link included, without following it.
  auto handle = open_relative(folder_.get(), name, FILE_GENERIC_READ | FILE_GENERIC_WRITE, FILE_CREATE,
                              FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL);
  if (!handle) return std::unexpected(handle.error());
  return OutputFile(handle->release());
}

std::expected<void, int> OpenFolder::move_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                                    bool sync_now, const std::function<void()>& moved) const {
  if (const auto& hook = replacing_move_hook()) hook();
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // A handle of the move's own, so that `from` may be held open elsewhere or already closed.
  auto moving = open_relative(folder_.get(), from, DELETE, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!moving) return std::unexpected(moving.error());
  if (auto renamed = rename_into(moving->get(), folder_.get(), to, /*replace=*/true); !renamed) return renamed;
  if (moved) moved();
  if (sync_now) {
    // NTFS keeps the name change in its log, which flushing any file on the volume writes out;
    // that needs write access the move did not ask for. The move has happened either way.
    HANDLE writable = ::ReOpenFile(moving->get(), GENERIC_WRITE, kShareAll,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (writable != INVALID_HANDLE_VALUE) {
      const UniqueHandle owner(writable);
      ::FlushFileBuffers(writable);
    }
  }
  return {};
}

std::expected<void, int> OpenFolder::move_without_replacing(const std::filesystem::path& from,
                                                            const OpenFolder& target,
                                                            const std::filesystem::path& to, bool,
                                                            const TwoStepNote&) const {
  // The rename refuses a taken name in the same step on every Windows file system.
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  if (auto allowed = target.before_change(); !allowed) return std::unexpected(allowed.error());
  auto moving = open_relative(folder_.get(), from, DELETE, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!moving) return std::unexpected(moving.error());
  return rename_into(moving->get(), target.folder_.get(), to, /*replace=*/false);
}

std::expected<void, int> OpenFolder::remove(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // A file only, as delete_file's open without backup semantics gives; a link goes itself.
  auto handle = open_relative(folder_.get(), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
  if (!handle) return std::unexpected(handle.error());
  return delete_open_file(handle->get());
}

std::expected<void, int> OpenFolder::remove_folder(const std::filesystem::path& name) const {
  if (auto allowed = before_change(); !allowed) return std::unexpected(allowed.error());
  // Opened as the entry itself: a junction or link goes as a name, what it leads to is never
  // reached. A folder with anything left in it stays (ERROR_DIR_NOT_EMPTY).
  auto handle = open_relative(folder_.get(), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                              FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!handle) return std::unexpected(handle.error());
  return delete_open_file(handle->get());
}

void set_replacing_move_hook(std::function<void()> hook) { replacing_move_hook() = std::move(hook); }

}  // namespace velmoran::platform
