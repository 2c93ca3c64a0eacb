#pragma once
// Declarative JSON forms of records. A record type gets its form from one table:
//
//   template <> struct RecordTraits<FileFingerprint> {
//     static constexpr std::string_view name = "FileFingerprint";
//     static constexpr auto fields = std::tuple{
//         field("size", &FileFingerprint::size),
//         field("created_nanos", &FileFingerprint::created_nanos, Absent::None), ...};
//   };
//
// and Codec<T> then reads it (object or array form, duplicate and missing fields, the
// value-type rules of every member) and writes it (keys in table order). Value types:
// std::string (text), bool, std::uint8_t / std::uint32_t / std::uint64_t (counts), u128, double,
// std::optional (or null), std::vector (list), std::set<std::string>, std::map<std::string, X>,
// std::pair<std::string, std::uint64_t> and records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "records/uint128.hpp"

namespace velmoran::json {

// What an absent key gives. Refused: "missing field `{}`". None: the member keeps its empty
// value, but the array form must still hold the element. Default: the member keeps its
// default, and the array form may stop before it.
enum class Absent { Refused, None, Default };

// OmitIfEmpty leaves the key out of the written object when the member is an empty list.
enum class Write { Always, OmitIfEmpty };

template <class T>
struct Codec;

template <class R>
struct RecordTraits;

template <class R, class T, class C>
struct Field {
  using record_type = R;
  using value_type = T;
  using codec = C;
  std::string_view name;
  T R::*member;
  Absent absent = Absent::Refused;
  // Further key names accepted for this field, separated by single spaces.
  std::string_view aliases = {};
  Write write = Write::Always;

  constexpr bool matches(std::string_view key) const {
    if (key == name) return true;
    std::string_view rest = aliases;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      if (rest.substr(0, space) == key) return true;
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
    return false;
  }
};

// A nested record whose keys are written into the outer object (write-only).
template <class R, class T>
struct Flatten {
  T R::*member;
};

template <class C = void, class R, class T>
constexpr auto field(std::string_view name, T R::*member, Absent absent = Absent::Refused,
                     std::string_view aliases = {}, Write write = Write::Always) {
  using Chosen = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return Field<R, T, Chosen>{name, member, absent, aliases, write};
}

template <class R, class T>
constexpr auto flatten(T R::*member) {
  return Flatten<R, T>{member};
}

namespace detail {

template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& tuple, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(tuple)), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class T>
struct IsFlatten : std::false_type {};
template <class R, class T>
struct IsFlatten<Flatten<R, T>> : std::true_type {};

template <class R>
concept HasDenyUnknown = requires { RecordTraits<R>::deny_unknown_fields; };

// serde's "one of" list: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class Tuple>
std::string expected_names(const Tuple& fields) {
  std::vector<std::string_view> names;
  for_each_indexed(fields, [&](auto, const auto& f) { names.push_back(f.name); });
  if (names.empty()) return "there are no fields";
  const auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// "{what}: {found}, expected {expected}"
inline std::string mismatch(std::string_view what, std::string_view found, std::string_view expected) {
  return std::string(what) + ": " + std::string(found) + ", expected " + std::string(expected);
}

inline std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

inline std::string named(std::string_view what, std::string_view name) {
  return std::string(what) + " `" + std::string(name) + "`";
}

template <class T, std::uint64_t Max>
void read_unsigned(Reader& reader, T& out, std::string_view expected) {
  const int c = reader.peek_value();
  if (c != '-' && !(c >= '0' && c <= '9')) reader.fail_invalid_type(expected);
  const Number number = reader.read_number();
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.unsigned_value > Max) {
        reader.fail(mismatch("invalid value", number.describe(), expected));
      }
      out = static_cast<T>(number.unsigned_value);
      return;
    case Number::Kind::Signed:
      reader.fail(mismatch("invalid value", number.describe(), expected));
    case Number::Kind::Float:
      break;
  }
  reader.fail(mismatch("invalid type", number.describe(), expected));
}

}  // namespace detail

