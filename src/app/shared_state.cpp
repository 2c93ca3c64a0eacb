/*
 * Implements a stop flag whose copies share one state, along with the wake-ups that interrupt
 * sleeping waits.
 */
#include "app/shared_state.hpp"

#include <utility>
#include <vector>

namespace velmoran {

struct CancelFlagState {
  std::atomic<bool> flag{false};
  // Held while a wake-up is added, removed or called, so a removed one is never running.
  std::mutex wakes_mutex;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> wakes;
  std::uint64_t next_id = 1;
};

DownloadCancelFlag::DownloadCancelFlag() : state_(std::make_shared<CancelFlagState>()) {}

bool DownloadCancelFlag::is_set() const { return state_->flag.load(std::memory_order_seq_cst); }

void DownloadCancelFlag::set(bool value) const {
  // Stored before the wake-ups run, so a wait they interrupt already finds the flag set.
  state_->flag.exchange(value, std::memory_order_seq_cst);
  if (!value) return;
  std::lock_guard<std::mutex> held(state_->wakes_mutex);
  // Runs with the mutex held: a wake-up that registers or resets one on this flag would deadlock.
  for (const auto& [id, wake] : state_->wakes) wake();
}

// Does not look at the flag, so a waiter should check is_set() after registering.
DownloadCancelFlag::Wake DownloadCancelFlag::on_set(std::function<void()> wake) const {
  std::lock_guard<std::mutex> held(state_->wakes_mutex);
  const std::uint64_t id = state_->next_id++;
  state_->wakes.emplace_back(id, std::move(wake));
  return Wake(state_, id);
}

void DownloadCancelFlag::Wake::reset() noexcept {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> held(state_->wakes_mutex);
    std::erase_if(state_->wakes, [this](const auto& entry) { return entry.first == id_; });
  }
  // Dropped after unlocking, as this may be the last owner of the mutex.
  state_.reset();
}

}  // namespace velmoran
