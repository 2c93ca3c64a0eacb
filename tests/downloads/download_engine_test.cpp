#include "downloads/download_engine.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "base/unicode_text.hpp"
#include "flushed_state.hpp"
#include "game_folder/game_folder_test_support.hpp"
#include "game_folder/running_game.hpp"
#include "game_folder/working_names.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/hang_bound.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"
#include "support/test_app.hpp"
#include "verification/downloaded_files.hpp"
#include "verification/fingerprint.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_engine.hpp"
#include "verification/verification_support.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::read_text;
using testing::write_text;

// Bytes that differ from file to file and from position to position.
std::string hosted_bytes(std::string_view name, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2166136261u;
  for (const char c : name) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct Hosted {
  std::string path;
  std::size_t size;
};
const Hosted kHosted[] = {
    {"Data/a.MPQ", 300 * 1024}, {"Data/b.MPQ", 200 * 1024}, {"Data/c.MPQ", 100 * 1024},
    {"Data/empty.MPQ", 0},      {"Data/odd %#?.MPQ", 10 * 1024}, {"Data/Sub/d.MPQ", 1024},
    // Small enough to be published in a group with the small files around them.
    {"Data/Small/s1.bin", 1024}, {"Data/Small/s2.bin", 2048}, {"Data/Small/s3.bin", 3072},
};

// The words of a change a held folder refused because it no longer lies where it was found.
const std::string kMovedWords =
    "its folder or one above it was moved or replaced while the launcher was using it; leave the game folder's "
    "folders where they are and try again";

class DownloadEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& file : kHosted) {
      files.emplace_back("launcher/game-files/" + std::string(file.path), hosted_bytes(file.path, file.size));
    }
    service_.start(files);
  }
  static void TearDownTestSuite() { service_.stop(); }

  void SetUp() override {
    ASSERT_TRUE(service_.ready());
    fs::create_directories(game());
    make_app({});
  }

  void make_app(DownloadTimings timings, std::chrono::nanoseconds cancel_tick = 5ms) {
    testing::TestAppOptions options;
    options.fake_clock_runs = true;
    options.cancel_tick = cancel_tick;
    options.service = service_->settings();
    options.domain_settings.set(timings);
    app_ = testing::make_test_app(scratch_ / "data", options);
  }

  // Short waits between attempts; the deadlines are the hang bound, which a fault that never
  // answers reaches only by pass_deadlines().
  static DownloadTimings short_timings(std::chrono::nanoseconds response = testing::hang_bound()) {
    DownloadTimings t;
    t.connect_timeout = testing::hang_bound();
    t.response_deadline = response;
    t.stall_limit = testing::hang_bound();
    t.retry_wait = 10ms;
    t.publish_wait = 5ms;
    return t;
  }

  fs::path game() const { return scratch_ / "game"; }
  // The data folder's cache, whose folder a test's own run cache needs made.
  fs::path cache_path() const {
    fs::create_directories(scratch_ / "data");
    return scratch_ / "data" / "verified-file-hashes-v1.json";
  }
  fs::path part(std::string_view path) const { return game() / (std::string(path) + ".part"); }

  static FileToDownload listed(std::string_view path) {
    for (const auto& file : kHosted) {
      if (file.path == path) {
        return FileToDownload{file.path, "game-files", file.size, sha256_hex(hosted_bytes(file.path, file.size))};
      }
    }
    ADD_FAILURE() << "no hosted file " << path;
    return {};
  }
  static std::string content(std::string_view path) {
    const auto file = listed(path);
    return hosted_bytes(file.path, file.size);
  }

  Status run(std::vector<FileToDownload> files, std::optional<double> limit = std::nullopt) {
    return run_download_list(**app_, game(), std::move(files), limit, (*app_)->cancel_flag);
  }

  void fault(Json body) { ASSERT_EQ(service_->control("fault", body), 200); }

  // Runs the files and moves the clock past the engine's deadline once in each of `attempts`
  // attempts, as soon as attempt k (from 1) sits in the fault: `in_fault(k)`. The engine looks at
  // the clock every tick while it waits, so a few looks after that the wait's deadline is set,
  // and only the fault's wait is cut short.
  Status run_passing_deadlines(std::vector<FileToDownload> files, int attempts, const std::function<bool(int)>& in_fault) {
    auto running = std::async(std::launch::async, [&] { return run(files); });
    const auto ended = [&] { return running.wait_for(0s) == std::future_status::ready; };
    for (int k = 1; k <= attempts && !ended(); ++k) {
      EXPECT_TRUE(testing::eventually([&] { return in_fault(k) || ended(); })) << "attempt " << k;
      const auto looked = app_->clock->looks();
      EXPECT_TRUE(testing::eventually([&] { return app_->clock->looks() >= looked + 5 || ended(); }));
      app_->clock->advance(testing::hang_bound() + 1s);
    }
    return running.get();
  }
  // Attempt k of a stall after `bytes` bytes sits in the stall: the part file holds what
  // arrived.
  std::function<bool(int)> stalled_after(std::uint64_t bytes) const {
    return [this, bytes](int k) {
      std::error_code error;
      return fs::file_size(part("Data/a.MPQ"), error) == bytes * static_cast<std::uint64_t>(k);
    };
  }

  std::uint64_t requests_for(std::string_view path) const {
    const Json seen = service_->requests();
    const std::string key = "/launcher/game-files/" + std::string(path);
    return seen["paths"].contains(key) ? seen["paths"][key].get<std::uint64_t>() : 0;
  }
  std::vector<Json> ranges() const {
    std::vector<Json> out;
    const Json seen = service_->requests();
    for (const auto& line : seen["ranges"]) out.push_back(line["range"]);
    return out;
  }
  std::vector<std::string> phases_of(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& event : app_->events.named("transfer-phase")) {
      const auto payload = event.json();
      if (payload["filePath"] == path) out.push_back(payload["phase"]);
    }
    return out;
  }

  // Each file lies in place with its content and its record, no part file is left, and each was
  // requested once.
  void expect_each_in_place_once(const std::vector<FileToDownload>& files) {
    RunVerificationCache next_run(cache_path());
    for (const auto& file : files) {
      EXPECT_EQ(read_text(game() / file.path), content(file.path)) << file.path;
      EXPECT_FALSE(fs::exists(part(file.path))) << file.path;
      EXPECT_TRUE(is_verified_in_place(game(), file, next_run)) << file.path;
      EXPECT_EQ(requests_for(file.path), 1u) << file.path;
    }
  }

  static testing::SuiteService service_;
  testing::ScratchFolder scratch_;
  std::unique_ptr<testing::TestApp> app_;
};

