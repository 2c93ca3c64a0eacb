// The clone of a client (one pass: read, write and SHA-256 of the same bytes, a flush and a
// rename per file) against `cp -r` + `sync` of the same tree, and against `cp -r` + `sync` +
// one `openssl dgst -sha256` pass over the copy (the same work as the clone). The source is in
// the page cache and every run copies into a fresh destination on the same file system. The
// SHA-256 pass alone over the source is measured too: no one-pass clone can beat it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/operation_registry.hpp"
#include "bench_support.hpp"
#include "records/records.hpp"
#include "setup/client_clone.hpp"
#include "setup/setup_journal.hpp"
#include "verification/hashing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoran;
using namespace velmoran::bench;

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr int kLargeFiles = 4;
constexpr int kSmallFiles = 100;

fs::path bench_dir() { return bench_root() / "clone"; }
fs::path source_dir() { return bench_dir() / "source"; }
fs::path destination_dir() { return bench_dir() / "destination"; }

FileEntry entry_for(const std::string& path, std::uint64_t size, std::string hash) {
  FileEntry entry;
  entry.name = fs::path(path).filename().string();
  entry.path = path;
  entry.size = size;
  entry.hash = std::move(hash);
  entry.file_type = "mpq";
  return entry;
}

// 4 × 1 GiB stock archives (written once and reused) and 100 small hosted files of 4 to 400 KiB; the
// hosted list names them all with their sizes (and the small ones with their hashes).
const ListDistributionResult& source_tree() {
  static const ListDistributionResult list = [] {
    ListDistributionResult hosted;
    for (int i = 1; i <= kLargeFiles; ++i) {
      const std::string path = "Data/expansion" + std::to_string(i) + ".MPQ";
      write_pattern_file(source_dir() / path, kGiB, static_cast<std::uint64_t>(i));
      hosted.game_files.push_back(entry_for(path, kGiB, std::string(64, '0')));
    }
    const std::string block = pattern_bytes(8u << 20, 0);
    fs::create_directories(source_dir() / "Data" / "enUS");
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string path = "Data/enUS/Patch-enUS-" + std::to_string(i) + ".MPQ";
      const std::string bytes = block.substr(static_cast<std::size_t>(i) * 1000, 4096 + static_cast<std::size_t>(i) * 4096);
      std::ofstream(source_dir() / path, std::ios::binary | std::ios::trunc) << bytes;
      hosted.updates.push_back(entry_for(path, bytes.size(), sha256_hex(bytes)));
    }
    // Into the page cache.
    [[maybe_unused]] const int warmed =
        std::system(("find " + shell_quoted(source_dir().string()) + " -type f -exec cat {} + > /dev/null").c_str());
    return hosted;
  }();
  return list;
}

void fresh_destination() {
  fs::remove_all(destination_dir());
  ::sync();
}

constexpr int kManySmallFiles = 1000;
fs::path small_source_dir() { return bench_dir() / "small-source"; }

// 1,000 hosted files of 4 to 12 KiB in Data/enUS.
const ListDistributionResult& small_tree() {
  static const ListDistributionResult list = [] {
    ListDistributionResult hosted;
    const std::string block = pattern_bytes(1u << 20, 7);
    fs::create_directories(small_source_dir() / "Data" / "enUS");
    for (int i = 0; i < kManySmallFiles; ++i) {
      const std::string path = "Data/enUS/Patch-enUS-" + std::to_string(i) + ".MPQ";
      const std::string bytes = block.substr(static_cast<std::size_t>(i) * 500, 4096 + static_cast<std::size_t>(i % 3) * 4096);
      std::ofstream(small_source_dir() / path, std::ios::binary | std::ios::trunc) << bytes;
      hosted.updates.push_back(entry_for(path, bytes.size(), sha256_hex(bytes)));
    }
    [[maybe_unused]] const int warmed = std::system(
        ("find " + shell_quoted(small_source_dir().string()) + " -type f -exec cat {} + > /dev/null").c_str());
    return hosted;
  }();
  return list;
}

void clone_tree(benchmark::State& state, const fs::path& source, const ListDistributionResult& hosted) {
  QuietApp quiet(bench_dir() / "data");
  App& app = quiet.app;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_destination();
    // As the setup prepares the destination before the clone.
    fs::create_directories(destination_dir() / "Data" / "enUS");
    auto key = canonical_folder_key(source);
    static_cast<void>(save_setup_journal(destination_dir(), new_setup_journal(kCloneMode, *key)));
    auto operation = begin_operation(app, "Clone client", std::nullopt);
    state.ResumeTiming();
    auto cloned = clone_client(source, destination_dir(), hosted, "enUS", app, app.cancel_flag);
    ::sync();
    if (!cloned) state.SkipWithError(cloned.error().message.c_str());
  }
}

void BM_CloneClient(benchmark::State& state) {
  clone_tree(state, source_dir(), source_tree());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLargeFiles * kGiB)));
}

void BM_CloneSmallFiles(benchmark::State& state) { clone_tree(state, small_source_dir(), small_tree()); }

// One `openssl dgst -sha256` pass over every file of a folder.
std::string hash_every_file(const fs::path& folder) {
  return "find " + shell_quoted(folder.string()) + " -type f -exec openssl dgst -sha256 {} + > /dev/null";
}

// `cp -r` of the tree into a fresh destination and `sync`, then `after` (a command, if any).
void copy_with_tools(benchmark::State& state, const fs::path& source, const std::string& after) {
  std::string command =
      "cp -r " + shell_quoted(source.string()) + " " + shell_quoted(destination_dir().string()) + " && sync";
  if (!after.empty()) command += " && " + after;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_destination();
    state.ResumeTiming();
    run_command(state, command);
  }
}

