// Verification speed: SHA-256 of a large file against the openssl command line and against
// openssl's own one-core figure, a full repair of a client of several archives with 1 to 8
// workers against one openssl dgst over the same files, a first check of an uncached folder, a
// quick check of an unchanged folder whose files are all cached against a bare stat walk by find,
// the in-place check before downloads, and the cache save after one changed entry. Every
// benchmark also gives the CPU seconds of the process and its children per run, and the load
// average when it ended: the machine may be shared.
// The working files live under $VELMORAN_BENCH_DIR (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "platform/files.hpp"
#include "platform/storage_kind.hpp"
#include "verification/downloaded_files.hpp"
#include "verification/fingerprint.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoran;

double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// CPU seconds per run (this process, its threads and the commands it ran) and the one-minute
// load average at the end, beside every figure.
class Usage {
 public:
  explicit Usage(benchmark::State& state) : state_(state), start_(cpu_seconds()) {}
  ~Usage() {
    const double runs = std::max<double>(1, static_cast<double>(state_.iterations()));
    state_.counters["cpu_s"] = (cpu_seconds() - start_) / runs;
    state_.counters["load"] = load_average();
  }

 private:
  benchmark::State& state_;
  double start_;
};

fs::path bench_dir() {
  const fs::path path = bench::bench_root();
  fs::create_directories(path);
  return path;
}

// The 1 GiB file, made once and then read from the page cache.
const fs::path& gib_file() {
  static const fs::path path = [] {
    const fs::path p = bench_dir() / "one-gib.bin";
    bench::write_pattern_file(p, 1ULL << 30, 0x9e3779b97f4a7c15ULL);
    return p;
  }();
  return path;
}

