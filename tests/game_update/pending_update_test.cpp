/*
 * Checks the two halves of handling a planned update: comparing a plan with the folder, version
 * and files a caller now presents, and keeping a plan in a lock-protected holder that can be
 * stored, copied and cleared. The matching tests all start from one sample plan and alter copies
 * of its values. The holder tests also cover a lock that was released by an exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "game_update/pending_update.hpp"
#include "game_folder/path_keys.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = "/games/Velmoran Client";

// The mixed case in the version, the paths and the first hash gives the tests below something to
// change by case alone. The folder is stored as a normalized key, while callers pass the plain
// path.
PendingUpdate sample_plan() {
  PendingUpdate plan;
  plan.folder_key = normalize_folder_key(kFolder);
  plan.version = "5.4.8-r2";
  plan.locale = "enUS";
  plan.files_to_download = {{"Data/patch-V.MPQ", "updates", 10, "ABCDEF01"},
                            {"Data/enUS/patch-enUS-V.MPQ", "updates", 0, "00ff"}};
  plan.retired_files = {"Data/patch-old.MPQ"};
  return plan;
}

TEST(PendingUpdateMatch, SameFolderVersionAndFilesPass) {
  const PendingUpdate plan = sample_plan();
  EXPECT_TRUE(check_pending_update_matches(plan, kFolder, plan.version, plan.files_to_download));
  // Another spelling of the same folder is the same folder.
  EXPECT_TRUE(check_pending_update_matches(plan, "/GAMES/velmoran client/", plan.version, plan.files_to_download));
}

// Each row changes one thing and must be refused with the same message. Apart from the folder the
// comparison is exact, so a hash that differs only in case counts as a change here, although
// update planning treats it as equal.
TEST(PendingUpdateMatch, AnyDifferenceIsAChangedSelection) {
  struct Case {
    const char* what;
    std::function<void(fs::path&, std::string&, std::vector<FileToDownload>&)> change;
  };
  const Case cases[] = {
      {"another folder", [](fs::path& f, std::string&, std::vector<FileToDownload>&) { f = "/games/Other"; }},
      {"version case", [](fs::path&, std::string& v, std::vector<FileToDownload>&) { v = "5.4.8-R2"; }},
      {"version blank", [](fs::path&, std::string& v, std::vector<FileToDownload>&) { v += " "; }},
      {"empty version", [](fs::path&, std::string& v, std::vector<FileToDownload>&) { v.clear(); }},
      {"file order", [](fs::path&, std::string&, std::vector<FileToDownload>& l) { std::swap(l[0], l[1]); }},
      {"file missing", [](fs::path&, std::string&, std::vector<FileToDownload>& l) { l.pop_back(); }},
      {"file added", [](fs::path&, std::string&, std::vector<FileToDownload>& l) { l.push_back(l[0]); }},
      {"hash case", [](fs::path&, std::string&, std::vector<FileToDownload>& l) { l[0].hash = "abcdef01"; }},
      {"path case", [](fs::path&, std::string&, std::vector<FileToDownload>& l) { l[1].path = "data/enUS/patch-enUS-V.MPQ"; }},
      {"source", [](fs::path&, std::string&, std::vector<FileToDownload>& l) { l[0].source = "game-files"; }},
      {"size", [](fs::path&, std::string&, std::vector<FileToDownload>& l) { l[1].size = 1; }},
  };
  const PendingUpdate plan = sample_plan();
  for (const Case& c : cases) {
    // Fresh copies for each row keep one change from carrying over into the next.
    fs::path folder = kFolder;
    std::string version = plan.version;
    auto files = plan.files_to_download;
    c.change(folder, version, files);
    auto checked = check_pending_update_matches(plan, folder, version, files);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().message, kUpdateSelectionChanged) << c.what;
  }
}

TEST(PendingUpdateStore, StoreCopyAndClear) {
  PendingGameUpdate pending;
  // An empty holder is a success without a plan, which callers can tell apart from a failure to
  // reach the state.
  auto empty = copy_pending_update(pending);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(store_pending_update(pending, sample_plan()));
  auto stored = copy_pending_update(pending);
  // Both layers are checked, the result and the optional in it, because the next line dereferences
  // both.
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ(**stored, sample_plan());

  ASSERT_TRUE(clear_pending_update(pending));
  EXPECT_FALSE(copy_pending_update(pending)->has_value());
}

TEST(PendingUpdateStore, LockLeftByAFailedHolderIsUnavailable) {
  PendingGameUpdate pending;
  ASSERT_TRUE(store_pending_update(pending, sample_plan()));
  try {
    // The guard must live inside the try block: it is then released while the exception unwinds,
    // which is what marks the state as unavailable.
    auto held = pending.value.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // Storing and clearing are refused as well as copying, so a new plan does not bring the holder
  // back into use.
  for (auto failure : {copy_pending_update(pending).error(), clear_pending_update(pending).error(),
                       store_pending_update(pending, sample_plan()).error()}) {
    EXPECT_EQ(failure.message, kUpdateStateUnavailable);
  }
}

}  // namespace
}  // namespace velmoran
