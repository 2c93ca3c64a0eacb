#include "verification/verification_engine.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "base/saturating.hpp"
#include "game_folder/path_keys.hpp"
#include "game_folder/path_spelling.hpp"
#include "base/unicode_text.hpp"
#include "app/operation_registry.hpp"
#include "platform/file_identity.hpp"
#include "platform/open_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/storage_kind.hpp"
#include "base/encoding.hpp"
#include "verification/fingerprint.hpp"
#include "verification/ordered_reads.hpp"
#include "verification/repair_scope.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {

namespace fs = std::filesystem;

namespace {

std::unexpected<Failure> cancelled() { return cancelled_failure(); }

bool is_listed_regular_file(const std::expected<platform::PathMetadata, int>& metadata, std::uint64_t listed_size) {
  return metadata && metadata->kind == platform::PathKind::RegularFile && metadata->size == listed_size;
}

// What one query of a path told: its kind and size, and its fingerprint.
struct Seen {
  std::expected<platform::PathMetadata, int> metadata;
  std::optional<FileFingerprint> fingerprint;
};

Seen seen_of(platform::PathStatus status) {
  return Seen{std::move(status.metadata), file_fingerprint(status.identity)};
}

Seen see(const fs::path& path) { return seen_of(platform::read_path_status(path)); }

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A folder of a list's files, held open for the run, and its path.
struct HeldListFolder {
  platform::OpenFolder folder;
  fs::path path;
};

// Where one listed file is asked for: by its name inside its held folder, or by its whole path.
struct Place {
  const HeldListFolder* held = nullptr;
  // The name inside the held folder; without one, the file's whole path.
  fs::path name;
  fs::path path() const { return held != nullptr ? held->path / name : name; }
};

// The folders of a list's files, each opened once for the run, so that a file is asked for by
// its own name inside its open folder: one step of the system's name lookup instead of a walk
// down every folder of its path, which made the query of an unchanged file the dearest part of
// a quick check. The folders are followed where they are links, as a path is. A folder that
// cannot be opened (it is missing, or not a folder) leaves its files to be asked for by their
// paths, which answer as they always have.
class ListedFolders {
 public:
  explicit ListedFolders(const fs::path& root) : root_(root), root_text_(path_text(root)) {}

  // Where the file `relative` (separated as the system separates a path, "/" always) inside the
  // root is asked for.
  Place place(std::string_view relative) {
    const std::size_t slash = relative.find_last_of(kSeparators);
    const std::string_view part = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    if (const HeldListFolder* held = open(part)) {
      return Place{held, utf8_path(slash == std::string_view::npos ? relative : relative.substr(slash + 1))};
    }
    return Place{nullptr, root_ / utf8_path(relative)};
  }

  // The file `name` inside `folder`, a folder of the root however it was found (another spelling
  // included); a pass asks for the files of one folder one after the other.
  Place place_in(const fs::path& folder, std::string_view name) {
    if (!last_held_known_ || folder.native() != last_folder_) {
      // A list may go back and forth between folders: each is worked out once, not at each turn.
      auto [known, fresh] = held_by_path_.try_emplace(folder.native(), nullptr);
      if (fresh) known->second = held_for(folder);
      last_folder_ = folder.native();
      last_held_ = known->second;
      last_held_known_ = true;
    }
    if (last_held_ != nullptr) return Place{last_held_, utf8_path(name)};
    return Place{nullptr, folder / utf8_path(name)};
  }

  // The same of a path inside the root, however it was found (another spelling of its folders
  // included); a path elsewhere is asked for by itself.
  Place place_of(fs::path path) {
    const std::string text = path_text(path);
    const std::string& root = root_text_;
    if (text.size() > root.size() + 1 && text.starts_with(root) &&
        kSeparators.find(text[root.size()]) != std::string_view::npos) {
      return place(std::string_view(text).substr(root.size() + 1));
    }
    return Place{nullptr, std::move(path)};
  }

