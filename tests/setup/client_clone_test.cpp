#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "app/operation_registry.hpp"
#include "base/ascii_case.hpp"
#include "platform/read_file.hpp"
#include "records/records_json.hpp"
#include "setup/client_clone.hpp"
#include "setup/clone_file_list.hpp"
#include "setup/setup_journal.hpp"
#include "setup_test_support.hpp"
#include "support/client_fixture.hpp"
#include "game_folder/client_model.hpp"
#include "verification/downloaded_files.hpp"
#include "verification/hashing.hpp"
#include "verification/verification_cache.hpp"
#include "verification/verification_engine.hpp"
#include "base/unicode_text.hpp"
#include "flushed_state.hpp"
#include "setup/clone_publish.hpp"
#include "support/links.hpp"
#include "support/scratch.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

class CloneTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    list = testing::hosted_stand_in(scratch / "service");
    testing::copy_stand_in_client(scratch / "service", source);
    // The player's own files, which a clone leaves behind.
    testing::write_text(source / "WTF" / "Config.wtf", "SET locale \"enUS\"\n");
    testing::write_text(source / "Interface" / "AddOns" / "Mine" / "Mine.lua", "-- mine");
    testing::write_text(source / "Data" / "deDE" / "locale-deDE.MPQ", "other locale");
    testing::write_text(source / "Data" / "empty.MPQ", "");
    hooked = testing::make_hooked_app(scratch / "data");
  }

  // For a test that acts at one file's moment: the clone tells every file, as it tells a file
  // that takes longer than its progress interval.
  void tell_every_file() { hooked = testing::make_hooked_app(scratch / "data", std::nullopt, {}, testing::kEveryFileTold); }

  // As the setup does before it starts the clone.
  void prepare_destination() {
    fs::create_directories(destination / "Data" / "enUS");
    ASSERT_TRUE(save_setup_journal(destination, new_setup_journal(kCloneMode, *canonical_folder_key(source))));
  }

  Status clone() {
    auto operation = begin_operation(*hooked->app, "Clone client", std::nullopt);
    EXPECT_TRUE(operation);
    return clone_client(source, destination, list, "enUS", *hooked->app, hooked->app->cancel_flag);
  }

  SetupJournal journal() const {
    auto decoded = decode_setup_journal(testing::read_text(destination / kSetupJournalName));
    EXPECT_TRUE(decoded) << decoded.error();
    return decoded.value_or(SetupJournal{});
  }

  std::vector<std::string> part_files() const {
    std::vector<std::string> parts;
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
      if (entry.path().filename().string().ends_with(".velmoran-clone.part")) parts.push_back(entry.path().string());
    }
    return parts;
  }

  // `count` more hosted files of 4 KiB in Data/enUS of the source.
  void add_small_files(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string path = "Data/enUS/Patch-enUS-Extra-" + std::to_string(i) + ".MPQ";
      const std::string bytes = std::string(4096 - 8, 'x') + std::to_string(10'000'000 + i);
      testing::write_text(source / path, bytes);
      list.updates.push_back(FileEntry{fs::path(path).filename().string(), path, bytes.size(), "", sha256_hex(bytes), "mpq"});
    }
  }

  // The `totalFiles` of the copy pass's download-progress events.
  std::uint64_t copy_pass_files() const {
    std::uint64_t total = 0;
    bool copying = false;
    for (const auto& event : hooked->events.events()) {
      if (event.name == "setup-phase") copying = event.payload["phase"] == "copying";
      if (copying && event.name == "download-progress") total = event.payload["totalFiles"];
    }
    return total;
  }

  ListDistributionResult list;
  fs::path source = scratch / "WoW";
  fs::path destination = scratch / "Copy";
  std::unique_ptr<testing::HookedApp> hooked;
};

// The source on a file system of its own (memory), so the system refuses to copy between the
// two and every byte passes through the copy's buffers instead.
class CloneAcrossFileSystemsTest : public CloneTest {
 protected:
  void SetUp() override {
    std::error_code ec;
    const fs::path memory = "/dev/shm";
    if (!fs::is_directory(memory, ec) || !fs::create_directory(memory / scratch.path().filename(), ec)) {
      GTEST_SKIP() << "no /dev/shm";
    }
    elsewhere = memory / scratch.path().filename();
    auto here = platform::read_entry_identity(scratch.path());
    auto there = platform::read_entry_identity(elsewhere);
    ASSERT_TRUE(here && there);
    if (here->volume == there->volume) GTEST_SKIP() << "/dev/shm is on the scratch folder's file system";
    source = elsewhere / "WoW";
    CloneTest::SetUp();
  }
  void TearDown() override {
    std::error_code ec;
    if (!elsewhere.empty()) fs::remove_all(elsewhere, ec);
  }
  fs::path elsewhere;
};

