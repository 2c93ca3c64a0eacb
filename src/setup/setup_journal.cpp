#include "setup/setup_journal.hpp"

#include <system_error>

#include "app/data_folder.hpp"
#include "base/unicode_text.hpp"
#include "downloads/download_space.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/path_keys.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/read_file.hpp"
#include "records/records_json.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDamagedMessage =
    "The incomplete setup record is damaged. Choose an empty destination folder.";

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The whole journal, or none when it does not exist. A file above the cap is read no further
// than one byte past it, so it can be refused as damaged without holding it in memory.
Result<std::optional<std::string>> read_journal_file(const fs::path& path) {
  auto file = platform::ReadFile::open_without_following(path);
  if (!file) {
    // Also when the destination is a file: then nothing can lie inside it.
    if (platform::is_not_found_error(file.error())) return std::optional<std::string>();
    return fail("Could not read the incomplete setup record: " + os_error_text(file.error()));
  }
  std::string text(static_cast<std::size_t>(kSetupJournalMaxBytes) + 1, '\0');
  auto got = file->read(text.data(), text.size());
  if (!got) return fail("Could not read the incomplete setup record: " + os_error_text(got.error()));
  text.resize(*got);
  return std::optional<std::string>(std::move(text));
}

// A destination without a journal may be taken only when it is missing or holds nothing but
// the launcher's own leftovers: any other entry, hidden or not, file or folder, may be the
// player's.
Status require_empty_destination(const fs::path& destination) {
  auto occupied = holds_other_entries(destination);
  if (!occupied) return fail(occupied.error());
  if (*occupied) {
    return fail("The destination folder already contains files: " + path_text(destination) +
                ". Choose an empty folder or the matching incomplete installation.");
  }
  return {};
}

bool is_record_temporary_name(const fs::path& name) {
  return is_hex_numbered_name(name, kSetupRecordTemporaryPrefix, kWorkingTemporarySuffix);
}

}  // namespace

bool is_setup_leftover(const fs::directory_entry& entry) {
  const fs::path name = entry.path().filename();
  if (!is_record_temporary_name(name) && !is_write_probe_name(name)) return false;
  // Only a plain file of that name is ours: a folder or a link named so is not.
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::regular && !ec;
}

void remove_setup_leftovers(const fs::path& folder) {
  // Removed inside the folder as the guard holds it, so a folder swapped for a link meanwhile
  // loses nothing of what lies behind the link.
  HeldFolders held(folder);
  auto own = held.folder("", nullptr);
  if (!own || !own->folder || !own->folder->still_in_place()) return;
  const platform::OpenFolder& open = *own->folder;
  auto names = open.names();
  if (!names) return;
  for (const fs::path& name : *names) {
    if (!is_record_temporary_name(name) && !is_write_probe_name(name)) continue;
    // Only a plain file of that name is ours: a folder or a link named so is not.
    const auto entry = open.entry(name);
    if (entry && entry->type == platform::EntryType::RegularFile) static_cast<void>(open.remove(name));
  }
}

Result<bool> holds_other_entries(const fs::path& folder) {
  std::error_code ec;
  static_cast<void>(fs::status(folder, ec));
  if (ec) return false;
  fs::directory_iterator entries(folder, ec);
  if (ec) return fail("Could not inspect the destination: " + os_error_text(ec));
  for (fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return fail("Could not inspect the destination: " + os_error_text(ec));
    if (!is_setup_leftover(*entries)) return true;
  }
  if (ec) return fail("Could not inspect the destination: " + os_error_text(ec));
  return false;
}

SetupJournal new_setup_journal(std::string_view mode, std::optional<std::string> source_key) {
  SetupJournal journal;
  journal.version = 1;
  journal.mode = std::string(mode);
  journal.source = std::move(source_key);
  return journal;
}

Result<std::string> canonical_folder_key(const fs::path& folder) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return fail(os_error_text(ec));
  return normalize_folder_key(resolved);
}

Result<SetupJournal> parse_setup_journal(std::string_view text, std::string_view mode) {
  if (text == "clone") {
    return fail(
        "This incomplete clone was created by an older launcher and cannot be matched to its source. Choose an "
        "empty clone folder.");
  }
  if (text == "new" && mode == kNewMode) return new_setup_journal(kNewMode, std::nullopt);
  if (text.size() > kSetupJournalMaxBytes) return fail(std::string(kDamagedMessage));
  // Only the object form is a journal (the record reader would also take an array).
  std::size_t first = 0;
  while (first < text.size() && is_json_blank(text[first])) ++first;
  if (first == text.size() || text[first] != '{') return fail(std::string(kDamagedMessage));
  auto journal = decode_setup_journal(text);
  if (!journal) return fail(std::string(kDamagedMessage));
  if (journal->source) journal->source = normalize_folder_key_text(*journal->source);
  return journal;
}