testing::SuiteService DownloadEngineTest::service_;

// A record of an interrupted move that names a path outside the game folder stops no download:
// it is dropped, and the activity log names it.
TEST_F(DownloadEngineTest, AMoveRecordOutsideTheGameFolderIsDroppedWithALineThatNamesIt) {
  const fs::path record = game() / std::string(kMoveRecordName);
  write_text(record, R"({"from":"Data/a.MPQ","to":"../outside/a.MPQ"})");
  write_text(scratch_ / "outside" / "a.MPQ", "");
  const auto files = std::vector<FileToDownload>{listed("Data/a.MPQ")};
  const auto done = run(files);
  ASSERT_TRUE(done) << done.error();
  expect_each_in_place_once(files);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::exists(scratch_ / "outside" / "a.MPQ"));
  const std::string log = read_text(scratch_ / "data" / "saved-data.log");
  EXPECT_NE(log.find("  Dropped " + record.string() + ", the launcher's record of an interrupted move, which names " +
                     (game() / "../outside/a.MPQ").string() + ", a path outside the game folder. Nothing was undone.\n"),
            std::string::npos)
      << log;
}

TEST_F(DownloadEngineTest, DownloadsVerifiesAndPublishesEachFileThenSkipsThemWhenVerified) {
  const std::vector<FileToDownload> files = {listed("Data/a.MPQ"), listed("Data/empty.MPQ"),
                                             listed("Data/odd %#?.MPQ")};
  ASSERT_TRUE(run(files)) << "first run";
  for (const auto& file : files) {
    EXPECT_EQ(read_text(game() / file.path), content(file.path)) << file.path;
    EXPECT_FALSE(fs::exists(part(file.path))) << file.path;
  }
  EXPECT_EQ(phases_of("Data/a.MPQ"),
            (std::vector<std::string>{"connecting", "downloading", "saving", "verifying", "publishing"}));
  // The name's "%", "#" and "?" reached the service as the file's own name.
  EXPECT_EQ(requests_for("Data/odd %#?.MPQ"), 1u);
  EXPECT_EQ(service_->requests()["total"], 3);
  EXPECT_EQ(phases_of(""), std::vector<std::string>{"finishing"});

  ASSERT_EQ(service_->control("reset"), 200);
  app_->events.clear();
  ASSERT_TRUE(run(files)) << "second run";
  EXPECT_EQ(service_->requests()["total"], 0);
  const auto progress = app_->events.named("download-progress");
  ASSERT_EQ(progress.size(), files.size());
  EXPECT_EQ(progress.back().json()["overallPercent"], 100.0);
  EXPECT_EQ(phases_of("Data/a.MPQ"), std::vector<std::string>{});
}

// Under a speed limit the engine takes the body in small pieces and pauses after each as the
// limit asks, so the reported bytes rise in small steps all the way instead of a large piece at
// full speed and then a long stand-still; and the run still takes as long as the limit asks.
TEST_F(DownloadEngineTest, ASpeedLimitLetsTheBytesThroughInSmallStepsAtItsAverage) {
  constexpr double kLimitMbps = 0.1;
  const double limit_bytes_per_second = kLimitMbps * 1048576.0;
  const FileToDownload file = listed("Data/a.MPQ");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(run({file}, kLimitMbps));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(read_text(game() / file.path), content(file.path));

  std::uint64_t reported = 0;
  std::uint64_t largest_step = 0;
  std::vector<std::uint64_t> steps;
  for (const auto& event : app_->events.named("download-progress")) {
    const auto bytes = event.json()["currentFileBytes"].get<std::uint64_t>();
    ASSERT_GE(bytes, reported) << "the reported bytes went back";
    if (bytes > reported) steps.push_back(bytes - reported);
    largest_step = std::max(largest_step, bytes - reported);
    reported = bytes;
  }
  EXPECT_EQ(reported, file.size);
  // Half the file is a second and a half at this limit; a step that large would be a burst.
  EXPECT_LE(largest_step, file.size / 2) << ::testing::PrintToString(steps);
  // Every piece but the last waited for its share of the time: the average holds to the limit.
  const double lower_bound_seconds = static_cast<double>(file.size - 64 * 1024) / limit_bytes_per_second;
  EXPECT_GE(std::chrono::duration<double>(took).count(), lower_bound_seconds);
}

// One fault switch of the service against a fresh folder, with the engine's final answer.
struct FaultCase {
  std::string name;
  Json fault;
  std::string part_before;  // written as Data/a.MPQ.part before the run (empty: none)
  std::string message;      // empty: the run succeeds
  std::vector<Json> ranges;  // the Range header of every request, in order
};

TEST_F(DownloadEngineTest, EachServerFaultGetsItsOutcome) {
  const std::string a = content("Data/a.MPQ");
  const std::string failed = "Download failed for Data/a.MPQ after 3 attempts: ";
  const std::vector<FaultCase> cases = {
      {"server error", {{"kind", "5xx"}}, "",
       failed + "Could not download Data/a.MPQ: HTTP 500 Internal Server Error", {nullptr, nullptr, nullptr}},
      {"416 to a whole-file request", {{"kind", "416"}}, "",
       failed + "Could not download Data/a.MPQ: HTTP 416 Range Not Satisfiable", {nullptr, nullptr, nullptr}},
      {"one byte too many", {{"kind", "extra-byte"}}, "",
       failed + "The server sent more data than expected for Data/a.MPQ", {}},
      {"no response head", {{"kind", "no-head"}}, "",
       failed + "The server did not respond while downloading Data/a.MPQ", {nullptr, nullptr, nullptr}},
      {"stall after 1000 bytes", {{"kind", "stall"}, {"afterBytes", 1000}}, "",
       failed + "Download stalled for Data/a.MPQ. Retrying the saved partial file.",
       {nullptr, "bytes=1000-", "bytes=2000-"}},
      {"cut once, then resumed", {{"kind", "cut"}, {"times", 1}, {"afterBytes", 5000}}, "", "",
       {nullptr, "bytes=5000-"}},
      {"416 to a resume, then from 0", {{"kind", "416"}, {"times", 1}}, a.substr(0, 1000), "",
       {"bytes=1000-", nullptr}},
      {"resume answered with the whole file", {{"kind", "ignore-range"}, {"times", 1}}, std::string(1000, 'x'), "",
       {"bytes=1000-"}},
      {"wrong Content-Range", {{"kind", "partial-head"}, {"contentRange", "bytes 0-307199/307200"}}, a.substr(0, 100),
       failed + "The server returned an invalid resume range for Data/a.MPQ",
       {"bytes=100-", "bytes=100-", "bytes=100-"}},
      {"206 without Content-Range", {{"kind", "partial-head"}}, a.substr(0, 100),
       failed + "The server returned an invalid resume range for Data/a.MPQ",
       {"bytes=100-", "bytes=100-", "bytes=100-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(service_->control("reset"), 200);
    fs::remove_all(game());
    fs::remove_all(scratch_ / "data");
    fs::create_directories(game() / "Data");
    if (!c.part_before.empty()) write_text(part("Data/a.MPQ"), c.part_before);
    make_app(short_timings());
    Json body = c.fault;
    body["path"] = "/launcher/game-files/Data/a.MPQ";
    fault(body);

    // A silent server is the only one that runs into the engine's deadlines.
    const Status result =
        c.fault["kind"] == "no-head"
            ? run_passing_deadlines({listed("Data/a.MPQ")}, 3, [&](int k) { return requests_for("Data/a.MPQ") == static_cast<std::uint64_t>(k); })
        : c.fault["kind"] == "stall" ? run_passing_deadlines({listed("Data/a.MPQ")}, 3, stalled_after(1000))
                                     : run({listed("Data/a.MPQ")});
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_text(game() / "Data/a.MPQ"), a);
      EXPECT_FALSE(fs::exists(part("Data/a.MPQ")));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_FALSE(fs::exists(game() / "Data/a.MPQ"));
    }
    if (!c.ranges.empty()) {
      EXPECT_EQ(ranges(), c.ranges);
    }
  }
}

