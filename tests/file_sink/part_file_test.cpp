#include "file_sink/part_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/open_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "support/scratch.hpp"
#include "support/system_errors.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

PartFileWords words(const fs::path& path) {
  return PartFileWords::naming(path, "Could not open ", "Could not write ", "Could not finish ", "Could not empty ");
}

// Longer than one read-back piece, so a resumed file is re-read in more than one.
std::string content() {
  std::string bytes;
  for (std::uint64_t i = 0; bytes.size() < 3 * 1024 * 1024 + 5; ++i) bytes += std::to_string(i * 7919) + ",";
  return bytes;
}

class PartFileTest : public testing::ScratchTest {
 protected:
  fs::path part() const { return scratch / "a.MPQ.part"; }
  fs::path destination() const { return scratch / "a.MPQ"; }
};

// The validator's digest is of the whole file, also when an earlier attempt wrote its beginning:
// the kept bytes are read back, not taken on trust.
TEST_F(PartFileTest, AResumedFileIsHashedFromItsFirstByte) {
  const std::string whole = content();
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, whole.size() / 2, whole.size()}) {
    SCOPED_TRACE(kept);
    write_text(part(), whole.substr(0, kept));
    Sha256Validator sha(sha256_hex(whole), "mismatch");
    auto file = PartFile::open(part(), PartStart::resume, words(part()), {&sha});
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->size(), kept);
    ASSERT_TRUE(file->write(std::string_view(whole).substr(kept)));
    EXPECT_EQ(file->size(), whole.size());
    ASSERT_TRUE(file->commit(destination())) << "the digest of the resumed file differs";
    EXPECT_EQ(sha.digest(), sha256_hex(whole));
    EXPECT_EQ(read_text(destination()), whole);
    EXPECT_FALSE(fs::exists(part()));
  }
}

TEST_F(PartFileTest, OnlyAFileThatEveryValidatorPassedReplacesItsDestination) {
  struct Case {
    const char* name;
    std::optional<std::string> first;
    std::optional<std::string> second;
    bool published;
  };
  const std::string bytes = "the verified bytes";
  const std::vector<Case> cases = {
      {"both pass", sha256_hex(bytes), std::nullopt, true},
      {"the first refuses", sha256_hex("other"), std::nullopt, false},
      {"the second refuses", std::nullopt, sha256_hex("other"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(destination(), "the previous file");
    Sha256Validator first(c.first, "first mismatch");
    Sha256Validator second(c.second, "second mismatch");
    auto file = PartFile::open(part(), PartStart::empty, words(part()), {&first, &second});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes));
    auto committed = file->commit(destination());
    EXPECT_EQ(committed.has_value(), c.published);
    if (c.published) {
      EXPECT_EQ(read_text(destination()), bytes);
    } else {
      EXPECT_EQ(committed.error().message, c.first ? "first mismatch" : "second mismatch");
      EXPECT_EQ(read_text(destination()), "the previous file");
      EXPECT_EQ(read_text(part()), bytes);
    }
    std::error_code ignored;
    fs::remove(part(), ignored);
  }
}

TEST_F(PartFileTest, AResetFileStartsAgainForItsValidatorsToo) {
  write_text(part(), "stale bytes of an earlier answer");
  Sha256Validator sha(sha256_hex("fresh"), "mismatch");
  auto file = PartFile::open(part(), PartStart::resume, words(part()), {&sha});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(" and more"));
  ASSERT_TRUE(file->reset());
  EXPECT_EQ(file->size(), 0u);
  ASSERT_TRUE(file->write("fresh"));
  ASSERT_TRUE(file->finish());
  EXPECT_EQ(read_text(part()), "fresh");
  EXPECT_EQ(sha.digest(), sha256_hex("fresh"));
}

TEST_F(PartFileTest, AFileThatCannotBeCreatedFailsWithItsOwnSentence) {
  write_text(scratch / "Data", "a file where the folder should be");
  write_text(part(), "already here");
  struct Case {
    fs::path path;
    PartStart start;
    std::string message;
  };
  const std::vector<Case> cases = {
      {scratch / "Data/a.MPQ.part", PartStart::empty,
       "Could not open " + (scratch / "Data/a.MPQ.part").string() + ": " + os_error_text(testing::kFileOnTheWay)},
      {scratch / "Data/a.MPQ.part", PartStart::resume,
       "Could not open " + (scratch / "Data/a.MPQ.part").string() + ": " + os_error_text(testing::kFileOnTheWay)},
      {part(), PartStart::fresh, "Could not open " + part().string() + ": " + os_error_text(testing::kNameTaken)},
  };
  for (const auto& c : cases) {
    auto file = PartFile::open(c.path, c.start, words(c.path));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
  }
  EXPECT_EQ(read_text(part()), "already here");
}

