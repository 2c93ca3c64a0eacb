#pragma once
// Failures are values: every fallible step returns the user-facing sentence together with the
// kind of failure, so a caller decides what to do by the kind and never by reading the text.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace velmoran {

enum class FailureKind {
  other,
  // The player (or a newer operation) stopped the work; nothing more should be tried.
  cancelled,
  // A transfer got no response head before its deadline.
  no_response,
  // A transfer received nothing for longer than the stall limit.
  stalled,
  // The server answered a range request with a range we did not ask for.
  refused_range,
  // The server answered with an HTTP status that ends the attempt.
  http_status,
};

inline constexpr std::string_view kOperationCancelled = "Operation cancelled";

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string message;

  Failure() = default;
  // A plain sentence is a failure of no particular kind.
  Failure(std::string text) : message(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Failure(const char* text) : message(text) {}              // NOLINT(google-explicit-constructor)
  Failure(FailureKind k, std::string text) : kind(k), message(std::move(text)) {}

  bool cancelled() const { return kind == FailureKind::cancelled; }

  // Most callers only pass the sentence on to the player.
  operator const std::string&() const { return message; }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const Failure& failure, std::string_view text) { return failure.message == text; }
  friend std::ostream& operator<<(std::ostream& out, const Failure& failure) { return out << failure.message; }
};

template <class T>
using Result = std::expected<T, Failure>;
using Status = std::expected<void, Failure>;

inline std::unexpected<Failure> fail(Failure failure) { return std::unexpected<Failure>(std::move(failure)); }
inline std::unexpected<Failure> fail(FailureKind kind, std::string message) {
  return std::unexpected<Failure>(Failure(kind, std::move(message)));
}

// How a failure's kind is named where it leaves the back end (the page's answer, the harness's
// line) beside its unchanged sentence: only a cancellation is named, since nothing outside acts on
// another kind; empty for every other failure.
inline std::string_view outside_kind_name(const Failure& failure) {
  return failure.cancelled() ? std::string_view("cancelled") : std::string_view();
}

// The one answer for work that stopped because its stop flag was set.
inline std::unexpected<Failure> cancelled_failure() {
  return fail(FailureKind::cancelled, std::string(kOperationCancelled));
}

}  // namespace velmoran
