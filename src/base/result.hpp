#pragma once
// Failures are values: every fallible step returns the user-facing sentence together with the
// kind of failure, and the kind is what the caller does next, so a caller decides by the kind and
// never by reading the text.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace velmoran {

enum class FailureKind {
  // A plain sentence: the caller decides by the step it came from.
  other,
  // The player (or a newer operation) stopped the work; nothing more should be tried.
  cancelled,
  // Only this attempt at a file failed: the file is tried again after the retry wait.
  retry_file,
  // No retry can change the outcome: the whole run stops with this sentence at once.
  end_run,
};

inline constexpr std::string_view kOperationCancelled = "Operation cancelled";

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string message;

  Failure() = default;
  // A plain sentence is a failure of no particular kind.
  explicit Failure(std::string text) : message(std::move(text)) {}
  Failure(FailureKind k, std::string text) : kind(k), message(std::move(text)) {}

  bool cancelled() const { return kind == FailureKind::cancelled; }

  friend std::ostream& operator<<(std::ostream& out, const Failure& failure) { return out << failure.message; }
};

template <class T>
using Result = std::expected<T, Failure>;
using Status = std::expected<void, Failure>;

inline std::unexpected<Failure> fail(Failure failure) { return std::unexpected<Failure>(std::move(failure)); }
inline std::unexpected<Failure> fail(FailureKind kind, std::string message) {
  return std::unexpected<Failure>(Failure(kind, std::move(message)));
}
// A plain sentence: a failure of kind `other`.
inline std::unexpected<Failure> fail(std::string message) { return fail(FailureKind::other, std::move(message)); }

// The same failure told inside a longer sentence: "{prefix}{message}", its kind unchanged.
inline Failure prefixed(std::string_view prefix, Failure failure) {
  failure.message.insert(0, prefix);
  return failure;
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
