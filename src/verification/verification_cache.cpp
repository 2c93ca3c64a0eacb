#include "verification/verification_cache.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory_resource>
#include <system_error>
#include <unordered_map>

#include "app/activity_log.hpp"
#include "app/data_folder.hpp"
#include "base/ascii_case.hpp"
#include "game_folder/path_keys.hpp"
#include "base/unicode_text.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "records/records_json.hpp"
#include "base/encoding.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

VerificationCache empty_cache() {
  VerificationCache cache;
  cache.version = kVerificationCacheVersion;
  return cache;
}

constexpr std::string_view kTemporaryPrefix = ".verification-cache-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// ".verification-cache-{16 lower-case hexadecimal digits}.tmp", the name every save uses.
bool is_cache_temporary_name(const fs::path& name) {
  return is_hex_numbered_name(name, kTemporaryPrefix, kTemporarySuffix);
}

// Whether stored keys already have today's form. Nearly every key of a file shares its folder
// part with its neighbours, and that part's Unicode case folding is the costly step, so each
// folder part is folded once.
class CurrentKeys {
 public:
  const std::string& folder_key(std::string_view folder) {
    // The keys of a file come in order, so a key's folder part is nearly always its neighbour's.
    if (last_ != nullptr && folder == last_->first) return last_->second;
    auto found = folders_.find(folder);
    if (found == folders_.end()) found = folders_.emplace(std::string(folder), normalize_folder_key_text(folder)).first;
    last_ = &*found;
    return found->second;
  }

  bool holds(std::string_view key) {
    const auto bar = key.rfind('|');
    if (bar == std::string_view::npos) return true;
    const std::string_view folder = key.substr(0, bar);
    const std::string_view relative = key.substr(bar + 1);
    return folder_key(folder) == folder && (is_plain_relative_key(relative) || relative_path_key_text(relative) == relative);
  }

 private:
  // Lower-case ASCII names joined by single "/", none of them "." or "..", no drive: its own key.
  static bool is_plain_relative_key(std::string_view relative) {
    if (relative.empty() || (relative.size() >= 2 && relative[1] == ':')) return false;
    std::size_t name_start = 0;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
      if (i == relative.size() || relative[i] == '/') {
        const std::string_view name = relative.substr(name_start, i - name_start);
        if (name.empty() || name == "." || name == "..") return false;
        name_start = i + 1;
        continue;
      }
      const auto c = static_cast<unsigned char>(relative[i]);
      if (c >= 0x80 || c == '\\' || (c >= 'A' && c <= 'Z')) return false;
    }
    return true;
  }

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> folders_;
  // The entry found last; nodes stay where they are as the map grows.
  const std::pair<const std::string, std::string>* last_ = nullptr;
};

}  // namespace

fs::path resolve_cache_root(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec || resolved.empty()) return folder;
  return resolved;
}

std::string verification_cache_key(const fs::path& folder, const fs::path& relative) {
  return normalize_folder_key(folder) + "|" + relative_path_key(relative);
}

std::string stored_hash_form(std::string_view listed_hash) { return ascii_lower(trim_unicode_space(listed_hash)); }

bool matches_listed_hash(std::string_view text, std::string_view listed_hash) {
  // Text that begins and ends with a hexadecimal digit has nothing to trim, and a check asks
  // twice per file: the bytes alone settle a listed digest already in its stored form.
  const auto digit = [](char c) { return hex_digit_value(c) >= 0; };
  if (text == listed_hash && !text.empty() && digit(text.front()) && digit(text.back())) return true;
  const std::string_view listed = trim_unicode_space(listed_hash);
  // Lists and the cache both hold lower-case digests as a rule: one comparison of the bytes
  // settles those, and a check asks twice per file.
  return text == listed || equals_ignoring_ascii_case(text, listed);
}

VerificationCache load_verification_cache(const fs::path& cache_path) {
  return load_verification_cache_telling(cache_path).cache;
}

