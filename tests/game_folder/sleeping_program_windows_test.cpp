// The stand-in game on Windows: a copy of the tests' waiting program (built beside this test
// program), started directly. Its image name is fixed once CreateProcessW has returned.
#include <windows.h>

#include <chrono>
#include <string>

#include "game_folder_test_support.hpp"
#include "support/hang_bound.hpp"

namespace velmoran::testing {
namespace {

std::filesystem::path waiting_program() {
  std::wstring own(MAX_PATH, L'\0');
  own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  return std::filesystem::path(own).parent_path() / "velmoran-waiting-program.exe";
}

}  // namespace

SleepingProgram::SleepingProgram(const std::filesystem::path& program) {
  std::filesystem::copy_file(waiting_program(), program, std::filesystem::copy_options::overwrite_existing);
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Under wine the first start of a freshly copied program has failed once with
  // ERROR_INTERNAL_ERROR while the other test programs were starting; a later start of the same
  // copy runs. Only that error is tried again, a few times.
  bool ran = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !ran; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    ran = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &started);
    error = ran ? 0 : ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  EXPECT_TRUE(ran) << error;
  if (!ran) return;
  ::CloseHandle(started.hThread);
  process_ = reinterpret_cast<std::intptr_t>(started.hProcess);
}

SleepingProgram::~SleepingProgram() {
  if (process_ == 0) return;
  const auto process = reinterpret_cast<HANDLE>(process_);
  // TerminateProcess returns before the program has ended; wait until it has.
  EXPECT_TRUE(::TerminateProcess(process, 1));
  EXPECT_EQ(::WaitForSingleObject(process, static_cast<DWORD>(std::chrono::milliseconds(hang_bound()).count())),
            WAIT_OBJECT_0);
  ::CloseHandle(process);
}

}  // namespace velmoran::testing
