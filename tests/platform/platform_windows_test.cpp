// The Win32 side of the platform layer, run under wine in the cross build.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>
#include <sddl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "platform/credential_store.hpp"
#include "platform/file_mapping.hpp"
#include "platform/file_identity.hpp"
#include "platform/file_links.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/program_start.hpp"
#include "platform/read_file.hpp"
#include "platform/single_instance.hpp"
#include "support/credential_limit.hpp"
#include "support/scratch.hpp"

namespace velmoran::platform {
namespace {

namespace fs = std::filesystem;

class WindowsFilesTest : public testing::ScratchTest {};

TEST_F(WindowsFilesTest, NewFilesReplaceAndDeleteAsTheStateFilesNeed) {
  const fs::path target = scratch / "Zustand-ä.json";
  auto first = OutputFile::create_new(target);
  ASSERT_TRUE(first.has_value()) << os_error_text(first.error());
  ASSERT_TRUE(first->write_all("abcdef").has_value());
  // Reading back leaves the write position where it was.
  char back[3] = {};
  auto read = first->read_back(1, back, 3);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(*read, 3u);
  EXPECT_EQ(std::string(back, 3), "bcd");
  ASSERT_TRUE(first->write_all("gh").has_value());
  ASSERT_TRUE(first->sync().has_value());
  ASSERT_TRUE(first->close().has_value());
  EXPECT_EQ(testing::read_text(target), "abcdefgh");

  // Nothing of that name may exist for a new file.
  auto again = OutputFile::create_new(target);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(is_already_exists_error(again.error()));

  const fs::path temporary = scratch / "Zustand-ä.json.tmp";
  testing::write_text(temporary, "new");
  ASSERT_TRUE(replace_by_rename(temporary, target).has_value());
  EXPECT_EQ(testing::read_text(target), "new");
  EXPECT_FALSE(fs::exists(temporary));

  auto tail = read_file_tail(target, 2);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->bytes, "ew");
  EXPECT_EQ(tail->length, 3u);

  // A read-only file is deleted all the same; a missing one is "not found".
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(delete_file(target).has_value());
  EXPECT_FALSE(fs::exists(target));
  auto missing = delete_file(target);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is_not_found_error(missing.error()));
  EXPECT_TRUE(is_no_such_file(read_whole_file(target, 1 << 20).error()));
}

TEST_F(WindowsFilesTest, MovesNeverReplaceAndIdentityFollowsTheFile) {
  testing::write_text(scratch / "a.bin", "12345");
  testing::write_text(scratch / "b.bin", "x");
  auto refused = move_without_replacing(scratch / "a.bin", scratch / "b.bin");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_already_exists_error(refused.error()));
  EXPECT_EQ(testing::read_text(scratch / "b.bin"), "x");

  auto before = read_entry_identity(scratch / "a.bin");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->type, EntryType::RegularFile);
  EXPECT_EQ(before->size, 5u);
  ASSERT_TRUE(move_without_replacing(scratch / "a.bin", scratch / "c.bin").has_value());
  auto opened = ReadFile::open_without_following(scratch / "c.bin");
  ASSERT_TRUE(opened.has_value());
  auto after = opened->status();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->identity, *before);
  char bytes[8] = {};
  auto got = opened->read(bytes, sizeof bytes);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 5u);

  auto folder = read_own_entry(scratch.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->type, EntryType::Directory);
  auto links = count_file_links(scratch / "c.bin");
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->links, 1u);
}

