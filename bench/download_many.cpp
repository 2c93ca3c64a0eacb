// A download of many small files: `run_download_list` of N hosted 512-byte files into an empty
// folder (a request, a part file, a flush, a SHA-256 check, a publish and a cache record each),
// the same N files through the `download_updates` command of `velmoran-invoke` (as the page runs
// it: a whole process that checks the list against the signed file list, then downloads them into
// a configured client), against one `curl -K` process with the same addresses, followed by a flush
// (`sync FILE…` of the files it wrote, or one plain `sync`) and `sha256sum` of them, in the same
// run. The per-file cost should not grow with N: 4,000 files should take about four times as long
// as 1,000. Each also runs on a busy disk (the second argument 1): another program writing beside
// it and forcing its writes to the disk, as a browser's cache or another download would; and
// 1,000 files also run beside 1,000 idle processes (the third argument). The service (its
// stand-in client with the N files added to its updates), the downloads and the client copies
// live under $VELMORAN_BENCH_DIR/download-many (default /tmp/velmoran-bench/download-many), each
// run in folders of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/operation_registry.hpp"
#include "bench_support.hpp"
#include "downloads/download_engine.hpp"
#include "file_sink/sha256.hpp"
#include "records/records.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoran;
using namespace velmoran::bench;

constexpr std::size_t kFileSize = 512;
constexpr int kFilesPerFolder = 100;
constexpr int kMostFiles = 4000;

fs::path bench_dir() { return bench_root() / "download-many"; }
fs::path service_root() { return bench_dir() / "service"; }
fs::path runs_dir() { return bench_dir() / "runs"; }
fs::path client_template() { return bench_dir() / "client"; }

// Every run writes into folders of its own, removed only when the program ends: on ext4 without
// a journal (this machine's disk) a file is not given the number of one deleted in the last few
// minutes, and each new file then looks past every such number in its block group, so deleting
// thousands of files and writing thousands more in the same place costs the writer most of its
// time. The runs' folder spreads its subfolders over the block groups ("chattr +T") for the
// same reason: those of earlier programs' runs may still be recent.
struct RunFolders {
  fs::path game;
  fs::path data;
};
RunFolders fresh_folders() {
  static int runs = 0;
  static const bool spread = [] {
    fs::create_directories(runs_dir());
    return std::system(("chattr +T " + shell_quoted(runs_dir().string()) + " 2>/dev/null").c_str()) == 0;
  }();
  (void)spread;
  const fs::path run = runs_dir() / (std::to_string(::getpid()) + "-" + std::to_string(++runs));
  fs::create_directories(run / "game");
  return {run / "game", run / "data"};
}

std::string hosted_path(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "Data/Many/%02d/File-%05d.bin", i / kFilesPerFolder, i);
  return name;
}

// The service's stand-in client with the many files added to its updates (each with its own
// bytes), the file list rescanned over them, and a player's copy of the client without them.
struct Service {
  // A fresh root: the service writes its stand-in client only where it finds no game files.
  BenchService running{[] {
    fs::remove_all(service_root());
    return service_root();
  }()};
  std::vector<FileToDownload> files = [this] {
    std::vector<FileToDownload> written;
    for (int i = 0; i < kMostFiles; ++i) {
      const std::string path = hosted_path(i);
      const std::string bytes = pattern_bytes(kFileSize, static_cast<std::uint64_t>(i) + 1);
      const fs::path full = service_root() / "launcher" / "updates" / path;
      fs::create_directories(full.parent_path());
      std::ofstream(full, std::ios::binary | std::ios::trunc) << bytes;
      written.push_back(FileToDownload{path, "updates", kFileSize, sha256_hex(bytes)});
    }
    running.reload();
    fs::remove_all(client_template());
    fs::create_directories(client_template());
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(service_root() / "launcher" / "game-files", client_template(), options);
    fs::copy(service_root() / "launcher" / "updates", client_template(), options);
    fs::remove_all(client_template() / "Data" / "Many");
    return written;
  }();

  std::vector<FileToDownload> first(int count) const { return {files.begin(), files.begin() + count}; }
  std::string url(const FileToDownload& file) const {
    return running.settings.service_url + "/launcher/updates/" + file.path;
  }
};

Service& service() {
  static Service running;
  return running;
}

