/*
 * Downloads the JSON text that announces a launcher release, turns it into a checked structure,
 * and supplies the version ordering used to decide whether that release is newer.
 * SelfUpdater::check runs the steps in order: fetch_release_document returns raw text,
 * parse_release_document validates it, then parse_semantic_version and compare_versions judge the
 * version it names. The publication date is rewritten for display during parsing, so a bad date
 * fails the document there. Only the fetch touches the App, for its deadline, cancel flag and
 * tick; the other functions work on their arguments alone.
 */
#include "launcher_update/release_document.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "app/operation_registry.hpp"
#include "launcher_update/transfer_deadline.hpp"

namespace velmoran {
namespace {

using Json = nlohmann::json;

// Empty text counts as not numeric, so callers need no separate test for a missing part.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The digit test comes first, so a sign or space yields none. A value past 64 bits, such as
// 18446744073709551616, makes from_chars report an error and also yields none.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A numeric version part: digits without a leading zero.
std::optional<std::uint64_t> version_number(std::string_view text) {
  // The length test lets a lone "0" through while "01" is refused.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return number(text);
}

// Empty parts are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and empty
// text gives one empty part. The parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t cut = text.find(separator, at);
    parts.push_back(text.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) return parts;
    at = cut + 1;
  }
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, because it indexes the table directly.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Callers ask for at most four digits, so the narrowing to int cannot lose anything.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  auto value = number(text.substr(at, count));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// A missing key and an explicit null both mean none. Any other non-string type throws, which
// parse_release_document turns into a failure. The contains test must come first, since a const
// Json may not be indexed with an absent key.
std::optional<std::string> optional_text(const Json& document, const char* key) {
  if (!document.contains(key) || document[key].is_null()) return std::nullopt;
  if (!document[key].is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
  return document[key].get<std::string>();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  // Build metadata is cut off before the dash is looked for, because it may hold dashes itself: in
  // "1.0.0+a-b" the dash starts no pre-release. It is checked for form and then dropped.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  // Only the first dash separates, so "1.0.0-x-y" has the single identifier "x-y".
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // Leading zeros are refused only in purely numeric identifiers: "01" fails, "0a" passes.
      if (!is_identifier(part) || (all_digits(part) && part.size() > 1 && part.front() == '0')) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = version_number(core[0]);
  auto minor = version_number(core[1]);
  auto patch = version_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  // The first differing identifier decides, so 1.0.0-alpha.2 comes before 1.0.0-alpha.10: 2 and 10
  // are compared as numbers, where a text comparison would reverse them.
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool x_number = all_digits(x);
    const bool y_number = all_digits(y);
    if (x_number && y_number) {
      if (auto c = *number(x) <=> *number(y); c != 0) return c;
    } else if (x_number != y_number) {
      // A numeric identifier ranks below one with letters or dashes: 1.0.0-1 comes before
      // 1.0.0-alpha.
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list is the later version: alpha comes before
  // alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::optional<std::string> format_publication_date(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits_at(t, 0, 4);
  const auto month = digits_at(t, 5, 2);
  const auto day = digits_at(t, 8, 2);
  const auto hour = digits_at(t, 11, 2);
  const auto minute = digits_at(t, 14, 2);
  const auto second = digits_at(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The month range is tested before days_in_month runs, and the short circuit keeps a month of 0
  // or 13 from reading outside its table. A leap second, written as 60, is refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  // Nanoseconds are the finest the date keeps: nine digits, then trailing zeros dropped.
  std::string fraction(9, '0');
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    // A point must be followed by at least one digit.
    if (at == start) return std::nullopt;
    // Digits past the ninth are cut off, not rounded; fewer than nine leave the zeros in place.
    for (std::size_t i = 0; i < 9 && start + i < at; ++i) fraction[i] = t[start + i];
  }
  // For ".250" the buffer is "250000000", its last nonzero digit is at index 1, and it shrinks to
  // "25". All zeros shrink to a single "0".
  const std::size_t last = fraction.find_last_not_of('0');
  fraction.resize(last == std::string::npos ? 1 : last + 1);

  char sign = '+';
  int offset_hours = 0;
  int offset_minutes = 0;
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto h = digits_at(zone, 1, 2);
    const auto m = digits_at(zone, 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    offset_hours = *h;
    offset_minutes = *m;
    // A zero offset is always shown with a plus, so "-00:00" comes out as "+00:00:00", the same as
    // "Z".
    if (zone[0] == '-' && (offset_hours != 0 || offset_minutes != 0)) sign = '-';
  } else {
    return std::nullopt;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", *year, *month, *day, *hour,
                *minute, *second, fraction.c_str(), sign, offset_hours, offset_minutes);
  return std::string(text);
}

Result<ReleaseDocument> parse_release_document(std::string_view text) {
  // The last argument turns parse exceptions off; bad JSON gives a discarded value instead, tested
  // next.
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("it is not JSON");
  if (!document.is_object()) return fail("it is not a JSON object");
  try {
    ReleaseDocument release;
    if (!document.contains("version") || !document["version"].is_string()) {
      return fail("\"version\" is missing or not a string");
    }
    release.version = document["version"].get<std::string>();
    release.notes = optional_text(document, "notes");
    if (auto date = optional_text(document, "pub_date")) {
      release.pub_date = format_publication_date(*date);
      if (!release.pub_date) return fail("\"pub_date\" is not an RFC 3339 date and time");
    }
    // Without this key the map stays empty, and SelfUpdater::check then reports that there is no
    // package for its system.
    if (document.contains("platforms")) {
      const Json& platforms = document["platforms"];
      if (!platforms.is_object()) return fail("\"platforms\" is not an object");
      for (const auto& [name, entry] : platforms.items()) {
        // One malformed entry refuses the whole document, even when it belongs to another system.
        if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
            !entry["signature"].is_string()) {
          return fail("the package of " + name + " needs a \"url\" and a \"signature\"");
        }
        release.platforms[name] = {entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
      }
    }
    return release;
  } catch (const std::exception& error) {
    return fail(std::string(error.what()));
  }
}

Result<std::string> fetch_release_document(App& app, const HttpsClient& client, const std::string& url) {
  const auto limit = app.settings<LauncherUpdateDeadlines>().release_document;
  // Fixed once, before the request is opened, so the head and the body share one time budget.
  const auto deadline = SteadyClock::now() + limit;
  HttpRequest request;
  request.url = url;
  // Declared before wake_on_cancel, whose callback holds a raw pointer to this stream, so the
  // stream is destroyed after that registration object.
  auto stream = client.open_stream(request);
  const auto fetch_failure = [](HttpFailure failure) {
    // The document's own refusal (its length) comes as it is.
    if (failure.stage == HttpFailureStage::Sink) return fail(std::move(failure.failure));
    return fail(prefixed("could not fetch the release document: ", std::move(failure.failure)));
  };
  if (!stream) return fetch_failure(std::move(stream.error()));
  // A stop wakes the network wait itself: a silent server does not hold the cancel back a tick.
  auto wake_on_cancel = app.cancel_flag.on_set([waiting = stream->get()] { waiting->wake(); });
  // The time left before the deadline, one tick at most, so that a stop is seen between waits.
  const auto next_wait = [&]() -> std::optional<std::chrono::nanoseconds> {
    const auto remaining = deadline - SteadyClock::now();
    if (remaining <= SteadyClock::duration::zero()) return std::nullopt;
    return std::min<std::chrono::nanoseconds>(remaining, app.cancel_tick());
  };
  const auto too_late = [&] { return fail("the release document did not arrive within " + deadline_text(limit)); };

  std::optional<HttpHead> head;
  // A wait may end without a head; the loop then checks the cancel flag and the deadline again,
  // the flag first, so a stop wins when both apply.
  while (!head) {
    if (app.cancel_flag.is_set()) return cancelled_failure();
    const auto wait = next_wait();
    if (!wait) return too_late();
    auto waited = (*stream)->wait_head(*wait);
    if (!waited) return fetch_failure(std::move(waited.error()));
    head = std::move(*waited);
  }
  // Checked before the body is read, so an error page is never handed on as a document.
  if (head->status != 200) {
    return fail("the release document request failed with status: " + http_status_text(head->status));
  }
  StringSink body(kMaxReleaseDocumentBytes, Failure("the release document is too large"));
  for (;;) {
    if (app.cancel_flag.is_set()) return cancelled_failure();
    const auto wait = next_wait();
    if (!wait) return too_late();
    auto piece = (*stream)->wait_body(body, *wait);
    if (!piece) return fetch_failure(std::move(piece.error()));
    // The text is returned only once the stream reports its end; a partial body never leaves this
    // function.
    if (*piece && (*piece)->end) return body.take();
  }
}

}  // namespace velmoran
