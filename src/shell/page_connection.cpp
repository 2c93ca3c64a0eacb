#include "shell/page_connection.hpp"

#include <webkit2/webkit2.h>

#include "base/unicode_text.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_protocol.hpp"

namespace velmoran::shell {
namespace {

// Texts go to the page as string arguments and are parsed there, so no text is ever pasted into
// script source. (The web view passes numbers and strings as arguments, not booleans.)
constexpr const char* kAnswerBody =
    "const success = ok === 1;"
    "window.__velmoran.answer(JSON.parse(id), success, success ? JSON.parse(value) : value, kind || null);";
constexpr const char* kEventBody = "window.__velmoran.event(name, JSON.parse(payload));";

GVariant* string_value(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_string(text.c_str());
  }
  return g_variant_new_string(utf8_lossy(text).c_str());
}

void ignore_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // A page that is not ready (or gone) cannot take the call; nothing is owed to anyone.
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace

void PageConnection::deliver(const char* body, GVariant* arguments) {
  g_variant_ref_sink(arguments);
  if (view_ != nullptr) {
    const char* address = webkit_web_view_get_uri(view_);
    if (address != nullptr && is_own_page_address(address)) {
      webkit_web_view_call_async_javascript_function(view_, body, -1, arguments, nullptr, nullptr, nullptr,
                                                     &ignore_result, nullptr);
    }
  }
  g_variant_unref(arguments);
}

void PageConnection::emit(std::string_view name, std::string payload_json) {
  if (!is_valid_event_name(name)) return;
  post_to_main([this, name = std::string(name), payload = std::move(payload_json)] {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "name", string_value(name));
    g_variant_dict_insert_value(&dict, "payload", string_value(payload));
    deliver(kEventBody, g_variant_dict_end(&dict));
  });
}

void PageConnection::answer(nlohmann::ordered_json id, Result<std::string> result) {
  post_to_main([this, id = json_text(id), result = std::move(result)] {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "id", string_value(id));
    g_variant_dict_insert_value(&dict, "ok", g_variant_new_int32(result.has_value() ? 1 : 0));
    g_variant_dict_insert_value(&dict, "value", string_value(result ? *result : result.error().message));
    // The failure's kind, so the page tells a stopped action from a failed one without reading text.
    g_variant_dict_insert_value(&dict, "kind", string_value(result ? std::string() : std::string(outside_kind_name(result.error()))));
    deliver(kAnswerBody, g_variant_dict_end(&dict));
  });
}

}  // namespace velmoran::shell