TEST_F(DownloadEngineTest, WhatAFailedRunLeavesInThePartFile) {
  make_app(short_timings());
  const std::string a = content("Data/a.MPQ");
  fs::create_directories(game() / "Data");

  // Three stalls: the part file holds exactly what arrived, a continuation of the file.
  fault({{"kind", "stall"}, {"afterBytes", 1000}, {"path", "/launcher/game-files/Data/a.MPQ"}});
  ASSERT_FALSE(run_passing_deadlines({listed("Data/a.MPQ")}, 3, stalled_after(1000)));
  EXPECT_EQ(read_text(part("Data/a.MPQ")), a.substr(0, 3000));

  // An invalid resume range leaves the part file as it was.
  ASSERT_EQ(service_->control("reset"), 200);
  fault({{"kind", "partial-head"}, {"contentRange", "bytes 3000-3999/9"}, {"path", "/launcher/game-files/Data/a.MPQ"}});
  ASSERT_FALSE(run({listed("Data/a.MPQ")}));
  EXPECT_EQ(read_text(part("Data/a.MPQ")), a.substr(0, 3000));

  // One byte too many: nothing of the overflowing piece is written.
  ASSERT_EQ(service_->control("reset"), 200);
  fs::remove(part("Data/a.MPQ"));
  fault({{"kind", "extra-byte"}, {"path", "/launcher/game-files/Data/a.MPQ"}});
  ASSERT_FALSE(run({listed("Data/a.MPQ")}));
  EXPECT_LE(fs::file_size(part("Data/a.MPQ")), a.size());
  EXPECT_EQ(a.substr(0, fs::file_size(part("Data/a.MPQ"))), read_text(part("Data/a.MPQ")));
}