// A copy the system makes never passes through this process: the validators see what the part
// file then holds, read back in file order after the bytes an earlier attempt kept; a small file,
// one short piece, as well as one of several pieces whose last is short.
TEST_F(PartFileTest, ACopyShowsItsValidatorsTheBytesThePartFileHolds) {
  const std::string large = content() + content() + content();  // more than one copy piece
  for (const std::string& whole : {large.substr(0, 4096), large}) {
    SCOPED_TRACE(whole.size());
    const std::string kept = "kept by an earlier attempt,";
    write_text(scratch / "source", whole);
    write_text(part(), kept);
    auto source = platform::ReadFile::open(scratch / "source");
    ASSERT_TRUE(source);
    CopyPipeline pipeline;
    Sha256Validator sha(sha256_hex(kept + whole), "mismatch");
    auto file = PartFile::open(part(), PartStart::resume, words(part()), {&sha});
    ASSERT_TRUE(file);
    std::uint64_t copied = 0;
    for (;;) {
      auto got = file->copy_from(*source, pipeline);
      ASSERT_TRUE(got) << got.error();
      if (*got == 0) break;
      copied += *got;
    }
    EXPECT_EQ(copied, whole.size());
    EXPECT_EQ(file->size(), kept.size() + whole.size());
    ASSERT_TRUE(file->commit(destination())) << "the digest differs from the bytes on disk";
    EXPECT_EQ(read_text(destination()), kept + whole);
  }
}

// Files finished and moved for a group reach the disk with one flush, and the group's files are
// closed by it.
TEST_F(PartFileTest, FilesOfAGroupArePublishedBeforeTheirOneFlush) {
  PartFileGroup group;
  for (const char* name : {"a", "b", "c"}) {
    auto file = PartFile::open(scratch / (std::string(name) + ".part"), PartStart::fresh, words(part()));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::string("bytes of ") + name));
    ASSERT_TRUE(file->finish(Flush::with_group));
    ASSERT_TRUE(file->publish(scratch / name, Flush::with_group));
    ASSERT_TRUE(group.add(*file));
  }
  EXPECT_EQ(group.size(), 3u);
  ASSERT_TRUE(group.flush());
  EXPECT_EQ(group.size(), 0u);
  EXPECT_EQ(group.open_files(), 0u);
  EXPECT_EQ(testing::folder_names(scratch.path()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(read_text(scratch / "b"), "bytes of b");
}

// A part file this run created and that no later run resumes is removed whenever it is not
// published; any other part file is left for the next run.
TEST_F(PartFileTest, APartFileThisRunCreatedGoesUnlessItWasPublished) {
  struct Case {
    const char* name;
    bool ours;
    bool publish;
    bool part_left;
  };
  for (const Case& c : std::vector<Case>{{"ours, dropped", true, false, false},
                                         {"ours, published", true, true, false},
                                         {"resumable, dropped", false, false, true}}) {
    SCOPED_TRACE(c.name);
    {
      auto file = PartFile::open(part(), PartStart::empty, words(part()));
      ASSERT_TRUE(file);
      if (c.ours) file->remove_when_dropped();
      ASSERT_TRUE(file->write("bytes"));
      if (c.publish) {
        ASSERT_TRUE(file->commit(destination()));
      }
    }
    EXPECT_EQ(fs::exists(part()), c.part_left);
    EXPECT_EQ(fs::exists(destination()), c.publish);
    std::error_code ignored;
    fs::remove(part(), ignored);
    fs::remove(destination(), ignored);
  }
}

// A part file made inside a held folder stays with that folder when the folder's path is moved
// away: its move into place and its removal happen there, not wherever the old path leads now.
TEST_F(PartFileTest, APartFileInAHeldFolderIsPublishedAndRemovedInsideIt) {
  struct Case {
    const char* name;
    bool publish;
  };
  for (const Case& c : std::vector<Case>{{"published", true}, {"dropped", false}}) {
    SCOPED_TRACE(c.name);
    bool published = false;
    const fs::path folder = scratch / "Data";
    fs::create_directories(folder);
    auto held = platform::OpenFolder::open(folder);
    ASSERT_TRUE(held);
    auto shared = std::make_shared<const platform::OpenFolder>(std::move(*held));
    {
      auto file = PartFile::open_in(shared, folder / ".a.MPQ.part", PartStart::fresh, words(folder / ".a.MPQ.part"));
      ASSERT_TRUE(file) << file.error().message;
      file->remove_when_dropped();
      ASSERT_TRUE(file->write("bytes"));
      ASSERT_TRUE(file->finish());
      fs::rename(folder, scratch / "Moved");
      fs::create_directories(folder);
      if (c.publish) {
        auto moved = file->publish(folder / "a.MPQ");
        // Wine resolves the move against the path the folder had, and refuses once that path
        // leads elsewhere.
        if (moved || !testing::runs_under_wine()) {
          ASSERT_TRUE(moved) << moved.error().message;
          published = true;
        }
      }
    }
    const auto kept = testing::folder_names(scratch / "Moved");
    if (published) {
      EXPECT_EQ(kept, std::vector<std::string>{"a.MPQ"});
    } else if (testing::runs_under_wine()) {
      // Its removal meets the same limit of wine and may leave the part file where it was made.
      EXPECT_TRUE(kept.empty() || kept == std::vector<std::string>{".a.MPQ.part"});
    } else {
      EXPECT_TRUE(kept.empty());
    }
    EXPECT_TRUE(testing::folder_names(folder).empty());
    fs::remove_all(folder);
    fs::remove_all(scratch / "Moved");
  }
}

}  // namespace
}  // namespace velmoran