TEST_F(WindowsFilesTest, OpenFilesMovedOverOldOnesAreFlushedAsAGroup) {
  // As a clone places a group: each part moved over its target while still open, then one flush.
  std::vector<OutputFile> parts;
  for (const char* name : {"a", "b"}) {
    testing::write_text(scratch / name, "old");
    auto part = OutputFile::create_new(scratch / (std::string(name) + ".part"));
    ASSERT_TRUE(part.has_value()) << os_error_text(part.error());
    ASSERT_TRUE(part->write_all(std::string("new ") + name).has_value());
    ASSERT_TRUE(move_replacing(scratch / (std::string(name) + ".part"), scratch / name).has_value());
    parts.push_back(std::move(*part));
  }
  ASSERT_TRUE(sync_files({&parts[0], &parts[1]}).has_value());
  for (OutputFile& part : parts) ASSERT_TRUE(part.close().has_value());
  EXPECT_EQ(testing::read_text(scratch / "a"), "new a");
  EXPECT_EQ(testing::read_text(scratch / "b"), "new b");
  EXPECT_FALSE(fs::exists(scratch / "a.part"));

  // One query gives the kind, the size and the same identity as the identity query.
  const PathStatus status = read_path_status(scratch / "a");
  ASSERT_TRUE(status.metadata.has_value());
  EXPECT_EQ(status.metadata->kind, PathKind::RegularFile);
  EXPECT_EQ(status.metadata->size, 5u);
  ASSERT_TRUE(status.identity.has_value());
  const auto identity = read_file_identity(scratch / "a");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(status.identity->file_index, identity->file_index);
  EXPECT_EQ(status.identity->modified, identity->modified);
  const PathStatus missing = read_path_status(scratch / "gone" / "a");
  ASSERT_TRUE(missing.metadata.has_value());
  EXPECT_EQ(missing.metadata->kind, PathKind::Missing);
  EXPECT_FALSE(missing.identity.has_value());
}

// Here each file is flushed through its own handle, so a flush group holds every file it takes
// until its flush, and closes each then: the new files can be replaced and deleted afterwards.
TEST_F(WindowsFilesTest, AFlushGroupHoldsEachFileUntilItsFlush) {
  FlushGroup group;
  for (const char* name : {"a", "b", "c"}) {
    testing::write_text(scratch / name, "old");
    auto part = OutputFile::create_new(scratch / (std::string(name) + ".part"));
    ASSERT_TRUE(part.has_value()) << os_error_text(part.error());
    ASSERT_TRUE(part->write_all(std::string("new ") + name).has_value());
    ASSERT_TRUE(move_replacing(scratch / (std::string(name) + ".part"), scratch / name).has_value());
    ASSERT_TRUE(group.add(std::move(*part)).has_value());
  }
  EXPECT_EQ(group.size(), 3u);
  EXPECT_EQ(group.open_files(), 3u);
  ASSERT_TRUE(group.flush().has_value());
  EXPECT_EQ(group.size(), 0u);
  EXPECT_EQ(group.open_files(), 0u);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(testing::read_text(scratch / name), std::string("new ") + name);
    EXPECT_TRUE(::DeleteFileW((scratch / name).c_str())) << name;
  }
}

// Access denied is what a read-only target gives and what a target that another program holds
// may give too: only the first is a refusal that waiting cannot change.
TEST_F(WindowsFilesTest, OnlyAReadOnlyTargetMakesAFailedReplaceLasting) {
  const fs::path target = scratch / "Data.MPQ";
  const fs::path part = scratch / "Data.MPQ.part";
  testing::write_text(target, "old");
  int checked = 0;

  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  testing::write_text(part, "new");
  auto read_only = replace_by_rename(part, target);
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
  // Wine may replace a read-only file; Windows refuses.
  if (!read_only) {
    ++checked;
    EXPECT_EQ(read_only.error(), static_cast<int>(ERROR_ACCESS_DENIED)) << os_error_text(read_only.error());
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(replace_refused_for_good(read_only.error(), target));
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
  }

  testing::write_text(part, "newer");
  const HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto in_use = replace_by_rename(part, target);
  const bool lasting = !in_use && replace_refused_for_good(in_use.error(), target);
  ::CloseHandle(held);
  if (!in_use) {
    ++checked;
    EXPECT_FALSE(lasting) << os_error_text(in_use.error());
    ASSERT_TRUE(replace_by_rename(part, target).has_value());
    EXPECT_EQ(testing::read_text(target), "newer");
  }
  if (checked == 0) GTEST_SKIP() << "this system replaced the read-only and the held target alike";
}

