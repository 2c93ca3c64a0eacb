/*
 * Exercises a per-folder, per-name lock that lets one holder run at a time, the socket through
 * which later starts reach that holder, the choice of folder for both, and a helper that runs a
 * body on a thread of a given stack size. A claim comes first, then the holder listens, and only
 * then can a request be sent and accepted. Holder and requester share one process and one thread
 * here, so each call has to return by itself.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/single_instance.hpp"
#include "platform/sized_thread.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

// The tests spell out the file names made from this one, with ".lock" and ".sock" appended, so a
// change here must be made there too.
constexpr const char* kName = "VelmoranLauncher.SingleInstance";

class SingleInstanceTest : public testing::ScratchTest {};

TEST_F(SingleInstanceTest, OnlyOneHolderAtATime) {
  std::optional<SingleInstance> first = SingleInstance::claim(scratch.path(), kName);
  ASSERT_EQ(first->state(), InstanceClaim::First);
  EXPECT_TRUE(std::filesystem::exists(scratch / "VelmoranLauncher.SingleInstance.lock"));

  // Both claims come from the same process, so the lock has to belong to the claim: a POSIX record
  // lock, owned by the process, would be granted twice.
  SingleInstance second = SingleInstance::claim(scratch.path(), kName);
  EXPECT_EQ(second.state(), InstanceClaim::AlreadyRunning);

  // Another name is another lock.
  EXPECT_EQ(SingleInstance::claim(scratch.path(), "Other.SingleInstance").state(), InstanceClaim::First);

  // `second` is still alive here, so the next claim also shows that a refused one keeps no hold on
  // the lock.
  first.reset();  // the holder ends
  EXPECT_EQ(SingleInstance::claim(scratch.path(), kName).state(), InstanceClaim::First);
}

TEST_F(SingleInstanceTest, LockThatCannotBeTakenMeansNoProtection) {
  EXPECT_EQ(SingleInstance::claim(std::nullopt, kName).state(), InstanceClaim::Unprotected);
  EXPECT_EQ(SingleInstance::claim(scratch / "missing", kName).state(), InstanceClaim::Unprotected);
  // A link in place of the lock file is not followed.
  std::filesystem::create_symlink(scratch / "elsewhere", scratch / "VelmoranLauncher.SingleInstance.lock");
  EXPECT_EQ(SingleInstance::claim(scratch.path(), kName).state(), InstanceClaim::Unprotected);
  // Opening the lock file through the link would have created this target.
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere"));
}

TEST_F(SingleInstanceTest, RequestsReachTheHolderOnlyOnceItListens) {
  SingleInstance holder = SingleInstance::claim(scratch.path(), kName);
  ASSERT_EQ(holder.state(), InstanceClaim::First);
  // Before its window exists the holder does not listen: a later start changes nothing.
  EXPECT_FALSE(request_activation(scratch.path(), kName, ""));

  ASSERT_TRUE(holder.listen_for_activation());
  EXPECT_NE(holder.activation_handle(), platform::kNoHandle);
  // Succeeds before anything is accepted, so the request waits at the socket; a sender that waited
  // for an answer would hang here.
  ASSERT_TRUE(request_activation(scratch.path(), kName, ""));
  auto plain = holder.accept_activation();
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->startup_id, "");

  ASSERT_TRUE(request_activation(scratch.path(), kName, "launcher-1234_TIME5678"));
  auto with_id = holder.accept_activation();
  ASSERT_TRUE(with_id.has_value());
  EXPECT_EQ(with_id->startup_id, "launcher-1234_TIME5678");

  // A startup id that is not plain printable text is left out, the request still counts.
  ASSERT_TRUE(request_activation(scratch.path(), kName, "bad id\nactivate"));
  auto cleaned = holder.accept_activation();
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(cleaned->startup_id, "");

  // Nothing waiting: nothing accepted, and the call does not block.
  EXPECT_FALSE(holder.accept_activation().has_value());
}

TEST_F(SingleInstanceTest, HolderSocketGoesAwayWithTheHolder) {
  {
    SingleInstance holder = SingleInstance::claim(scratch.path(), kName);
    ASSERT_TRUE(holder.listen_for_activation());
    EXPECT_TRUE(std::filesystem::exists(scratch / "VelmoranLauncher.SingleInstance.sock"));
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "VelmoranLauncher.SingleInstance.sock"));
  EXPECT_FALSE(request_activation(scratch.path(), kName, ""));
}

TEST_F(SingleInstanceTest, LeftoverSocketOfAnEndedHolderIsReplaced) {
  // An ordinary file is enough to stand in the way, since binding a socket to an existing path
  // fails whatever is there.
  testing::write_text(scratch / "VelmoranLauncher.SingleInstance.sock", "stale");
  SingleInstance holder = SingleInstance::claim(scratch.path(), kName);
  ASSERT_EQ(holder.state(), InstanceClaim::First);
  ASSERT_TRUE(holder.listen_for_activation());
  ASSERT_TRUE(request_activation(scratch.path(), kName, ""));
  EXPECT_TRUE(holder.accept_activation().has_value());
}

class RuntimeDirectoryTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
  }
  void TearDown() override {
    // The environment belongs to the whole process, so later tests would see a leftover value. An
    // empty `saved_` means the variable was unset, which differs from set to "".
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(RuntimeDirectoryTest, RuntimeFolderOrAPrivateFallback) {
  setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
  EXPECT_EQ(instance_directory(), scratch.path());

  for (const char* unusable : {"", "relative/dir"}) {
    setenv("XDG_RUNTIME_DIR", unusable, 1);
    auto fallback = instance_directory();
    ASSERT_TRUE(fallback.has_value()) << unusable;
    EXPECT_EQ(fallback->filename().string().rfind("velmoran-", 0), 0u);
    // The mask keeps the nine read, write and execute bits, which must come to 0700.
    EXPECT_EQ(std::filesystem::status(*fallback).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

TEST(SizedThread, RunsTheBodyToItsEndOrReportsWhyItCouldNotStart) {
  int runs = 0;
  auto started = run_on_sized_thread("sized-test", 8u * 1024 * 1024, [&runs] {
    // Uses most of the stack it asked for.
    volatile char block[6 * 1024 * 1024];
    block[0] = 1;
    block[sizeof block - 1] = 1;
    // Adds 1 + 1 - 1 = 1. `runs` is read without a lock after the call, which relies on the thread
    // having finished by then.
    runs += block[0] + block[sizeof block - 1] - 1;
  });
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(runs, 1);

  // One byte is below the smallest stack a thread may have, so the body never runs and `runs`
  // stays 1.
  auto refused = run_on_sized_thread("sized-test", 1, [&runs] { ++runs; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EINVAL);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace velmoran::platform
