/*
 * Keeps the time limit of credential store calls and the record of calls that ran out of it. A
 * session copies the process-wide limit when it is made; taking a turn fixes a deadline that the
 * next call inherits, and a time-out is remembered in the session, so later calls get that failure
 * without waiting. The limit and the two counters are atomics shared by all threads, while session
 * fields have no lock of their own.
 */
#include "platform/credential_time_limit.hpp"

#include <atomic>

namespace velmoran::platform {
namespace {

std::atomic<std::chrono::milliseconds::rep>& time_limit_ms() {
  static std::atomic<std::chrono::milliseconds::rep> limit{kDefaultCredentialStoreTimeLimit.count()};
  return limit;
}

std::atomic<std::uint64_t>& waited_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::atomic<std::uint64_t>& answered_at_once_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace

void set_credential_store_time_limit(std::chrono::milliseconds limit) { time_limit_ms().store(limit.count()); }

std::chrono::milliseconds credential_store_time_limit() { return std::chrono::milliseconds(time_limit_ms().load()); }

// Whole seconds are written as seconds: 1000 gives "1 second", 5000 gives "5 seconds", and 1500
// stays "1500 milliseconds".
std::string time_limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " milliseconds";
  const auto seconds = limit.count() / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

CredentialStoreSession::CredentialStoreSession() : limit_(credential_store_time_limit()) {}

std::unique_lock<std::timed_mutex> CredentialStoreSession::take_turn(std::timed_mutex& order) {
  // The calls it would be the turn of answer at once.
  if (timed_out_) return std::unique_lock<std::timed_mutex>(order, std::defer_lock);
  // Fixed before the wait for the lock, so that wait uses up the call's own time: with a limit of
  // 5 seconds, 2 spent here leave the call 3.
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  std::unique_lock<std::timed_mutex> held(order, deadline);
  // Not had in time, the deadline has passed: the next call times out without being made.
  turn_deadline_ = deadline;
  return held;
}

std::optional<CredentialStoreFailure> earlier_time_out(CredentialStoreSession& session) {
  if (!session.timed_out_) return std::nullopt;
  answered_at_once_count().fetch_add(1);
  return session.timed_out_;
}

std::chrono::steady_clock::time_point call_deadline(CredentialStoreSession& session) {
  const auto deadline = session.turn_deadline_.value_or(std::chrono::steady_clock::now() + session.limit_);
  // A turn's deadline serves one call; left in place, it would cut short the next call, which
  // should get a full limit of its own.
  session.turn_deadline_.reset();
  return deadline;
}

CredentialStoreFailure time_out(CredentialStoreSession& session, std::string_view store) {
  waited_count().fetch_add(1);
  // Storing the failure is what makes earlier_time_out answer for the rest of the session; nothing
  // here clears it.
  session.timed_out_ = CredentialStoreFailure{CredentialStoreError::unavailable,
                                              std::string(store) + " did not answer within " +
                                                  time_limit_text(session.limit_)};
  return *session.timed_out_;
}

CredentialStoreTimeOuts credential_store_time_outs() {
  return CredentialStoreTimeOuts{waited_count().load(), answered_at_once_count().load()};
}

}  // namespace velmoran::platform
