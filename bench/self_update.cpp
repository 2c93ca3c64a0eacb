// The launcher's self-update of a 150 MiB package from the local test service, beside `curl` of
// the same package address in the same run: `install_launcher_update` (download to its file,
// Ed25519 check from a read-only mapping of it, staging beside a stand-in program, rename) and
// `curl --cacert CA -o FILE URL`. Its figure is memory: the installation's peak anonymous memory
// (sampled every 2 ms from /proc/self/status, which counts the process's own allocations and not
// the file pages a mapping reads) and its peak resident set (file pages included), against curl's
// peak resident set.
// Files live under $VELMORAN_BENCH_DIR/self-update (default /tmp/velmoran-bench/self-update).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "launcher_update/launcher_update_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoran;
using namespace velmoran::bench;

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kPackageSize = 150 * kMiB;

fs::path bench_dir() { return bench_root() / "self-update"; }
fs::path service_root() { return bench_dir() / "service"; }
// What one run writes; removed at the end (the service's files stay for the next run, and its CA
// file is needed to stop it).
fs::path run_dir() { return bench_dir() / "run"; }
fs::path program() { return run_dir() / "install" / "velmoran-launcher"; }

// A line "Name:   123 kB" of /proc/self/status, in KiB.
long status_kib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

// The largest anonymous resident memory seen while it lives.
class AnonymousPeak {
 public:
  AnonymousPeak() : sampler_([this] {
      while (!stop_.load()) {
        peak_.store(std::max(peak_.load(), status_kib("RssAnon")));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }) {}
  ~AnonymousPeak() { finish(); }
  long finish() {
    stop_.store(true);
    if (sampler_.joinable()) sampler_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread sampler_;
};

struct Service {
  Service() { write_pattern_file(service_root() / "launcher" / "updater" / "package", kPackageSize, 7); }
  BenchService running{service_root(), {"--launcher-version", "1.0.26"}};
};

Service& service() {
  static Service started;
  return started;
}

void BM_SelfUpdate150MiB(benchmark::State& state) {
  AppOptions options;
  options.service = service().running.settings;
  QuietApp quiet(run_dir() / "data", std::move(options));
  SelfUpdaterOptions updater;
  updater.program = program();
  updater.restart = [](const fs::path&) {};
  long anonymous_before = 0;
  long anonymous_peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(program().parent_path());
    fs::create_directories(program().parent_path());
    std::ofstream(program()) << "the running launcher";
    if (auto checked = check_launcher_update(quiet.app, std::nullopt, updater); !checked || !checked->available) {
      state.SkipWithError("the check found no release");
      return;
    }
    anonymous_before = status_kib("RssAnon");
    state.ResumeTiming();
    AnonymousPeak peak;
    auto installed = install_launcher_update(quiet.app, std::string("bench"), updater);
    anonymous_peak = peak.finish();
    if (!installed) {
      state.SkipWithError(installed.error().message.c_str());
      return;
    }
  }
  if (fs::file_size(program()) != kPackageSize) state.SkipWithError("the program was not replaced");
  state.counters["anon_before_MiB"] = static_cast<double>(anonymous_before) / 1024;
  state.counters["anon_peak_MiB"] = static_cast<double>(anonymous_peak) / 1024;
  state.counters["peak_rss_MiB"] = static_cast<double>(status_kib("VmHWM")) / 1024;
}

// curl's own peak resident set, as /usr/bin/time reports it (a child's count from this process
// would start from the copy of this process that the fork made).
void BM_CurlPackage150MiB(benchmark::State& state) {
  const auto& settings = service().running.settings;
  const fs::path peak_file = run_dir() / "curl-peak-kib";
  const std::string command = "/usr/bin/time -f %M -o " + shell_quoted(peak_file.string()) +
                              " curl -s -S --fail --cacert " + shell_quoted(settings.extra_ca_file->string()) +
                              " -o " + shell_quoted((run_dir() / "curl-package").string()) + " " +
                              shell_quoted(settings.service_url + "/launcher/updater/package/linux-x86_64");
  for (auto _ : state) {
    if (!run_command(state, command)) return;
  }
  long peak_kib = 0;
  std::ifstream(peak_file) >> peak_kib;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024;
}

BENCHMARK(BM_SelfUpdate150MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CurlPackage150MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks(argc, argv, [] { service(); }, run_dir());
}
