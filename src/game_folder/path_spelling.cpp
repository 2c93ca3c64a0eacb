#include "game_folder/path_spelling.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"
#include "game_folder/client_model.hpp"
#include "platform/file_links.hpp"
#include "platform/open_folder.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

bool lies_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// Another spelling of a file counts only when it is no link: a link is never the listed file.
bool is_file_spelling_at(const fs::path& path) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  return !ec && type != fs::file_type::not_found && type != fs::file_type::symlink;
}

bool is_folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::vector<std::string_view> names_of(std::string_view listed) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (at <= listed.size()) {
    std::size_t end = listed.find('/', at);
    if (end == std::string_view::npos) end = listed.size();
    if (end > at) names.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

constexpr std::string_view kSettingsFolder = "WTF";

}  // namespace

namespace {

// The client model's own spelling of a folder, where it has one.
std::optional<std::string_view> model_folder_spelling(std::string_view parent_key, std::string_view name) {
  if (parent_key.empty()) {
    if (equals_ignoring_ascii_case(name, DATA_FOLDER)) return DATA_FOLDER;
    if (equals_ignoring_ascii_case(name, kSettingsFolder)) return kSettingsFolder;
  } else if (parent_key == "data") {
    for (std::string_view code : LOCALE_CODES) {
      if (equals_ignoring_ascii_case(name, code)) return code;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view new_folder_spelling(std::string_view parent_key, std::string_view name) {
  return model_folder_spelling(parent_key, name).value_or(name);
}

std::string spelled_as_made(std::string_view relative) {
  const auto names = names_of(relative);
  std::string spelled;
  std::string key;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!spelled.empty()) spelled += '/';
    if (i + 1 == names.size()) {
      spelled += names[i];
      break;
    }
    spelled += new_folder_spelling(key, names[i]);
    if (!key.empty()) key += '/';
    key += ascii_lower(names[i]);
  }
  return spelled;
}

void order_folder_spellings(std::string_view parent_key, std::string_view name, std::vector<std::string>& spellings) {
  std::sort(spellings.begin(), spellings.end());
  const auto own = model_folder_spelling(parent_key, name);
  if (!own) return;
  if (const auto found = std::find(spellings.begin(), spellings.end(), *own); found != spellings.end()) {
    std::rotate(spellings.begin(), found, found + 1);
  }
}

const PathSpellings::Listing& PathSpellings::listing_of(const fs::path& parent) {
  return listing_at(path_text(parent), parent);
}

std::size_t PathSpellings::AsciiCaseHash::operator()(std::string_view name) const {
  // FNV-1a over the lower-cased bytes.
  std::size_t hash = 14695981039346656037ull;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211ull;
  return hash;
}

bool PathSpellings::AsciiCaseEqual::operator()(std::string_view a, std::string_view b) const {
  return equals_ignoring_ascii_case(a, b);
}

const PathSpellings::Listing& PathSpellings::listing_at(const std::string& key, const fs::path& parent) {
  auto [listing, fresh] = listings_.try_emplace(key);
  if (fresh) {
    // Through the folder's own handle: each name comes alone, with no path made of it.
    auto opened = platform::OpenFolder::open(parent);
    auto names = opened ? opened->names() : std::unexpected(opened.error());
    if (names) {
      Listing& known = listing->second;
      known.names.reserve(names->size());
      for (const fs::path& name : *names) {
        std::string own = path_text(name);
        auto [spellings, added] = known.names.try_emplace(own);
        spellings->second.push_back(std::move(own));
      }
      for (auto& [name, spellings] : known.names) {
        if (spellings.size() > 1) std::sort(spellings.begin(), spellings.end());
      }
    }
    // A folder that is missing lists nothing, truly; one that could not be read is asked by name.
    listing->second.complete = names || platform::is_not_found_error(names.error());
  }
  return listing->second;
}

bool PathSpellings::Listing::holds(std::string_view name) const {
  const auto found = names.find(name);
  return found != names.end() && std::find(found->second.begin(), found->second.end(), name) != found->second.end();
}

std::vector<std::string> PathSpellings::listed_spellings(const fs::path& parent, std::string_view name) {
  std::vector<std::string> spellings;
  const Listing& known = listing_of(parent);
  if (!known.complete || known.holds(name)) spellings.emplace_back(name);
  if (const auto found = known.names.find(name); found != known.names.end()) {
    for (const std::string& own : found->second) {
      if (own != name) spellings.push_back(own);
    }
  }
  return spellings;
}

// `parent/name` first when it is there, then every other entry of `parent` named so ignoring
// ASCII case, in byte order; `keep` decides which entries count.
template <class Keep>
std::vector<fs::path> PathSpellings::spellings(const fs::path& parent, std::string_view name, Keep keep) {
  std::vector<fs::path> found;
  for (const std::string& own : listed_spellings(parent, name)) {
    fs::path path = parent / utf8_path(own);
    if (keep(path)) found.push_back(std::move(path));
  }
  return found;
}

PathSpellings::Found PathSpellings::search_in(const fs::path& parent, const Listing& known, std::string_view name) {
  // The listed spelling as the listing saw it; another one only when it is still there and no
  // link.
  if (known.complete ? known.holds(name) : lies_at(parent / utf8_path(name))) return Found{{&parent, std::string(name)}, true};
  if (const auto found = known.names.find(name); found != known.names.end()) {
    for (const std::string& own : found->second) {
      if (own != name && is_file_spelling_at(parent / utf8_path(own))) return Found{{&parent, own}, true};
    }
  }
  return Found{{&parent, std::string(name)}, false};
}

PathSpellings::Chain PathSpellings::descend(const fs::path& folder, const std::vector<std::string_view>& names) {
  fs::path parent = folder;
  std::string key;
  for (std::size_t at = 0; at + 1 < names.size(); ++at) {
    const std::string_view name = names[at];
    // One folder of each name is the folder, whatever the file sought: a file in the others is
    // not the client's, as the players' system never shows two of them.
    std::vector<std::string> own = listed_spellings(parent, name);
    order_folder_spellings(key, name, own);
    bool entered = false;
    for (const std::string& spelled : own) {
      fs::path inside = parent / utf8_path(spelled);
      if (!is_folder(inside)) continue;
      parent = std::move(inside);
      entered = true;
      break;
    }
    if (!entered) {
      // No such folder: where a pass that makes it would put the file.
      for (std::size_t i = at; i + 1 < names.size(); ++i) {
        parent /= utf8_path(new_folder_spelling(key, names[i]));
        if (!key.empty()) key += '/';
        key += ascii_lower(names[i]);
      }
      return Chain{std::move(parent), nullptr};
    }
    if (!key.empty()) key += '/';
    key += ascii_lower(name);
  }
  const Listing* listing = &listing_of(parent);
  return Chain{std::move(parent), listing};
}

std::vector<fs::path> PathSpellings::folder_spellings(const fs::path& parent, std::string_view name) {
  return spellings(parent, name, [this](const fs::path& path) { return is_folder(path); });
}

// A folder found once stays one for the pass: one that goes meanwhile only leaves the files below
// it unfound, as they are, and a pass makes no folder under another spelling.
bool PathSpellings::is_folder(const fs::path& path) {
  auto [verdict, fresh] = folders_.try_emplace(path_text(path), false);
  if (fresh) verdict->second = is_folder_at(path);
  return verdict->second;
}

std::optional<PathSpellings::Found> PathSpellings::found_of(const fs::path& folder, std::string_view listed) {
  if (last_folder_text_.empty() || folder.native() != last_folder_) {
    last_folder_ = folder.native();
    last_folder_text_ = path_text(folder);
    parents_.clear();
  }
  // A path whose folders are spelled as an earlier one's in this game folder leads where that
  // one led, found by its folders' text alone: a list of many files names few folders.
  const std::size_t slash = listed.rfind('/');
  const bool has_parent = slash != std::string_view::npos && slash + 1 < listed.size();
  if (has_parent) {
    if (const auto known = parents_.find(listed.substr(0, slash)); known != parents_.end()) {
      return found_in(*known->second, listed.substr(slash + 1));
    }
  }
  // Level by level even where the listed path lies: a folder spelled as listed may be a second
  // one beside the folder that the players' system shows.
  const auto names = names_of(listed);
  if (names.empty()) return std::nullopt;
  // The folders on the way are found once per pass: the answer is made from the listings and
  // folder checks that the pass keeps, so the same folders lead to the same folder for every
  // file (a pass over the thousand files of a locale folder walked to it a thousand times).
  std::string chain_key = last_folder_text_;
  chain_key += '\0';
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) chain_key += '/';
    chain_key += names[i];
  }
  auto chain = chains_.find(chain_key);
  if (chain == chains_.end()) chain = chains_.emplace(std::move(chain_key), descend(folder, names)).first;
  if (has_parent) parents_.emplace(std::string(listed.substr(0, slash)), &chain->second);
  return found_in(chain->second, names.back());
}