// What the store answered, as text a failing check shows: the store's own words on a failure.
std::string store_answer(const std::expected<void, CredentialStoreFailure>& answer) {
  return answer ? "ok" : "failed: " + answer.error().description;
}

std::string read_answer(CredentialStoreSession& store, std::string_view service, std::string_view user) {
  const auto read = read_credential(store, service, user);
  if (!read) return "failed: " + read.error().description;
  return *read ? "secret: " + **read : "no entry";
}

// The Credential Manager answers a healthy call well within the hang bound, but under wine on a
// busy machine not always within the launcher's own limit.
class WindowsCredentials : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_healthy_credential_store_limit(); }
};

TEST_F(WindowsCredentials, EntriesAreGenericCredentialsNamedUserDotService) {
  const std::string service = "WorldOfVelmoranLauncher.GameAccount";
  const std::string user = "TEST-ACCOUNT-\xC3\x84";
  CredentialStoreSession store;
  ASSERT_EQ(store_answer(delete_credential_entry(store, service, user)), "ok");
  EXPECT_EQ(read_answer(store, service, user), "no entry");

  ASSERT_EQ(store_answer(write_credential(store, service, user, "pässwörd \xF0\x9F\x94\x91", "label")), "ok");
  EXPECT_EQ(read_answer(store, service, user), "secret: " "pässwörd \xF0\x9F\x94\x91");

  // What another program sees: a generic credential with the UTF-16 secret.
  PCREDENTIALW stored = nullptr;
  const std::wstring target = fs::path(utf8_path(user + "." + service)).native();
  ASSERT_TRUE(::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &stored));
  EXPECT_EQ(stored->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(stored->CredentialBlob), stored->CredentialBlobSize / 2),
            L"p\u00e4ssw\u00f6rd \U0001F511");
  ::CredFree(stored);

  ASSERT_EQ(store_answer(delete_credential_entry(store, service, user)), "ok");
  EXPECT_EQ(read_answer(store, service, user), "no entry");
}

// A name with a NUL or bytes that are not UTF-8 would reach the Credential Manager as another
// name's target (cut at the NUL, bad bytes replaced): it never reads, replaces or removes that
// name's entry.
TEST_F(WindowsCredentials, NamesThatWouldReachTheStoreAsOtherTextAreNeverHeld) {
  using namespace std::string_literals;
  const std::string service = "WorldOfVelmoranLauncher.GameAccount";
  struct Case {
    std::string name;
    std::string taken_for;
  };
  const Case cases[] = {
      {"TEST-HERO\0evil"s, "TEST-HERO"},
      {"\0TEST-HERO"s, ""},
      {"TEST-HERO\xff", "TEST-HERO\xef\xbf\xbd"},
      {"TEST-HERO\xc3", "TEST-HERO\xef\xbf\xbd"},
      {"TEST-HERO\xed\xa0\x80", "TEST-HERO\xef\xbf\xbd"},
      {"TEST-HERO\xc0\x80", "TEST-HERO"},
  };
  CredentialStoreSession store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken_for);
    ASSERT_EQ(store_answer(write_credential(store, service, c.taken_for, "the other's", "label")), "ok");
    EXPECT_EQ(read_answer(store, service, c.name), "no entry");
    auto written = write_credential(store, service, c.name, "mine", "label");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, CredentialStoreError::name_not_held);
    EXPECT_EQ(store_answer(delete_credential_entry(store, service, c.name)), "ok");
    EXPECT_EQ(read_answer(store, service, c.taken_for), "secret: " "the other's");
    ASSERT_EQ(store_answer(delete_credential_entry(store, service, c.taken_for)), "ok");
  }
}

