#include "game_folder/destination_guard.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/path_spelling.hpp"
#include "platform/file_links.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"
#include "platform/os_error.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// The components of a path: the root (when absolute), then the names; repeated separators, "."
// and a trailing separator are ignored, ".." is kept as a component of its own.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& piece : path) {
    if (piece.empty() || piece == ".") continue;
    parts.push_back(piece);
  }
  return parts;
}

// The words of the guard's refusals, as the folder it guards is named to the player.
struct Words {
  std::string_view outside;
  std::string_view redirected;
  std::string_view linked_file;
  std::string_view linked_file_advice;
  // "Could not inspect {subject} ..."
  std::string_view subject;
};

constexpr Words kDestinationWords{"The destination must stay inside the selected game folder: ",
                                  "This destination contains a linked or redirected path: ",
                                  "This destination file is linked to another file: ",
                                  ". Choose a separate copy location.", "destination"};
// A clone source is only read: its refusals never call it a destination.
constexpr Words kCloneSourceWords{"The clone source path must stay inside the source game folder: ",
                                  "This clone source contains a linked or redirected path: ",
                                  "This clone source file is linked to another file: ",
                                  ". Choose a clone source without linked files.", "clone source"};

const Words& words_of(GuardedFolder role) {
  return role == GuardedFolder::clone_source ? kCloneSourceWords : kDestinationWords;
}

std::string outside_message(const Words& words, const fs::path& destination) {
  return std::string(words.outside) + path_text(destination);
}

std::string redirected_message(const Words& words, const fs::path& path) {
  return std::string(words.redirected) + path_text(path) + ". Choose a folder without directory links.";
}

std::string linked_file_message(const Words& words, const fs::path& path) {
  return std::string(words.linked_file) + path_text(path) + std::string(words.linked_file_advice);
}

std::string cannot_inspect(const Words& words, const fs::path& path, int error) {
  return "Could not inspect " + std::string(words.subject) + " " + path_text(path) + ": " + os_error_text(error);
}

// The guard's verdict on one path from what its own entry says; `count_links` opens a file to
// count its names, and its identity, when it has one, is kept in `file`.
template <typename CountLinks>
Status judge_entry(const Words& words, const fs::path& path, const std::expected<platform::EntryInfo, int>& entry,
                   bool is_game_folder, CountLinks count_links,
                   std::optional<platform::EntryIdentity>* file = nullptr) {
  if (!entry) {
    if (platform::is_not_found_error(entry.error())) return {};
    return fail(cannot_inspect(words, path, entry.error()));
  }
  switch (entry->type) {
    case platform::EntryType::SymbolicLink:
      return fail(redirected_message(words, path));
    case platform::EntryType::Directory:
      // A file system mounted inside the game folder redirects writes elsewhere; the game folder
      // itself may well be the root of its own disk.
      if (entry->mount_root && !is_game_folder) return fail(redirected_message(words, path));
      return {};
    case platform::EntryType::RegularFile:
      break;
    case platform::EntryType::Other:
      // Pipes, sockets and devices are not opened; their own entry carries the link count.
      if (entry->link_count >= 2) return fail(linked_file_message(words, path));
      return {};
  }
  // Where the entry's own query counted the file's names already, that count is the one.
  const auto counted = platform::link_count_of_entry(*entry);
  const auto links = counted ? std::expected<platform::LinkCount, platform::LinkCountFailure>(*counted) : count_links();
  if (!links) {
    const std::string subject(words.subject);
    const std::string lead = links.error().opened ? "Could not inspect " + subject + " links for "
                                                  : "Could not inspect " + subject + " file ";
    return fail(lead + path_text(path) + ": " + os_error_text(links.error().error));
  }
  if (links->links >= 2) return fail(linked_file_message(words, path));
  if (file) *file = links->identity;
  return {};
}

Status check_entry(const Words& words, const fs::path& path, bool is_game_folder) {
  return judge_entry(words, path, platform::read_own_entry(path), is_game_folder,
                     [&] { return platform::count_file_links(path); });
}

// The components of `destination` when it lies inside `game_folder` with no ".." anywhere, and
// how many of them are the game folder's.
struct Inside {
  std::vector<fs::path> parts;
  std::size_t base = 0;
};