PathSpellings::Found PathSpellings::found_in(const Chain& chain, std::string_view name) {
  if (chain.listing == nullptr) return Found{{&chain.folder, std::string(name)}, false};
  return search_in(chain.folder, *chain.listing, name);
}

std::optional<fs::path> PathSpellings::find(const fs::path& folder, std::string_view listed) {
  auto found = found_of(folder, listed);
  if (!found || !found->lies) return std::nullopt;
  return *found->spot.folder / utf8_path(found->spot.name);
}

std::optional<PathSpellings::Spot> PathSpellings::spot(const fs::path& folder, std::string_view listed) {
  auto found = found_of(folder, listed);
  if (!found) return std::nullopt;
  return std::move(found->spot);
}

fs::path PathSpellings::locate(const fs::path& folder, std::string_view listed) {
  auto found = found_of(folder, listed);
  if (!found) return folder / utf8_path(listed);
  return *found->spot.folder / utf8_path(found->spot.name);
}

std::vector<fs::path> folder_spellings(const fs::path& parent, std::string_view name) {
  return PathSpellings().folder_spellings(parent, name);
}

fs::path locate_listed_path(const fs::path& folder, std::string_view listed) {
  PathSpellings spellings;
  return locate_listed_path(folder, listed, spellings);
}

fs::path locate_listed_path(const fs::path& folder, std::string_view listed, PathSpellings& spellings) {
  // Never by a query of the listed spelling alone: a drive that ignores letter case answers it
  // for the file under its own spelling too, which exfat-fuse then keeps apart from it.
  return spellings.locate(folder, listed);
}

}  // namespace velmoran