// The folder of a file being downloaded is swapped for a link to a folder outside the game folder
// while the transfer sits in a stall; the next attempts go on in the folder the run judged and
// holds. Whatever the run answers, no byte, folder or deletion reaches the link's target.
TEST_F(DownloadEngineTest, AFolderSwappedForALinkDuringADownloadGetsNothingOutside) {
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(outside);
  write_text(outside / "a.MPQ", "outside");
  write_text(outside / "a.MPQ.part", "outside part");
  fs::create_directories(game() / "Data");
  fault({{"kind", "stall"}, {"afterBytes", 1000}, {"times", 1}, {"path", "/launcher/game-files/Data/a.MPQ"}});
  auto running = std::async(std::launch::async, [&] { return run({listed("Data/a.MPQ")}); });
  const auto ended = [&] { return running.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(testing::eventually([&] { return stalled_after(1000)(1) || ended(); }));
  fs::rename(game() / "Data", game() / "Held");
  std::error_code no_link;
  fs::create_directory_symlink(outside, game() / "Data", no_link);
  const auto looked = app_->clock->looks();
  EXPECT_TRUE(testing::eventually([&] { return app_->clock->looks() >= looked + 5 || ended(); }));
  app_->clock->advance(testing::hang_bound() + 1s);
  const auto result = running.get();
  if (no_link) GTEST_SKIP() << "this system makes no symbolic links";

  EXPECT_EQ(testing::folder_names(outside), (std::vector<std::string>{"a.MPQ", "a.MPQ.part"}));
  EXPECT_EQ(read_text(outside / "a.MPQ"), "outside");
  EXPECT_EQ(read_text(outside / "a.MPQ.part"), "outside part");
  // The held folder no longer lies under its name: the next attempt neither resumes its part file
  // nor writes anything through the link.
  const fs::path held = game() / "Held";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Could not write " + part("Data/a.MPQ").string() + ": " + kMovedWords);
  EXPECT_FALSE(fs::exists(held / "a.MPQ"));
  EXPECT_TRUE(read_text(held / "a.MPQ.part") == content("Data/a.MPQ").substr(0, 1000));
}

// The run's folder Data exchanged for an outside one at the step before each kind of change the
// run makes in it: the change is refused with one sentence that says the folder was moved or
// replaced, and neither the folder that went away nor the one put in its place gains or loses
// anything from then on.
TEST_F(DownloadEngineTest, AFolderMovedAwayDuringARunIsToldSoAndChangesNothingFromThen) {
  if (testing::runs_under_wine()) GTEST_SKIP() << "wine does not hold a folder that is moved";
  const fs::path data = game() / "Data";
  const fs::path away = scratch_ / "away";
  const fs::path outside = scratch_ / "outside";
  const auto is_phase = [](const testing::RecordingEventSink::Event& event, std::string_view phase,
                           std::string_view path) {
    if (event.name != "transfer-phase") return false;
    const auto payload = event.json();
    return payload["phase"] == phase && payload["filePath"] == path;
  };
  struct Case {
    const char* change;
    std::vector<std::string> files;
    // Whether the folder is exchanged at this event; `after_a` tells that Data/a.MPQ was published.
    std::function<bool(const testing::RecordingEventSink::Event&, bool after_a)> at;
    std::string answer;
  };
  const auto after_a_recorded = [](const testing::RecordingEventSink::Event& event, bool after_a) {
    return after_a && event.name == "download-progress";
  };
  const Case cases[] = {
      {"create the part file",
       {"Data/a.MPQ", "Data/b.MPQ"},
       [&](const auto& event, bool) { return is_phase(event, "downloading", "Data/b.MPQ"); },
       "Could not write " + part("Data/b.MPQ").string() + ": " + kMovedWords},
      {"read the part file before verification",
       {"Data/a.MPQ"},
       [&](const auto& event, bool) { return is_phase(event, "verifying", "Data/a.MPQ"); },
       "Could not inspect the downloaded file " + part("Data/a.MPQ").string() + ": " + kMovedWords},
      {"move the part file over its destination",
       {"Data/a.MPQ"},
       [&](const auto& event, bool) { return is_phase(event, "publishing", "Data/a.MPQ"); },
       "The folder " + data.string() + " was moved or replaced while the launcher was using it; leave the game "
                                       "folder's folders where they are and try again."},
      {"make a folder",
       {"Data/a.MPQ", "Data/Sub/d.MPQ"},
       after_a_recorded,
       "Could not create " + (data / "Sub").string() + ": " + kMovedWords},
      {"remove a part file too long for its file",
       {"Data/a.MPQ", "Data/b.MPQ"},
       after_a_recorded,
       "Could not reset " + part("Data/b.MPQ").string() + ": " + kMovedWords},
  };
  for (const Case& c : cases) {
    fs::remove_all(game());
    fs::remove_all(away);
    fs::remove_all(outside);
    fs::create_directories(data);
    write_text(part("Data/b.MPQ"), std::string(listed("Data/b.MPQ").size + 1, 'x'));
    fs::create_directories(outside);
    write_text(outside / "theirs.MPQ", "theirs");
    const auto theirs = testing::tree_of(outside);
    std::vector<FileToDownload> files;
    for (const std::string& path : c.files) files.push_back(listed(path));

    bool after_a = false;
    bool exchanged = false;
    std::map<std::string, std::string> gone;
    app_->events.on_event = [&](const testing::RecordingEventSink::Event& event) {
      if (exchanged) return;
      if (c.at(event, after_a)) {
        exchanged = testing::exchange_folder(data, away, outside);
        gone = testing::tree_of(away);
        return;
      }
      if (is_phase(event, "publishing", "Data/a.MPQ")) after_a = true;
    };
    const auto result = run(files);
    app_->events.on_event = nullptr;
    if (!exchanged) GTEST_SKIP() << "this system does not move a folder held open";
    ASSERT_FALSE(result) << c.change;
    EXPECT_EQ(result.error().message, c.answer) << c.change;
    EXPECT_EQ(testing::tree_of(away), gone) << c.change;
    EXPECT_EQ(testing::tree_of(data), theirs) << c.change;
    EXPECT_EQ(testing::folder_names(game()), std::vector<std::string>{"Data"}) << c.change;
  }
}

TEST_F(DownloadEngineTest, PartFilesFromEarlierRunsAreResumedOrReplaced) {
  const std::string a = content("Data/a.MPQ");
  struct Case {
    std::string name;
    std::string part;
    std::vector<Json> ranges;
  };
  const std::vector<Case> cases = {
      {"complete and right: published without a request", a, {}},
      {"complete but wrong: fetched again within the attempt", std::string(a.size(), 'x'), {nullptr}},
      {"longer than the file: fetched from 0", a + "tail", {nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(service_->control("reset"), 200);
    fs::remove_all(game());
    fs::remove_all(scratch_ / "data");
    write_text(part("Data/a.MPQ"), c.part);
    make_app(short_timings());
    ASSERT_TRUE(run({listed("Data/a.MPQ")}));
    EXPECT_EQ(read_text(game() / "Data/a.MPQ"), a);
    EXPECT_EQ(ranges(), c.ranges);
    const auto phases = phases_of("Data/a.MPQ");
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "retrying"), 0);
  }
}

TEST_F(DownloadEngineTest, AnEmptyFileIsRequestedOnceOrPublishedFromItsEmptyPartFile) {
  ASSERT_TRUE(run({listed("Data/empty.MPQ")}));
  EXPECT_TRUE(fs::exists(game() / "Data/empty.MPQ"));
  EXPECT_EQ(fs::file_size(game() / "Data/empty.MPQ"), 0u);
  EXPECT_EQ(requests_for("Data/empty.MPQ"), 1u);

  ASSERT_EQ(service_->control("reset"), 200);
  fs::remove_all(game());
  fs::remove_all(scratch_ / "data");
  write_text(part("Data/empty.MPQ"), "");
  make_app({});
  ASSERT_TRUE(run({listed("Data/empty.MPQ")}));
  EXPECT_EQ(service_->requests()["total"], 0);
  EXPECT_TRUE(fs::exists(game() / "Data/empty.MPQ"));
}

TEST_F(DownloadEngineTest, TheSecondOfThreeFilesFailingEndsTheRunThere) {
  make_app(short_timings());
  fault({{"kind", "5xx"}, {"status", 503}, {"path", "/launcher/game-files/Data/b.MPQ"}});
  const auto result = run({listed("Data/a.MPQ"), listed("Data/b.MPQ"), listed("Data/c.MPQ")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Download failed for Data/b.MPQ after 3 attempts: Could not download Data/b.MPQ: HTTP 503 Service "
            "Unavailable");
  EXPECT_EQ(read_text(game() / "Data/a.MPQ"), content("Data/a.MPQ"));
  EXPECT_FALSE(fs::exists(game() / "Data/b.MPQ"));
  EXPECT_FALSE(fs::exists(game() / "Data/c.MPQ"));
  EXPECT_FALSE(fs::exists(part("Data/c.MPQ")));
  EXPECT_EQ(requests_for("Data/b.MPQ"), 3u);
  EXPECT_EQ(requests_for("Data/c.MPQ"), 0u);
  EXPECT_EQ(phases_of("Data/b.MPQ"),
            (std::vector<std::string>{"connecting", "retrying", "connecting", "retrying", "connecting"}));
  // The failed run saved what it had recorded before the failure.
  RunVerificationCache next_run(cache_path());
  EXPECT_TRUE(is_verified_in_place(game(), listed("Data/a.MPQ"), next_run));
}

// A record reaches the cache file only once its file is in place with that digest: the cache
// below saves after every change and, each time it reads its clock (right after each save
// too), checks every record on the disk against the file it names.
TEST_F(DownloadEngineTest, ARecordReachesTheCacheFileOnlyOnceItsFileIsInPlace) {
  const std::vector<FileToDownload> files = {listed("Data/a.MPQ"), listed("Data/b.MPQ"), listed("Data/empty.MPQ")};
  std::vector<std::string> not_in_place;
  std::size_t records_seen = 0;
  const auto check_disk = [&] {
    const VerificationCache on_disk = load_verification_cache(cache_path());
    for (const auto& file : files) {
      const auto found = on_disk.files.find(verification_cache_key(resolve_cache_root(game()), file.path));
      if (found == on_disk.files.end()) continue;
      records_seen += 1;
      const auto now = read_file_fingerprint(game() / file.path);
      if (!now || !(*now == found->second.fingerprint) ||
          sha256_hex(read_text(game() / file.path)) != found->second.actual_hash) {
        not_in_place.push_back(file.path);
      }
    }
  };
  {
    RunVerificationCache cache(cache_path(), {.clock = [&] {
                                                check_disk();
                                                return SteadyClock::now();
                                              },
                                              .interval = 0s});
    const auto done = run_download_list(**app_, game(), files, std::nullopt, (*app_)->cancel_flag, &cache);
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_EQ(not_in_place, std::vector<std::string>{});
  EXPECT_GT(records_seen, files.size()) << "records were saved while the run went on";
  RunVerificationCache next_run(cache_path());
  for (const auto& file : files) EXPECT_TRUE(is_verified_in_place(game(), file, next_run)) << file.path;
}

TEST_F(DownloadEngineTest, AStoppedRunSavesWhatItRecordedBeforeTheStop) {
  RunVerificationCache* watched = nullptr;
  // Nothing is due for saving while the run goes on: what reaches the file is the end's save.
  // The stop comes once two files are recorded.
  RunVerificationCache cache(cache_path(), {.clock = [&] {
                                              if (watched != nullptr && watched->cache().files.size() >= 2) {
                                                (*app_)->cancel_flag.set(true);
                                              }
                                              return SteadyClock::time_point{};
                                            },
                                            .interval = 24h});
  watched = &cache;
  const auto stopped = run_download_list(**app_, game(), {listed("Data/a.MPQ"), listed("Data/b.MPQ"), listed("Data/c.MPQ")},
                                         std::nullopt, (*app_)->cancel_flag, &cache);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Operation cancelled");
  (*app_)->cancel_flag.set(false);
  watched = nullptr;
  RunVerificationCache next_run(cache_path());
  EXPECT_TRUE(is_verified_in_place(game(), listed("Data/a.MPQ"), next_run));
  EXPECT_TRUE(is_verified_in_place(game(), listed("Data/b.MPQ"), next_run));
  EXPECT_FALSE(fs::exists(game() / "Data/c.MPQ"));
}

// The steps of one run (a setup's downloads and checks) share its cache: a later step finds what
// an earlier one recorded without reading the file again.
TEST_F(DownloadEngineTest, LaterStepsOfARunSeeWhatEarlierOnesRecorded) {
  const std::vector<FileToDownload> files = {listed("Data/a.MPQ"), listed("Data/c.MPQ")};
  RunVerificationCache cache(cache_path(), {.clock = [] { return SteadyClock::time_point{}; }, .interval = 24h});
  const auto first = run_download_list(**app_, game(), files, std::nullopt, (*app_)->cancel_flag, &cache);
  ASSERT_TRUE(first) << first.error();
  fs::remove(cache_path());

  ASSERT_EQ(service_->control("reset"), 200);
  ASSERT_TRUE(run_download_list(**app_, game(), files, std::nullopt, (*app_)->cancel_flag, &cache));
  EXPECT_EQ(service_->requests()["total"], 0) << "both files were taken as in place";

  std::vector<ExpectedFile> expected;
  for (const auto& file : files) {
    expected.push_back(ExpectedFile{*HostedPath::parse(file.path), kGameFilesSource,
                                    FileEntry{.path = file.path, .size = file.size, .hash = file.hash}});
  }
  std::uint64_t to_verify = 0;
  const VerificationProgressCallback progress = [&](const VerificationProgressEvent& e) {
    to_verify = std::max(to_verify, e.total_bytes_to_verify);
  };
  auto outcomes = verify_expected_files(game(), expected, (*app_)->cancel_flag, std::nullopt, progress, &cache,
                                        /*full=*/false, /*in_repair_scope=*/false);
  ASSERT_TRUE(outcomes) << outcomes.error();
  EXPECT_EQ(outcomes->size(), 2u);
  for (const auto& outcome : *outcomes) EXPECT_FALSE(outcome.mismatch) << outcome.file.path.relative();
  EXPECT_EQ(to_verify, 0u) << "no byte was read again";
  EXPECT_FALSE(fs::exists(cache_path())) << "nothing changed, so nothing was saved";
}

// Small files wait, verified, for one flush together, yet are moved in list order: a larger file
// after them starts only once they are in place, and every file ends in place and recorded.
TEST_F(DownloadEngineTest, SmallFilesArePublishedTogetherAndBeforeTheLargerFileAfterThem) {
  const std::vector<FileToDownload> files = {listed("Data/Small/s1.bin"), listed("Data/Small/s2.bin"),
                                             listed("Data/c.MPQ"), listed("Data/Small/s3.bin"),
                                             listed("Data/empty.MPQ")};
  const auto done = run(files);
  ASSERT_TRUE(done) << done.error();
  expect_each_in_place_once(files);
  // The phases in the order they were sent: both small files are published before c.MPQ connects.
  std::vector<std::string> order;
  for (const auto& event : app_->events.named("transfer-phase")) {
    const auto payload = event.json();
    const std::string phase = payload["phase"];
    if (phase == "publishing" || phase == "connecting") order.push_back(phase + " " + std::string(payload["filePath"]));
  }
  const auto at = [&](const std::string& step) { return std::find(order.begin(), order.end(), step) - order.begin(); };
  EXPECT_LT(at("publishing Data/Small/s1.bin"), at("publishing Data/Small/s2.bin"));
  EXPECT_LT(at("publishing Data/Small/s2.bin"), at("connecting Data/c.MPQ"));
  EXPECT_LT(at("publishing Data/c.MPQ"), at("publishing Data/Small/s3.bin"));
}

// The order a crash cannot undo, on the disk itself: when a file's record is about to be saved,
// a crash must leave the file in place under its name with the hosted bytes. The run's cache
// saves every change at once, so a record that reaches its save before a flush of its file's
// bytes or of its move is caught at that save; small files and a larger one among them take
// both ways of publishing.
TEST_F(DownloadEngineTest, ARecordIsSavedOnlyOnceAFileIsOnTheDiskAsHosted) {
  const std::vector<FileToDownload> files = {listed("Data/Small/s1.bin"), listed("Data/Small/s2.bin"),
                                             listed("Data/c.MPQ"), listed("Data/Small/s3.bin"),
                                             listed("Data/empty.MPQ")};
  const testing::FlushedState disk(game());
  std::map<std::string, std::string> key_of;
  // Listed path → what a crash at its record's save would have left under it.
  std::map<std::string, std::optional<std::string>> at_save;
  RunVerificationCache* watched = nullptr;
  RunVerificationCache cache(cache_path(), {.clock =
                                                [&] {
                                                  if (watched == nullptr) return SteadyClock::time_point{};
                                                  for (const auto& [path, key] : key_of) {
                                                    if (at_save.contains(path) || !watched->cache().files.contains(key)) {
                                                      continue;
                                                    }
                                                    at_save[path] = disk.after_crash(path);
                                                  }
                                                  return SteadyClock::time_point{};
                                                },
                                            .interval = 0s});
  for (const auto& file : files) key_of[file.path] = cache.key(game(), file.path);
  watched = &cache;
  const auto done = run_download_list(**app_, game(), files, std::nullopt, (*app_)->cancel_flag, &cache);
  watched = nullptr;
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(at_save.size(), files.size());
  for (const auto& file : files) {
    const auto& left = at_save[file.path];
    EXPECT_TRUE(left == content(file.path)) << file.path << ": a crash at its record's save would have left "
                                            << (left ? std::to_string(left->size()) + " other bytes" : "no such file");
  }
  expect_each_in_place_once(files);
}

// A member of a group whose move fails goes on as any file would: the files before it are in
// place and recorded, its second attempt publishes its verified bytes again without a request,
// and the verified files after it wait in their part files for the next run, which publishes
// them without a request.
TEST_F(DownloadEngineTest, AGroupMemberThatCannotBeMovedEndsTheRunAfterTheFilesBeforeIt) {
  make_app(short_timings());
  const std::vector<FileToDownload> files = {listed("Data/Small/s1.bin"), listed("Data/Small/s2.bin"),
                                             listed("Data/Small/s3.bin")};
  const fs::path blocked = game() / "Data/Small/s2.bin";
  write_text(blocked / "inside.txt", "old");
  const auto failed = run(files);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FailureKind::end_run);
  EXPECT_EQ(failed.error().message, "Could not replace " + path_text(blocked) +
                                        ": a folder of that name is in the way; move it elsewhere and try again. "
                                        "The verified download remains at " + path_text(part("Data/Small/s2.bin")) +
                                        ". Close programs using this file and retry.");
  const auto phases = phases_of("Data/Small/s2.bin");
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "retrying"), 1);
  {
    RunVerificationCache after_failure(cache_path());
    EXPECT_TRUE(is_verified_in_place(game(), files[0], after_failure));
    EXPECT_FALSE(is_verified_in_place(game(), files[2], after_failure));
  }
  EXPECT_EQ(read_text(part("Data/Small/s2.bin")), content("Data/Small/s2.bin"));
  EXPECT_EQ(read_text(part("Data/Small/s3.bin")), content("Data/Small/s3.bin"));
  EXPECT_FALSE(fs::exists(game() / "Data/Small/s3.bin"));

  fs::remove_all(blocked);
  const auto done = run(files);
  ASSERT_TRUE(done) << done.error();
  expect_each_in_place_once(files);
}

