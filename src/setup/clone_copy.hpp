#pragma once
// One file of a clone copied into its part file while its SHA-256 is computed from the bytes the
// part file holds, and the re-hash of a copy an earlier run left; what the copy and the
// publishing of a clone share.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/app.hpp"
#include "app/page_events.hpp"
#include "app/progress_reporter.hpp"
#include "base/result.hpp"
#include "game_folder/destination_guard.hpp"
#include "game_folder/expected_files.hpp"
#include "file_sink/part_file.hpp"
#include "file_sink/sha256.hpp"
#include "platform/files.hpp"
#include "setup/clone_file_list.hpp"

#include "verification/verification_cache.hpp"

namespace velmoran {

// Lower-cased expected path → the expected file.
using ExpectedFileMap = std::unordered_map<std::string, ExpectedFile>;

// What one clone run shares between its files.
struct CloneContext {
  App& app;
  const ProgressReporter& reporter;
  const DownloadCancelFlag& flag;
  const std::filesystem::path& destination;
  const ExpectedFileMap& expected;
  // Where the verification remembers checked files: the setup's cache; none when the data
  // folder is unknown.
  RunVerificationCache* verification_cache;
};

// When a pass tells the page where it stands: at the first asking, then once the clone's
// progress interval has passed since it last told. A pass over thousands of small files thus
// sends a few reports a second however many files it has; its last file is told by its caller.
// Asked from the copying and the publishing thread alike.
class PassPulse {
 public:
  explicit PassPulse(App& app);
  PassPulse(const PassPulse&) = delete;
  PassPulse& operator=(const PassPulse&) = delete;

  // Whether to tell now; a yes starts the interval again.
  bool due();

 private:
  static constexpr SteadyClock::rep kNever = std::numeric_limits<SteadyClock::rep>::min();

  App& app_;
  const SteadyClock::duration interval_;
  std::atomic<SteadyClock::rep> last_told_{kNever};
};

// Where a file stands in the copy pass or the re-check pass, for its byte progress: the
// file's 1-based index, the bytes done before the file, the bytes the pass really read or copied
// before it (its speed counts only those), the pass, and when the pass tells its bytes.
struct CopyPosition {
  std::uint64_t index = 0;
  std::uint64_t done_before = 0;
  std::uint64_t moved_before = 0;
  ByteProgress* pass = nullptr;
  PassPulse* bytes_told = nullptr;

  bool last_of_pass() const { return index == pass->total_files(); }
};

// A download-progress event: `bytes` of the file's `file_total` done, `moved` of them read or
// copied now.
void emit_pass_progress(App& app, const std::string& path, const CopyPosition& at, std::uint64_t bytes,
                        std::uint64_t file_total, std::uint64_t moved);

// "The source changed while copying {}. Close programs using the source and retry."
std::unexpected<Failure> source_changed(const CloneFile& file);

void emit_copy_progress(const CloneContext& context, const CloneFile& file, const CopyPosition& at,
                        std::uint64_t bytes);

// A file whose bytes are all in its part file and hashed, not yet flushed or published.
struct CopiedFile {
  const CloneFile* file = nullptr;
  CopyPosition at;
  std::string snapshot;
  PartFile part;
  // Where it goes: the target as its folder holds it, under any letter case.
  std::filesystem::path target;
  std::string digest;
  std::uint64_t bytes = 0;
  // The part file right after its last byte was hashed.
  std::optional<platform::FileIdentity> written;
  // Whether its publishing is told to the page, decided when the publisher takes it.
  bool told = false;
};

// Copies the files of one clone run one after another, reusing its buffers and hash thread.
class CloneCopier {
 public:
  explicit CloneCopier(const CloneContext& context);
  ~CloneCopier();
  CloneCopier(const CloneCopier&) = delete;
  CloneCopier& operator=(const CloneCopier&) = delete;

  // Copies one file of the copy list into its part file, once its places pass the guard.
  Result<CopiedFile> copy(const CloneFile& file, const CopyPosition& at);

  // Hashes an existing target of `existing_size` bytes, sending byte progress.
  Result<std::string> rehash(const CloneFile& file, const CopyPosition& at, std::uint64_t existing_size);

 private:
  Result<CopiedFile> copy_clone_file(const CloneFile& file, const HeldFolders::Place& place,
                                     const std::filesystem::path& part_path, const CopyPosition& at);

  const CloneContext& context_;
  CopyPipeline pipeline_;
  // Seen by one part file at a time: each is finished before the next one opens.
  Sha256Validator sha_;
  // The destination's folders this pass has found or made, judged and held open for its part
  // files.
  HeldFolders held_;
};

}  // namespace velmoran