 private:
  // The open folder `part` of the root ("" for the root itself, "Data/enUS"), or none.
  const HeldListFolder* open(std::string_view part) {
    auto found = folders_.find(part);
    if (found == folders_.end()) {
      std::optional<HeldListFolder> held;
      // A list of add-on folders may name thousands: past this many, files are asked for by path.
      if (folders_.size() < kMostHeld) {
        fs::path path = part.empty() ? root_ : root_ / utf8_path(part);
        if (auto opened = platform::OpenFolder::open(path)) held.emplace(HeldListFolder{std::move(*opened), std::move(path)});
      }
      found = folders_.emplace(std::string(part), std::move(held)).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  // The held folder at `folder`, a path inside the root or the root itself; none elsewhere.
  const HeldListFolder* held_for(const fs::path& folder) {
    const std::string text = path_text(folder);
    if (text == root_text_) return open("");
    if (text.size() > root_text_.size() + 1 && text.starts_with(root_text_) &&
        kSeparators.find(text[root_text_.size()]) != std::string_view::npos) {
      return open(std::string_view(text).substr(root_text_.size() + 1));
    }
    return nullptr;
  }

  static constexpr std::size_t kMostHeld = 256;
  // "/" and the system's own separator ("\\" on Windows), where a name never holds either.
  static constexpr char kSeparatorChars[] = {'/', static_cast<char>(fs::path::preferred_separator)};
  static constexpr std::string_view kSeparators{kSeparatorChars, sizeof kSeparatorChars};
  const fs::path& root_;
  // The root as text, made once: every file of a list is placed against it.
  const std::string root_text_;
  // Nodes stay where they are as the map grows: the pointers handed out stay valid.
  std::unordered_map<std::string, std::optional<HeldListFolder>, TextHash, std::equal_to<>> folders_;
  // The folders place_in was asked about, as the system spells their paths, and their held
  // folders (none for a folder outside the root).
  std::unordered_map<fs::path::string_type, const HeldListFolder*> held_by_path_;
  // The folder place_in was last asked about and its held folder.
  fs::path::string_type last_folder_;
  const HeldListFolder* last_held_ = nullptr;
  bool last_held_known_ = false;
};

// What checking one file found, before any of it reaches the cache.
struct Observed {
  std::optional<FileFingerprint> before;
  std::optional<FileFingerprint> after;
  std::string actual;
  bool mismatch = false;
  bool used_reused = false;
  // The remembered result was taken and the file did not change meanwhile (so `after` is `before`).
  bool reused_unchanged = false;
};

// The lock, the wake-up and the workers' count of one run, shared with the pool's tasks: a task
// that starts only after the run has ended finds it closed and touches nothing else.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  std::size_t active = 0;
};

// How far the claimed files may run ahead of the one whose result is recorded next.
constexpr std::size_t kLookAhead = 256;
constexpr std::size_t kNoEarlierFile = static_cast<std::size_t>(-1);

class Run {
 public:
  Run(const fs::path& folder, const std::vector<ExpectedFile>& files, const DownloadCancelFlag& flag,
      RunVerificationCache* cache, bool full, bool in_repair_scope, const VerificationHooks& hooks)
      : folder_(folder),
        // The folder part of every key, worked out once: its Unicode case folding is not cheap.
        key_prefix_(cache != nullptr ? cache->key(folder, "") : std::string()),
        files_(files),
        flag_(flag),
        full_(full),
        in_repair_scope_(in_repair_scope),
        hooks_(hooks),
        cache_(cache) {}

  Result<std::vector<VerificationOutcome>> execute(const std::optional<std::string>& operation_id,
                                                   const VerificationProgressCallback& progress) {
    size_pass();
    state_.operation_id = operation_id;
    state_.progress = progress;
    if (hooks_.clock) state_.clock = hooks_.clock;
    state_.start = state_.clock();
    state_.last_report = state_.start;

    if (!full_ && cache_) {
      if (auto done = quick_pre_pass(); !done) return fail(done.error());
    }
    if (files_.empty()) report_verification_progress(state_);

    outcomes_.reserve(files_.size());
    start_workers();
    auto finished = work_and_record();
    close_workers();
    if (!finished) return std::unexpected(std::move(finished.error()));
    if (flag_.is_set()) return cancelled();
    return std::move(outcomes_);
  }

  // Saves the whole cache when it changed since the last try; every run ends with it, so a
  // finished, failed or cancelled run leaves the file holding every result it recorded.
  void save_pending() {
    if (cache_) static_cast<void>(cache_->save_pending());
  }

 private:
  using Lock = std::unique_lock<std::mutex>;

  const ExpectedFile& listed(std::size_t i) const { return files_[i]; }
  // Where the file lies, found once in the size pass: under another letter case it is still the
  // listed file. Made only where a path is needed (a file to hash, a message): an unchanged file
  // is asked for through its folder alone.
  fs::path path_of(std::size_t i) const { return places_[i].path(); }
  Seen see_file(std::size_t i) const {
    const Place& place = places_[i];
    return place.held != nullptr ? seen_of(place.held->folder.path_status(place.name)) : see(place.name);
  }
  // verification_cache_key(resolve_cache_root(folder), relative path), made once in the size pass.
  const std::string& key_of(std::size_t i) const { return keys_[i]; }
  bool parallel() const { return workers_ > 1; }