// A shell command run as a process group of its own while the object lives, ended with it
// (SIGKILL to the whole group). With `ready_line`, the command is told a file descriptor in
// $READY and the constructor returns once it has written a line there.
class ProcessGroup {
 public:
  ProcessGroup(const std::string& command, bool ready_line) {
    int ready[2] = {-1, -1};
    if (ready_line && ::pipe(ready) != 0) return;
    const std::string script = ready_line ? "READY=" + std::to_string(ready[1]) + "; " + command : command;
    group_ = ::fork();
    if (group_ == 0) {
      ::setpgid(0, 0);
      if (ready_line) ::close(ready[0]);
      ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (group_ > 0) ::setpgid(group_, group_);
    if (!ready_line) return;
    ::close(ready[1]);
    char line[16];
    if (group_ > 0) [[maybe_unused]] const ssize_t got = ::read(ready[0], line, sizeof line);
    ::close(ready[0]);
  }
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup() {
    if (group_ <= 0) return;
    ::kill(-group_, SIGKILL);
    int status = 0;
    ::waitpid(group_, &status, 0);
  }

 private:
  pid_t group_ = -1;
};

// Another program's writes on the same disk while it lives: dd writing 16 MiB and forcing them to
// the disk, over and over. A flush that waits for everything of the file system waits for these
// writes too.
std::optional<ProcessGroup> busy_disk(bool busy) {
  if (!busy) return std::nullopt;
  fs::create_directories(runs_dir());
  const std::string target = shell_quoted((runs_dir() / ("busy-" + std::to_string(::getpid()))).string());
  return std::optional<ProcessGroup>(
      std::in_place, "while :; do dd if=/dev/zero of=" + target + " bs=1M count=16 conv=fsync status=none || exit 1; done",
      false);
}

// Idle processes while it lives, as a player's desktop has hundreds: `count` exec'd `sleep`
// programs under one shell, all started before it returns. Whatever looks at every process of
// the system (the running-game check) meets each of them.
std::optional<ProcessGroup> idle_processes(std::int64_t count) {
  if (count <= 0) return std::nullopt;
  return std::optional<ProcessGroup>(std::in_place,
                                     "i=0; while [ $i -lt " + std::to_string(count) +
                                         " ]; do sleep 3600 & i=$((i+1)); done; echo started >&$READY; wait",
                                     true);
}

// The third argument of a run: how many idle processes run beside it.
std::int64_t idle_count(const benchmark::State& state) { return state.range(2); }

// Runs `command` as the timed part of one iteration, with the disk busy as the benchmark's second
// argument asks and the third's idle processes (neither is started nor ended inside the time);
// adds its wall time.
bool timed_command(benchmark::State& state, const std::string& command, double& seconds) {
  const auto idle = idle_processes(idle_count(state));
  const auto load = busy_disk(state.range(1) != 0);
  state.ResumeTiming();
  const auto started = std::chrono::steady_clock::now();
  const bool ran = run_command(state, command);
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  state.PauseTiming();
  return ran;
}

// The time per file, and the load of the machine at the end (the figures are wall times).
void report(benchmark::State& state, int count, double seconds) {
  state.counters["ms_per_file"] = seconds * 1000 / static_cast<double>(count) / static_cast<double>(state.iterations());
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load"] = load[0];
}

void BM_EngineDownloadSmallFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto files = service().first(count);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const RunFolders run = fresh_folders();
    AppOptions options;
    options.service = service().running.settings;
    QuietApp quiet(run.data, std::move(options));
    App& app = quiet.app;
    auto done = [&] {
      const auto idle = idle_processes(idle_count(state));
      const auto load = busy_disk(state.range(1) != 0);
      state.ResumeTiming();
      auto guard = begin_operation(app, "File download", "bench");
      const auto started = std::chrono::steady_clock::now();
      auto downloaded = run_download_list(app, run.game, files, std::nullopt, app.cancel_flag);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      state.PauseTiming();
      return downloaded;
    }();
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
  }
  report(state, count, seconds);
}

