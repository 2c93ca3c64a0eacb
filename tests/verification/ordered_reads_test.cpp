#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode_text.hpp"
#include "file_sink/sha256.hpp"
#include "support/scratch.hpp"
#include "verification/ordered_reads.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4099 + seed) & 0xFF);
  return bytes;
}

class OrderedReading : public testing::ScratchTest {
 protected:
  DownloadCancelFlag flag;

  struct Hashed {
    Result<std::string> digest;
    std::vector<std::uint64_t> reported;
  };

  // Hashes every path on a thread of its own, all through one reader; the progress of each is
  // reported after every piece.
  std::vector<Hashed> hash_all(const std::vector<fs::path>& paths,
                               const std::function<void(std::size_t, std::uint64_t)>& on_report = {}) {
    OrderedReads reads(flag);
    std::vector<Hashed> hashed(paths.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      threads.emplace_back([&, i] {
        VerificationProgressState state;
        state.file_sizes = {0};
        state.report_interval = std::chrono::nanoseconds::zero();
        state.progress = [&, i](const VerificationProgressEvent& e) {
          hashed[i].reported.push_back(e.current_file_bytes);
          if (on_report) on_report(i, e.current_file_bytes);
        };
        hashed[i].digest = reads.hash_file(i, paths[i], state);
      });
    }
    for (auto& thread : threads) thread.join();
    return hashed;
  }
};

// Files of every length hashed side by side through the one reader get their own digests, their
// pieces in order, and a progress that ends at their sizes; a file that cannot be read tells why.
TEST_F(OrderedReading, EachFileGetsItsOwnDigestWhateverItsLength) {
  const std::vector<std::size_t> sizes = {0, 1, kHashPieceBytes, 5 * kHashPieceBytes + 3, 300'000,
                                          3 * kHashPieceBytes - 1, 9 * kHashPieceBytes};
  std::vector<fs::path> paths;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    contents.push_back(pattern_bytes(sizes[i], static_cast<unsigned>(i)));
    paths.push_back(scratch / ("file-" + std::to_string(i)));
    write_text(paths.back(), contents.back());
  }
  fs::create_directories(scratch / "a folder");
  paths.push_back(scratch / "a folder");
  paths.push_back(scratch / "missing");

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto hashed = hash_all(paths);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(paths[i].filename().string());
      ASSERT_TRUE(hashed[i].digest) << hashed[i].digest.error();
      EXPECT_EQ(*hashed[i].digest, sha256_hex(contents[i]));
      std::vector<std::uint64_t> pieces;
      for (std::uint64_t done = kHashPieceBytes; done < sizes[i]; done += kHashPieceBytes) pieces.push_back(done);
      if (sizes[i] > 0) pieces.push_back(sizes[i]);
      EXPECT_EQ(hashed[i].reported, pieces);
    }
    // The words of the one-file form.
    for (std::size_t i = sizes.size(); i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i].filename().string());
      ASSERT_FALSE(hashed[i].digest);
      const auto alone = hash_pieces(paths[i], flag, [](std::uint64_t) {});
      ASSERT_FALSE(alone);
      EXPECT_EQ(hashed[i].digest.error().message, alone.error().message);
      EXPECT_TRUE(hashed[i].digest.error().message.starts_with("Could not verify " + path_text(paths[i]) + ": "));
    }
  }
}

// A stop ends every file's hashing, also of the files still waiting for their turn to be read.
TEST_F(OrderedReading, AStopEndsEveryFile) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(scratch / ("big-" + std::to_string(i)));
    write_text(paths.back(), pattern_bytes(12 * kHashPieceBytes, static_cast<unsigned>(i)));
  }
  const auto hashed = hash_all(paths, [&](std::size_t i, std::uint64_t bytes) {
    if (i == 2 && bytes >= 2 * kHashPieceBytes) flag.set(true);
  });
  // A file may have been read whole before the stop; every other one stops.
  for (std::size_t i = 0; i < hashed.size(); ++i) {
    if (hashed[i].digest) {
      EXPECT_NE(i, 2u);
      EXPECT_EQ(*hashed[i].digest, sha256_hex(pattern_bytes(12 * kHashPieceBytes, static_cast<unsigned>(i))));
    } else {
      EXPECT_EQ(hashed[i].digest.error().kind, FailureKind::cancelled) << hashed[i].digest.error();
    }
  }
  // Once set, nothing is opened or read.
  const auto after = hash_all({paths[0]});
  ASSERT_FALSE(after[0].digest);
  EXPECT_EQ(after[0].digest.error().kind, FailureKind::cancelled);
  EXPECT_TRUE(after[0].reported.empty());
}

}  // namespace
}  // namespace velmoran