  // One query per file, whose answer the pre-pass and, for a file it settles, the main loop
  // reuse.
  void size_pass() {
    ListedFolders& folders = folders_;
    state_.file_sizes.assign(files_.size(), 0);
    seen_.reserve(files_.size());
    places_.reserve(files_.size());
    keys_.reserve(files_.size());
    settled_.assign(files_.size(), nullptr);
    PathSpellings spellings;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const HostedPath& relative = listed(i).path;
      const std::string& text = relative.relative();
      // A plain ASCII path's key is its own lower-case form, which the list made already.
      const bool ascii =
          std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      keys_.push_back(key_prefix_ + (ascii ? relative.key() : relative_path_key_text(text)));
      // The spelling the folders' listings give, each folder listed once for the run: a drive that
      // ignores letter case answers a query by the listed spelling as well, and exfat-fuse then
      // keeps what it read under each spelling apart, so a change made under the file's own name
      // would not be seen through the listed one. The file is then asked for by that name inside
      // its folder, held open for the run.
      if (auto spot = spellings.spot(folder_, text)) {
        places_.push_back(folders.place_in(*spot->folder, spot->name));
      } else {
        places_.push_back(folders.place_of(spellings.locate(folder_, text)));
      }
      Seen seen = see_file(i);
      seen_.push_back(std::move(seen));
      if (is_listed_regular_file(seen_[i].metadata, listed(i).entry.size)) {
        state_.file_sizes[i] = listed(i).entry.size;
        state_.total_bytes_to_verify = saturating_add(state_.total_bytes_to_verify, listed(i).entry.size);
      }
    }
  }

  // A remembered result counts when the file is unchanged and, in a repair scope, completed
  // there; otherwise when its remembered digest is the listed one.
  const CachedVerification* reusable(std::size_t i, const std::string& key,
                                     const std::optional<FileFingerprint>& fingerprint) const {
    const auto* hit = lookup_cached_verification(*cache_, key, listed(i).entry.hash, fingerprint);
    if (hit == nullptr) return nullptr;
    const bool counts = in_repair_scope_
                            ? is_completed_in_repair_scope(cache_->cache(), key, listed(i).entry.hash, listed(i).entry.size)
                            : matches_listed_hash(hit->actual_hash, listed(i).entry.hash);
    return counts ? hit : nullptr;
  }