TEST_F(CloneAcrossFileSystemsTest, CopiesEveryFileThroughItsBuffers) {
  prepare_destination();
  ASSERT_TRUE(clone());
  auto files = list_clone_files(source, destination, list, "enUS", nullptr);
  ASSERT_TRUE(files);
  const SetupJournal recorded = journal();
  for (const CloneFile& file : *files) {
    const std::string bytes = testing::read_text(file.source_path);
    EXPECT_EQ(testing::read_text(file.target_path), bytes) << file.relative_path;
    ASSERT_TRUE(recorded.completed.contains(file.key)) << file.key;
    EXPECT_EQ(recorded.completed.at(file.key).target_hash, sha256_hex(bytes)) << file.relative_path;
  }
  EXPECT_TRUE(part_files().empty());
}

TEST_F(CloneTest, ListTakesHostedAndKnownClientFilesInHostedOrder) {
  auto files = list_clone_files(source, destination, list, "enUS", nullptr);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> paths;
  for (const auto& file : *files) paths.push_back(file.relative_path);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "Velmoran.exe"), 1);
  for (std::string_view left_out : {"WTF/Config.wtf", "Interface/AddOns/Mine/Mine.lua", "Data/deDE/locale-deDE.MPQ",
                                    "Data/empty.MPQ"}) {
    EXPECT_EQ(std::find(paths.begin(), paths.end(), left_out), paths.end()) << left_out;
  }
  // Every hosted file of the copy is listed, in the order of the expected files.
  EXPECT_EQ(files->size(), list.game_files.size() + list.updates.size() - 1);
  for (std::size_t i = 1; i < files->size(); ++i) EXPECT_LT((*files)[i - 1].expected_index, (*files)[i].expected_index);
  EXPECT_EQ(files->front().target_path, destination / files->front().relative_path);
  EXPECT_EQ(list_clone_files(source, destination, list, "enUS", nullptr)->size(), files->size());
}

// The game takes a file under another letter case in the client's own folder for the listed one:
// it is copied once, from the spelling the game would take, to the listed spelling. A second
// folder beside the client's own (data beside Data, ENUS beside enUS) is never the client's.
TEST_F(CloneTest, AFileUnderAnotherLetterCaseIsListedOnceUnderItsListedSpelling) {
  struct Case {
    std::string listed;
    std::vector<std::string> lies;  // the first is the one copied
    bool copied;
  };
  const Case cases[] = {
      {"Data/expansion1.MPQ", {"Data/EXPANSION1.mpq"}, true},
      {"Data/enUS/locale-enUS.MPQ", {"Data/ENUS/locale-enUS.MPQ"}, false},
      {"Data/Patch-Velmoran-1.MPQ", {"data/patch-velmoran-1.mpq"}, false},
      {"Data/world.MPQ", {"Data/world.MPQ", "Data/WORLD.MPQ", "data/world.mpq"}, true},
      {"Data/misc.MPQ", {"DATA/MISC.MPQ", "data/misc.mpq"}, false},
  };
  for (const Case& c : cases) {
    const std::string bytes = testing::read_text(source / c.listed);
    fs::remove(source / c.listed);
    for (const std::string& lies : c.lies) {
      testing::write_text(source / lies, lies == c.lies.front() ? bytes : "x" + bytes.substr(1));
    }
  }
  auto files = list_clone_files(source, destination, list, "enUS", nullptr);
  ASSERT_TRUE(files) << files.error();
  for (const Case& c : cases) {
    const std::string key = ascii_lower(c.listed);
    const auto count = std::count_if(files->begin(), files->end(), [&](const CloneFile& f) { return f.key == key; });
    ASSERT_EQ(count, c.copied ? 1 : 0) << c.listed;
    if (!c.copied) continue;
    const auto file = std::find_if(files->begin(), files->end(), [&](const CloneFile& f) { return f.key == key; });
    EXPECT_EQ(file->source_path, source / c.lies.front());
    EXPECT_EQ(file->target_path, destination / c.listed);
    EXPECT_EQ(file->target_relative, c.listed);
    EXPECT_EQ(file->relative_path, c.lies.front());
  }
}

TEST_F(CloneTest, FreshCloneCopiesEveryListedFileAndRecordsEach) {
  prepare_destination();
  ASSERT_TRUE(clone());
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& entry : testing::tree_digests(source)) {
    if (entry.first.starts_with("WTF") || entry.first.starts_with("Interface") || entry.first.starts_with("Data/deDE") ||
        entry.first == "Data/empty.MPQ") {
      continue;
    }
    expected.push_back(entry);
  }
  auto copied = testing::tree_digests(destination);
  std::erase_if(copied, [](const auto& entry) { return entry.first == kSetupJournalName; });
  EXPECT_EQ(copied, expected);
  const SetupJournal recorded = journal();
  EXPECT_EQ(recorded.completed.size(), expected.size());
  for (const auto& [path, digest] : expected) {
    const std::string key = ascii_lower(path);
    ASSERT_TRUE(recorded.completed.contains(key)) << key;
    EXPECT_EQ(recorded.completed.at(key).target_hash, digest);
    EXPECT_EQ(recorded.completed.at(key).source_modified, *read_source_modified(source / path));
  }
  EXPECT_TRUE(part_files().empty());
  const auto phases = hooked->events.phases("setup-phase");
  ASSERT_GE(phases.size(), 2u);
  EXPECT_EQ(phases[0], "verifying-copy");
  EXPECT_EQ(phases[1], "copying");
  EXPECT_EQ(copy_pass_files(), expected.size());
}