// `base` holds the game folder's components, none when the game folder is not absolute.
Result<Inside> split_inside(const Words& words, const std::optional<std::vector<fs::path>>& game_folder,
                            const fs::path& destination) {
  if (!game_folder) return fail(outside_message(words, destination));
  const std::vector<fs::path>& base = *game_folder;
  // Each path is split once: the guard runs several times for every file a pass writes.
  auto inside = components(destination);
  if (inside.size() < base.size() || !std::equal(base.begin(), base.end(), inside.begin())) {
    return fail(outside_message(words, destination));
  }
  for (const fs::path& part : inside) {
    if (part == "..") return fail(outside_message(words, destination));
  }
  return Inside{std::move(inside), base.size()};
}

std::optional<std::vector<fs::path>> game_folder_components(const fs::path& game_folder) {
  if (!game_folder.is_absolute()) return std::nullopt;
  return components(game_folder);
}

// The guard's check of the last entry of `path`, which lies directly inside `folder`.
Status check_named_entry(const Words& words, const platform::OpenFolder& folder, const fs::path& path,
                         std::optional<platform::EntryIdentity>* file = nullptr) {
  const fs::path name = path.filename();
  return judge_entry(words, path, folder.entry(name), false, [&] { return folder.count_file_links(name); }, file);
}

// Opens the folders from `start` (the folder of the first `from` components, held already; none
// for the game folder, judged and opened here) down to the destination's, each through the one
// above it, with the guard's check of each; `keep` is told of each folder opened, with its path.
// None when one of them is missing.
Result<std::shared_ptr<const HeldFolder>> open_chain(
    const Words& words, const Inside& inside, std::shared_ptr<const HeldFolder> start, std::size_t from,
    const std::function<void(const fs::path&, const std::shared_ptr<const HeldFolder>&)>& keep) {
  fs::path current;
  for (std::size_t i = 0; i < from; ++i) current /= inside.parts[i];
  std::shared_ptr<const HeldFolder> folder = std::move(start);
  if (!folder) {
    if (auto ok = check_entry(words, current, true); !ok) return fail(ok.error());
    auto root = HeldFolder::open(current);
    if (!root) {
      if (platform::is_not_found_error(root.error())) return nullptr;
      return fail(cannot_inspect(words, current, root.error()));
    }
    folder = std::move(*root);
    keep(current, folder);
  }
  for (std::size_t i = from; i + 1 < inside.parts.size(); ++i) {
    const fs::path& name = inside.parts[i];
    current /= name;
    auto next = HeldFolder::open_in(folder, name);
    if (!next) {
      // Not opened as a folder: its own entry tells why, in the guard's words. A file there
      // means that nothing below it exists.
      const auto entry = folder->entry(name);
      if (auto ok = judge_entry(words, current, entry, false, [&] { return folder->count_file_links(name); }); !ok) {
        return fail(ok.error());
      }
      if (!entry || entry->type != platform::EntryType::Directory) return nullptr;
      return fail(cannot_inspect(words, current, next.error()));
    }
    if ((*next)->mount_root()) return fail(redirected_message(words, current));
    folder = std::move(*next);
    keep(current, folder);
  }
  return folder;
}

}  // namespace

std::optional<fs::path> relative_below(const fs::path& folder, const fs::path& path) {
  const auto base = components(folder);
  const auto inside = components(path);
  if (inside.size() < base.size() || !std::equal(base.begin(), base.end(), inside.begin())) return std::nullopt;
  fs::path relative;
  for (std::size_t i = base.size(); i < inside.size(); ++i) relative /= inside[i];
  return relative;
}

HeldFolder::HeldFolder(platform::OpenFolder folder, std::shared_ptr<const HeldFolder> parent, fs::path path,
                       const platform::EntryInfo& own)
    : platform::OpenFolder(std::move(folder)),
      parent_(std::move(parent)),
      path_(std::move(path)),
      volume_(own.volume),
      file_index_(own.file_index),
      mount_root_(own.mount_root) {
  // A folder opened by its name inside a held one lies where that one lies, under that name; the
  // system is asked only for the game folder, found at a path that may lead through links.
  if (parent_) {
    if (parent_->found_at_) found_at_ = *parent_->found_at_ / path_.filename();
  } else if (auto at = current_path()) {
    found_at_ = std::move(*at);
  }
}

std::expected<std::shared_ptr<const HeldFolder>, int> HeldFolder::open(const fs::path& path) {
  auto folder = platform::OpenFolder::open(path);
  if (!folder) return std::unexpected(folder.error());
  const auto own = folder->own_entry();
  if (!own) return std::unexpected(own.error());
  return std::shared_ptr<const HeldFolder>(new HeldFolder(std::move(*folder), nullptr, path, *own));
}