  Status quick_pre_pass() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (flag_.is_set()) return cancelled();
      if (const auto* hit = reusable(i, key_of(i), seen_[i].fingerprint)) {
        state_.total_bytes_to_verify -= std::min(state_.total_bytes_to_verify, state_.file_sizes[i]);
        state_.file_sizes[i] = 0;
        settled_[i] = hit;
      }
    }
    return {};
  }

  void count_file_bytes(std::size_t i, std::uint64_t size) {
    state_.file_sizes[i] = size;
    state_.total_bytes_to_verify = saturating_add(state_.total_bytes_to_verify, size);
  }

  // --- Workers ---------------------------------------------------------------------------------

  void start_workers() {
    workers_ = worker_count();
    if (!parallel()) return;
    // A file whose key an earlier file shares is claimed only once that file's result is
    // recorded, so it sees the cache exactly as it would one file after the other.
    std::unordered_map<std::string_view, std::size_t> last;
    earlier_.assign(files_.size(), kNoEarlierFile);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      auto [at, added] = last.try_emplace(key_of(i), i);
      if (!added) earlier_[i] = std::exchange(at->second, i);
    }
    stop_wake_ = flag_.on_set([this] { work_flag_.set(true); });
    if (flag_.is_set()) work_flag_.set(true);
    for (std::size_t w = 1; w < workers_; ++w) {
      asio::post(*hooks_.workers, [gate = gate_, this] {
        Lock held(gate->mutex);
        if (gate->closed) return;
        gate->active += 1;
        claim_and_check(held, /*records=*/false);
        gate->active -= 1;
        gate->changed.notify_all();
      });
    }
  }

  std::size_t worker_count() {
    if (hooks_.workers == nullptr) return 1;
    // Files that the pre-pass settled need no reading; extra workers would only hand them over.
    const auto open = static_cast<std::size_t>(std::count(settled_.begin(), settled_.end(), nullptr));
    if (open < 2) return 1;
    const HashPlan plan = hash_plan(hooks_.hash_workers, hooks_.storage.value_or(platform::storage_kind(folder_)),
                                    std::max(1u, std::thread::hardware_concurrency()), open);
    if (plan.workers > 1 && plan.one_reader) ordered_.emplace(work_flag_);
    return plan.workers;
  }

  // Every return waits here for the pool's tasks: none of them outlives the run.
  void close_workers() {
    Lock held(gate_->mutex);
    stop_ = true;
    gate_->closed = true;
    work_flag_.set(true);
    gate_->changed.notify_all();
    gate_->changed.wait(held, [&] { return gate_->active == 0; });
  }

  bool can_claim() const {
    if (stop_ || next_ >= files_.size() || next_ >= recorded_ + kLookAhead) return false;
    return !parallel() || earlier_[next_] == kNoEarlierFile || earlier_[next_] < recorded_;
  }

  // Claims files in list order and checks them. The run's own thread (`records`) also records
  // the results in list order as they become ready; it never waits for a file it could check
  // itself, so the run ends even when no task of the pool ever starts.
  Status claim_and_check(Lock& held, bool records) {
    for (;;) {
      if (records) {
        if (recorded_ == files_.size()) return {};
        if (auto ready = results_.find(recorded_); ready != results_.end()) {
          auto result = std::move(ready->second);
          results_.erase(ready);
          if (auto done = record(std::move(result)); !done) return done;
          continue;
        }
        if (flag_.is_set()) return cancelled();
      } else if (stop_ || next_ >= files_.size()) {
        return {};
      }
      if (can_claim()) {
        const std::size_t i = next_++;
        held.unlock();
        auto result = check_file(i);
        held.lock();
        if (records && i == recorded_) {
          // Its turn has come already: recorded at once instead of handed over.
          if (auto done = record(std::move(result)); !done) return done;
        } else {
          results_.insert_or_assign(i, std::move(result));
          gate_->changed.notify_all();
        }
        continue;
      }
      gate_->changed.wait(held);
    }
  }

  // Records the result of the file whose turn it is, under the lock.
  Status record(Result<Observed> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if (cache_) remember(recorded_, *result);
    if (flag_.is_set()) return cancelled();
    report_end(recorded_);
    outcomes_.push_back(VerificationOutcome{files_[recorded_], result->mismatch});
    recorded_ += 1;
    gate_->changed.notify_all();
    return {};
  }

  Status work_and_record() {
    Lock held(gate_->mutex);
    return claim_and_check(held, /*records=*/true);
  }

  // --- One file --------------------------------------------------------------------------------

  // The start report, under the run's lock.
  void report_start(std::size_t i) {
    if (!parallel()) {
      state_.current_file_index = i;
      state_.current_file_path = listed(i).path.relative();
      state_.current_file_bytes = 0;
      report_verification_progress(state_);
      return;
    }
    // Files are claimed in order but may start out of it: the index shown never goes back.
    latest_ = std::max(latest_, i);
    in_flight_.try_emplace(i, 0);
    report_in_flight();
  }

  // With several files in flight an event names the file started last; its byte counts hold
  // every byte read so far, so they never go back.
  void report_in_flight() {
    const std::uint64_t recorded_bytes = state_.bytes_verified;
    const std::uint64_t latest_bytes = in_flight_.contains(latest_) ? in_flight_[latest_] : 0;
    state_.current_file_index = latest_;
    state_.current_file_path = listed(latest_).path.relative();
    state_.current_file_bytes = latest_bytes;
    state_.bytes_verified = saturating_add(recorded_bytes, in_flight_bytes_ - latest_bytes);
    report_verification_progress(state_);
    state_.bytes_verified = recorded_bytes;
  }

  Result<std::string> hash(std::size_t i, const fs::path& path) {
    content_read_ = true;
    if (!parallel()) return hash_file(path, flag_, state_);
    VerificationProgressState piece_state;
    piece_state.clock = state_.clock;
    piece_state.report_interval = std::chrono::nanoseconds::zero();
    piece_state.progress = [this, i, &piece_state](const VerificationProgressEvent&) {
      Lock held(gate_->mutex);
      auto& bytes = in_flight_[i];
      in_flight_bytes_ += piece_state.current_file_bytes - bytes;
      bytes = piece_state.current_file_bytes;
      if (state_.clock() - state_.last_report >= state_.report_interval) report_in_flight();
    };
    return ordered_ ? ordered_->hash_file(i, path, piece_state) : hash_file(path, work_flag_, piece_state);
  }

  // What the file holds, with nothing recorded yet; runs without the lock, on any worker.
  Result<Observed> check_file(std::size_t i) {
    const FileEntry& file = listed(i).entry;
    Observed o;
    bool settled = settled_[i] != nullptr;
    Seen now = settled ? std::move(seen_[i]) : see_file(i);
    if (settled && content_read_) {
      // Files were read since the pre-pass looked at this one, which may have taken long: it is
      // judged from what it is at its turn, and its remembered result holds only while that is
      // the very file the pre-pass found. Until the first read the turn follows the pre-pass's
      // query with nothing but other queries between them, so the quick check of an unchanged
      // folder still asks once per file.
      Seen at_turn = see_file(i);
      if (!at_turn.fingerprint || !now.fingerprint || !(*at_turn.fingerprint == *now.fingerprint)) settled = false;
      now = std::move(at_turn);
    }
    if (cache_) o.before = std::move(now.fingerprint);
    // A remembered result to take, whether it is a mismatch, and its digest where the cache may
    // still change it (a settled file's entry stays as it is).
    bool reuse = false;
    bool reused_mismatch = false;
    std::string reused;
    {
      Lock held(gate_->mutex);
      const CachedVerification* hit = nullptr;
      if (settled && (touched_.empty() || !touched_.contains(key_of(i)))) {
        // Only a file of the same key changes its entry, and none did since the pre-pass: its
        // answer, from this very query, still holds.
        hit = settled_[i];
      } else if (cache_ && !full_) {
        hit = reusable(i, key_of(i), o.before);
      }
      if (hit != nullptr) {
        reuse = true;
        // Outside a repair scope a remembered result is taken only when it matches.
        reused_mismatch = in_repair_scope_ && !matches_listed_hash(hit->actual_hash, file.hash);
        if (!settled) reused = hit->actual_hash;
      }
      if (!reuse && state_.file_sizes[i] == 0 && is_listed_regular_file(now.metadata, file.size)) {
        count_file_bytes(i, file.size);
      }
      report_start(i);
    }

    const auto& metadata = now.metadata;
    if (!metadata) return fail("Could not check " + path_text(path_of(i)) + ": " + os_error_text(metadata.error()));
    if (metadata->kind == platform::PathKind::Missing) {
      o.actual = "missing";
    } else if (metadata->kind != platform::PathKind::RegularFile || metadata->size != file.size) {
      o.actual = "size=" + std::to_string(metadata->size);
    } else if (reuse) {
      o.used_reused = true;
      // A settled file was judged from one query, which served as its fingerprint before and
      // after, and the cache holds its result as it is.
      if (settled) {
        o.mismatch = reused_mismatch;
        o.reused_unchanged = true;
        return o;
      }
      o.actual = std::move(reused);
    } else {
      auto digest = hash(i, path_of(i));
      if (!digest) return std::unexpected(std::move(digest.error()));
      o.actual = std::move(*digest);
    }
    o.mismatch = o.used_reused ? reused_mismatch : !matches_listed_hash(o.actual, file.hash);
    if (!cache_) return o;

    // Taken by the path the digest was read through: should the folder have left its place since
    // it was opened, the file there is not the one judged before, and no result of it is kept.
    o.after = read_file_fingerprint(path_of(i));
    o.reused_unchanged = o.used_reused && o.after == o.before;
    if (o.used_reused && o.after != o.before) {
      // The file changed since its remembered result was taken: that result no longer holds.
      {
        Lock held(gate_->mutex);
        if (state_.file_sizes[i] == 0) count_file_bytes(i, file.size);
      }
      auto digest = hash(i, path_of(i));
      if (!digest) return std::unexpected(std::move(digest.error()));
      o.actual = std::move(*digest);
      o.mismatch = !matches_listed_hash(o.actual, file.hash);
      o.after = read_file_fingerprint(path_of(i));
    }
    return o;
  }

  // The end report of a file whose result is recorded, under the lock.
  void report_end(std::size_t i) {
    state_.files_done += 1;
    if (!parallel()) {
      report_verification_progress(state_);
      state_.bytes_verified = saturating_add(state_.bytes_verified, state_.current_file_bytes);
      state_.current_file_bytes = 0;
      return;
    }
    if (auto done = in_flight_.find(i); done != in_flight_.end()) {
      state_.bytes_verified = saturating_add(state_.bytes_verified, done->second);
      in_flight_bytes_ -= done->second;
      in_flight_.erase(done);
    }
    report_in_flight();
  }

  void remember(std::size_t i, const Observed& o) {
    // The cache already holds exactly this result: it was taken from the entry, which no file of
    // its key changed since, and the file is as it was then.
    if (o.reused_unchanged) return;
    const FileEntry& file = listed(i).entry;
    VerificationCache& cache = cache_->edit();
    bool changed = false;
    const bool keep = (!o.mismatch || in_repair_scope_) && is_sha256_hex(o.actual) && o.before && o.after &&
                      *o.before == *o.after;
    const std::string& key = key_of(i);
    bool entry_changed = false;
    if (keep) {
      const auto* existing = lookup_cached_verification(cache, key, file.hash, o.after);
      if (existing == nullptr || existing->actual_hash != o.actual) {
        cache.files.insert_or_assign(key, CachedVerification{stored_hash_form(file.hash), o.actual, *o.after});
        entry_changed = true;
      }
      if (!o.used_reused && mark_completed_in_repair_scope(cache, key, file.hash, file.size)) changed = true;
    } else {
      entry_changed = cache.files.erase(key) > 0;
    }
    if (entry_changed) {
      changed = true;
      // The pre-pass's answer for this key no longer counts.
      touched_.insert(key);
    }
    if (changed) static_cast<void>(cache_->changed());
  }

  const fs::path& folder_;
  const std::string key_prefix_;
  const std::vector<ExpectedFile>& files_;
  const DownloadCancelFlag& flag_;
  const bool full_;
  const bool in_repair_scope_;
  const VerificationHooks& hooks_;
  RunVerificationCache* const cache_;
  VerificationProgressState state_;
  ListedFolders folders_{folder_};
  std::vector<Place> places_;
  std::vector<Seen> seen_;
  std::vector<std::string> keys_;
  // Per file, the cache entry the pre-pass found it unchanged against, or none.
  std::vector<const CachedVerification*> settled_;
  // Some file's content has begun to be read.
  std::atomic<bool> content_read_ = false;

  // The workers' shared part, all under the gate's lock.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::size_t workers_ = 1;
  std::vector<std::size_t> earlier_;
  // The keys whose entries a recorded result may have changed.
  std::unordered_set<std::string_view> touched_;
  std::size_t next_ = 0;
  std::size_t recorded_ = 0;
  bool stop_ = false;
  std::unordered_map<std::size_t, Result<Observed>> results_;
  std::vector<VerificationOutcome> outcomes_;
  std::unordered_map<std::size_t, std::uint64_t> in_flight_;
  std::uint64_t in_flight_bytes_ = 0;
  std::size_t latest_ = 0;
  // The pool's hashing stops at this flag: the caller's stop sets it, and so does the end of the
  // run, so that no file is read further once its result would be dropped.
  DownloadCancelFlag work_flag_;
  DownloadCancelFlag::Wake stop_wake_;
  // The one reader of storage that is read one file after the other; none where each worker reads
  // its own file.
  std::optional<OrderedReads> ordered_;
};

}  // namespace

