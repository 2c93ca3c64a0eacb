/*
 * Checks the life of a download's part file: opened, written, then finished in place or committed
 * to its destination. The bytes go to the file and to its validators alike, and a commit replaces
 * the destination only when those validators accept the whole content. The tests cover resuming,
 * refusal, starting over and failing to open, and look at what is left on disk after each.
 */
#include "net/part_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "support/scratch.hpp"
#include "support/system_errors.hpp"

namespace velmoran {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// The openings of the failure messages; the path, a colon and the system's error text follow, as
// the last test spells out.
const PartFileWords kWords{"Could not open ", "Could not write ", "Could not finish ", "Could not empty "};

// Longer than one read-back piece, so a resumed file is re-read in more than one.
std::string content() {
  std::string bytes;
  // Multiples of 7919 keep the text from repeating in short cycles, so a piece lost or read twice
  // changes the digest.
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
  // Nothing kept, one byte, half, and everything; in the last round the write below gets an empty
  // view and the digest rests on the read-back alone.
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, whole.size() / 2, whole.size()}) {
    SCOPED_TRACE(kept);
    write_text(part(), whole.substr(0, kept));
    Sha256Validator sha(sha256_hex(whole), "mismatch");
    auto file = PartFile::open(part(), PartStart::resume, kWords, {&sha});
    ASSERT_TRUE(file) << file.error();
    // The size counts the kept bytes as soon as the file is open, before anything is written.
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
  // A validator without an expected digest refuses nothing, so each refusing case has exactly one
  // validator that can fail, once in each position.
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
    auto file = PartFile::open(part(), PartStart::empty, kWords, {&first, &second});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes));
    auto committed = file->commit(destination());
    EXPECT_EQ(committed.has_value(), c.published);
    if (c.published) {
      EXPECT_EQ(read_text(destination()), bytes);
    } else {
      // The message is that of the validator that refused, so a caller can tell which check
      // failed.
      EXPECT_EQ(committed.error().message, c.first ? "first mismatch" : "second mismatch");
      EXPECT_EQ(read_text(destination()), "the previous file");
      // A refused commit leaves the part file with its bytes; deleting it is up to the caller.
      EXPECT_EQ(read_text(part()), bytes);
    }
    // The next case needs a free part name; after a successful commit there is nothing left here
    // to remove.
    std::error_code ignored;
    fs::remove(part(), ignored);
  }
}

TEST_F(PartFileTest, AResetFileStartsAgainForItsValidatorsToo) {
  write_text(part(), "stale bytes of an earlier answer");
  // The expected digest covers "fresh" alone. Both the resumed bytes and " and more" have reached
  // the validator before the reset, so any trace of them would make finish() fail.
  Sha256Validator sha(sha256_hex("fresh"), "mismatch");
  auto file = PartFile::open(part(), PartStart::resume, kWords, {&sha});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(" and more"));
  ASSERT_TRUE(file->reset());
  EXPECT_EQ(file->size(), 0u);
  ASSERT_TRUE(file->write("fresh"));
  // Finishing without a commit leaves the checked file under its part name.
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
  // Data is a file, so no path below it can be opened, whichever start is asked for. A fresh start
  // also refuses a part file that already exists, where resume would go on from it.
  const std::vector<Case> cases = {
      {scratch / "Data/a.MPQ.part", PartStart::empty,
       "Could not open " + (scratch / "Data/a.MPQ.part").string() + ": " + os_error_text(testing::kFileOnTheWay)},
      {scratch / "Data/a.MPQ.part", PartStart::resume,
       "Could not open " + (scratch / "Data/a.MPQ.part").string() + ": " + os_error_text(testing::kFileOnTheWay)},
      {part(), PartStart::fresh, "Could not open " + part().string() + ": " + os_error_text(testing::kNameTaken)},
  };
  for (const auto& c : cases) {
    auto file = PartFile::open(c.path, c.start, kWords);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, c.message);
  }
  EXPECT_EQ(read_text(part()), "already here");
}

}  // namespace
}  // namespace velmoran