TEST_F(CloneTest, StoppedCloneResumesWithOnlyTheRest) {
  tell_every_file();
  prepare_destination();
  // Stop once the third file has been recorded (each file reports "saving-copy" twice: before
  // its flush and after its journal entry).
  std::atomic<int> saved{0};
  hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
    if (event.name == "operation-progress" && event.payload["phase"] == "saving-copy" && ++saved == 6) {
      hooked->app->cancel_flag.set(true);
    }
  };
  auto stopped = clone();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().cancelled());
  EXPECT_EQ(journal().completed.size(), 3u);
  EXPECT_TRUE(part_files().empty());

  // A part file a killed run left behind is discarded, and a recorded copy is trusted only
  // after it was read again.
  auto files = list_clone_files(source, destination, list, "enUS", nullptr);
  const CloneFile& fourth = (*files)[3];
  testing::write_text(clone_part_path(fourth.target_path), "half");
  hooked->events.on_event = nullptr;
  const std::size_t before = hooked->events.events().size();
  ASSERT_TRUE(clone());
  EXPECT_TRUE(part_files().empty());
  EXPECT_EQ(journal().completed.size(), files->size());
  std::uint64_t resumed_total = 0;
  const auto events = hooked->events.events();
  bool copying = false;
  for (std::size_t i = before; i < events.size(); ++i) {
    if (events[i].name == "setup-phase") copying = events[i].payload["phase"] == "copying";
    if (copying && events[i].name == "download-progress") resumed_total = events[i].payload["totalFiles"];
  }
  EXPECT_EQ(resumed_total, files->size() - 3);
}

TEST_F(CloneTest, ADamagedRecordedCopyIsCopiedAgain) {
  prepare_destination();
  ASSERT_TRUE(clone());
  const fs::path target = destination / "Data" / "enUS" / "locale-enUS.MPQ";
  std::string bytes = testing::read_text(target);
  bytes[10] ^= 0x55;
  testing::write_text(target, bytes);
  ASSERT_TRUE(clone());
  EXPECT_EQ(testing::read_text(target), testing::read_text(source / "Data" / "enUS" / "locale-enUS.MPQ"));
}

TEST_F(CloneTest, ASourceSwappedAfterListingIsNeverRead) {
  prepare_destination();
  const fs::path swapped = source / "Data" / "expansion4.MPQ";
  const std::uint64_t size = fs::file_size(swapped);
  const fs::path outside = scratch / "outside.bin";
  testing::write_text(outside, std::string(size, 's'));
  struct Case {
    const char* name;
    std::function<void()> swap;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"link", [&] { fs::remove(swapped); fs::create_symlink(outside, swapped); },
       "Could not open the clone source " + swapped.string() + ": "},
      // The original stays alive elsewhere, so the new file cannot take over its number.
      {"other file", [&] { fs::rename(swapped, scratch / "kept"); fs::copy_file(outside, swapped); },
       "The source changed while copying Data/expansion4.MPQ. Close programs using the source and retry."},
  };
  for (const Case& c : cases) {
    const std::string original = testing::read_text(scratch / "service" / "launcher" / "game-files" / "Data" / "expansion4.MPQ");
    fs::remove(swapped);
    testing::write_text(swapped, original);
    bool done = false;
    hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
      if (!done && event.name == "setup-phase" && event.payload["phase"] == "copying") {
        done = true;
        c.swap();
      }
    };
    auto result = clone();
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << c.name << ": " << result.error();
    EXPECT_FALSE(fs::exists(destination / "Data" / "expansion4.MPQ")) << c.name;
    EXPECT_TRUE(part_files().empty()) << c.name;
  }
}