// One `velmoran-invoke` process that runs `download_updates` of the N files, missing from a
// configured copy of the client, as the page asks for them (no update version: the list is held
// against the signed file list first). The copy and its configuration are not timed.
void BM_DownloadUpdatesHarness(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const ServiceSettings& settings = service().running.settings;
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "velmoran-invoke";
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& file : service().first(count)) {
    listed.push_back({{"path", file.path}, {"source", file.source}, {"size", file.size}, {"hash", file.hash}});
  }
  const char* wrap = std::getenv("VELMORAN_BENCH_WRAP");
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const RunFolders run = fresh_folders();
    fs::copy(client_template(), run.game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path configure = run.game.parent_path() / "configure.jsonl";
    const fs::path download = run.game.parent_path() / "download.jsonl";
    const fs::path answer = run.game.parent_path() / "answer.jsonl";
    std::ofstream(configure) << nlohmann::json{{"id", 1},
                                               {"command", "configure_game_directory"},
                                               {"args", {{"gameDirectory", run.game.string()}}}}
                                    .dump()
                             << "\n";
    std::ofstream(download) << nlohmann::json{{"id", 2},
                                              {"command", "download_updates"},
                                              {"args", {{"args", {{"filesToDownload", listed}}}, {"operationId", "bench"}}}}
                                   .dump()
                            << "\n";
    const std::string invoke =
        "env VELMORAN_SERVICE_URL=" + shell_quoted(settings.service_url) +
        " VELMORAN_DOCUMENT_KEY=" + shell_quoted(settings.document_key_hex) +
        " VELMORAN_FILE_LIST_PUBLIC_KEY=" + shell_quoted(settings.file_list_public_key_hex) +
        " VELMORAN_CA_FILE=" + shell_quoted(settings.extra_ca_file->string()) +
        " VELMORAN_UPDATE_PUBLIC_KEY=" + shell_quoted(settings.update_public_key) + " ";
    const std::string program_and_data =
        shell_quoted(program.string()) + " --data-dir " + shell_quoted(run.data.string());
    if (!run_command(state, invoke + program_and_data + " < " + shell_quoted(configure.string()) + " > " +
                                shell_quoted(answer.string()))) {
      return;
    }
    ::sync();
    const std::string command = invoke + (wrap != nullptr ? std::string(wrap) + " " : std::string()) +
                                program_and_data + " < " + shell_quoted(download.string()) + " > " +
                                shell_quoted(answer.string());
    if (!timed_command(state, command, seconds)) return;
    std::ifstream in(answer);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (lines.find(R"({"id":2,"ok")") == std::string::npos) {
      state.SkipWithError("the download did not succeed");
      return;
    }
    state.ResumeTiming();
  }
  report(state, count, seconds);
}

// One curl process for every address (a config file of url/output pairs), then a flush and a
// SHA-256 of every file it wrote: the engine's work done with the tools a player would use.
// With `by_file` the flush is `sync FILE…` of the files written, otherwise one plain `sync`.
void curl_sync_sha256(benchmark::State& state, bool by_file) {
  const int count = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path run = fresh_folders().game;
    const fs::path config = run.parent_path() / "curl.conf";
    {
      std::ofstream out(config, std::ios::trunc);
      for (const auto& file : service().first(count)) {
        out << "url = \"" << service().url(file) << "\"\noutput = \"" << (run / file.path).string() << "\"\n";
      }
    }
    const std::string game = shell_quoted(run.string());
    const std::string command =
        "curl -s -S --fail --create-dirs --cacert " + shell_quoted(service().running.settings.extra_ca_file->string()) +
        " -K " + shell_quoted(config.string()) + " && " +
        (by_file ? "find " + game + " -type f -print0 | xargs -0 sync" : std::string("sync")) + " && find " + game +
        " -type f -print0 | xargs -0 sha256sum > /dev/null";
    if (!timed_command(state, command, seconds)) return;
    state.ResumeTiming();
  }
  report(state, count, seconds);
}

// The curl anchor with `sync FILE…`, which flushes the files it names one by one.
void BM_CurlSyncSha256SmallFiles(benchmark::State& state) { curl_sync_sha256(state, /*by_file=*/true); }

// The same with one plain `sync` of the whole system, as the engine flushes a whole file system
// once per group of small files.
void BM_CurlPlainSyncSha256SmallFiles(benchmark::State& state) { curl_sync_sha256(state, /*by_file=*/false); }

// {files, busy disk, idle processes}
#define SMALL_FILE_RUNS ArgsProduct({{1000, 4000}, {0, 1}, {0}})->Args({1000, 0, 1000})->ArgNames({"files", "busy", "idle"})
BENCHMARK(BM_EngineDownloadSmallFiles)->SMALL_FILE_RUNS->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DownloadUpdatesHarness)->SMALL_FILE_RUNS->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CurlSyncSha256SmallFiles)->SMALL_FILE_RUNS->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CurlPlainSyncSha256SmallFiles)->SMALL_FILE_RUNS->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks(argc, argv, [] { service(); }, runs_dir());
}
