// What the benchmark programs share: where their working files go, pseudo-random file contents,
// an application with no page and no desktop, and the shell commands they compare against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/service_settings.hpp"

namespace velmoran::bench {

// $VELMORAN_BENCH_DIR, by default "velmoran-bench" in the system's temporary folder.
inline std::filesystem::path bench_root() {
  const char* dir = std::getenv("VELMORAN_BENCH_DIR");
  return (dir != nullptr && *dir != '\0') ? std::filesystem::path(dir)
                                          : std::filesystem::temp_directory_path() / "velmoran-bench";
}

// Bytes that nothing on the way (disk, TLS) can compress; one seed always gives the same bytes.
class PatternBytes {
 public:
  explicit PatternBytes(std::uint64_t seed) : state_(seed | 1) {}
  void fill(std::string& bytes) {
    for (char& c : bytes) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      c = static_cast<char>(state_);
    }
  }

 private:
  std::uint64_t state_;
};

inline std::string pattern_bytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  PatternBytes(seed).fill(bytes);
  return bytes;
}

// Writes `size` pattern bytes unless the file already has that size (the runs reuse it).
inline void write_pattern_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == size) return;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  PatternBytes pattern(seed);
  std::string block(std::size_t{1} << 20, '\0');
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    pattern.fill(block);
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
  }
}

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

class NullShell final : public ShellServices {
 public:
  Status open_path(const std::filesystem::path&) override { return {}; }
  Status open_url(std::string_view) override { return {}; }
};

// An application whose events go nowhere and whose data folder is `data_dir`.
struct QuietApp {
  NullSink sink;
  NullShell shell;
  App app;

  explicit QuietApp(const std::filesystem::path& data_dir, AppOptions options = {}) : app([&] {
    options.events = &sink;
    options.shell = &shell;
    options.data_dir_override = data_dir;
    return std::move(options);
  }()) {}
};

// One argument for `sh`, whatever it holds.
inline std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command inside a benchmark; a failing command fails the benchmark.
inline bool run_command(benchmark::State& state, const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  state.SkipWithError(("failed: " + command).c_str());
  return false;
}

// `velmoran-test-service` serving `root` (with `arguments` added), running while this lives; the
// settings point the launcher at it.
struct BenchService {
  std::FILE* pipe = nullptr;
  ServiceSettings settings;

  explicit BenchService(const std::filesystem::path& root, const std::vector<std::string>& arguments = {}) {
    const std::filesystem::path program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "velmoran-test-service";
    std::string command = "exec " + shell_quoted(program.string()) + " --root " + shell_quoted(root.string()) +
                          " --port 0 --lifetime 3600";
    for (const auto& argument : arguments) command += " " + shell_quoted(argument);
    command += " 2>/dev/null";
    pipe = popen(command.c_str(), "r");
    std::map<std::string, std::string> values;
    char line[4096];
    while (pipe != nullptr && !values.contains("VELMORAN_UPDATE_PUBLIC_KEY") &&
           std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      const auto equals = text.find('=');
      if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    if (!values.contains("VELMORAN_CA_FILE")) {
      std::fprintf(stderr, "the test service did not start: %s\n", command.c_str());
      std::exit(1);
    }
    settings = load_service_settings();
    settings.service_url = values["VELMORAN_SERVICE_URL"];
    settings.document_key_hex = values["VELMORAN_DOCUMENT_KEY"];
    settings.file_list_public_key_hex = values["VELMORAN_FILE_LIST_PUBLIC_KEY"];
    settings.extra_ca_file = values["VELMORAN_CA_FILE"];
    settings.update_public_key = values["VELMORAN_UPDATE_PUBLIC_KEY"];
    settings.update_url = settings.service_url + "/launcher/updater/latest.json";
  }
  // Has the service scan its hosted files again, after files were added under its root.
  void reload() const {
    const int reloaded = std::system(("curl -s -o /dev/null -X POST --cacert " +
                                      shell_quoted(settings.extra_ca_file->string()) + " " +
                                      shell_quoted(settings.service_url + "/_control/reload"))
                                         .c_str());
    if (reloaded != 0) std::fprintf(stderr, "the test service did not reload its files\n");
  }
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;
  ~BenchService() {
    if (pipe == nullptr) return;
    // pclose waits for the service, which would otherwise run out its whole lifetime.
    [[maybe_unused]] const int stopped = std::system(
        ("curl -s -o /dev/null -X POST --cacert " + shell_quoted(settings.extra_ca_file->string()) + " " +
         shell_quoted(settings.service_url + "/_control/shutdown"))
            .c_str());
    pclose(pipe);
  }
};

// A program's main: `prepare` before the first benchmark, then every benchmark the command line
// selects; `scratch` is removed at the end unless $VELMORAN_BENCH_KEEP is set.
inline int run_benchmarks(int argc, char** argv, const std::function<void()>& prepare,
                          const std::filesystem::path& scratch) {
  benchmark::Initialize(&argc, argv);
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (std::getenv("VELMORAN_BENCH_KEEP") == nullptr) std::filesystem::remove_all(scratch);
  return 0;
}

}  // namespace velmoran::bench