std::expected<std::shared_ptr<const HeldFolder>, int> HeldFolder::open_in(std::shared_ptr<const HeldFolder> parent,
                                                                          const fs::path& name) {
  auto folder = parent->open_folder(name);
  if (!folder) return std::unexpected(folder.error());
  const auto own = folder->own_entry();
  if (!own) return std::unexpected(own.error());
  fs::path path = parent->path_ / name;
  return std::shared_ptr<const HeldFolder>(new HeldFolder(std::move(*folder), std::move(parent), std::move(path), *own));
}

std::expected<const HeldFolder*, int> HeldFolder::first_out_of_place() const {
  for (const HeldFolder* at = this; at != nullptr; at = at->parent_.get()) {
    // The name's own entry: a link or a folder mounted there is another file than the one held.
    const auto entry = at->parent_ ? at->parent_->entry(at->path_.filename()) : platform::read_own_entry(at->path_);
    if (!entry && !platform::is_not_found_error(entry.error())) return std::unexpected(entry.error());
    if (!entry || entry->type != platform::EntryType::Directory || entry->volume != at->volume_ ||
        entry->file_index != at->file_index_) {
      return at;
    }
  }
  return nullptr;
}

std::expected<void, int> HeldFolder::before_change() const {
  // A folder moved anywhere, or one above it, is known by another path from then on; a folder
  // put in its place is not the one held. One question of the system instead of one per folder
  // on the way, before every change of a pass.
  if (found_at_) {
    if (const auto now = current_path()) {
      if (*now != *found_at_) return std::unexpected(platform::kFolderMoved);
      return {};
    }
  }
  const auto out = first_out_of_place();
  if (!out) return std::unexpected(out.error());
  if (*out != nullptr) return std::unexpected(platform::kFolderMoved);
  return {};
}

Status HeldFolder::still_in_place() const {
  const auto in_place = before_change();
  if (in_place) return {};
  if (in_place.error() == platform::kFolderMoved) {
    // Named by the folder that left, where its names tell which one did.
    const auto out = first_out_of_place();
    const fs::path& named = out && *out != nullptr ? (*out)->path_ : path_;
    // Every later step would meet the same folder.
    return fail(FailureKind::end_run, "The folder " + path_text(named) +
                " was moved or replaced while the launcher was using it; leave the game folder's folders where "
                "they are and try again.");
  }
  return fail("Could not inspect destination " + path_text(path_) + ": " + os_error_text(in_place.error()));
}

Status check_destination_path(const fs::path& game_folder, const fs::path& destination) {
  HeldFolders once(game_folder);
  if (auto verdict = once.check(destination); !verdict) return fail(verdict.error());
  return {};
}

HeldFolders::HeldFolders(const fs::path& game_folder, GuardedFolder role)
    : game_path_(game_folder), game_folder_(game_folder_components(game_folder)), role_(role) {}

Result<HeldFolders::Spelled*> HeldFolders::spelled_root() {
  if (const auto found = spelled_.find(""); found != spelled_.end()) return &found->second;
  fs::path current;
  for (const fs::path& part : *game_folder_) current /= part;
  if (auto ok = check_entry(words_of(role_), current, true); !ok) return fail(ok.error());
  auto folder = HeldFolder::open(current);
  if (!folder) return fail(cannot_inspect(words_of(role_), current, folder.error()));
  Spelled& root = spelled_[""];
  root = Spelled{std::move(*folder), current, std::nullopt};
  return &root;
}

Result<std::vector<std::string>> HeldFolders::spellings_in(Spelled& at, std::string_view name) {
  if (!at.names) {
    auto names = at.folder->names();
    if (!names) return fail(cannot_inspect(words_of(role_), at.path, names.error()));
    at.names.emplace();
    for (const fs::path& own : *names) {
      std::string text = path_text(own);
      (*at.names)[ascii_lower(text)].push_back(std::move(text));
    }
  }
  const auto spelled = at.names->find(ascii_lower(name));
  if (spelled == at.names->end()) return std::vector<std::string>{};
  std::vector<std::string> found = spelled->second;
  std::sort(found.begin(), found.end());
  return found;
}