// The Credential Manager finds a target whatever the case of its letters: an entry belongs only
// to the spelling it was written with, and another spelling neither reads, replaces nor removes it.
TEST_F(WindowsCredentials, AnEntryBelongsOnlyToTheSpellingItWasWrittenWith) {
  const std::string service = "WorldOfVelmoranLauncher.GameAccount";
  const auto target = [&](const std::string& user) { return fs::path(utf8_path(user + "." + service)).native(); };
  const auto folds = [&](const std::string& written, const std::string& other) {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target(other).c_str(), CRED_TYPE_GENERIC, 0, &found)) return false;
    const bool same = target(written) == found->TargetName;
    ::CredFree(found);
    return same;
  };
  struct Case {
    std::string written;
    std::string other;
    bool must_fold;  // letters every Windows compares without case
  };
  const Case cases[] = {{"TEST-case", "TEST-CASE", true}, {"TEST-\xC3\xA9", "TEST-\xC3\x89", false}};
  CredentialStoreSession store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // Whatever an earlier run left under either spelling.
    for (const std::string& user : {c.written, c.other}) ::CredDeleteW(target(user).c_str(), CRED_TYPE_GENERIC, 0);
    ASSERT_EQ(store_answer(write_credential(store, service, c.written, "written first", "label")), "ok");
    const bool folded = folds(c.written, c.other);
    if (c.must_fold) {
      EXPECT_TRUE(folded);
    }
    if (folded) {
      EXPECT_EQ(read_answer(store, service, c.other), "no entry");
      auto written = write_credential(store, service, c.other, "other", "label");
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().kind, CredentialStoreError::name_not_held);
      EXPECT_EQ(store_answer(delete_credential_entry(store, service, c.other)), "ok");
    } else {
      ASSERT_EQ(store_answer(write_credential(store, service, c.other, "other", "label")), "ok");
      EXPECT_EQ(read_answer(store, service, c.other), "secret: " "other");
      ASSERT_EQ(store_answer(delete_credential_entry(store, service, c.other)), "ok");
    }
    EXPECT_EQ(read_answer(store, service, c.written), "secret: " "written first");
    ASSERT_EQ(store_answer(delete_credential_entry(store, service, c.written)), "ok");
    EXPECT_EQ(read_answer(store, service, c.written), "no entry");
  }
}

TEST(WindowsSingleInstance, OneHolderPerSessionAndRequestsOnceItListens) {
  const std::string name = "VelmoranLauncher.Test." + std::to_string(::GetCurrentProcessId());
  const fs::path folder = fs::temp_directory_path();
  EXPECT_EQ(SingleInstance::claim(std::nullopt, name).state(), InstanceClaim::Unprotected);
  {
    SingleInstance holder = SingleInstance::claim(folder, name);
    ASSERT_EQ(holder.state(), InstanceClaim::First);
    EXPECT_EQ(SingleInstance::claim(folder, name).state(), InstanceClaim::AlreadyRunning);
    EXPECT_FALSE(request_activation(folder, name, ""));

    ASSERT_TRUE(holder.listen_for_activation());
    EXPECT_NE(holder.activation_handle(), kNoHandle);
    EXPECT_FALSE(holder.accept_activation().has_value());
    ASSERT_TRUE(request_activation(folder, name, "id-1"));
    auto request = holder.accept_activation();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->startup_id, "id-1");
    ASSERT_TRUE(request_activation(folder, name, ""));
    EXPECT_TRUE(holder.accept_activation().has_value());
  }
  EXPECT_FALSE(request_activation(folder, name, ""));
  EXPECT_EQ(SingleInstance::claim(folder, name).state(), InstanceClaim::First);
}