TEST_F(CloneTest, ASourceThatGrowsWhileCopiedEndsTheClone) {
  tell_every_file();
  prepare_destination();
  const fs::path growing = source / "Data" / "enUS" / "locale-enUS.MPQ";
  bool done = false;
  hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
    if (!done && event.name == "download-progress" && event.payload["currentFilePath"] == "Data/enUS/locale-enUS.MPQ" &&
        event.payload["currentFileBytes"] == 0 && event.payload["totalBytesToDownload"] > 0) {
      done = true;
      std::FILE* out = std::fopen(growing.c_str(), "ab");
      std::fputs("more", out);
      std::fclose(out);
    }
  };
  auto result = clone();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The source changed while copying Data/enUS/locale-enUS.MPQ. Close programs using the source and retry.");
  EXPECT_FALSE(fs::exists(destination / "Data" / "enUS" / "locale-enUS.MPQ"));
  EXPECT_TRUE(part_files().empty());
  // The next file was being copied while this one was published: it is neither published nor
  // recorded, and everything before the changed file is.
  auto files = list_clone_files(source, destination, list, "enUS", nullptr);
  const auto changed = std::find_if(files->begin(), files->end(),
                                    [](const CloneFile& file) { return file.relative_path == "Data/enUS/locale-enUS.MPQ"; });
  ASSERT_NE(changed, files->end());
  ASSERT_NE(std::next(changed), files->end());
  EXPECT_FALSE(fs::exists(std::next(changed)->target_path));
  EXPECT_EQ(journal().completed.size(), static_cast<std::size_t>(changed - files->begin()));
}

TEST_F(CloneTest, APartFileNameTakenMeanwhileIsNotOursToDelete) {
  prepare_destination();
  auto files = list_clone_files(source, destination, list, "enUS", nullptr);
  const CloneFile& first = files->front();
  const fs::path part = clone_part_path(first.target_path);
  bool done = false;
  hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
    if (!done && event.name == "setup-phase" && event.payload["phase"] == "copying") {
      done = true;
      testing::write_text(part, "theirs");
    }
  };
  auto result = clone();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Could not create the clone file " + first.target_path.string() + ": "))
      << result.error();
  EXPECT_EQ(testing::read_text(part), "theirs");
}

// The destination exchanged for an outside folder right before a change the clone makes in it
// (the first copy's part file, the first copy's move into place): the clone ends with one sentence
// that says the folder was moved or replaced, nothing is made in the folder that went away, and
// the folder put in its place gains and loses nothing.
TEST_F(CloneTest, ADestinationExchangedWhileCopyingIsToldSoAndGainsNothing) {
  if (testing::runs_under_wine()) GTEST_SKIP() << "wine does not hold a folder that is moved";
  const std::string moved_words = "its folder or one above it was moved or replaced while the launcher was using it; "
                                  "leave the game folder's folders where they are and try again";
  const fs::path away = scratch / "away";
  const fs::path outside = scratch / "outside";
  const auto names_of = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : testing::tree_of(folder)) names.push_back(name);
    return names;
  };
  // The copy pass and its publisher run side by side: whichever of them makes its next change
  // first (a part file created, a copy moved into place) is refused and ends the clone.
  std::string first_target;
  const auto told_so = [&](const std::string& answer) {
    return (answer.starts_with("Could not create the clone file " + destination.string()) ||
            answer == "Could not replace " + first_target + ": " + moved_words + ".") &&
           answer.find(moved_words) != std::string::npos;
  };
  struct Case {
    const char* change;
    // Whether the destination is exchanged at this event of the copy pass.
    std::function<bool(const testing::HookedEventSink::Event&, const CloneFile& first)> at;
  };
  const Case cases[] = {
      {"the first copy begun: its part file made, its folders held",
       [](const auto& event, const CloneFile& first) {
         return event.name == "download-progress" && event.payload["currentFilePath"] == first.relative_path &&
                event.payload["currentFileBytes"] == 0;
       }},
      {"the first copy about to be moved into place",
       [](const auto& event, const CloneFile&) {
         return event.name == "operation-progress" && event.payload["phase"] == "publishing-copy";
       }},
  };
  for (const Case& c : cases) {
    fs::remove_all(destination);
    fs::remove_all(away);
    fs::remove_all(outside);
    prepare_destination();
    testing::write_text(outside / "theirs.txt", "theirs");
    const auto theirs = testing::tree_of(outside);
    auto files = list_clone_files(source, destination, list, "enUS", nullptr);
    ASSERT_TRUE(files && files->size() > 1) << c.change;
    const CloneFile first = files->front();
    first_target = first.target_path.string();
    std::atomic<bool> copying = false;
    std::atomic<bool> exchanged = false;
    std::vector<std::string> gone;
    hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
      if (exchanged) return;
      if (event.name == "setup-phase") copying = event.payload["phase"] == "copying";
      if (!copying || !c.at(event, first)) return;
      exchanged = testing::exchange_folder(destination, away, outside);
      gone = names_of(away);
    };
    auto result = clone();
    hooked->events.on_event = nullptr;
    if (!exchanged) GTEST_SKIP() << "this system does not move a folder held open";
    ASSERT_FALSE(result) << c.change;
    EXPECT_TRUE(told_so(result.error().message)) << c.change << ": " << result.error().message;
    EXPECT_EQ(names_of(away), gone) << c.change;
    EXPECT_FALSE(fs::exists(away / fs::relative(first.target_path, destination))) << c.change;
    EXPECT_EQ(testing::tree_of(destination), theirs) << c.change;
  }
}

