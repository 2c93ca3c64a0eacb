#include "records/record_codec.hpp"

#include <algorithm>

namespace velmoran::json {

namespace {

void write_tree(Writer& writer, const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object: {
      std::vector<const std::string*> keys;
      keys.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
      std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
      writer.begin_object();
      for (const std::string* key : keys) {
        writer.key(*key);
        write_tree(writer, value.at(*key));
      }
      writer.end_object();
      return;
    }
    case Type::array:
      writer.begin_array();
      for (const auto& element : value) write_tree(writer, element);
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

std::string sorted_tree_text(const nlohmann::ordered_json& value) {
  Writer writer(Style::Compact);
  write_tree(writer, value);
  return writer.take();
}

}  // namespace velmoran::json