Result<std::vector<VerificationOutcome>> verify_expected_files(
    const fs::path& folder, const std::vector<ExpectedFile>& expected_files, const DownloadCancelFlag& flag,
    const std::optional<std::string>& operation_id, const VerificationProgressCallback& progress,
    RunVerificationCache* cache, bool full, bool in_repair_scope, const VerificationHooks& hooks) {
  if (flag.is_set()) return cancelled();
  Run run(folder, expected_files, flag, cache, full, in_repair_scope, hooks);
  auto outcomes = run.execute(operation_id, progress);
  run.save_pending();
  return outcomes;
}

HashPlan hash_plan(std::optional<std::size_t> asked, platform::StorageKind storage, std::size_t cores,
                   std::size_t files_to_read) {
  const bool one_reader = storage != platform::StorageKind::Solid;
  // Threads that take turns at one reader add no reads side by side, so every core may hash.
  const std::size_t wanted = asked.value_or(one_reader ? std::min(cores, kMostHashWorkers) : kDefaultHashWorkers);
  return HashPlan{std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(1, std::min(cores, files_to_read))),
                  one_reader};
}

VerificationHooks app_verification_hooks(App& app) {
  VerificationHooks hooks;
  hooks.clock = [&app] { return app.now(); };
  hooks.workers = &app.blocking_pool();
  return hooks;
}

}  // namespace velmoran
