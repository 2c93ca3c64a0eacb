// The download engine against `curl` over loopback HTTPS from the local test service, in the same
// run: `run_download_list` of one 1 GiB hosted file (request, part file, flush, SHA-256 check,
// publish, cache record) and `curl --cacert CA -o FILE URL` of the same address, alone and
// followed by the engine's extra work done with the tools a player would use (`sync` of the file
// and one `openssl dgst -sha256` pass over it); then the engine held to 5 MB/s over a 40 MiB file. The service, its files and the downloads live under
// $VELMORAN_BENCH_DIR/download (default /tmp/velmoran-bench/download).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "app/operation_registry.hpp"
#include "bench_support.hpp"
#include "downloads/download_engine.hpp"
#include "records/records.hpp"
#include "verification/hashing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoran;
using namespace velmoran::bench;

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kLargeSize = 1024 * kMiB;
constexpr std::uint64_t kLimitedSize = 40 * kMiB;
constexpr double kLimitMbps = 5.0;

fs::path bench_dir() { return bench_root() / "download"; }
fs::path service_root() { return bench_dir() / "service"; }
fs::path game_dir() { return bench_dir() / "game"; }

long peak_rss_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

struct Hosted {
  std::string path;
  std::uint64_t size;
  std::string hash;
};

// Writes the file once (pseudo-random bytes, so nothing on the way can compress it) and hashes it.
Hosted hosted_file(const std::string& path, std::uint64_t size) {
  const fs::path full = service_root() / "launcher" / "game-files" / path;
  write_pattern_file(full, size, size);
  DownloadCancelFlag flag;
  VerificationProgressState progress;
  progress.file_sizes = {size};
  auto hash = hash_file(full, flag, progress);
  if (!hash) {
    std::fprintf(stderr, "cannot hash %s\n", full.c_str());
    std::exit(1);
  }
  return Hosted{path, size, *hash};
}

// The local service, started once for the whole program with the two hosted files.
struct Service {
  Hosted large = hosted_file("Data/large.MPQ", kLargeSize);
  Hosted limited = hosted_file("Data/limited.MPQ", kLimitedSize);
  BenchService running{service_root()};
  const ServiceSettings& settings = running.settings;

  std::string url(const Hosted& file) const { return settings.service_url + "/launcher/game-files/" + file.path; }
};

Service& service() {
  static Service running;
  return running;
}

// Runs the engine over one file into a folder where neither the file nor a cache record exists.
void engine_download(benchmark::State& state, const Hosted& file, std::optional<double> limit) {
  AppOptions options;
  options.service = service().settings;
  QuietApp quiet(bench_dir() / "data", std::move(options));
  App& app = quiet.app;
  const long rss_before = peak_rss_kib(RUSAGE_SELF);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(game_dir());
    fs::remove_all(bench_dir() / "data");
    fs::create_directories(game_dir());
    state.ResumeTiming();
    auto guard = begin_operation(app, "File download", "bench");
    const auto started = std::chrono::steady_clock::now();
    auto done = run_download_list(app, game_dir(), {FileToDownload{file.path, "game-files", file.size, file.hash}},
                                  limit, app.cancel_flag);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
  }
  const double mib_per_second = static_cast<double>(file.size) * static_cast<double>(state.iterations()) / kMiB / seconds;
  state.counters["MiB/s"] = mib_per_second;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib(RUSAGE_SELF)) / 1024;
  state.counters["rss_growth_MiB"] = static_cast<double>(peak_rss_kib(RUSAGE_SELF) - rss_before) / 1024;
  if (limit) state.counters["of_limit"] = mib_per_second / *limit;
  state.SetBytesProcessed(static_cast<std::int64_t>(file.size * state.iterations()));
}

void BM_EngineDownload1GiB(benchmark::State& state) { engine_download(state, service().large, std::nullopt); }

fs::path curl_target() { return game_dir() / "curl-large.MPQ"; }

// `curl` of the same address into a fresh folder, then `after` (a shell command, if any).
void curl_download(benchmark::State& state, const Hosted& file, const std::string& after) {
  const fs::path target = curl_target();
  std::string command = "curl -s -S --fail --cacert " + shell_quoted(service().settings.extra_ca_file->string()) +
                        " -o " + shell_quoted(target.string()) + " " + shell_quoted(service().url(file));
  if (!after.empty()) command += " && " + after;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(game_dir());
    fs::create_directories(game_dir());
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    if (!run_command(state, command)) return;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  state.counters["MiB/s"] = static_cast<double>(file.size) * static_cast<double>(state.iterations()) / kMiB / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(file.size * state.iterations()));
}

void BM_CurlDownload1GiB(benchmark::State& state) { curl_download(state, service().large, ""); }

// The engine also flushes the file and hashes it once more from the disk before publishing.
void BM_CurlSyncDgst1GiB(benchmark::State& state) {
  const std::string target = shell_quoted(curl_target().string());
  curl_download(state, service().large, "sync -d " + target + " && openssl dgst -sha256 " + target + " > /dev/null");
}

void BM_EngineDownloadAt5MBps(benchmark::State& state) { engine_download(state, service().limited, kLimitMbps); }

BENCHMARK(BM_EngineDownload1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CurlDownload1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CurlSyncDgst1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EngineDownloadAt5MBps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks(argc, argv, [] { service(); }, game_dir());
}