TEST_F(CloneTest, AHostedNonStockFileThatDiffersIsLeftForTheDownload) {
  prepare_destination();
  const fs::path realmlist = source / "Data" / "enUS" / "realmlist.wtf";
  testing::write_text(realmlist, std::string(fs::file_size(realmlist), 'z'));
  ASSERT_TRUE(clone());
  EXPECT_FALSE(fs::exists(destination / "Data" / "enUS" / "realmlist.wtf"));
  EXPECT_FALSE(journal().completed.contains("data/enus/realmlist.wtf"));
  EXPECT_TRUE(part_files().empty());
}

// The check after a clone need not read again what the clone hashed as it wrote it: each copy
// whose bytes match the hosted hash is remembered as verified where it lies, and only those.
TEST_F(CloneTest, ACopyIsRememberedAsVerifiedOnlyWhenItsBytesMatchTheHostedHash) {
  prepare_destination();
  auto expected = expected_client_files(list, "enUS");
  ASSERT_TRUE(expected);
  // A stock archive that differs from the hosted one is copied all the same, for the repair.
  const auto stock = std::find_if(expected->begin(), expected->end(), [&](const ExpectedFile& file) {
    return classify_stock_file(file.path.relative()) && fs::is_regular_file(source / file.path.relative()) &&
           fs::file_size(source / file.path.relative()) > 0;
  });
  ASSERT_NE(stock, expected->end());
  const fs::path differing = source / stock->path.relative();
  std::string bytes = testing::read_text(differing);
  bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
  testing::write_text(differing, bytes);
  ASSERT_TRUE(clone());

  RunVerificationCache next_run(scratch / "data" / std::string(kVerificationCacheFileName));
  std::size_t remembered = 0;
  for (const ExpectedFile& file : *expected) {
    if (!fs::is_regular_file(destination / file.path.relative())) continue;
    const bool matches = sha256_hex(testing::read_text(destination / file.path.relative())) == file.entry.hash;
    EXPECT_EQ(is_verified_in_place(destination, file.download(), next_run), matches) << file.path.relative();
    remembered += matches ? 1 : 0;
  }
  EXPECT_GT(remembered, 1u);
  EXPECT_TRUE(fs::exists(destination / stock->path.relative()));
  EXPECT_FALSE(is_verified_in_place(destination, stock->download(), next_run));
}

// A copy changed while the pass goes on, by a program that puts the last-write time back, is
// never remembered with the digest of the bytes it held before: the check after the clone, or
// the next download, reads it again.
TEST_F(CloneTest, ACopyRewrittenDuringThePassIsNotRememberedWithItsOldDigest) {
  struct Case {
    std::string name;
    // The event after which the copy is changed: its "publishing-copy" report comes once it is
    // hashed and before its move, the "saving-copy" after that once it is in place.
    std::string phase;
    bool part_file;
  };
  const Case cases[] = {
      {"the part file before its move", "publishing-copy", true},
      {"the copy after its move", "saving-copy", false},
  };
  const std::string changed = "Data/enUS/realmlist.wtf";
  const std::string also_changed = "Data/enUS/Patch-enUS-Velmoran-1.MPQ";
  const std::string untouched = "Data/Patch-Velmoran-1.MPQ";
  auto expected = expected_client_files(list, "enUS");
  ASSERT_TRUE(expected);
  const auto listed = [&](const std::string& path) {
    return *std::find_if(expected->begin(), expected->end(),
                         [&](const ExpectedFile& file) { return file.path.relative() == path; });
  };
  const fs::path cache_path = scratch / "data" / std::string(kVerificationCacheFileName);
  tell_every_file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(destination);
    fs::remove(cache_path);
    prepare_destination();
    std::set<std::string> published;
    std::set<std::string> rewritten;
    hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
      if (event.name != "operation-progress") return;
      const std::string path = event.payload["currentFilePath"];
      if (path != changed && path != also_changed) return;
      if (event.payload["phase"] == "publishing-copy") published.insert(path);
      if (event.payload["phase"] != c.phase || (c.phase == "saving-copy" && !published.contains(path)) ||
          !rewritten.insert(path).second) {
        return;
      }
      const fs::path target = destination / utf8_path(path);
      const fs::path file = c.part_file ? clone_part_path(target) : target;
      std::string bytes = testing::read_text(file);
      bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
      testing::rewrite_hiding_the_change(file, bytes);
    };
    ASSERT_TRUE(clone());
    hooked->events.on_event = nullptr;
    EXPECT_EQ(rewritten, (std::set<std::string>{changed, also_changed}));

    std::vector<ExpectedFile> checked;
    RunVerificationCache next_run(cache_path);
    for (const std::string& path : {changed, also_changed, untouched}) {
      const ExpectedFile file = listed(path);
      checked.push_back(file);
      const bool intact = path == untouched;
      EXPECT_EQ(sha256_hex(testing::read_text(destination / utf8_path(path))) == file.entry.hash, intact) << path;
      EXPECT_EQ(is_verified_in_place(destination, file.download(), next_run), intact) << path;
    }
    // The check after the clone finds the two, through the same run's cache.
    DownloadCancelFlag flag;
    auto outcomes = verify_expected_files(destination, checked, flag, std::nullopt, {}, &next_run, false, false);
    ASSERT_TRUE(outcomes) << outcomes.error();
    EXPECT_EQ((std::vector<bool>{(*outcomes)[0].mismatch, (*outcomes)[1].mismatch, (*outcomes)[2].mismatch}),
              (std::vector<bool>{true, true, false}));
  }
}

