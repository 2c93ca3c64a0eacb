// The clone of a client (one pass: read, write and SHA-256 of the same bytes, a flush and a
// rename per file) against `cp -r` + `sync` of the same tree, and against `cp -r` + `sync` +
// one `openssl dgst -sha256` pass over the copy (the same work as the clone). The source is in
// the page cache and every run copies into a fresh destination on the same file system. The
// SHA-256 pass alone over the source is measured too: no one-pass clone can beat it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

BENCHMARK(BM_CloneClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CloneSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSyncSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSyncOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpensslDgstSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("VELMORAN_BENCH_KEEP") == nullptr) fs::remove_all(bench_dir());
  return 0;
}