Result<HeldFolders::Spelled*> HeldFolders::spelled_folder(Spelled& parent, const std::string& parent_key,
                                                          std::string_view name, const MakeFailure* make) {
  const std::string key = parent_key.empty() ? ascii_lower(name) : parent_key + "/" + ascii_lower(name);
  if (const auto found = spelled_.find(key); found != spelled_.end()) return &found->second;
  auto spellings = spellings_in(parent, name);
  if (!spellings) return fail(spellings.error());
  order_folder_spellings(parent_key, name, *spellings);
  std::optional<std::string> chosen;
  bool made_here = false;
  for (const std::string& own : *spellings) {
    const auto entry = parent.folder->entry(utf8_path(own));
    // Gone since the listing, or a file of that name: not the folder. A link or anything else
    // is the folder as the system shows it, and is judged below.
    if (!entry && platform::is_not_found_error(entry.error())) continue;
    if (entry && entry->type == platform::EntryType::RegularFile) continue;
    chosen = own;
    break;
  }
  if (!chosen) {
    if (make == nullptr) return nullptr;
    const std::string spelled(new_folder_spelling(parent_key, name));
    auto made = parent.folder->make_folder(utf8_path(spelled));
    if (!made && !platform::is_already_exists_error(made.error())) {
      return fail((*make)(parent.path / utf8_path(spelled), os_error_text(made.error())));
    }
    if (made) (*parent.names)[ascii_lower(spelled)].push_back(spelled);
    chosen = spelled;
    made_here = true;
  }
  const fs::path name_on_disk = utf8_path(*chosen);
  const fs::path path = parent.path / name_on_disk;
  auto opened = HeldFolder::open_in(parent.folder, name_on_disk);
  if (!opened) {
    const auto entry = parent.folder->entry(name_on_disk);
    if (auto ok = judge_entry(words_of(role_), path, entry, false,
                              [&] { return parent.folder->count_file_links(name_on_disk); });
        !ok) {
      return fail(ok.error());
    }
    // A file that holds the name the folder was to be made under: the folder cannot be made.
    if (made_here) return fail((*make)(path, os_error_text(opened.error())));
    return fail(cannot_inspect(words_of(role_), path, opened.error()));
  }
  if ((*opened)->mount_root()) return fail(redirected_message(words_of(role_), path));
  Spelled& held = spelled_[key];
  held = Spelled{std::move(*opened), path, std::nullopt};
  return &held;
}

