// What the benchmark programs share: where their working files go, pseudo-random file contents,
// an application with no page and no desktop, and the shell commands they compare against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/app.hpp"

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

}  // namespace velmoran::bench
