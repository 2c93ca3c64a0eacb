#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/read_file.hpp"
#include "platform/windows/open_file.hpp"

namespace velmoran::platform {

namespace {

std::unexpected<int> last_error() { return std::unexpected(static_cast<int>(::GetLastError())); }

std::expected<HANDLE, int> open_output(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // Other programs may read, write, rename or delete the file while it is open.
  HANDLE file = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return file;
}

// The path the system gives the file or folder `handle` leads to, without its own prefixes
// (\\?\UNC\server\share is \\server\share, \\?\C:\ is C:\); none where it cannot tell.
std::optional<std::filesystem::path> final_path_of(HANDLE handle) {
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final_path.size()) {
    final_path.resize(length);
    length = ::GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= final_path.size()) return std::nullopt;
  final_path.resize(length);
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view local = L"\\\\?\\";
  if (final_path.starts_with(unc)) {
    final_path = L"\\\\" + final_path.substr(unc.size());
  } else if (final_path.starts_with(local)) {
    final_path.erase(0, local.size());
  }
  return std::filesystem::path(final_path);
}

}  // namespace

std::expected<std::string, int> read_rest(HANDLE file, std::uint64_t limit, std::uint64_t expected) {
  // One byte more than the file said, so that the read finding its end needs no more room; a
  // file that grows gets more as it fills what it has.
  std::uint64_t room = std::min(limit, expected > 0 ? expected + 1 : std::uint64_t{4096});
  std::string out;
  for (;;) {
    DWORD error = 0;
    bool at_end = false;
    const std::size_t filled = out.size();
    out.resize_and_overwrite(static_cast<std::size_t>(room), [&](char* data, std::size_t size) {
      std::size_t at = filled;
      while (at < size) {
        // One call reads at most what a DWORD counts.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(size - at, std::size_t{1} << 30));
        DWORD got = 0;
        if (!::ReadFile(file, data + at, want, &got, nullptr)) {
          error = ::GetLastError();
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        at += got;
      }
      return at;
    });
    if (error != 0) return std::unexpected(static_cast<int>(error));
    if (at_end || out.size() >= limit) return out;
    room = std::min(limit, room * 2);
  }
}

std::expected<std::string, int> read_whole_open_file(HANDLE file, std::uint64_t max_bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return last_error();
  const auto length = static_cast<std::uint64_t>(size.QuadPart);
  if (length > max_bytes) return std::unexpected(ERROR_FILE_TOO_LARGE);
  // A file that grows while it is read is still cut off one byte past the bound.
  auto bytes = read_rest(file, max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1, length);
  if (bytes && bytes->size() > max_bytes) return std::unexpected(ERROR_FILE_TOO_LARGE);
  return bytes;
}

std::expected<OutputFile, int> OutputFile::create_new(const std::filesystem::path& path) {
  const auto file = open_output(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (!file) return std::unexpected(file.error());
  return OutputFile(*file);
}

std::expected<OutputFile, int> OutputFile::open_append(const std::filesystem::path& path) {
  // Append-only access: every write goes to the end, as the file is then.
  const auto file = open_output(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  if (!file) return std::unexpected(file.error());
  return OutputFile(*file);
}

std::expected<OutputFile, int> OutputFile::open_truncate(const std::filesystem::path& path) {
  const auto file = open_output(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) return std::unexpected(file.error());
  return OutputFile(*file);
}

std::expected<OutputFile, int> OutputFile::open_to_continue(const std::filesystem::path& path) {
  const auto handle = open_output(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!handle) return std::unexpected(handle.error());
  OutputFile file(*handle);
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(*handle, zero, nullptr, FILE_END)) return last_error();
  return file;
}

std::expected<void, int> OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes.data(), want, &written, nullptr)) return last_error();
    if (written == 0) return std::unexpected(kWriteZero);
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<std::size_t, int> OutputFile::copy_from(ReadFile&, std::size_t) {
  // Windows has no copy between two open files inside the system.
  return std::unexpected(static_cast<int>(ERROR_NOT_SUPPORTED));
}

bool copy_unsupported(int error_number) { return error_number == ERROR_NOT_SUPPORTED; }

std::expected<std::size_t, int> OutputFile::read_back(std::uint64_t offset, char* buffer, std::size_t size) const {
  // A read at an offset moves the file position on Windows; writes go on where they were.
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &position, FILE_CURRENT)) return last_error();
  std::size_t filled = 0;
  DWORD error = 0;
  while (filled < size) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + filled;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size - filled, 1u << 30));
    if (!::ReadFile(file_.get(), buffer + filled, want, &got, &at)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) error = ::GetLastError();
      break;
    }
    if (got == 0) break;
    filled += got;
  }
  if (!::SetFilePointerEx(file_.get(), position, nullptr, FILE_BEGIN) && error == 0) error = ::GetLastError();
  if (error != 0) return std::unexpected(static_cast<int>(error));
  return filled;
}