// ---- value types ------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
  static void read(Reader& reader, std::string& out) {
    if (reader.peek_value() != '"') reader.fail_invalid_type("a string");
    reader.read_string(out);
  }
  static void write(Writer& writer, const std::string& value) { writer.value(std::string_view(value)); }
};

template <>
struct Codec<bool> {
  static void read(Reader& reader, bool& out) {
    const int c = reader.peek_value();
    if (c != 't' && c != 'f') reader.fail_invalid_type("a boolean");
    out = reader.read_bool();
  }
  static void write(Writer& writer, bool value) { writer.value(value); }
};

template <>
struct Codec<std::uint8_t> {
  static void read(Reader& reader, std::uint8_t& out) { detail::read_unsigned<std::uint8_t, 0xFF>(reader, out, "u8"); }
  static void write(Writer& writer, std::uint8_t value) { writer.value(static_cast<std::uint64_t>(value)); }
};

template <>
struct Codec<std::uint32_t> {
  static void read(Reader& reader, std::uint32_t& out) {
    detail::read_unsigned<std::uint32_t, 0xFFFFFFFFu>(reader, out, "u32");
  }
  static void write(Writer& writer, std::uint32_t value) { writer.value(static_cast<std::uint64_t>(value)); }
};

template <>
struct Codec<std::uint64_t> {
  static void read(Reader& reader, std::uint64_t& out) {
    detail::read_unsigned<std::uint64_t, std::numeric_limits<std::uint64_t>::max()>(reader, out, "u64");
  }
  static void write(Writer& writer, std::uint64_t value) { writer.value(value); }
};

template <>
struct Codec<u128> {
  static void read(Reader& reader, u128& out) { out = reader.read_u128(); }
  static void write(Writer& writer, u128 value) { writer.value_u128(value); }
};