void BM_HashFile(benchmark::State& state) {
  const fs::path& file = gib_file();
  DownloadCancelFlag flag;
  Usage usage(state);
  for (auto _ : state) {
    VerificationProgressState progress;
    progress.file_sizes = {1ULL << 30};
    auto digest = hash_file(file, flag, progress);
    if (!digest) state.SkipWithError(digest.error().message.c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1LL << 30));
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_OpensslDgst(benchmark::State& state) {
  const std::string command = "openssl dgst -sha256 '" + gib_file().string() + "' > /dev/null";
  Usage usage(state);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl dgst failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1LL << 30));
}
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// openssl's own SHA-256 figure on one core, 16 KiB blocks: the ceiling of any one-file hash. It
// counts CPU time, unless the argument is 1 (`-elapsed`: wall time, which a loaded machine
// stretches as it stretches ours).
void BM_OpensslSpeed(benchmark::State& state) {
  Usage usage(state);
  double bytes_per_second = 0;
  const std::string command = std::string("openssl speed ") + (state.range(0) == 1 ? "-elapsed " : "") +
                              "-evp sha256 -bytes 16384 -seconds 3 2>/dev/null";
  for (auto _ : state) {
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
      state.SkipWithError("openssl speed failed");
      break;
    }
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      // "sha256        1432289.28k": thousands of bytes per second.
      double kilobytes = 0;
      if (std::sscanf(line, "sha256 %lfk", &kilobytes) == 1) bytes_per_second = kilobytes * 1000;
    }
    pclose(out);
  }
  state.counters["bytes_per_second"] = bytes_per_second;
  state.counters["GiB_per_s"] = bytes_per_second / (1ULL << 30);
}
BENCHMARK(BM_OpensslSpeed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A client of eleven 128 MiB archives, made once and then read from the page cache.
constexpr int kArchives = 11;
constexpr std::uint64_t kArchiveBytes = 128ULL << 20;

const std::vector<ExpectedFile>& archive_client() {
  static const std::vector<ExpectedFile> files = [] {
    std::vector<ExpectedFile> listed;
    for (int i = 0; i < kArchives; ++i) {
      const std::string relative = "Data/archive-" + std::to_string(i) + ".MPQ";
      const fs::path path = bench_dir() / "client" / relative;
      bench::write_pattern_file(path, kArchiveBytes, 0x51ed2701 + static_cast<std::uint64_t>(i));
      DownloadCancelFlag flag;
      VerificationProgressState progress;
      progress.file_sizes = {kArchiveBytes};
      listed.push_back(ExpectedFile{*HostedPath::parse(relative), kGameFilesSource,
                                    FileEntry{.path = relative, .size = kArchiveBytes,
                                              .hash = *hash_file(path, flag, progress)}});
    }
    return listed;
  }();
  return files;
}

// The same file builds against a tree whose engine hashes one file at a time (the "before" run).
template <class Hooks>
bool use_workers(Hooks& hooks, asio::thread_pool& pool, std::size_t count) {
  if constexpr (requires { hooks.hash_workers; }) {
    hooks.workers = &pool;
    hooks.hash_workers = count;
    return true;
  } else {
    return count == 1;
  }
}

template <class Hooks>
bool tell_storage(Hooks& hooks, platform::StorageKind kind) {
  if constexpr (requires { hooks.storage; }) {
    hooks.storage = kind;
    return true;
  } else {
    return false;
  }
}

// Full Repair's hashing: every archive read and hashed, no cache; the argument is the number of
// files hashed at once.
void BM_FullRepair(benchmark::State& state) {
  const auto& files = archive_client();
  asio::thread_pool pool(8);
  VerificationHooks hooks;
  if (!use_workers(hooks, pool, static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("this engine hashes one file at a time");
  }
  DownloadCancelFlag flag;
  Usage usage(state);
  for (auto _ : state) {
    auto outcomes = verify_expected_files(bench_dir() / "client", files, flag, std::nullopt, {}, nullptr, true, true,
                                          hooks);
    if (!outcomes) state.SkipWithError(outcomes.error().message.c_str());
    for (const auto& outcome : *outcomes) {
      if (outcome.mismatch) state.SkipWithError("an archive did not match");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kArchives * kArchiveBytes);
}
BENCHMARK(BM_FullRepair)->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

fs::path archive_path(int i) { return bench_dir() / "client/Data" / ("archive-" + std::to_string(i) + ".MPQ"); }

// `command` over every archive, its output dropped.
std::string over_archives(std::string command) {
  (void)archive_client();
  for (int i = 0; i < kArchives; ++i) command += " " + bench::shell_quoted(archive_path(i).string());
  return command + " > /dev/null";
}

// One openssl dgst over the same archives.
void BM_OpensslDgstArchives(benchmark::State& state) {
  const std::string command = over_archives("openssl dgst -sha256");
  Usage usage(state);
  for (auto _ : state) bench::run_command(state, command);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kArchives * kArchiveBytes);
}
BENCHMARK(BM_OpensslDgstArchives)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Drops the archives' pages from the page cache, so the next read comes from the disk.
void evict_archives() {
  for (int i = 0; i < kArchives; ++i) {
    const int fd = ::open(archive_path(i).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Full Repair's hashing as the launcher runs it: on the application's blocking pool, with the
// number of files at once and the way they are read left to the engine. The argument is the kind
// of storage the engine is told it reads from (0: the folder's own, as the launcher asks it;
// 1: solid; 2: rotational; 3: unknown) and, from 10 on, the same read cold, from the disk.
void BM_FullCheck(benchmark::State& state) {
  const auto& files = archive_client();
  asio::thread_pool pool(AppOptions{}.blocking_threads);
  VerificationHooks hooks;
  hooks.workers = &pool;
  const auto kind = state.range(0) % 10;
  const bool cold = state.range(0) >= 10;
  if (kind != 0 && !tell_storage(hooks, kind == 1   ? platform::StorageKind::Solid
                                        : kind == 2 ? platform::StorageKind::Rotational
                                                    : platform::StorageKind::Unknown)) {
    state.SkipWithError("this engine reads the folder's own kind of storage only");
  }
  DownloadCancelFlag flag;
  Usage usage(state);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      evict_archives();
      state.ResumeTiming();
    }
    auto outcomes = verify_expected_files(bench_dir() / "client", files, flag, std::nullopt, {}, nullptr, true, true,
                                          hooks);
    if (!outcomes) state.SkipWithError(outcomes.error().message.c_str());
    for (const auto& outcome : *outcomes) {
      if (outcome.mismatch) state.SkipWithError("an archive did not match");
    }
  }
  state.counters["storage"] = static_cast<double>(platform::storage_kind(bench_dir() / "client"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kArchives * kArchiveBytes);
}
BENCHMARK(BM_FullCheck)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// `cat` of the same archives from the disk: what reading them costs a player's own tools.
void BM_CatArchivesCold(benchmark::State& state) {
  const std::string command = over_archives("cat");
  Usage usage(state);
  for (auto _ : state) {
    state.PauseTiming();
    evict_archives();
    state.ResumeTiming();
    bench::run_command(state, command);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kArchives * kArchiveBytes);
}
BENCHMARK(BM_CatArchivesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A game folder of `count` small files.
struct CachedFolder {
  fs::path folder;
  fs::path cache;
  std::vector<ExpectedFile> files;
};

CachedFolder make_folder(int count) {
  CachedFolder f;
  f.folder = bench_dir() / ("folder-" + std::to_string(count));
  f.cache = bench_dir() / ("cache-" + std::to_string(count) + ".json");
  fs::remove_all(f.folder);
  fs::remove(f.cache);
  for (int i = 0; i < count; ++i) {
    const std::string relative = "Data/Sub" + std::to_string(i % 20) + "/file-" + std::to_string(i) + ".MPQ";
    fs::create_directories((f.folder / relative).parent_path());
    const std::string content = "content of " + relative + std::string(4000, 'x');
    std::ofstream(f.folder / relative, std::ios::binary) << content;
    f.files.push_back(ExpectedFile{*HostedPath::parse(relative), kGameFilesSource,
                                   FileEntry{.path = relative, .size = content.size(), .hash = sha256_hex(content)}});
  }
  return f;
}

// The same folder with every file's result in the cache.
CachedFolder make_cached_folder(int count) {
  CachedFolder f = make_folder(count);
  DownloadCancelFlag flag;
  RunVerificationCache cache(f.cache);
  (void)verify_expected_files(f.folder, f.files, flag, std::nullopt, {}, &cache, false, false);
  return f;
}

// The bytes this process has handed to write(2) and its kin so far.
std::uint64_t bytes_written_by_process() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

// A first check: nothing is cached yet, so every file is hashed and recorded.
void BM_FirstCheck(benchmark::State& state) {
  const CachedFolder f = make_folder(static_cast<int>(state.range(0)));
  DownloadCancelFlag flag;
  std::uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.cache);
    const std::uint64_t before = bytes_written_by_process();
    state.ResumeTiming();
    {
      // A check loads the cache for its run, and its run ends with the check: the figure holds
      // the load, the check and the saves.
      RunVerificationCache cache(f.cache);
      auto outcomes = verify_expected_files(f.folder, f.files, flag, std::nullopt, {}, &cache, false, false);
      if (!outcomes) state.SkipWithError(outcomes.error().message.c_str());
    }
    state.PauseTiming();
    written += bytes_written_by_process() - before;
    state.ResumeTiming();
  }
  if (load_verification_cache(f.cache).files.size() != f.files.size()) state.SkipWithError("the cache is incomplete");
  state.counters["files"] = static_cast<double>(f.files.size());
  state.counters["written_MB"] = static_cast<double>(written) / 1e6 / static_cast<double>(state.iterations());
  std::error_code ec;
  state.counters["cache_MB"] = static_cast<double>(fs::file_size(f.cache, ec)) / 1e6;
}
BENCHMARK(BM_FirstCheck)->Arg(1000)->Arg(4000)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuickVerifyUnchangedFolder(benchmark::State& state) {
  const CachedFolder f = make_cached_folder(static_cast<int>(state.range(0)));
  const auto saved = read_file_fingerprint(f.cache);
  DownloadCancelFlag flag;
  std::uint64_t bytes_hashed = 0;
  Usage usage(state);
  for (auto _ : state) {
    VerificationProgressCallback progress = [&](const VerificationProgressEvent& e) {
      bytes_hashed = e.total_bytes_verified;
    };
    // The player's quick check loads the cache for its run, and that load is part of the figure.
    RunVerificationCache cache(f.cache);
    auto outcomes = verify_expected_files(f.folder, f.files, flag, std::nullopt, progress, &cache, false, false);
    if (!outcomes) state.SkipWithError(outcomes.error().message.c_str());
    benchmark::DoNotOptimize(outcomes);
  }
  if (bytes_hashed != 0) state.SkipWithError("content was read");
  if (read_file_fingerprint(f.cache) != saved) state.SkipWithError("the cache was rewritten");
  state.counters["files"] = static_cast<double>(f.files.size());
}
BENCHMARK(BM_QuickVerifyUnchangedFolder)->Arg(2000)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a player's own tools take for the same walk: one stat per file, process start included.
void BM_FindStatWalk(benchmark::State& state) {
  const CachedFolder f = make_folder(static_cast<int>(state.range(0)));
  const std::string command = "find '" + f.folder.string() + "' -type f -printf '%s %T@ %i\\n' > /dev/null";
  Usage usage(state);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
  state.counters["files"] = static_cast<double>(f.files.size());
}
BENCHMARK(BM_FindStatWalk)->Arg(2000)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Which listed files a download can skip: every one of 2,000 is in place and verified.
void BM_FilesNotVerifiedInPlace(benchmark::State& state) {
  const CachedFolder f = make_cached_folder(static_cast<int>(state.range(0)));
  std::vector<FileToDownload> entries;
  for (const auto& file : f.files) entries.push_back(file.download());
  for (auto _ : state) {
    // A download's check loads the cache once for its run, and that load is part of the figure.
    RunVerificationCache cache(f.cache);
    const auto remaining = files_not_verified_in_place(f.folder, entries, cache);
    if (!remaining.empty()) state.SkipWithError("a verified file was not recognised");
    benchmark::DoNotOptimize(remaining);
  }
  state.counters["files"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_FilesNotVerifiedInPlace)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheSaveAfterOneChange(benchmark::State& state) {
  const fs::path cache_path = bench_dir() / "cache-save.json";
  VerificationCache cache{1, {}, std::nullopt};
  const std::string digest(64, 'a');
  for (int i = 0; i < state.range(0); ++i) {
    cache.files["/games/wow|data/file-" + std::to_string(i) + ".mpq"] = {
        digest, digest, {1048576u + static_cast<std::uint64_t>(i), 1700000000000000000u, 1600000000000000000u,
                         "2049:0:" + std::to_string(100000 + i), "133500000000000000"}};
  }
  std::uint64_t change = 0;
  for (auto _ : state) {
    cache.files["/games/wow|data/file-7.mpq"].fingerprint.size = ++change;
    if (auto saved = save_verification_cache(cache_path, cache); !saved) state.SkipWithError(saved.error().message.c_str());
  }
  state.counters["entries"] = static_cast<double>(cache.files.size());
  std::error_code ec;
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(cache_path, ec));
}
BENCHMARK(BM_CacheSaveAfterOneChange)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cache file of `count` records, as a large one of several game folders is.
fs::path cache_file_of(int count) {
  const fs::path cache_path = bench_dir() / ("cache-read-" + std::to_string(count) + ".json");
  VerificationCache cache{1, {}, std::nullopt};
  const std::string digest(64, 'a');
  for (int i = 0; i < count; ++i) {
    cache.files["/games/wow-" + std::to_string(i % 5) + "|interface/addons/addon-" + std::to_string(i) + "/file.lua"] = {
        digest, digest, {4096u + static_cast<std::uint64_t>(i), 1700000000000000000u, 1600000000000000000u,
                         "2049:0:" + std::to_string(100000 + i), "133500000000000000"}};
  }
  if (auto saved = save_verification_cache(cache_path, cache); !saved) std::fprintf(stderr, "%s\n", saved.error().message.c_str());
  return cache_path;
}

// The read of the whole cache file that every run starts with, beside `cat` of the same file
// (process start included) in the same run.
void BM_ReadCacheFile(benchmark::State& state) {
  const fs::path cache_path = cache_file_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto bytes = platform::read_whole_file(cache_path, kVerificationCacheReadLimit);
    if (!bytes) state.SkipWithError("the cache file could not be read");
    benchmark::DoNotOptimize(bytes);
  }
  std::error_code ec;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(cache_path, ec)) / 1e6;
}
BENCHMARK(BM_ReadCacheFile)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatCacheFile(benchmark::State& state) {
  const fs::path cache_path = cache_file_of(static_cast<int>(state.range(0)));
  const std::string command = "cat '" + cache_path.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
}
BENCHMARK(BM_CatCacheFile)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