TEST_F(CloneTest, TooLittleRoomForTheCopyAndTheDownloadsRefusesBeforeAnyByte) {
  prepare_destination();
  // A hosted file the source lacks: the setup will download it after the copy.
  FileEntry huge = list.game_files.front();
  huge.name = "huge.MPQ";
  huge.path = "Data\\huge.MPQ";
  huge.size = 1ULL << 60;
  list.game_files.push_back(huge);
  const auto before = testing::tree_digests(destination);
  auto result = clone();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("There is not enough free space for this operation. Required: "))
      << result.error();
  EXPECT_EQ(testing::tree_digests(destination), before);
  EXPECT_EQ(copy_pass_files(), 0u);
}

TEST_F(CloneTest, ADestinationHoldingOnlyOurLeftoversIsTakenAndItsProbeRemoved) {
  // A run killed while it saved its first record, and a check killed while its probe existed.
  const fs::path record_temporary = destination / ".velmoran-setup-record-00000000000000ab.tmp";
  const fs::path probe = destination / ".velmoran-write-check-00000000000000cd.tmp";
  testing::write_text(record_temporary, "{\"version\":1,");
  testing::write_text(probe, "write check");
  ASSERT_TRUE(clone());
  EXPECT_FALSE(fs::exists(probe));
  EXPECT_EQ(journal().completed.size(), list_clone_files(source, destination, list, "enUS", nullptr)->size());
}

TEST_F(CloneTest, PartFilesThatNoListedFileOwnsAreRemoved) {
  prepare_destination();
  // Left by runs that copied files which have since dropped out of the list.
  testing::write_text(destination / "Data" / ".gone.MPQ.velmoran-clone.part", std::string(4096, 'p'));
  testing::write_text(destination / "Interface" / "Deep" / ".gone.lua.velmoran-clone.part", "p");
  // Not ours.
  testing::write_text(destination / "Data" / "notes.velmoran-clone.part", "mine");
  fs::create_directories(destination / "Data" / ".folder.velmoran-clone.part");
  ASSERT_TRUE(clone());
  EXPECT_FALSE(fs::exists(destination / "Data" / ".gone.MPQ.velmoran-clone.part"));
  EXPECT_FALSE(fs::exists(destination / "Interface" / "Deep" / ".gone.lua.velmoran-clone.part"));
  EXPECT_EQ(testing::read_text(destination / "Data" / "notes.velmoran-clone.part"), "mine");
  EXPECT_TRUE(fs::is_directory(destination / "Data" / ".folder.velmoran-clone.part"));
}

// A listed file may carry the name of a copy's part file when the list holds no file it would be
// the part file of: it is the list's, and a resumed clone keeps it.
TEST_F(CloneTest, AListedFileNamedLikeAnUnownedPartFileIsKeptOnResume) {
  const std::string lone = "a hosted file that only looks like an interrupted copy";
  list.updates.push_back(testing::hosted_entry("Data/.Lone.MPQ.velmoran-clone.part", lone.size(), sha256_hex(lone)));
  testing::write_text(source / "Data" / ".Lone.MPQ.velmoran-clone.part", lone);
  prepare_destination();
  ASSERT_TRUE(clone());
  ASSERT_EQ(testing::read_text(destination / "Data" / ".Lone.MPQ.velmoran-clone.part"), lone);
  ASSERT_TRUE(clone());
  EXPECT_EQ(testing::read_text(destination / "Data" / ".Lone.MPQ.velmoran-clone.part"), lone);
}

// Once a file is in place, the byte progress says so: the page's figures never stop short of a
// file that is already done.
TEST_F(CloneTest, EveryPublishedFileIsFollowedByItsFinalByteProgress) {
  tell_every_file();
  prepare_destination();
  std::set<std::string> published;
  std::set<std::string> finished_after_publishing;
  hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
    if (event.name == "operation-progress" && event.payload["phase"] == "publishing-copy") {
      published.insert(event.payload["currentFilePath"].get<std::string>());
    }
    if (event.name == "download-progress" && event.payload["currentFileBytes"] == event.payload["currentFileTotal"]) {
      const std::string path = event.payload["currentFilePath"];
      if (published.contains(path)) finished_after_publishing.insert(path);
    }
  };
  ASSERT_TRUE(clone());
  EXPECT_EQ(published.size(), journal().completed.size());
  EXPECT_EQ(finished_after_publishing, published);
}

