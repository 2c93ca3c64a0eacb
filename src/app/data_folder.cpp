#include "app/data_folder.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/data_dir.hpp"
#include "platform/file_links.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"

namespace velmoran {

namespace fs = std::filesystem;

Result<fs::path> resolve_app_data_dir(App& app) { return resolve_app_data_dir(app.data_dir_override()); }

Result<fs::path> resolve_app_data_dir(const std::optional<fs::path>& override_folder) {
  fs::path folder;
  if (override_folder) {
    folder = *override_folder;
  } else {
    auto base = platform::user_local_data_dir();
    if (!base) return fail("Failed to resolve app data dir: " + base.error());
    folder = *base / kAppIdentifier;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Failed to create app data dir: " + os_error_text(ec));
  return folder;
}

fs::path temporary_path_for(const fs::path& target, std::uint64_t random) {
  return target.parent_path() / utf8_path("." + path_text(target.filename()) + "." + std::to_string(random) + ".tmp");
}

namespace {

bool is_decimal_u64(const fs::path::string_type& digits) {
  if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return false;
  std::string narrow;
  for (const auto c : digits) {
    if (c < '0' || c > '9') return false;
    narrow.push_back(static_cast<char>(c));
  }
  return narrow.size() < 20 || narrow <= "18446744073709551615";
}

}  // namespace

bool is_temporary_name_for(const fs::path& target, const fs::path& name) {
  // Compared in the system's own form of names, so that no name that merely converts to the
  // same text can pass.
  const fs::path::string_type& text = name.native();
  const fs::path::string_type prefix = fs::path(".").native() + target.filename().native() + fs::path(".").native();
  const fs::path::string_type suffix = fs::path(".tmp").native();
  if (text.size() <= prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix)) {
    return false;
  }
  // Exactly the decimal form temporary_path_for writes: no sign, no leading zero, no overflow.
  return is_decimal_u64(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
}

fs::path hex_numbered_name(std::string_view prefix, std::uint64_t number, std::string_view suffix) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string digits(16, '0');
  for (auto at = digits.rbegin(); at != digits.rend(); ++at, number >>= 4) *at = kDigits[number & 0xF];
  return utf8_path(std::string(prefix) + digits + std::string(suffix));
}

bool is_hex_numbered_name(const fs::path& name, std::string_view prefix, std::string_view suffix) {
  const fs::path::string_type& text = name.native();
  const fs::path::string_type head = fs::path(prefix).native();
  const fs::path::string_type tail = fs::path(suffix).native();
  if (text.size() != head.size() + 16 + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                     [](auto c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_stale_temporary_files(const fs::path& folder, const std::function<bool(const fs::path&)>& is_own_temporary) {
  std::error_code ec;
  std::vector<fs::path> stale;
  const fs::path listed = folder.empty() ? fs::path(".") : folder;
  for (fs::directory_iterator it(listed, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_own_temporary(it->path().filename())) stale.push_back(it->path());
  }
  for (const fs::path& entry : stale) (void)platform::remove_file(entry);
}

void remove_stale_temporary_files(const platform::OpenFolder& folder,
                                  const std::function<bool(const fs::path&)>& is_own_temporary) {
  auto names = folder.names();
  if (!names) return;
  for (const fs::path& name : *names) {
    if (is_own_temporary(name)) (void)folder.remove(name);
  }
}

namespace {

// The one order of an atomic save, whatever opens, moves and removes its names: create the
// temporary file, write, force to disk, close, move over the target; on failure the temporary
// file goes.
template <typename Create, typename Replace, typename Remove>
Status write_through_temporary(std::string_view bytes, const AtomicWrite& how, Create create, Replace replace,
                               Remove remove) {
  auto file = create();
  if (!file) return fail(how.cannot_prepare + platform::file_error_text(file.error()));

  auto result = [&]() -> Status {
    if (auto written = file->write_all(bytes); !written) {
      return fail(how.cannot_write + platform::file_error_text(written.error()));
    }
    if (auto synced = file->sync(); !synced) return fail(how.cannot_finish + platform::file_error_text(synced.error()));
    // Data already forced to disk cannot be lost by a failing close; the error still counts,
    // since it may report a write that never reached the file.
    if (auto closed = file->close(); !closed) return fail(how.cannot_finish + platform::file_error_text(closed.error()));
    return replace();
  }();
  if (!result) {
    (void)file->close();
    remove();
  }
  return result;
}

// The temporary name and the messages of a save of `target`, which name the target.
AtomicWrite atomic_write_of(const fs::path& target) {
  const std::string shown = path_text(target);
  return AtomicWrite{.temporary = temporary_path_for(target, platform::next_random_u64()),
                     .cannot_prepare = "Could not prepare " + shown + ": ",
                     .cannot_write = "Could not write " + shown + ": ",
                     .cannot_finish = "Could not finish writing " + shown + ": ",
                     .is_stale_temporary = [target](const fs::path& name) { return is_temporary_name_for(target, name); }};
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  auto result = write_through_temporary(
      bytes, how, [&] { return platform::OutputFile::create_new(how.temporary); },
      [&] { return replace_file(how.temporary, target); }, [&] { (void)platform::remove_file(how.temporary); });
  // A save killed before its move leaves its temporary file behind; the next save of the same
  // record clears them, so they cannot pile up.
  if (result && how.is_stale_temporary) remove_stale_temporary_files(target.parent_path(), how.is_stale_temporary);
  return result;
}

Status write_file_atomically_in(const platform::OpenFolder& folder, const fs::path& target, std::string_view bytes,
                                const AtomicWrite& how) {
  const fs::path temporary = how.temporary.filename();
  return write_through_temporary(
      bytes, how, [&] { return folder.create_new(temporary); },
      [&] { return replace_file_in(folder, temporary, target, /*sync_now=*/true); },
      [&] { (void)folder.remove(temporary); });
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  if (target.empty() || target == target.root_path()) {
    return fail("The configuration path has no parent: " + path_text(target));
  }
  return write_file_atomically(target, bytes, atomic_write_of(target));
}

Status write_file_atomically_in(const platform::OpenFolder& folder, const fs::path& target, std::string_view bytes) {
  const AtomicWrite how = atomic_write_of(target);
  auto result = write_file_atomically_in(folder, target, bytes, how);
  // As the path form does: what a killed earlier save left goes, through the held folder.
  if (result) remove_stale_temporary_files(folder, how.is_stale_temporary);
  return result;
}

namespace {

Status replaced(const fs::path& target, std::expected<void, int> moved) {
  if (!moved) {
    // A folder that no longer lies where it was found refuses every later try as well; nothing
    // was replaced, and its own words say why.
    if (moved.error() == platform::kFolderMoved) {
      return fail(FailureKind::end_run,
                  "Could not replace " + path_text(target) + ": " + platform::file_error_text(moved.error()) + ".");
    }
    // A caller that tries again tries only what may clear up.
    const FailureKind kind =
        platform::replace_refused_for_good(moved.error(), target) ? FailureKind::end_run : FailureKind::other;
    // No file was there to keep. The folder is never removed here: what it holds is not ours.
    if (auto entry = platform::read_own_entry(target); entry && entry->type == platform::EntryType::Directory) {
      return fail(kind, "Could not replace " + path_text(target) +
                            ": a folder of that name is in the way; move it elsewhere and try again.");
    }
    return fail(kind, "Could not replace " + path_text(target) + ": " + os_error_text(moved.error()) +
                          ". The previous file was kept.");
  }
  return {};
}

}  // namespace

Status replace_file(const fs::path& source, const fs::path& target) {
  return replaced(target, platform::replace_by_rename(source, target));
}

Status move_into_place(const fs::path& source, const fs::path& target) {
  return replaced(target, platform::move_replacing(source, target));
}

Status replace_file_in(const platform::OpenFolder& folder, const fs::path& source, const fs::path& target,
                       bool sync_now, const std::function<void()>& moved) {
  return replaced(target, folder.move_replacing(source.filename(), target.filename(), sync_now, moved));
}

}  // namespace velmoran