LoadedVerificationCache load_verification_cache_telling(const fs::path& cache_path) {
  const auto set_aside = [](std::string why) { return LoadedVerificationCache{empty_cache(), std::move(why)}; };
  auto text = platform::read_whole_file(cache_path, kVerificationCacheReadLimit);
  if (!text) {
    if (platform::is_no_such_file(text.error())) return {empty_cache(), std::nullopt};
    return set_aside("it could not be read: " + platform::whole_file_error_text(text.error(), kVerificationCacheReadLimit));
  }
  if (text->empty()) return {empty_cache(), std::nullopt};
  auto decoded = decode_verification_cache(*text);
  if (!decoded) return set_aside("it is not a verification cache: " + decoded.error().message);
  if (decoded->version != kVerificationCacheVersion) {
    return set_aside("it is a verification cache of format " + std::to_string(decoded->version) + ", not " +
                     std::to_string(kVerificationCacheVersion));
  }
  LoadedVerificationCache loaded{empty_cache(), std::nullopt};
  VerificationCache& cache = loaded.cache;
  cache.repair = std::move(decoded->repair);
  // Keys written by older rules are rebuilt with today's, so one file keeps one key. A file that
  // this launcher wrote holds today's keys only; it is taken as it is.
  CurrentKeys current;
  if (std::all_of(decoded->files.begin(), decoded->files.end(),
                  [&](const auto& entry) { return current.holds(entry.first); })) {
    cache.files = std::move(decoded->files);
    return loaded;
  }
  for (auto& [key, entry] : decoded->files) {
    const auto bar = key.rfind('|');
    if (bar == std::string::npos) {
      cache.files.insert_or_assign(key, std::move(entry));
    } else {
      const std::string rebuilt = current.folder_key(std::string_view(key).substr(0, bar)) + "|" +
                                  relative_path_key_text(std::string_view(key).substr(bar + 1));
      cache.files.insert_or_assign(rebuilt, std::move(entry));
    }
  }
  return loaded;
}

Status save_verification_cache(const fs::path& cache_path, const VerificationCache& cache) {
  const fs::path folder = cache_path.parent_path();
  if (folder.empty()) return fail("The verification cache has no parent directory.");
  // The detail of each failure follows the one sentence that names the cache.
  auto saved = write_file_atomically(
      cache_path, to_json(cache),
      AtomicWrite{.temporary = folder / hex_numbered_name(kTemporaryPrefix, platform::next_random_u64(), kTemporarySuffix),
                  .cannot_prepare = "",
                  .cannot_write = "",
                  .cannot_finish = "",
                  .is_stale_temporary = is_cache_temporary_name});
  if (!saved) {
    return fail(prefixed("Could not save verified file results to " + path_text(cache_path) + ": ", std::move(saved.error())));
  }
  return {};
}

struct RunVerificationCache::Index {
  explicit Index(const std::map<std::string, CachedVerification>& files) {
    entries.reserve(files.size());
    for (const auto& [key, entry] : files) entries.emplace(key, &entry);
  }
  // The table's nodes come from one block and go with it.
  std::pmr::monotonic_buffer_resource memory;
  std::pmr::unordered_map<std::string_view, const CachedVerification*> entries{&memory};
};

RunVerificationCache::RunVerificationCache(fs::path path, Rules rules) : path_(std::move(path)), rules_(std::move(rules)) {
  auto loaded = load_verification_cache_telling(path_);
  cache_ = std::move(loaded.cache);
  set_aside_ = std::move(loaded.set_aside);
  last_save_ = now();
  // The first find makes the table.
  finds_without_index_ = cache_.files.size();
}

RunVerificationCache::~RunVerificationCache() { static_cast<void>(save_pending()); }

VerificationCache& RunVerificationCache::edit() {
  index_.reset();
  return cache_;
}

const CachedVerification* RunVerificationCache::find(const std::string& key) const {
  if (index_ == nullptr && finds_without_index_ >= cache_.files.size()) {
    index_ = std::make_unique<Index>(cache_.files);
    finds_without_index_ = 0;
  }
  if (index_ != nullptr) {
    const auto found = index_->entries.find(key);
    return found == index_->entries.end() ? nullptr : found->second;
  }
  finds_without_index_ += 1;
  const auto found = cache_.files.find(key);
  return found == cache_.files.end() ? nullptr : &found->second;
}

Status RunVerificationCache::changed() {
  pending_ = true;
  // Rewriting the whole file after every change would make work over many files quadratic in
  // their number; saving after a while keeps it linear.
  const auto wait = std::max(rules_.interval, 4 * last_save_took_);
  if (now() - last_save_ < wait) return {};
  return save_pending();
}

Status RunVerificationCache::save_pending() {
  if (!pending_) return {};
  pending_ = false;
  const auto started = now();
  auto saved = save_verification_cache(path_, cache_);
  last_save_ = now();
  last_save_took_ = last_save_ - started;
  if (!saved) {
    tell_failure(saved.error());
  } else if (set_aside_) {
    tell(set_aside_entry("verification cache", path_, *set_aside_, "the files it recorded are checked again"));
    set_aside_.reset();
  }
  return saved;
}