// What a clone told: the re-check pass's byte reports, then the copy pass's phases, byte reports
// and activity reports.
struct Told {
  std::size_t recheck_bytes = 0;
  std::size_t phases = 0;
  std::size_t bytes = 0;
  std::size_t activity = 0;
  bool operator==(const Told&) const = default;
};

void PrintTo(const Told& told, std::ostream* out) {
  *out << "{re-check bytes " << told.recheck_bytes << ", phases " << told.phases << ", bytes " << told.bytes
       << ", activity " << told.activity << "}";
}

// A pass over many small files tells the page by time, not by file. With the clock standing, a
// clone of the client with 1,000 more small files sends what one with 10 more sends: each pass
// tells its first and its last file, and the page's phase goes back to the copy only after a
// told file's saving took it. Once the progress interval passes, the next files are told. The
// copy pass's last report shows every file and byte done, after the last file was placed.
TEST_F(CloneTest, ManySmallFilesAreToldByTimeNotByFile) {
  const ListDistributionResult stand_in = list;
  const auto clone_with = [&](int extra, bool interval_passes) {
    const std::string name = std::to_string(extra) + (interval_passes ? "-moving" : "-standing");
    SCOPED_TRACE(name);
    source = scratch / ("WoW-" + name);
    destination = scratch / ("Copy-" + name);
    testing::copy_stand_in_client(scratch / "service", source);
    list = stand_in;
    add_small_files(extra);
    hooked = testing::make_hooked_app(scratch / ("data-" + name), std::nullopt, {}, {}, /*clock_runs=*/false);
    std::atomic<bool> moved = false;
    hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
      if (interval_passes && event.name == "operation-progress" && event.payload["phase"] == "publishing-copy" &&
          !moved.exchange(true)) {
        hooked->clock->advance(CloneTimings{}.progress_interval);
      }
    };
    prepare_destination();
    EXPECT_TRUE(clone());
    hooked->events.on_event = nullptr;
    const auto files = list_clone_files(source, destination, list, "enUS", nullptr);
    EXPECT_TRUE(files && files->size() > static_cast<std::size_t>(extra));
    EXPECT_EQ(journal().completed.size(), files ? files->size() : 0);

    Told told;
    std::string pass;
    std::optional<nlohmann::ordered_json> last_bytes;
    bool placed_after_last_bytes = false;
    bool activity_since_phase = false;
    for (const auto& event : hooked->events.events()) {
      if (event.name == "setup-phase") {
        const std::string phase = event.payload["phase"];
        if (pass == "copying") {
          EXPECT_TRUE(activity_since_phase) << "the copy phase sent again without a change";
        }
        if (phase == "copying") ++told.phases;
        pass = phase;
        activity_since_phase = false;
      } else if (event.name == "download-progress") {
        if (pass == "verifying-copy") ++told.recheck_bytes;
        if (pass != "copying") continue;
        ++told.bytes;
        last_bytes = event.payload;
        placed_after_last_bytes = false;
      } else if (event.name == "operation-progress" && pass == "copying") {
        ++told.activity;
        activity_since_phase = true;
        if (event.payload["phase"] == "publishing-copy") placed_after_last_bytes = true;
      }
    }
    EXPECT_FALSE(placed_after_last_bytes);
    EXPECT_TRUE(last_bytes.has_value());
    if (last_bytes) {
      const auto& end = *last_bytes;
      EXPECT_EQ(end["currentFileIndex"], end["totalFiles"]);
      EXPECT_EQ(end["totalFiles"], journal().completed.size());
      EXPECT_EQ(end["currentFileBytes"], end["currentFileTotal"]);
      EXPECT_EQ(end["totalBytesDownloaded"], end["totalBytesToDownload"]);
      EXPECT_EQ(end["overallPercent"], 100.0);
    }
    return told;
  };
  const Told few = clone_with(10, false);
  const Told many = clone_with(1000, false);
  // Each pass's first and last file: the copy's start, then two told files with their saving,
  // publishing and saving again, each followed by the copy phase and its bytes.
  EXPECT_EQ(few, (Told{.recheck_bytes = 2, .phases = 3, .bytes = 3, .activity = 6}));
  EXPECT_EQ(many, few);
  // The interval passes as the first file is published: the copying thread tells its bytes once
  // more, and the next file placed is told.
  EXPECT_EQ(clone_with(1000, true), (Told{.recheck_bytes = 2, .phases = 4, .bytes = 5, .activity = 9}));
}