template <>
struct Codec<double> {
  static void read(Reader& reader, double& out) {
    const int c = reader.peek_value();
    if (c != '-' && !(c >= '0' && c <= '9')) reader.fail_invalid_type("f64");
    out = reader.read_number().as_double();
  }
  static void write(Writer& writer, double value) { writer.value(value); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& reader, std::optional<T>& out) {
    if (reader.peek_value() == 'n') {
      reader.read_null();
      out.reset();
      return;
    }
    T value{};
    Codec<T>::read(reader, value);
    out = std::move(value);
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

// Present-or-null: a present key reads as engaged, its null as an engaged empty inner value.
template <class T>
struct Codec<std::optional<std::optional<T>>> {
  static void read(Reader& reader, std::optional<std::optional<T>>& out) {
    std::optional<T> inner;
    Codec<std::optional<T>>::read(reader, inner);
    out = std::move(inner);
  }
  static void write(Writer& writer, const std::optional<std::optional<T>>& value) {
    Codec<std::optional<T>>::write(writer, value ? *value : std::nullopt);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void read(Reader& reader, std::vector<T>& out) {
    if (reader.peek_value() != '[') reader.fail_invalid_type("a sequence");
    out.clear();
    reader.begin_array();
    while (reader.next_element()) {
      T value{};
      Codec<T>::read(reader, value);
      out.push_back(std::move(value));
    }
    reader.end_array();
  }
  static void write(Writer& writer, const std::vector<T>& values) {
    writer.begin_array();
    for (const T& value : values) Codec<T>::write(writer, value);
    writer.end_array();
  }
};

template <>
struct Codec<std::set<std::string>> {
  static void read(Reader& reader, std::set<std::string>& out) {
    if (reader.peek_value() != '[') reader.fail_invalid_type("a sequence");
    out.clear();
    reader.begin_array();
    std::string value;
    while (reader.next_element()) {
      Codec<std::string>::read(reader, value);
      out.insert(value);
    }
    reader.end_array();
  }
  static void write(Writer& writer, const std::set<std::string>& values) {
    writer.begin_array();
    for (const std::string& value : values) writer.value(std::string_view(value));
    writer.end_array();
  }
};

namespace detail {

// A later key replaces an earlier one unless `unique_keys`; then a key given twice refuses.
template <class T>
void read_string_map(Reader& reader, std::map<std::string, T>& out, bool unique_keys) {
  if (reader.peek_value() != '{') reader.fail_invalid_type("a map");
  out.clear();
  reader.begin_object();
  while (reader.next_key()) {
    std::string key(reader.key());
    reader.colon();
    T value{};
    Codec<T>::read(reader, value);
    // The writer lists a map's keys in order: a key past every key so far goes at the end, found
    // with one comparison instead of a search from the root, which made loading a large map
    // mostly comparisons of keys.
    if (out.empty() || std::prev(out.end())->first < key) {
      out.emplace_hint(out.end(), std::move(key), std::move(value));
      continue;
    }
    if (unique_keys && out.contains(key)) reader.fail("duplicate key");
    out.insert_or_assign(std::move(key), std::move(value));
  }
  reader.end_object();
}

}  // namespace detail

template <class T>
struct Codec<std::map<std::string, T>> {
  static void read(Reader& reader, std::map<std::string, T>& out) { detail::read_string_map(reader, out, false); }
  static void write(Writer& writer, const std::map<std::string, T>& values) {
    writer.begin_object();
    for (const auto& [key, value] : values) {
      writer.key(key);
      Codec<T>::write(writer, value);
    }
    writer.end_object();
  }
};

// For a field whose map must not name a key twice.
template <class T>
struct UniqueKeyMapCodec {
  static void read(Reader& reader, std::map<std::string, T>& out) { detail::read_string_map(reader, out, true); }
  static void write(Writer& writer, const std::map<std::string, T>& values) {
    Codec<std::map<std::string, T>>::write(writer, values);
  }
};

template <>
struct Codec<std::pair<std::string, std::uint64_t>> {
  static void read(Reader& reader, std::pair<std::string, std::uint64_t>& out) {
    constexpr std::string_view kExpected = "a tuple of size 2";
    if (reader.peek_value() != '[') reader.fail_invalid_type(kExpected);
    reader.begin_array();
    if (!reader.next_element()) {
      reader.end_array();
      reader.fail(detail::invalid_length(0, kExpected));
    }
    Codec<std::string>::read(reader, out.first);
    if (!reader.next_element()) {
      reader.end_array();
      reader.fail(detail::invalid_length(1, kExpected));
    }
    Codec<std::uint64_t>::read(reader, out.second);
    reader.end_fixed_array(2);
  }
  static void write(Writer& writer, const std::pair<std::string, std::uint64_t>& value) {
    writer.begin_array();
    writer.value(std::string_view(value.first));
    writer.value(value.second);
    writer.end_array();
  }
};

// ---- records ----------------------------------------------------------------------------------

template <class R>
  requires requires { RecordTraits<R>::fields; }
struct Codec<R> {
  static constexpr auto& fields = RecordTraits<R>::fields;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;

  static void read(Reader& reader, R& out) {
    const int c = reader.peek_value();
    if (c == '{') {
      read_object(reader, out);
    } else if (c == '[') {
      read_array(reader, out);
    } else {
      reader.fail_invalid_type("struct " + std::string(RecordTraits<R>::name));
    }
  }

  static void write(Writer& writer, const R& value) {
    writer.begin_object();
    write_fields(writer, value);
    writer.end_object();
  }

  static void write_fields(Writer& writer, const R& value) {
    detail::for_each_indexed(fields, [&](auto, const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (detail::IsFlatten<F>::value) {
        using Inner = std::remove_cvref_t<decltype(value.*(f.member))>;
        Codec<Inner>::write_fields(writer, value.*(f.member));
      } else {
        const auto& member = value.*(f.member);
        if constexpr (requires { member.empty(); }) {
          if (f.write == Write::OmitIfEmpty && member.empty()) return;
        }
        writer.key(f.name);
        F::codec::write(writer, member);
      }
    });
  }

 private:
  template <class F>
  static void read_field(Reader& reader, R& out, const F& f) {
    static_assert(!detail::IsFlatten<F>::value, "a flattened record is written only");
    F::codec::read(reader, out.*(f.member));
  }

  static void read_object(Reader& reader, R& out) {
    reader.begin_object();
    std::array<bool, kCount> seen{};
    while (reader.next_key()) {
      const std::string_view key = reader.key();
      std::size_t index = kCount;
      detail::for_each_indexed(fields, [&](auto i, const auto& f) {
        if (index == kCount && f.matches(key)) index = i;
      });
      if (index == kCount) {
        if constexpr (detail::HasDenyUnknown<R>) {
          reader.fail(detail::named("unknown field", key) + ", expected " + detail::expected_names(fields));
        }
        reader.colon();
        reader.skip_value();
        continue;
      }
      detail::for_each_indexed(fields, [&](auto i, const auto& f) {
        if (i != index) return;
        if (seen[i]) reader.fail(detail::named("duplicate field", f.name));
        reader.colon();
        read_field(reader, out, f);
        seen[i] = true;
      });
    }
    reader.end_object();
    detail::for_each_indexed(fields, [&](auto i, const auto& f) {
      if (!seen[i] && f.absent == Absent::Refused) reader.fail(detail::named("missing field", f.name));
    });
  }

  static void read_array(Reader& reader, R& out) {
    reader.begin_array();
    bool ended = false;
    std::size_t taken = 0;
    detail::for_each_indexed(fields, [&](auto i, const auto& f) {
      if (!ended && reader.next_element()) {
        read_field(reader, out, f);
        ++taken;
        return;
      }
      ended = true;
      if (f.absent == Absent::Default) return;
      reader.end_array();
      const std::string expected = "struct " + std::string(RecordTraits<R>::name) + " with " +
                                   std::to_string(kCount) + (kCount == 1 ? " element" : " elements");
      reader.fail(detail::invalid_length(i, expected));
    });
    if (ended) {
      reader.end_array();
    } else {
      reader.end_fixed_array(taken);
    }
  }
};

// ---- entry points -----------------------------------------------------------------------------

template <class T, class C = Codec<T>>
Result<T> decode_text(std::string_view text, Source source) {
  try {
    Reader reader(text, source);
    T value{};
    C::read(reader, value);
    reader.finish();
    return value;
  } catch (DecodeError& error) {
    return fail(std::move(error.message));
  }
}

// One document read from a file or a reply body.
template <class T, class C = Codec<T>>
Result<T> decode_document(std::string_view text) {
  return decode_text<T, C>(text, Source::Document);
}

// The compact text of an already parsed value, object keys in byte order (the order in which
// argument decoding examines them).
std::string sorted_tree_text(const nlohmann::ordered_json& value);

// Text from outside the back end (a page message, a harness call line) parsed into a tree. A
// container nested kMaxNestingDepth deep or deeper is dropped while parsing (the parse itself
// keeps no call stack), so the tree that copies, dumps and argument decoding see is never deeper
// than the limit; `too_deep` says that something was dropped, and the caller refuses the call.
struct OutsideJson {
  nlohmann::ordered_json value;  // discarded when the text is not JSON
  bool too_deep = false;
  std::string error;  // the parser's reason when the text is not JSON
};
OutsideJson parse_outside_json(std::string_view text);

// A value that the shell has already parsed (a command argument).
template <class T, class C = Codec<T>>
Result<T> decode_tree(const nlohmann::ordered_json& value) {
  return decode_text<T, C>(sorted_tree_text(value), Source::Tree);
}

template <class T>
std::string encode(const T& value, Style style = Style::Compact) {
  Writer writer(style);
  Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace velmoran::json
