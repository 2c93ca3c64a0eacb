#include "shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace velmoran::shell {
namespace {

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  // One priority for everything queued here keeps answers and events in the order they were made.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, heap, nullptr);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace velmoran::shell