// The small files placed within a second reach the disk with one flush, however many they are:
// with the clock standing, a clone of the client with 1,000 more small files flushes its copies
// once, before it returns. Once a second has passed since its first copy was placed, the batch
// being placed is flushed at its end, and the rest before the clone returns. Every record the
// journal holds then names a copy that a crash of the machine would keep, byte for byte.
TEST_F(CloneTest, SmallFilesPlacedWithinASecondReachTheDiskWithOneFlush) {
  const ListDistributionResult stand_in = list;
  for (const bool second_passes : {false, true}) {
    const std::string name = second_passes ? "moving" : "standing";
    SCOPED_TRACE(name);
    source = scratch / ("WoW-" + name);
    destination = scratch / ("Copy-" + name);
    testing::copy_stand_in_client(scratch / "service", source);
    list = stand_in;
    add_small_files(1000);
    hooked = testing::make_hooked_app(scratch / ("data-" + name), std::nullopt, {}, {}, /*clock_runs=*/false);
    std::atomic<int> copy_phases = 0;
    hooked->events.on_event = [&](const testing::HookedEventSink::Event& event) {
      // The copy phase told again once the first file was placed.
      if (second_passes && event.name == "setup-phase" && event.payload["phase"] == "copying" && ++copy_phases == 2) {
        hooked->clock->advance(kCloneJournalInterval);
      }
    };
    prepare_destination();
    const testing::FlushedState disk(destination);
    ASSERT_TRUE(clone());
    hooked->events.on_event = nullptr;
    EXPECT_EQ(disk.file_system_flushes(), second_passes ? 2u : 1u);

    const auto files = list_clone_files(source, destination, list, "enUS", nullptr);
    ASSERT_TRUE(files);
    const auto saved = disk.after_crash(kSetupJournalName);
    ASSERT_TRUE(saved) << "the journal would not last";
    const auto kept = decode_setup_journal(*saved);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->completed.size(), files->size());
    for (const CloneFile& file : *files) {
      if (!kept->completed.contains(file.key)) continue;
      EXPECT_EQ(disk.after_crash(file.target_relative), testing::read_text(file.source_path)) << file.relative_path;
    }
  }
}

TEST_F(CloneTest, RefusesDestinationsItMustNotFill) {
  {
    fs::create_directories(destination / "Interface");
    testing::write_text(destination / "Interface" / "mine.txt", "mine");
    auto result = clone();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "The clone progress record is missing. Choose an empty destination to keep existing files safe.");
    EXPECT_EQ(testing::read_text(destination / "Interface" / "mine.txt"), "mine");
    fs::remove_all(destination);
  }
  {
    prepare_destination();
    testing::write_text(scratch / "elsewhere", "keep");
    fs::create_hard_link(scratch / "elsewhere", destination / "Wow.exe");
    auto result = clone();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "This destination file is linked to another file: " +
                                          (destination / "Wow.exe").string() + ". Choose a separate copy location.");
    EXPECT_EQ(testing::read_text(scratch / "elsewhere"), "keep");
    fs::remove_all(destination);
  }
  // An empty folder of targets leaves the re-check nothing to look at there; the copy pass still
  // refuses the link that stands for it, before a byte lands behind it.
  {
    prepare_destination();
    const fs::path empty = scratch / "empty-elsewhere";
    fs::create_directories(empty);
    fs::remove_all(destination / "Data" / "enUS");
    fs::create_symlink(empty, destination / "Data" / "enUS");
    auto result = clone();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "This destination contains a linked or redirected path: " +
                                          (destination / "Data" / "enUS").string() +
                                          ". Choose a folder without directory links.");
    EXPECT_TRUE(fs::is_empty(empty));
    fs::remove_all(destination);
  }
  // A part file's own name, checked apart from the folders it shares with its target.
  for (const bool symbolic : {false, true}) {
    prepare_destination();
    auto files = list_clone_files(source, destination, list, "enUS", nullptr);
    ASSERT_TRUE(files && !files->empty());
    const fs::path part = clone_part_path(files->front().target_path);
    fs::create_directories(part.parent_path());
    if (symbolic) {
      fs::create_symlink(scratch / "elsewhere", part);
    } else {
      fs::create_hard_link(scratch / "elsewhere", part);
    }
    auto result = clone();
    ASSERT_FALSE(result) << symbolic;
    EXPECT_EQ(result.error().message,
              symbolic ? "This destination contains a linked or redirected path: " + part.string() +
                             ". Choose a folder without directory links."
                       : "This destination file is linked to another file: " + part.string() +
                             ". Choose a separate copy location.");
    EXPECT_EQ(testing::read_text(scratch / "elsewhere"), "keep");
    EXPECT_TRUE(fs::is_symlink(part) || fs::exists(part));
    fs::remove_all(destination);
  }
}

}  // namespace
}  // namespace velmoran