// A game started between two groups of small files stops the moves of the second: the group is
// checked once, right before its first move, and then none of it is moved, published or
// recorded, nor tried again; its verified part files wait for the next run, and the run ends with
// the running-game message. The first group, published before the second file's retry, stays in
// place and recorded.
TEST_F(DownloadEngineTest, AGameStartedBetweenTwoGroupsStopsEveryMoveOfTheSecond) {
  make_app(short_timings());
  const std::vector<FileToDownload> files = {listed("Data/Small/s1.bin"), listed("Data/Small/s2.bin"),
                                             listed("Data/Small/s3.bin")};
  // s2's first attempt fails: the group waiting before it (s1) is published before s2 is tried
  // again, and the game starts right then, before s2 and s3 form the next group.
  fault({{"kind", "5xx"}, {"status", 503}, {"times", 1}, {"path", "/launcher/game-files/Data/Small/s2.bin"}});
  std::optional<testing::SleepingProgram> game_client;
  app_->events.on_event = [&](const testing::RecordingEventSink::Event& event) {
    if (game_client || event.name != "transfer-phase") return;
    const auto payload = event.json();
    if (payload["phase"] == "retrying" && payload["filePath"] == "Data/Small/s2.bin") {
      game_client.emplace(game() / "Wow.exe");
    }
  };
  const auto failed = run(files);
  app_->events.on_event = nullptr;
  ASSERT_TRUE(game_client) << "s2 was never tried again";
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kGameRunningMessage);

  RunVerificationCache after_failure(cache_path());
  EXPECT_EQ(read_text(game() / "Data/Small/s1.bin"), content("Data/Small/s1.bin"));
  EXPECT_TRUE(is_verified_in_place(game(), files[0], after_failure));
  for (const std::string path : {"Data/Small/s2.bin", "Data/Small/s3.bin"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(fs::exists(game() / path));
    EXPECT_EQ(read_text(part(path)), content(path));
    const auto phases = phases_of(path);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "publishing"), 0);
  }
  EXPECT_FALSE(is_verified_in_place(game(), files[1], after_failure));
  EXPECT_FALSE(is_verified_in_place(game(), files[2], after_failure));
  const auto retried = phases_of("Data/Small/s2.bin");
  EXPECT_EQ(std::count(retried.begin(), retried.end(), "retrying"), 1) << "only after the server's error";
}

