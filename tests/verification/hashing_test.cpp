/*
 * Checks that hash_file gives the SHA-256 of a whole file however many pieces it is read in, and
 * that progress events carry the right percentages, indexes and speeds. The fixture's clock moves
 * by a set step at each look, so the test and not the machine decides when a report is due. The
 * cancel flag can stop the work before it starts or from inside a report.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/scratch.hpp"
#include "verification/hashing.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::write_text;
using namespace std::chrono_literals;

const SteadyClock::time_point kStart = SteadyClock::time_point(1h);

// Multiplying by 31 alone would repeat every 256 bytes, so the second term shifts the pattern by
// one after each 4099 bytes; pieces read in the wrong order then change the digest. Byte 1 is 31,
// byte 9 is 279 & 0xFF = 23.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4099) & 0xFF);
  return bytes;
}

class Hashing : public testing::ScratchTest {
 protected:
  DownloadCancelFlag flag;
  std::vector<VerificationProgressEvent> events;
  SteadyClock::time_point now = kStart;
  std::chrono::nanoseconds step{0};  // how far the clock moves at each look

  // The callbacks hold `this`, so a state must not outlive its test. The clock adds the step
  // before it answers: with 150 ms the first look gives kStart + 150 ms.
  VerificationProgressState state() {
    VerificationProgressState s;
    s.file_sizes = {0};
    s.start = s.last_report = kStart;
    s.progress = [this](const VerificationProgressEvent& e) { events.push_back(e); };
    s.clock = [this] { return now += step; };
    return s;
  }
};

TEST_F(Hashing, DigestsAreTheSha256OfTheWholeContent) {
  struct Case {
    std::size_t size;
    std::string digest;  // empty: compare with sha256_hex of the content
  };
  const std::vector<Case> cases = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {3, ""},
      {kHashPieceBytes, ""},  // two reads, the second one empty
      {kHashPieceBytes + 1, ""},
      {3 * kHashPieceBytes + 17, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string content = pattern_bytes(c.size);
    write_text(scratch / "f.MPQ", content);
    auto s = state();
    auto digest = hash_file(scratch / "f.MPQ", flag, s);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, c.digest.empty() ? sha256_hex(content) : c.digest);
    EXPECT_EQ(s.current_file_bytes, c.size);
  }
  EXPECT_TRUE(events.empty()) << "the clock never moved, so no report is due";
}

TEST_F(Hashing, ReportsComeAtMostOncePerIntervalAndOnlyBetweenPieces) {
  write_text(scratch / "f.MPQ", pattern_bytes(3 * kHashPieceBytes));
  step = 150ms;  // every second look at the clock finds 200 ms passed
  auto s = state();
  s.file_sizes = {3 * kHashPieceBytes};
  s.total_bytes_to_verify = 3 * kHashPieceBytes;
  ASSERT_TRUE(hash_file(scratch / "f.MPQ", flag, s));
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_EQ(e.current_file_bytes % kHashPieceBytes, 0u);
    EXPECT_GT(e.current_file_bytes, 0u);
  }
  // Three pieces could give three reports; fewer show that the interval held some back.
  EXPECT_LT(events.size(), 3u);
}

TEST_F(Hashing, StopsWhenCancelledAndNamesAnUnreadableFile) {
  write_text(scratch / "f.MPQ", pattern_bytes(100));
  auto s = state();
  flag.set(true);
  EXPECT_EQ(hash_file(scratch / "f.MPQ", flag, s).error().message, "Operation cancelled");
  // Cleared again, or the next two calls would answer with the cancel message and not with the
  // fault of the path.
  flag.set(false);
  EXPECT_EQ(hash_file(scratch / "gone.MPQ", flag, s).error().message,
            "Could not verify " + (scratch / "gone.MPQ").string() + ": " + os_error_text(platform::no_such_file_error()));
  EXPECT_TRUE(hash_file(scratch.path(), flag, s).error().message.starts_with("Could not verify " + scratch.path().string()));

  // A stop while the last piece is read still wins over the digest.
  write_text(scratch / "big.MPQ", pattern_bytes(kHashPieceBytes + 5));
  // Each look now passes the interval, so the report after the first full piece sets the flag
  // while 5 bytes are still to be read.
  step = 1s;
  s = state();
  s.progress = [this](const VerificationProgressEvent&) { flag.set(true); };
  EXPECT_EQ(hash_file(scratch / "big.MPQ", flag, s).error().message, "Operation cancelled");
}

TEST(VerificationProgress, PercentIndexAndSpeedFollowTheState) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total, verified, current_bytes, index, done;
    std::chrono::nanoseconds elapsed;
    double percent;
    std::uint64_t shown_index, shown_total;
    double speed;
  };
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // In the first row 100 finished bytes plus 100 of the current file make 200 of 400, so 50
  // percent. With no bytes to count, the finished files decide: 2 of 3. The percentage stops at
  // 100 although 25 of 10 bytes were read, while the speed keeps the 25. An elapsed time of zero
  // counts as 1 ms, so 1 byte gives 1000 per second, and max + 5 stays at max instead of wrapping
  // round.
  const std::vector<Case> cases = {
      {"bytes", {100, 300}, 400, 100, 100, 1, 1, 1s, 50.0, 2, 300, 200.0},
      {"no bytes, two of three files", {0, 0, 0}, 0, 0, 0, 2, 2, 1s, 2.0 / 3.0 * 100.0, 3, 0, 0.0},
      {"empty list", {}, 0, 0, 0, 0, 0, 1s, 100.0, 0, 0, 0.0},
      {"a file larger than the total", {10}, 10, 0, 25, 0, 0, 1s, 100.0, 1, 10, 25.0},
      {"right at the start", {10}, 10, 0, 1, 0, 0, 0s, 10.0, 1, 10, 1000.0},
      {"index past the list", {10}, 10, 10, 0, 1, 1, 2s, 100.0, 2, 0, 5.0},
      {"saturating", {1}, max, max, 5, 0, 0, 1s, 100.0, 1, 1, static_cast<double>(max)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerificationProgressState s;
    s.file_sizes = c.sizes;
    s.total_bytes_to_verify = c.total;
    s.bytes_verified = c.verified;
    s.current_file_bytes = c.current_bytes;
    s.current_file_index = c.index;
    s.files_done = c.done;
    s.operation_id = "op-1";
    s.current_file_path = "Data/x.MPQ";
    s.start = kStart;
    const auto e = build_verification_progress(s, kStart + c.elapsed);
    EXPECT_DOUBLE_EQ(e.overall_percent, c.percent);
    EXPECT_EQ(e.current_file_index, c.shown_index);
    EXPECT_EQ(e.current_file_total, c.shown_total);
    EXPECT_EQ(e.total_files, c.sizes.size());
    EXPECT_DOUBLE_EQ(e.speed_bytes_per_sec, c.speed);
  }
}

TEST(VerificationProgress, TheSingleFileFormAndThePayload) {
  SingleFileProgress p{nullptr, std::nullopt, "Data/x.MPQ", 0, kStart};
  // With a total size of 0 there is nothing to divide by, so the third argument picks 0 or 100
  // percent.
  EXPECT_EQ(build_single_file_progress(p, 0, false, kStart + 1s).overall_percent, 0.0);
  EXPECT_EQ(build_single_file_progress(p, 0, true, kStart + 1s).overall_percent, 100.0);
  p.total_size = 200;
  const auto e = build_single_file_progress(p, 50, false, kStart + 2s);
  EXPECT_EQ(e.overall_percent, 25.0);
  EXPECT_EQ(e.speed_bytes_per_sec, 25.0);
  // The text is compared whole, so the key order, the null id and the .0 of whole numbers are all
  // part of the payload's form.
  EXPECT_EQ(to_json(e),
            "{\"operationId\":null,\"currentFileIndex\":1,\"totalFiles\":1,\"currentFilePath\":\"Data/x.MPQ\","
            "\"currentFileBytes\":50,\"currentFileTotal\":200,\"totalBytesToVerify\":200,\"totalBytesVerified\":50,"
            "\"overallPercent\":25.0,\"speedBytesPerSec\":25.0}");
}

}  // namespace
}  // namespace velmoran
