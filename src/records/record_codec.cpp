#include "records/record_codec.hpp"

#include <algorithm>

namespace velmoran::json {

namespace {

// `level` counts the containers open around and including `value`, as the reader counts them. A
// container at the reader's limit is written as its opening bracket only: the reader reads in
// order and refuses at that bracket with "recursion limit exceeded", which is what the whole text
// would get, so the answer is the same and nothing here recurses deeper than the limit.
void write_tree(Writer& writer, const nlohmann::ordered_json& value, int level) {
  using Type = nlohmann::ordered_json::value_t;
  if (value.is_structured() && level >= kMaxNestingDepth) {
    writer.raw(value.is_object() ? "{" : "[");
    return;
  }
  switch (value.type()) {
    case Type::object: {
      std::vector<const std::string*> keys;
      keys.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
      std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      writer.begin_object();
      for (const std::string* key : keys) {
        writer.key(*key);
        write_tree(writer, value.at(*key), level + 1);
      }
      writer.end_object();
      return;
    }
    case Type::array:
      writer.begin_array();
      for (const auto& element : value) write_tree(writer, element, level + 1);
      writer.end_array();
      return;
    case Type::string: writer.value(std::string_view(value.get_ref<const std::string&>())); return;
    case Type::boolean: writer.value(value.get<bool>()); return;
    case Type::number_unsigned: writer.value(value.get<std::uint64_t>()); return;
    case Type::number_integer: writer.value(value.get<std::int64_t>()); return;
    case Type::number_float: writer.value(value.get<double>()); return;
    case Type::null:
    case Type::discarded:
    case Type::binary: writer.null(); return;
  }
}

}  // namespace

OutsideJson parse_outside_json(std::string_view text) {
  using Json = nlohmann::ordered_json;
  OutsideJson out;
  // `depth` counts the containers already open, so a container's own level is depth + 1.
  const Json::parser_callback_t within_limit = [&out](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth + 1 >= kMaxNestingDepth) {
      out.too_deep = true;
      return false;
    }
    return true;
  };
  try {
    out.value = Json::parse(text.begin(), text.end(), within_limit);
  } catch (const Json::exception& error) {
    out.value = Json(Json::value_t::discarded);
    out.error = error.what();
  }
  return out;
}

std::string sorted_tree_text(const nlohmann::ordered_json& value) {
  Writer writer(Style::Compact);
  write_tree(writer, value, 1);
  return writer.take();
}

}  // namespace velmoran::json