// While it lives, this thread obeys file permissions even when the tests run as root: the
// capabilities that override them leave its effective set, and come back afterwards.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions() {
    if (syscall(SYS_capget, &header_, kept_) != 0) return;
    __user_cap_data_struct lowered[2] = {kept_[0], kept_[1]};
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      lowered[capability / 32].effective &= ~(1u << (capability % 32));
    }
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~ObeyFilePermissions() {
    if (lowered_) (void)syscall(SYS_capset, &header_, kept_);
  }
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct kept_[2]{};
  bool lowered_ = false;
};

TEST_F(DownloadEngineTest, APartFileThatCannotBeCreatedEndsTheRunAtOnce) {
  make_app(short_timings());
  fs::create_directories(game() / "Data");
  fs::permissions(game() / "Data", fs::perms::owner_read | fs::perms::owner_exec);
  Status result;
  {
    ObeyFilePermissions obey;
    result = run({listed("Data/a.MPQ")});
  }
  fs::permissions(game() / "Data", fs::perms::owner_all);
  ASSERT_FALSE(result);
  // The folder refuses every attempt alike: the part file's own sentence, after one request.
  EXPECT_EQ(result.error().message,
            "Could not write " + path_text(part("Data/a.MPQ")) + ": " + platform::file_error_text(EACCES));
  EXPECT_EQ(result.error().kind, FailureKind::end_run);
  EXPECT_LE(requests_for("Data/a.MPQ"), 1u);
  EXPECT_FALSE(fs::exists(part("Data/a.MPQ")));
  const auto phases = phases_of("Data/a.MPQ");
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "retrying"), 0);
}