void OutputFile::start_writeback(std::uint64_t, std::uint64_t) {
  // Windows starts writing cached data by itself; there is no call to hurry one range.
}

std::expected<void, int> OutputFile::sync() {
  if (!::FlushFileBuffers(file_.get())) return last_error();
  return {};
}

std::optional<FileIdentity> OutputFile::identity() const { return read_open_file_identity(file_.get()); }

std::expected<void, int> OutputFile::close() {
  if (const int error = file_.close(); error != 0) return std::unexpected(error);
  return {};
}

std::expected<void, int> replace_by_rename(const std::filesystem::path& source,
                                           const std::filesystem::path& target) {
  // Write-through: the call returns once the move has reached the disk.
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

std::expected<void, int> move_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

bool replace_refused_for_good(int error_number, const std::filesystem::path& target) {
  if (error_number == ERROR_WRITE_PROTECT) return true;
  // Access denied is also what a program holding the target, a virus scanner's look at it or a
  // deletion still pending give, and those pass: only the read-only attribute makes it lasting.
  if (error_number != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::expected<void, int> sync_files(const std::vector<const OutputFile*>& files) {
  // Windows flushes one file at a time: its data and its metadata. NTFS keeps name changes in
  // its log, which the flush of a file on that volume writes out up to then.
  for (const OutputFile* file : files) {
    if (!::FlushFileBuffers(file->file_.get())) return last_error();
  }
  return {};
}

std::expected<void, int> FlushGroup::add(OutputFile file) {
  // Each file is flushed through its own handle.
  ++taken_;
  kept_.push_back(std::move(file));
  return {};
}

std::expected<void, int> remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return last_error();
  return {};
}

namespace {

// A file on a disk under `path`, opened for reading. A folder cannot be opened this way
// (ERROR_ACCESS_DENIED); a pipe, a console or another device is refused by the type of the
// handle before anything is read from it.
std::expected<UniqueHandle, int> open_regular_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path, 0);
  if (!file) return std::unexpected(file.error());
  if (::GetFileType(file->get()) != FILE_TYPE_DISK) return std::unexpected(ERROR_INVALID_FUNCTION);
  return file;
}

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  return read_whole_open_file(file->get(), max_bytes);
}

std::expected<FileTail, int> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file->get(), &size)) return last_error();
  const auto length = static_cast<std::uint64_t>(size.QuadPart);
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(length < max_bytes ? 0 : length - max_bytes);
  if (!::SetFilePointerEx(file->get(), start, nullptr, FILE_BEGIN)) return last_error();
  auto bytes = read_rest(file->get(), max_bytes, length - static_cast<std::uint64_t>(start.QuadPart));
  if (!bytes) return std::unexpected(bytes.error());
  return FileTail{std::move(*bytes), length};
}

bool is_no_such_file(int error_number) {
  return error_number == ERROR_FILE_NOT_FOUND || error_number == ERROR_PATH_NOT_FOUND;
}

int no_such_file_error() { return ERROR_FILE_NOT_FOUND; }

int folder_as_file_error() { return ERROR_ACCESS_DENIED; }

int not_a_file_error() { return ERROR_INVALID_FUNCTION; }

int file_too_large_error() { return ERROR_FILE_TOO_LARGE; }

std::filesystem::path resolved_path(const std::filesystem::path& path) {
  // The C++ library here follows no link or junction: the system names the folder a handle
  // leads to. The deepest part of the path that exists is opened, and the rest appended.
  const std::filesystem::path normal = path.lexically_normal();
  if (!normal.is_absolute()) return normal;
  std::filesystem::path existing = normal;
  std::vector<std::filesystem::path> rest;
  if (!existing.has_filename()) existing = existing.parent_path();
  for (;;) {
    auto opened = open_for_attributes(existing, 0);
    if (opened) {
      std::optional<std::filesystem::path> resolved = final_path_of(opened->get());
      if (!resolved) return normal;
      for (auto part = rest.rbegin(); part != rest.rend(); ++part) *resolved /= *part;
      return *resolved;
    }
    const auto error = static_cast<DWORD>(opened.error());
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || !existing.has_relative_path()) {
      return normal;
    }
    rest.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

}  // namespace velmoran::platform