namespace {

std::vector<std::string_view> relative_names(std::string_view relative) {
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = relative.find('/', at);
    if (end == std::string_view::npos) end = relative.size();
    if (end > at) names.push_back(relative.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

bool stays_inside(const std::vector<std::string_view>& names) {
  return std::none_of(names.begin(), names.end(), [](std::string_view name) { return name == "." || name == ".."; });
}

}  // namespace

Result<HeldFolders::Spelled*> HeldFolders::spelled_path(const std::vector<std::string_view>& names, std::size_t count,
                                                        const MakeFailure* make) {
  // The folders of one pass are few; should a pass wander through many, it starts over.
  if (spelled_.size() >= kMostSpelled) spelled_.clear();
  auto root = spelled_root();
  if (!root) return fail(root.error());
  Spelled* folder = *root;
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    auto next = spelled_folder(*folder, key, names[i], make);
    if (!next || *next == nullptr) return next;
    if (!key.empty()) key += '/';
    key += ascii_lower(names[i]);
    folder = *next;
  }
  return folder;
}

Result<HeldFolders::Place> HeldFolders::folder(std::string_view relative, const MakeFailure* make) {
  const auto names = relative_names(relative);
  const fs::path destination = game_path_ / utf8_path(relative);
  if (!game_folder_ || !stays_inside(names)) return fail(outside_message(words_of(role_), destination));
  auto folder = spelled_path(names, names.size(), make);
  if (!folder) return fail(folder.error());
  if (*folder == nullptr) return Place{nullptr, destination, {}};
  return Place{(*folder)->folder, (*folder)->path, {}};
}

Result<HeldFolders::Place> HeldFolders::place(std::string_view relative, const MakeFailure* make) {
  const auto names = relative_names(relative);
  const fs::path destination = game_path_ / utf8_path(relative);
  if (!game_folder_ || names.empty() || !stays_inside(names)) {
    return fail(outside_message(words_of(role_), destination));
  }
  auto held = spelled_path(names, names.size() - 1, make);
  if (!held) return fail(held.error());
  // Nothing lies below a missing folder: the file passes, where the listed path says.
  if (*held == nullptr) return Place{nullptr, destination, utf8_path(names.back())};
  Spelled& folder = **held;
  const std::string_view name = names.back();
  // The spelling the folder's listing gives, the listing made once for the pass: a drive that
  // ignores letter case answers a query by the listed spelling as well, and some drivers
  // (exfat-fuse) keep what is written under each spelling apart, so a file is written and judged
  // under its own spelling only.
  auto spellings = spellings_in(folder, name);
  if (!spellings) {
    // A folder that may be entered but not listed: the file is asked for by its listed name.
    if (!folder.folder->entry(utf8_path(name))) return fail(spellings.error());
    spellings = std::vector<std::string>{std::string(name)};
  }
  // A name the listing lacks under every spelling: the file is missing as far as the pass goes,
  // and is not asked for again (a file of a copy pass, or a download, is judged again right
  // before its move onto that name).
  if (spellings->empty()) return Place{folder.folder, folder.path / utf8_path(name), utf8_path(name)};
  std::string chosen(name);
  if (std::find(spellings->begin(), spellings->end(), name) == spellings->end()) {
    // Another spelling is the file; a link is never the listed file, but where only a link lies
    // under its name the system finds that link, and the guard below refuses it.
    std::optional<std::string> link;
    std::optional<std::string> file;
    for (const std::string& own : *spellings) {
      const auto other = folder.folder->entry(utf8_path(own));
      if (!other) continue;
      if (other->type == platform::EntryType::SymbolicLink) {
        if (!link) link = own;
        continue;
      }
      file = own;
      break;
    }
    if (file) {
      chosen = *file;
    } else if (link) {
      chosen = *link;
    }
  }
  Place place{folder.folder, folder.path / utf8_path(chosen), utf8_path(chosen)};
  if (auto judged = check_named_entry(words_of(role_), *place.folder, place.path); !judged) return fail(judged.error());
  return place;
}

Result<HeldFolders::Verdict> HeldFolders::check(const fs::path& destination) {
  auto inside = split_inside(words_of(role_), game_folder_, destination);
  if (!inside) return fail(inside.error());
  const std::vector<fs::path>& parts = inside->parts;
  fs::path current;
  for (std::size_t i = 0; i < inside->base; ++i) current /= parts[i];
  if (parts.size() == inside->base) {
    if (auto ok = check_entry(words_of(role_), current, true); !ok) return fail(ok.error());
    return Verdict{};
  }
  fs::path folder_path = current;
  for (std::size_t i = inside->base; i + 1 < parts.size(); ++i) folder_path /= parts[i];
  std::shared_ptr<const HeldFolder> folder;
  if (const auto held = held_.find(folder_path); held != held_.end()) {
    folder = held->second;
  } else {
    // The walk goes on from the deepest folder on the way that the pass holds already, so that
    // the paths of a folder that does not exist yet cost one look each, not a walk from the top.
    std::shared_ptr<const HeldFolder> start;
    std::size_t from = inside->base;
    fs::path above = folder_path;
    for (std::size_t count = parts.size() - 2; count >= inside->base && !start; --count) {
      above = above.parent_path();
      if (const auto held = held_.find(above); held != held_.end()) {
        start = held->second;
        from = count;
      }
      if (count == inside->base) break;
    }
    auto opened = open_chain(words_of(role_), *inside, std::move(start), from,
                             [this](const fs::path& path, const std::shared_ptr<const HeldFolder>& opened) {
                               // The folders of one pass are few; should a pass wander through
                               // many, it starts over.
                               if (held_.size() >= kMostHeld) held_.clear();
                               held_.insert_or_assign(path, opened);
                             });
    if (!opened) return fail(opened.error());
    // A folder on the way does not exist yet: so does the destination, which passes.
    if (!*opened) return Verdict{};
    folder = std::move(*opened);
  }
  Verdict verdict{folder, std::nullopt};
  if (auto ok = check_named_entry(words_of(role_), *folder, folder_path / parts.back(), &verdict.file); !ok) {
    return fail(ok.error());
  }
  return verdict;
}

Status HeldFolders::check_entry_in(const platform::OpenFolder& folder, const fs::path& destination) {
  // Shown as the whole guard shows it: rebuilt from its components.
  fs::path shown;
  for (const fs::path& part : components(destination)) shown /= part;
  return check_named_entry(kDestinationWords, folder, shown);
}

}  // namespace velmoran
