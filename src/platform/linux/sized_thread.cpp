/*
 * Runs a function on a new thread with a chosen stack size and blocks the caller until it has
 * finished.
 */
#include "platform/sized_thread.hpp"

#include <pthread.h>

#include <string>

namespace velmoran::platform {
namespace {

struct ThreadStart {
  std::function<void()> body;
  std::string name;
};

void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::expected<void, int> run_on_sized_thread(const char* name, std::size_t stack_bytes,
                                             std::function<void()> body) {
  // Linux allows 16 bytes for a thread name with its terminator, so 15 characters are kept; a
  // longer name would be refused.
  ThreadStart start{std::move(body), std::string(name).substr(0, 15)};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return std::unexpected(error);
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, &thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(error);
  // The thread uses start on this call's stack, so it must end before this returns.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace velmoran::platform