Result<SetupJournal> open_setup_journal(const fs::path& destination, std::string_view mode,
                                        const std::optional<fs::path>& source) {
  if (auto safe = check_destination_path(destination, destination); !safe) return fail(safe.error());
  std::optional<std::string> source_key;
  if (source) {
    auto key = canonical_folder_key(*source);
    if (!key) return fail(prefixed("Could not identify the clone source: ", std::move(key.error())));
    source_key = std::move(*key);
  }
  const fs::path journal_path = destination / kSetupJournalName;
  if (auto safe = check_destination_path(destination, journal_path); !safe) return fail(safe.error());

  auto stored = read_journal_file(journal_path);
  if (!stored) return fail(stored.error());
  SetupJournal journal;
  if (!*stored) {
    if (auto empty = require_empty_destination(destination); !empty) return fail(empty.error());
    journal = new_setup_journal(mode, source_key);
  } else {
    auto parsed = parse_setup_journal(**stored, mode);
    if (!parsed) return parsed;
    journal = std::move(*parsed);
  }
  const bool same_source = journal.source == source_key;
  if (journal.version != 1 || journal.mode != mode || !same_source) return fail(std::string(kForeignSetupMessage));
  return journal;
}

Status save_setup_journal(const fs::path& destination, const SetupJournal& journal) {
  const fs::path journal_path = destination / kSetupJournalName;
  const fs::path temporary = destination / hex_numbered_name(kSetupRecordTemporaryPrefix, platform::next_random_u64(),
                                                             kWorkingTemporarySuffix);
  // The journal is written only inside the destination as the guard judged and holds it. A
  // destination that is missing has no folder to hold, and the save fails as creating its file
  // there fails; one that appears between the guard's look and that failure is judged again.
  for (int look = 0;; ++look) {
    HeldFolders held(destination);
    auto verdict = held.check(journal_path);
    if (!verdict) return fail(verdict.error());
    if (auto safe = held.check(temporary); !safe) return fail(safe.error());
    if (verdict->folder) {
      // A name that is already taken is not ours to remove; the files of earlier saves stay too.
      return write_file_atomically_in(*verdict->folder, journal_path, to_json(journal),
                                      AtomicWrite{.temporary = temporary,
                                                  .cannot_prepare = "Could not save setup progress: ",
                                                  .cannot_write = "Could not save setup progress: ",
                                                  .cannot_finish = "Could not finish saving setup progress: ",
                                                  .is_stale_temporary = {}});
    }
    auto opened = platform::OpenFolder::open(destination);
    if (!opened || look == 1) {
      return fail("Could not save setup progress: " +
                  platform::file_error_text(opened ? platform::no_such_file_error() : opened.error()));
    }
  }
}

void remove_setup_journal(const fs::path& destination) {
  const fs::path journal_path = destination / kSetupJournalName;
  HeldFolders held(destination);
  auto verdict = held.check(journal_path);
  if (verdict && verdict->folder) static_cast<void>(verdict->folder->remove(journal_path.filename()));
}

std::string source_modified_text(const platform::FileTime& modified) {
  // Windows file times count 100 ns intervals from 1601; 11644473600 s lie between the epochs.
  constexpr std::int64_t kEpochGap = 11'644'473'600;
  const std::int64_t intervals = (modified.seconds + kEpochGap) * 10'000'000 + modified.nanoseconds / 100;
  const auto shown = intervals < 0 ? 0ULL : static_cast<unsigned long long>(intervals);
  return "SystemTime { intervals: " + std::to_string(shown) + " }";
}

Result<std::string> read_source_modified(const fs::path& source_file) {
  auto modified = platform::read_modified_time(source_file);
  if (!modified) {
    return fail("Could not inspect the copy source " + path_text(source_file) + ": " + os_error_text(modified.error()));
  }
  return source_modified_text(*modified);
}

fs::path clone_part_path(const fs::path& target) {
  const std::string name = path_text(target.filename());
  return target.parent_path() / utf8_path(std::string(kClonePartPrefix) + name + std::string(kClonePartSuffix));
}

bool is_clone_part_name(const fs::path& name) {
  const fs::path::string_type& text = name.native();
  const fs::path::string_type head = fs::path(kClonePartPrefix).native();
  const fs::path::string_type tail = fs::path(kClonePartSuffix).native();
  return text.size() > head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail);
}

}  // namespace velmoran
