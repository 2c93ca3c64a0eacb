#pragma once
// The five shared state objects, created once at start-up and handed to commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/poisonable.hpp"
#include "records/records.hpp"

namespace velmoran {

// The one stop flag of whichever operation runs. Shared by reference so blocking work can keep
// its own handle on it.
class DownloadCancelFlag {
 public:
  DownloadCancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  bool is_set() const { return flag_->load(std::memory_order_seq_cst); }
  void set(bool value) const { flag_->exchange(value, std::memory_order_seq_cst); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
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
  // from a change of the session until the matching store call has ended.
  std::mutex saved_sign_in_order;
};

}  // namespace velmoran
