// The records written through a temporary file keep each its own temporary name and the words of
// its messages, though all go through one writer. A file size limit makes every write fail after
// its temporary file was created, and inotify names the files created in the folder meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/data_folder.hpp"
#include "game_update/update_catalog.hpp"
#include "setup/setup_journal.hpp"
#include "support/scratch.hpp"
#include "verification/verification_cache.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;

// Files written while it lives may not grow past one byte; writing further fails with EFBIG
// instead of ending the process.
class OneByteFileLimit {
 public:
  OneByteFileLimit() {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old_), 0);
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = 1;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~OneByteFileLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }
  OneByteFileLimit(const OneByteFileLimit&) = delete;
  OneByteFileLimit& operator=(const OneByteFileLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_signal_{};
};

// The names of the files created directly in a folder since the watch began.
class CreatedNames {
 public:
  explicit CreatedNames(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0);
  }
  ~CreatedNames() { close(fd_); }
  CreatedNames(const CreatedNames&) = delete;
  CreatedNames& operator=(const CreatedNames&) = delete;

  std::vector<std::string> take() {
    std::vector<std::string> names;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (ssize_t got; (got = read(fd_, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

class RecordWriters : public testing::ScratchTest {};

TEST_F(RecordWriters, EachRecordKeepsItsTemporaryNameAndMessages) {
  const fs::path folder = scratch / "records";
  fs::create_directories(folder);
  const std::string too_large = "File too large (os error 27)";
  struct Case {
    std::string record;
    std::function<Status()> save;
    std::string temporary;  // pattern of the temporary file's name
    std::string message;
  };
  const fs::path settings = folder / "launcher-settings.json";
  const fs::path catalog = folder / std::string(kUpdateCatalogFileName);
  const fs::path cache = folder / "verified-file-hashes-v1.json";
  const std::vector<Case> cases = {
      {"settings", [&] { return write_file_atomically(settings, "{\"gameDirectory\":null}"); },
       R"(\.launcher-settings\.json\.(0|[1-9][0-9]{0,19})\.tmp)", "Could not write " + settings.string() + ": " + too_large},
      {"installed-update catalog", [&] { return write_receipts(catalog, scratch / "game", "v2", {}, "enUS"); },
       R"(\.installed-update-catalog-v1\.json\.(0|[1-9][0-9]{0,19})\.tmp)",
       "Could not write the game update receipts: " + too_large},
      {"verification cache", [&] { return save_verification_cache(cache, VerificationCache{1, {}, {}}); },
       R"(\.verification-cache-[0-9a-f]{16}\.tmp)",
       "Could not save verified file results to " + cache.string() + ": " + too_large},
      {"setup journal", [&] { return save_setup_journal(folder, new_setup_journal(kNewMode, std::nullopt)); },
       R"(\.velmoran-setup-record-[0-9a-f]{16}\.tmp)", "Could not save setup progress: " + too_large},
  };
  for (const Case& c : cases) {
    CreatedNames created(folder);
    Status saved;
    {
      OneByteFileLimit limit;
      saved = c.save();
    }
    ASSERT_FALSE(saved) << c.record;
    EXPECT_EQ(saved.error().message, c.message) << c.record;
    const std::vector<std::string> names = created.take();
    ASSERT_EQ(names.size(), 1u) << c.record;
    EXPECT_TRUE(std::regex_match(names[0], std::regex(c.temporary))) << c.record << ": " << names[0];
    // The failed write took its temporary file with it.
    EXPECT_TRUE(testing::folder_names(folder).empty()) << c.record;
  }
}

// A temporary file that cannot be created (its folder is gone) is told in each record's words;
// the catalog creates its folder first, so it has no such case.
TEST_F(RecordWriters, EachRecordTellsAFolderThatIsGoneInItsWords) {
  const fs::path gone = scratch / "gone";
  const std::string missing = "No such file or directory (os error 2)";
  const fs::path settings = gone / "launcher-settings.json";
  const fs::path cache = gone / "verified-file-hashes-v1.json";
  const std::vector<std::pair<Status, std::string>> cases = {
      {write_file_atomically(settings, "{}"), "Could not prepare " + settings.string() + ": " + missing},
      {save_verification_cache(cache, VerificationCache{1, {}, {}}),
       "Could not save verified file results to " + cache.string() + ": " + missing},
      {save_setup_journal(gone, new_setup_journal(kNewMode, std::nullopt)), "Could not save setup progress: " + missing},
  };
  for (const auto& [saved, message] : cases) {
    ASSERT_FALSE(saved) << message;
    EXPECT_EQ(saved.error().message, message);
  }
  EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace velmoran