// The session's shared name is anybody's: a mutex there that keeps us out (another account's)
// is no running launcher of ours, and the launcher's own name is elsewhere.
TEST(WindowsSingleInstance, AMutexOfTheSessionsSharedNameThatKeepsUsOutIsNotOurs) {
  const std::string name = "VelmoranLauncher.Test.Shared." + std::to_string(::GetCurrentProcessId());
  PSECURITY_DESCRIPTOR nobody = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &nobody, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nobody, FALSE};
  const std::wstring shared = L"Local\\" + std::wstring(name.begin(), name.end());
  HANDLE squatter = ::CreateMutexW(&attributes, FALSE, shared.c_str());
  ASSERT_NE(squatter, nullptr);
  ASSERT_EQ(::CreateMutexW(nullptr, FALSE, shared.c_str()), nullptr);
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  {
    SingleInstance holder = SingleInstance::claim(fs::temp_directory_path(), name);
    EXPECT_EQ(holder.state(), InstanceClaim::First);
    EXPECT_EQ(SingleInstance::claim(fs::temp_directory_path(), name).state(), InstanceClaim::AlreadyRunning);
  }
  ::CloseHandle(squatter);
  ::LocalFree(nobody);
}

// A checked package is what runs: while its mapping lives no other program writes, moves or
// removes it, though it may read it (and so start it); once it is gone all of that is allowed.
TEST_F(WindowsFilesTest, AMappedFileIsHeldUnchangedButReadable) {
  const fs::path package = scratch / "launcher-update.exe";
  testing::write_text(package, "checked bytes");
  auto mapping = ReadOnlyMapping::open(package);
  ASSERT_TRUE(mapping.has_value()) << os_error_text(mapping.error());
  const auto opened = [&](DWORD access) {
    HANDLE file = ::CreateFileW(package.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
  };
  const fs::path moved = scratch / "moved.exe";
  EXPECT_FALSE(opened(GENERIC_WRITE));
  EXPECT_FALSE(::MoveFileExW(package.c_str(), moved.c_str(), 0));
  EXPECT_FALSE(::DeleteFileW(package.c_str()));
  EXPECT_TRUE(opened(GENERIC_READ));
  EXPECT_EQ(mapping->bytes(), "checked bytes");

  ReadOnlyMapping kept = std::move(*mapping);
  EXPECT_FALSE(opened(GENERIC_WRITE)) << "the hold went with the move";
  { ReadOnlyMapping gone = std::move(kept); }
  EXPECT_TRUE(opened(GENERIC_WRITE));
  EXPECT_TRUE(::MoveFileExW(package.c_str(), moved.c_str(), 0));
}

// The installation folder is what the installer registered as text under the program's
// Uninstall key of the current user; nothing else counts as one.
TEST(WindowsInstallation, TheRegisteredFolderIsTheInstallLocationText) {
  const std::string key = "VelmoranLauncher.Test." + std::to_string(::GetCurrentProcessId());
  const std::wstring subkey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::wstring(key.begin(), key.end());
  struct Case {
    const char* name;
    DWORD type;
    std::wstring value;
    std::optional<fs::path> folder;
  };
  const Case cases[] = {
      {"a folder", REG_SZ, L"C:\\Users\\Spieler\\AppData\\Local\\Programs\\World of Velmoran Launcher \u00e4",
       fs::path(L"C:\\Users\\Spieler\\AppData\\Local\\Programs\\World of Velmoran Launcher \u00e4")},
      {"empty", REG_SZ, L"", std::nullopt},
      {"relative", REG_SZ, L"Programs\\Launcher", std::nullopt},
      {"not text", REG_DWORD, L"", std::nullopt},
  };
  EXPECT_EQ(registered_installation_folder(key), std::nullopt) << "nothing registered";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                                nullptr),
              ERROR_SUCCESS);
    const DWORD number = 1;
    const auto* data = c.type == REG_SZ ? reinterpret_cast<const BYTE*>(c.value.c_str())
                                        : reinterpret_cast<const BYTE*>(&number);
    const DWORD size = c.type == REG_SZ ? static_cast<DWORD>((c.value.size() + 1) * sizeof(wchar_t)) : sizeof number;
    ASSERT_EQ(::RegSetValueExW(opened, L"InstallLocation", 0, c.type, data, size), ERROR_SUCCESS);
    ::RegCloseKey(opened);
    EXPECT_EQ(registered_installation_folder(key), c.folder);
  }
  ::RegDeleteKeyW(HKEY_CURRENT_USER, subkey.c_str());
}

}  // namespace
}  // namespace velmoran::platform