void RunVerificationCache::tell(const std::string& entry) const {
  if (rules_.log) {
    rules_.log(entry);
  } else {
    std::fputs((entry + "\n").c_str(), stderr);
  }
}

void RunVerificationCache::tell_failure(const Failure& failure) {
  // A data folder that refuses every save would otherwise add a line for every try.
  if (!told_failures_.insert(failure.message).second) return;
  std::string entry;
  if (set_aside_) {
    entry = "The verification cache " + path_text(path_) + " was set aside because " + *set_aside_ +
            ", and no new one could replace it. ";
  }
  entry += failure.message;
  if (!entry.ends_with('.')) entry += '.';
  entry += " Until the verification cache can be saved, nothing that is checked is remembered, so every check reads "
           "every file again.";
  tell(entry);
}

std::string RunVerificationCache::key(const fs::path& game_folder, std::string_view relative) {
  auto found = key_prefixes_.find(game_folder.native());
  if (found == key_prefixes_.end()) {
    found = key_prefixes_.emplace(game_folder.native(), normalize_folder_key(resolve_cache_root(game_folder)) + "|").first;
  }
  return found->second + relative_path_key_text(relative);
}

Result<std::unique_ptr<RunVerificationCache>> open_run_verification_cache(App& app) {
  auto data_dir = resolve_app_data_dir(app);
  if (!data_dir) return fail(data_dir.error());
  RunVerificationCache::Rules rules;
  rules.clock = [&app] { return app.now(); };
  rules.log = activity_note(app);
  return std::make_unique<RunVerificationCache>(*data_dir / kVerificationCacheFileName, std::move(rules));
}

HostedStockSizes recorded_stock_sizes(const VerificationCache& cache, const fs::path& game_folder) {
  HostedStockSizes sizes;
  if (cache.files.empty()) return sizes;
  const fs::path root = resolve_cache_root(game_folder);
  for (std::string_view name : BASE_ARCHIVES) {
    const std::string relative = std::string(DATA_FOLDER) + "/" + std::string(name);
    const auto found = cache.files.find(verification_cache_key(root, relative));
    if (found == cache.files.end()) continue;
    const CachedVerification& entry = found->second;
    // A digest is taken, and recorded, only of a file of its listed size, so the record's size is
    // the hosted one whether the digest matched or not: the re-hash of an archive damaged in place
    // keeps telling what the check that lists it for repair judged the folder by.
    if (is_sha256_hex(entry.actual_hash)) sizes.emplace(relative_path_key_text(relative), entry.fingerprint.size);
  }
  return sizes;
}

HostedStockSizesSource stock_sizes_on_record(App& app) {
  return HostedStockSizesSource([&app](const fs::path& game_folder) {
    auto data_dir = resolve_app_data_dir(app);
    if (!data_dir) return HostedStockSizes{};
    return recorded_stock_sizes(load_verification_cache(*data_dir / kVerificationCacheFileName), game_folder);
  });
}

HostedStockSizesSource stock_sizes_on_record(const RunVerificationCache& cache) {
  return HostedStockSizesSource(
      [&cache](const fs::path& game_folder) { return recorded_stock_sizes(cache.cache(), game_folder); });
}

namespace {

const CachedVerification* usable_entry(const CachedVerification* entry, std::string_view expected_hash,
                                       const FileFingerprint& current) {
  if (entry == nullptr || !(entry->fingerprint == current)) return nullptr;
  if (!matches_listed_hash(entry->expected_hash, expected_hash)) return nullptr;
  if (!is_sha256_hex(entry->actual_hash)) return nullptr;
  return entry;
}

}  // namespace

const CachedVerification* lookup_cached_verification(const VerificationCache& cache, const std::string& key,
                                                     std::string_view expected_hash,
                                                     const std::optional<FileFingerprint>& current) {
  if (!current || cache.files.empty()) return nullptr;
  const auto found = cache.files.find(key);
  return usable_entry(found == cache.files.end() ? nullptr : &found->second, expected_hash, *current);
}

const CachedVerification* lookup_cached_verification(const RunVerificationCache& cache, const std::string& key,
                                                     std::string_view expected_hash,
                                                     const std::optional<FileFingerprint>& current) {
  if (!current || cache.cache().files.empty()) return nullptr;
  return usable_entry(cache.find(key), expected_hash, *current);
}

}  // namespace velmoran