TEST_F(DownloadEngineTest, ADestinationThatCannotBeReplacedKeepsTheVerifiedDownload) {
  make_app(short_timings());
  write_text(game() / "Data/a.MPQ" / "inside.txt", "keep");
  const auto result = run({listed("Data/a.MPQ")});
  ASSERT_FALSE(result);
  // The bytes were complete before the second attempt: checking them again could not help.
  EXPECT_EQ(result.error().kind, FailureKind::end_run);
  const std::string destination = path_text(game() / "Data/a.MPQ");
  // The move's own sentence and the engine's: one full stop between them, and the publishing
  // message itself after the second attempt found the verified file complete.
  EXPECT_TRUE(result.error().message.starts_with("Could not replace " + destination + ": ")) << result.error();
  EXPECT_TRUE(result.error().message.ends_with(
      ": a folder of that name is in the way; move it elsewhere and try again. The verified download remains at " +
      path_text(part("Data/a.MPQ")) + ". Close programs using this file and retry."))
      << result.error();
  EXPECT_EQ(read_text(part("Data/a.MPQ")), content("Data/a.MPQ"));
  EXPECT_EQ(read_text(game() / "Data/a.MPQ" / "inside.txt"), "keep");
  EXPECT_EQ(requests_for("Data/a.MPQ"), 1u);
}

// Wrong bytes are a failed attempt like any other, also when they began with a resumed part file:
// the part file goes, "retrying" is sent, and the next attempt asks for the whole file.
TEST_F(DownloadEngineTest, BytesThatFailTheHashFailTheAttemptAndTheNextStartsFromTheFirstByte) {
  const std::string a = content("Data/a.MPQ");
  const std::vector<std::string> transfer = {"connecting", "downloading", "saving", "verifying"};
  const auto phases_then = [&](std::vector<std::vector<std::string>> attempts, std::string last) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      if (i > 0) out.push_back("retrying");
      out.insert(out.end(), attempts[i].begin(), attempts[i].end());
    }
    if (!last.empty()) out.push_back(last);
    return out;
  };
  struct Case {
    std::string name;
    std::string listed_hash;  // empty: the hosted file's own
    std::string message;      // empty: the run succeeds
    std::vector<Json> ranges;
    std::vector<std::string> phases;
  };
  const std::vector<Case> cases = {
      // A beginning left by an older version of the file.
      {"a damaged part file, then the whole file", "", "", {"bytes=1000-", nullptr},
       phases_then({transfer, transfer}, "publishing")},
      {"bytes that never match the list", sha256_hex("another file"),
       "Download failed for Data/a.MPQ after 3 attempts: Downloaded file verification failed for Data/a.MPQ",
       {"bytes=1000-", nullptr, nullptr}, phases_then({transfer, transfer, transfer}, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(service_->control("reset"), 200);
    fs::remove_all(game());
    fs::remove_all(scratch_ / "data");
    write_text(part("Data/a.MPQ"), std::string(1000, 'x'));
    make_app(short_timings());
    FileToDownload file = listed("Data/a.MPQ");
    if (!c.listed_hash.empty()) file.hash = c.listed_hash;

    const auto result = run({file});
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_text(game() / "Data/a.MPQ"), a);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_FALSE(fs::exists(game() / "Data/a.MPQ"));
    }
    // Wrong bytes are never kept for a later resume.
    EXPECT_FALSE(fs::exists(part("Data/a.MPQ")));
    EXPECT_EQ(ranges(), c.ranges);
    EXPECT_EQ(phases_of("Data/a.MPQ"), c.phases);
  }
}

// Sets or clears the immutable attribute of `file`; false where the file system or this
// process's rights do not allow it.
bool set_immutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A way to make the system refuse, or delay, the move over Data/a.MPQ (which holds "old"), with
// the error number the move then gets.
struct BlockedDestination {
  std::string name;
  // False where this machine cannot set it up (the rights or the file system lack it).
  std::function<bool()> block;
  std::function<void()> unblock;
  int error = 0;
  // A verified part file from an earlier run is there already: no request.
  bool complete_part = false;
  // The run obeys file permissions although the tests run as root.
  bool obey_permissions = false;
};

class BlockedDestinationTest : public DownloadEngineTest {
 protected:
  fs::path destination() const { return game() / "Data/a.MPQ"; }

  // Sets up a fresh folder and the block, runs the engine with `timings` on a thread of its own,
  // and lifts the block again. Nothing when the block cannot be made here. The run is given up
  // after the hang bound: a wait it should never take shows as a failure, not as a hang.
  std::optional<Status> run_blocked(const BlockedDestination& c, DownloadTimings timings) {
    EXPECT_EQ(service_->control("reset"), 200);
    fs::remove_all(game());
    fs::remove_all(scratch_ / "data");
    write_text(destination(), "old");
    if (c.complete_part) write_text(part("Data/a.MPQ"), content("Data/a.MPQ"));
    make_app(timings);
    if (!c.block()) {
      c.unblock();
      return std::nullopt;
    }
    auto running = std::async(std::launch::async, [&] {
      std::optional<ObeyFilePermissions> obey;
      if (c.obey_permissions) obey.emplace();
      return run({listed("Data/a.MPQ")});
    });
    const bool ended = running.wait_for(testing::hang_bound()) == std::future_status::ready;
    if (!ended) (*app_)->cancel_flag.set(true);
    Status result = running.get();
    c.unblock();
    EXPECT_TRUE(ended) << "the run waited to try the move again";
    return result;
  }

  // The publishing message of a move that failed with `error`, ending with what the player can do.
  std::string kept_message(int error, std::string_view advice) const {
    // A folder in the way is named as such: no file was there to keep.
    const std::string refusal = error == EISDIR ? "a folder of that name is in the way; move it elsewhere and try again"
                                                : os_error_text(error) + ". The previous file was kept";
    return "Could not replace " + path_text(destination()) + ": " + refusal + ". The verified download remains at " +
           path_text(part("Data/a.MPQ")) + ". " + std::string(advice);
  }

  // The verified bytes wait beside the old file, which is unchanged.
  void expect_both_kept() const {
    EXPECT_EQ(read_text(destination()), "old");
    EXPECT_EQ(read_text(part("Data/a.MPQ")), content("Data/a.MPQ"));
  }
};

