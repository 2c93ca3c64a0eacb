// The clone of a client (one pass: read, write and SHA-256 of the same bytes, a flush and a
// rename per file) against `cp -r` + `sync` of the same tree, and against `cp -r` + `sync` +
// one `openssl dgst -sha256` pass over the copy (the same work as the clone). The source is in
// the page cache and every run copies into a fresh destination on the same file system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app.hpp"
#include "app/operation_registry.hpp"
#include "records/records.hpp"
#include "setup/client_clone.hpp"
#include "setup/setup_journal.hpp"
#include "verification/hashing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoran;

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr int kLargeFiles = 4;
constexpr int kSmallFiles = 100;

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};
class NullShell final : public ShellServices {
 public:
  Status open_path(const fs::path&) override { return {}; }
  Status open_url(std::string_view) override { return {}; }
};

fs::path bench_dir() {
  const char* dir = std::getenv("VELMORAN_BENCH_DIR");
  return fs::path(dir && *dir ? dir : "/tmp/velmoran-bench") / "clone";
}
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

// 4 × 1 GiB stock archives and 100 small hosted files of 4 to 400 KiB, written once; the
// hosted list names them all with their sizes (and the small ones with their hashes).
const ListDistributionResult& source_tree() {
  static const ListDistributionResult list = [] {
    ListDistributionResult hosted;
    const std::string block = [] {
      std::string bytes(8u << 20, '\0');
      std::uint64_t state = 88172645463325252ULL;
      for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
      }
      return bytes;
    }();
    fs::create_directories(source_dir() / "Data" / "enUS");
    for (int i = 1; i <= kLargeFiles; ++i) {
      const std::string path = "Data/expansion" + std::to_string(i) + ".MPQ";
      const fs::path full = source_dir() / path;
      if (!fs::exists(full) || fs::file_size(full) != kGiB) {
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        for (std::uint64_t written = 0; written < kGiB; written += block.size()) {
          out.write(block.data() + i, static_cast<std::streamsize>(block.size() - i));
          out.write(block.data(), i);
        }
      }
      hosted.game_files.push_back(entry_for(path, kGiB, std::string(64, '0')));
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string path = "Data/enUS/Patch-enUS-" + std::to_string(i) + ".MPQ";
      const std::string bytes = block.substr(static_cast<std::size_t>(i) * 1000, 4096 + static_cast<std::size_t>(i) * 4096);
      const fs::path full = source_dir() / path;
      if (!fs::exists(full)) std::ofstream(full, std::ios::binary) << bytes;
      hosted.updates.push_back(entry_for(path, bytes.size(), sha256_hex(bytes)));
    }
    // Into the page cache.
    [[maybe_unused]] const int warmed = std::system(("cat " + (source_dir() / "Data").string() + "/*.MPQ " + (source_dir() / "Data/enUS").string() +
                 "/*.MPQ > /dev/null")
                    .c_str());
    return hosted;
  }();
  return list;
}

void fresh_destination() {
  fs::remove_all(destination_dir());
  ::sync();
}

void run_shell(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void BM_CloneClient(benchmark::State& state) {
  const ListDistributionResult& hosted = source_tree();
  NullSink sink;
  NullShell shell;
  AppOptions options;
  options.events = &sink;
  options.shell = &shell;
  options.data_dir_override = bench_dir() / "data";
  App app(std::move(options));
  for (auto _ : state) {
    state.PauseTiming();
    fresh_destination();
    // As the setup prepares the destination before the clone.
    fs::create_directories(destination_dir() / "Data" / "enUS");
    auto key = canonical_folder_key(source_dir());
    static_cast<void>(save_setup_journal(destination_dir(), new_setup_journal(kCloneMode, *key)));
    auto operation = begin_operation(app, "Clone client", std::nullopt);
    state.ResumeTiming();
    auto cloned = clone_client(source_dir(), destination_dir(), hosted, "enUS", app, app.cancel_flag);
    ::sync();
    if (!cloned) state.SkipWithError(cloned.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLargeFiles * kGiB)));
}

void BM_CpSync(benchmark::State& state) {
  source_tree();
  for (auto _ : state) {
    state.PauseTiming();
    fresh_destination();
    state.ResumeTiming();
    run_shell(state, "cp -r " + source_dir().string() + " " + destination_dir().string() + " && sync");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLargeFiles * kGiB)));
}

void BM_CpSyncOpensslDgst(benchmark::State& state) {
  source_tree();
  for (auto _ : state) {
    state.PauseTiming();
    fresh_destination();
    state.ResumeTiming();
    run_shell(state, "cp -r " + source_dir().string() + " " + destination_dir().string() + " && sync && find " +
                         destination_dir().string() + " -type f -exec openssl dgst -sha256 {} + > /dev/null");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (kLargeFiles * kGiB)));
}

BENCHMARK(BM_CloneClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpSyncOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("VELMORAN_BENCH_KEEP") == nullptr) fs::remove_all(bench_dir());
  return 0;
}
