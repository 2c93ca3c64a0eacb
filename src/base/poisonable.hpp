#pragma once
// A lock that remembers when a thread failed while holding it. Later takers learn that the
// state may be half-changed and report it as unavailable instead of trusting it or crashing.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace velmoran {

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Poisonable& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // An exception unwinding through the guard means the holder did not finish its change.
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Poisonable() = default;
  explicit Poisonable(T initial) : value_(std::move(initial)) {}

  // Waits for the lock; none when the lock carries the poisoned mark (it is released again at once).
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this, std::move(held));
  }

  bool poisoned() {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }
  // For tests and for callers that detect a broken invariant themselves.
  void poison() {
    std::lock_guard<std::mutex> held(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace velmoran
