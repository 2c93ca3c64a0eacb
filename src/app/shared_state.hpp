#pragma once
// The five shared state objects, created once at start-up and handed to commands.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/poisonable.hpp"
#include "records/records.hpp"

namespace velmoran {

struct CancelFlagState;

// The one stop flag of whichever operation runs. Shared by reference so blocking work can keep
// its own handle on it. A wait that sleeps inside a library call (a network poll) registers a
// wake-up, so that setting the flag ends that wait at once instead of at its next look.
class DownloadCancelFlag {
 public:
  // Keeps a wake-up registered while it lives. Once it is destroyed (or reset) the wake-up is
  // never called again, and no call of it is still running.
  class Wake {
   public:
    Wake() = default;
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    Wake(Wake&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) {}
    Wake& operator=(Wake&& other) noexcept {
      if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
      }
      return *this;
    }
    ~Wake() { reset(); }
    void reset() noexcept;

   private:
    friend class DownloadCancelFlag;
    Wake(std::shared_ptr<CancelFlagState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<CancelFlagState> state_;
    std::uint64_t id_ = 0;
  };

  DownloadCancelFlag();
  bool is_set() const;
  // Setting the flag to true calls every registered wake-up on the calling thread.
  void set(bool value) const;
  // `wake` must be cheap and safe to call from any thread (it only interrupts a wait).
  [[nodiscard]] Wake on_set(std::function<void()> wake) const;

 private:
  std::shared_ptr<CancelFlagState> state_;
};

struct ActiveOperation {
  std::string id;
  std::string label;
};

// The one active operation, if any; shared so that a guard keeps the registry alive.
using OperationRegistry = std::shared_ptr<Poisonable<std::optional<ActiveOperation>>>;

// A launcher release found by the self-update check and not yet installed.
struct PendingLauncherRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string package_url;
  std::string signature;
};
struct PendingLauncherUpdate {
  Poisonable<std::optional<PendingLauncherRelease>> value;
};

// The plan of the last game-update check that answered "update available".
struct PendingGameUpdate {
  Poisonable<std::optional<PendingUpdate>> value;
};

// The HTTP client that a website session's requests go through. The account layer supplies it;
// the core holds it without knowing network types.
class WebsiteSessionClient {
 public:
  virtual ~WebsiteSessionClient() = default;
};
struct WebsiteSession {
  std::string token;
  std::shared_ptr<const WebsiteSessionClient> web_client;
};
struct WebsiteSessionData {
  std::optional<WebsiteSession> session;
  std::uint64_t generation = 0;
  bool signed_out = false;
};
struct WebsiteSessionState {
  Poisonable<WebsiteSessionData> value;
  // Orders the changes of the saved sign-in in the credential store the way the session changes
  // are ordered, without holding `value` while the store works: taken before `value`, and held
  // from a change of the session until the matching store call has ended. Waited for within the
  // store's time limit only, as part of the store call that follows.
  std::timed_mutex saved_sign_in_order;
};

}  // namespace velmoran