TEST_F(BlockedDestinationTest, AMoveTheSystemRefusesForGoodIsTriedOnceAndEndsTheRun) {
  const fs::path data = game() / "Data";
  const auto owned_by = [](const fs::path& path, uid_t user) { return ::chown(path.c_str(), user, user) == 0; };
  const std::vector<BlockedDestination> cases = {
      {"an immutable destination", [&] { return set_immutable(destination(), true); },
       [&] { set_immutable(destination(), false); }, EPERM},
      {"another user's file in a folder with the sticky bit",
       [&] {
         fs::permissions(data, fs::perms::all | fs::perms::sticky_bit);
         return owned_by(data, 65534) && owned_by(destination(), 65534);
       },
       [&] {
         owned_by(destination(), ::getuid());
         owned_by(data, ::getuid());
       },
       EPERM, false, true},
      {"a folder that may not be written, with a verified part file from an earlier run",
       [&] {
         fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
         return true;
       },
       [&] { fs::permissions(data, fs::perms::owner_all); }, EACCES, true, true},
  };
  // Any wait between two tries, or before a second attempt, would outlast the hang bound.
  DownloadTimings timings = short_timings();
  timings.publish_wait = 1h;
  timings.retry_wait = 1h;
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_blocked(c, timings);
    if (!result) continue;
    ++ran;
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, FailureKind::end_run);
    // No other program is to blame.
    EXPECT_EQ(result->error().message,
              kept_message(c.error,
                           "The system does not let this file be replaced: allow changes to it and its folder, then "
                           "retry."));
    expect_both_kept();
    EXPECT_EQ(requests_for("Data/a.MPQ"), c.complete_part ? 0u : 1u);
    const auto phases = phases_of("Data/a.MPQ");
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "retrying"), 0);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), "publishing");
  }
  if (ran == 0) GTEST_SKIP() << "this machine can make none of the refusals";
}

TEST_F(BlockedDestinationTest, AMoveThatMayClearUpIsTriedFourTimesInEachOfTwoAttempts) {
  const fs::path mounted = scratch_ / "mounted";
  const std::vector<BlockedDestination> cases = {
      {"a busy destination (a mount point)",
       [&] {
         write_text(mounted, "mounted");
         return ::mount(mounted.c_str(), destination().c_str(), nullptr, MS_BIND, nullptr) == 0;
       },
       [&] { ::umount2(destination().c_str(), MNT_DETACH); }, EBUSY},
      {"a folder in the way",
       [&] {
         fs::remove(destination());
         write_text(destination() / "inside.txt", "old");
         return true;
       },
       [] {}, EISDIR},
  };
  DownloadTimings timings = short_timings();
  timings.publish_wait = 100ms;
  // Three waits between four tries, in each of the two attempts: the least the run can take.
  const auto waits = 2 * (1 + 2 + 3) * timings.publish_wait;
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_blocked(c, timings);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!result) continue;
    ++ran;
    ASSERT_FALSE(*result);
    // The second attempt found the verified bytes complete: publishing them again could not help.
    EXPECT_EQ(result->error().kind, FailureKind::end_run);
    EXPECT_EQ(result->error().message, kept_message(c.error, "Close programs using this file and retry."));
    EXPECT_EQ(read_text(part("Data/a.MPQ")), content("Data/a.MPQ"));
    EXPECT_EQ(requests_for("Data/a.MPQ"), 1u);
    const auto phases = phases_of("Data/a.MPQ");
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "retrying"), 1);
    EXPECT_GE(took, waits);
  }
  if (ran == 0) GTEST_SKIP() << "this machine can make none of the blocks";
}

// Descriptors of this process that point at `file`.
std::size_t open_descriptors_of(const fs::path& file) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == file) ++count;
  }
  return count;
}
// Descriptors of this process that are sockets.
std::size_t open_sockets() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
  }
  return count;
}

TEST_F(DownloadEngineTest, ACancelEndsTheWaitForASilentServerAtOnce) {
  // The look at the flag comes only once a minute and every deadline is further off still: only
  // the wake-up of the network wait itself can end these waits early.
  DownloadTimings timings = short_timings(120s);
  timings.stall_limit = 120s;
  struct Silence {
    std::string name;
    Json fault;
    std::uintmax_t part_bytes;  // what has arrived when the server falls silent
    std::string last_phase;
  };
  const std::vector<Silence> cases = {
      {"no response head", {{"kind", "no-head"}}, 0, "connecting"},
      {"stall after 1000 bytes", {{"kind", "stall"}, {"afterBytes", 1000}}, 1000, "downloading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(service_->control("reset"), 200);
    fs::remove_all(game());
    fs::create_directories(game());
    make_app(timings, 60s);
    Json body = c.fault;
    body["path"] = "/launcher/game-files/Data/a.MPQ";
    fault(body);
    const std::size_t sockets_before = open_sockets();

    auto running = std::async(std::launch::async, [&] { return run({listed("Data/a.MPQ")}); });
    const auto silent = [&] {
      if (requests_for("Data/a.MPQ") == 0) return false;
      if (c.part_bytes == 0) return true;
      std::error_code error;
      return fs::file_size(part("Data/a.MPQ"), error) == c.part_bytes;
    };
    ASSERT_TRUE(testing::eventually(silent));
    ASSERT_TRUE(testing::eventually([&] { return phases_of("Data/a.MPQ").back() == c.last_phase; }));
    const auto asked = std::chrono::steady_clock::now();
    (*app_)->cancel_flag.set(true);
    // Generous against a busy machine, yet far below the one-minute look at the flag.
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    const auto latency = std::chrono::steady_clock::now() - asked;
    const auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled());
    EXPECT_EQ(result.error().message, "Operation cancelled");
    EXPECT_LT(latency, 1s);
    RecordProperty("cancel_latency_ms_" + c.fault["kind"].get<std::string>(),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));

    // Nothing after the cancel: no retry, and the run ends with the wait it was in.
    EXPECT_EQ(phases_of("Data/a.MPQ").back(), c.last_phase);
    EXPECT_EQ(requests_for("Data/a.MPQ"), 1u);
    // What arrived stays for the next run; neither the part file nor the connection is held.
    if (c.part_bytes > 0) {
      EXPECT_EQ(fs::file_size(part("Data/a.MPQ")), c.part_bytes);
    }
    EXPECT_EQ(open_descriptors_of(part("Data/a.MPQ")), 0u);
    EXPECT_EQ(open_sockets(), sockets_before);
  }
}

}  // namespace
}  // namespace velmoran