void BM_CpSync(benchmark::State& state) {
  source_tree();
  copy_with_tools(state, source_dir(), "");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLargeFiles * kGiB)));
}

void BM_CpSyncSmallFiles(benchmark::State& state) {
  small_tree();
  copy_with_tools(state, small_source_dir(), "");
}
void BM_CpSyncOpensslDgst(benchmark::State& state) {
  source_tree();
  copy_with_tools(state, source_dir(), hash_every_file(destination_dir()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLargeFiles * kGiB)));
}

// The clone's hash work alone, done by the command-line tool: about the least time any clone
// can take that hashes every byte it copies, since SHA-256 of one file cannot be split.
void BM_OpensslDgstSource(benchmark::State& state) {
  source_tree();
  for (auto _ : state) run_command(state, hash_every_file(source_dir()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLargeFiles * kGiB)));
}

// The whole clone setup as one harness run makes it: `velmoran-invoke` runs
// `prepare_game_directory` with the "clone" option against the test service, whose stand-in
// client gets 1,000 more hosted files of 4 KiB in Data/enUS; the source is a player's copy of
// that client. Every run starts with a fresh destination and data folder, and ends with `sync`.
// $VELMORAN_BENCH_WRAP, when set, is put in front of the program (`strace -c -f -o FILE`).
constexpr int kHarnessExtraFiles = 1000;
fs::path harness_dir() { return bench_dir() / "harness"; }
fs::path harness_source() { return harness_dir() / "WoW"; }
fs::path harness_destination() { return harness_dir() / "Copy"; }

// Stopped by main before the folder goes: its shutdown call needs the CA file in it.
std::unique_ptr<BenchService> harness;

BenchService& harness_service() {
  if (harness) return *harness;
  harness = [] {
    const fs::path root = harness_dir() / "service";
    fs::remove_all(harness_dir());
    auto started = std::make_unique<BenchService>(root);
    const fs::path extra = root / "launcher" / "updates" / "Data" / "enUS";
    fs::create_directories(extra);
    const std::string block = pattern_bytes(1u << 20, 11);
    for (int i = 0; i < kHarnessExtraFiles; ++i) {
      std::ofstream(extra / ("Patch-enUS-Extra-" + std::to_string(i) + ".MPQ"), std::ios::binary)
          << block.substr(static_cast<std::size_t>(i) * 512, 4096);
    }
    started->reload();
    // A player's copy: the game files with the hosted update laid over them.
    fs::create_directories(harness_source());
    const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(root / "launcher" / "game-files", harness_source(), options);
    fs::copy(root / "launcher" / "updates", harness_source(), options);
    [[maybe_unused]] const int warmed = std::system(
        ("find " + shell_quoted(harness_source().string()) + " -type f -exec cat {} + > /dev/null").c_str());
    return started;
  }();
  return *harness;
}

void BM_SetupCloneHarnessRun(benchmark::State& state) {
  const ServiceSettings& settings = harness_service().settings;
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "velmoran-invoke";
  const fs::path calls = harness_dir() / "calls.jsonl";
  const fs::path answer = harness_dir() / "answer.jsonl";
  std::ofstream(calls) << R"({"id":1,"command":"prepare_game_directory","args":{"mode":"clone","gameDirectory":)"
                       << '"' << harness_source().string() << R"(","cloneDestination":")"
                       << harness_destination().string() << "\"}}\n";
  const char* wrap = std::getenv("VELMORAN_BENCH_WRAP");
  const std::string command =
      "env VELMORAN_SERVICE_URL=" + shell_quoted(settings.service_url) +
      " VELMORAN_DOCUMENT_KEY=" + shell_quoted(settings.document_key_hex) +
      " VELMORAN_FILE_LIST_PUBLIC_KEY=" + shell_quoted(settings.file_list_public_key_hex) +
      " VELMORAN_CA_FILE=" + shell_quoted(settings.extra_ca_file->string()) +
      " VELMORAN_UPDATE_PUBLIC_KEY=" + shell_quoted(settings.update_public_key) + " " +
      (wrap != nullptr ? std::string(wrap) + " " : std::string()) + shell_quoted(program.string()) +
      " --data-dir " + shell_quoted((harness_dir() / "data").string()) + " < " + shell_quoted(calls.string()) +
      " > " + shell_quoted(answer.string()) + " && sync";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(harness_destination());
    fs::remove_all(harness_dir() / "data");
    ::sync();
    state.ResumeTiming();
    if (!run_command(state, command)) break;
    state.PauseTiming();
    std::ifstream in(answer);
    const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (lines.find(R"({"id":1,"ok")") == std::string::npos) state.SkipWithError("the clone setup did not succeed");
    state.ResumeTiming();
  }
}

// `cp -r` + `sync` of the same source folder, in the same program run.
void BM_CpSyncHarnessClient(benchmark::State& state) {
  harness_service();
  const std::string command = "cp -r " + shell_quoted(harness_source().string()) + " " +
                              shell_quoted(harness_destination().string()) + " && sync";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(harness_destination());
    ::sync();
    state.ResumeTiming();
    run_command(state, command);
  }
}

BENCHMARK(BM_CloneClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CloneSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSyncSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSyncOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpensslDgstSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SetupCloneHarnessRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSyncHarnessClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  harness.reset();
  if (std::getenv("VELMORAN_BENCH_KEEP") == nullptr) fs::remove_all(bench_dir());
  return 0;
}
