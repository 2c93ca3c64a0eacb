// The tests' WebView2 runtime: a WebView2Loader.dll of our own, written from the SDK's header,
// that the real velmoran-launcher.exe loads in place of Microsoft's. It hands the launcher
// recording implementations of the environment, the controller, the web view and its settings,
// and lets a test play the page's side over a loopback connection (VELMORAN_TEST_RUNTIME_PORT):
// the test sends one JSON line per request ({"id", "do", ...}) and gets one reply line with the
// same id; what the launcher does on its own (scripts it runs, addresses it navigates to) arrives
// as lines with a "note". Every event is raised on the launcher's window thread, as the real
// runtime raises it. Nothing here draws a page.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview2_stubs.hpp"

namespace {

using Json = nlohmann::json;

// ---- text ----

std::string utf8(std::wstring_view text) {
  // WideCharToMultiByte fails on a length of zero, so empty text is answered before the call.
  if (text.empty()) return {};
  // The first call, with no buffer, only measures. The length is passed explicitly, so no
  // terminator is counted: "é" is one UTF-16 unit and gives a size of 2.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  // MultiByteToWideChar refuses a length of zero in the same way.
  if (text.empty()) return {};
  // The flags are 0, so malformed UTF-8 does not make the call fail, and a bad line from the test
  // still yields some text.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Null and empty both become an empty string here. Callers that must tell them apart, such as the
// "environment" note, check the pointer first.
std::string text_of(LPCWSTR text) { return text != nullptr ? utf8(text) : std::string(); }

// Hands text out by COM's rule for returned strings: the memory comes from CoTaskMemAlloc and the
// caller frees it with CoTaskMemFree. The size counts one unit beyond the text for the terminator,
// so "GET" takes 4 units, 8 bytes.
HRESULT give(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring w = wide(text);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  // wstring::copy writes no terminator, hence the separate store into the last unit.
  w.copy(*out, w.size());
  (*out)[w.size()] = L'\0';
  return S_OK;
}

// Shared by the boolean getters, so that they all refuse a null out pointer alike and give exactly
// TRUE or FALSE.
HRESULT give_bool(bool value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

// Bodies may hold any bytes, which a JSON string cannot, so they travel as base64. Three bytes are
// packed into 24 bits and read back as four 6-bit digits; "Hi" has one byte too few and gives
// "SGk=".
std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, because the unsigned subtraction would wrap
  // for fewer than two bytes. After the loop zero, one or two bytes remain.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  // One byte left fills two digits, the low four bits of the second being zero: "H" gives "SA==".
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left fill three digits. "Hi" is 0x486900 here, whose digits 18, 6 and 36 are S, G
    // and k.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kDigits[(n >> 18) & 63], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

// ---- the connection to the test ----

SOCKET test_socket = INVALID_SOCKET;
// Held while a whole line goes out, since one line may take several send calls and lines from two
// threads must not mix.
std::mutex send_lock;
// The window through which work reaches the launcher's thread. It belongs to the thread that calls
// CreateCoreWebView2EnvironmentWithOptions, and it must exist before the reader starts or
// run_later is used, as both post to it.
HWND control_window = nullptr;
// Carries one line from the test. lparam is a heap std::string that control_procedure takes over
// and frees.
constexpr UINT kRequest = WM_APP + 7;
// Carries work to be done later. lparam is a heap std::function that control_procedure takes over,
// runs and frees.
constexpr UINT kRun = WM_APP + 8;

// The dump has no indentation and JSON escapes line breaks inside strings, so the newline added
// here is the only one and marks the end of the message. Text that is not valid UTF-8 is replaced
// instead of making dump throw, which would otherwise happen inside a call from the launcher.
void send_line(const Json& line) {
  const std::string text = line.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
  const std::lock_guard lock(send_lock);
  if (test_socket == INVALID_SOCKET) return;
  std::size_t sent = 0;
  // send may accept only part of the text, so the rest is offered again from where it stopped.
  while (sent < text.size()) {
    const int n = ::send(test_socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    // When the connection is gone the line is dropped without an error, and the launcher's call
    // carries on.
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Messages the test did not ask for have a "note" and no "id", which is how it tells them from
// replies. The fields are taken by value because the kind is added to them.
void note(const std::string& kind, Json fields = Json::object()) {
  fields["note"] = kind;
  send_line(fields);
}

// Reads one line from the test; none when the connection ended.
std::optional<std::string> read_line(std::string& buffer) {
  // The buffer belongs to the caller and keeps what came after the returned line. If it holds one
  // line and the start of a second, the first is returned without its newline and the start stays
  // for the next call. Every further call must therefore use the same buffer.
  for (;;) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const int n = ::recv(test_socket, chunk, sizeof chunk, 0);
    // Bytes already received without a closing newline are not returned when the connection ends.
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Blocks until the connection is made or refused. With no port in the environment, or nobody
// listening, it returns false and the launcher is told that there is no runtime.
bool connect_to_test() {
  const char* port = std::getenv("VELMORAN_TEST_RUNTIME_PORT");
  if (port == nullptr) return false;
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return false;
  }
  // Set only once connected, so send_line's check for INVALID_SOCKET covers the time before that.
  test_socket = s;
  return true;
}

// ---- COM objects ----

template <class Stub>
class Unknown : public Stub {
 public:
  // Answers IUnknown and whatever identifiers the stub lists in kInterfaces, each with the same
  // pointer. An interface missing from that list is refused even if its methods are written.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool known = iid == IID_IUnknown;
    for (const IID* offered : Stub::kInterfaces) known = known || iid == *offered;
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Stub*>(this);
    // The caller receives a reference of its own and must release it.
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the one atomic decrement is used for both the test and the return value.
    // Reading the counter again could let two threads both see zero, or touch an object that is
    // already deleted.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Virtual, because Release deletes through this base and the members of the derived class must
  // be destroyed too.
  virtual ~Unknown() = default;

 private:
  // Starts at 1, the creator's own reference. A method may therefore hand out a new object without
  // AddRef, and code that raises an event ends with one Release on its arguments.
  std::atomic<ULONG> references_{1};
};

// Completing the deferral only sets a flag that lives in the dialog's arguments. It holds a plain
// reference to that flag and not a count on the dialog, so the dialog must outlive it;
// script_dialogs sees to that by keeping each dialog.
class Deferral final : public Unknown<ICoreWebView2DeferralStub> {
 public:
  explicit Deferral(std::atomic<bool>& completed) : completed_(completed) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    completed_ = true;
    return S_OK;
  }

 private:
  std::atomic<bool>& completed_;
};

// Event registrations: one handler of each kind is what the launcher adds.
template <class Handler>
struct Registered {
  std::vector<Handler*> handlers;
  // Each handler is kept with a reference of its own, since the launcher may release its own right
  // after adding it. The token is the number of handlers so far, so the first one gets 1.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr) return E_INVALIDARG;
    handler->AddRef();
    handlers.push_back(handler);
    if (token != nullptr) token->value = static_cast<INT64>(handlers.size());
    return S_OK;
  }
};

// Keeps the launcher's choices in two ways: the current value for the getters, and in `recorded`
// only those settings the launcher has written. A test can so tell a setting that was put to its
// default from one never touched.
class Settings final : public Unknown<ICoreWebView2Settings4Stub> {
 public:
  Json recorded = Json::object();
// Makes the field, getter and setter of one setting. #name turns the name into the JSON key, so
// put_IsScriptEnabled(FALSE) leaves {"IsScriptEnabled": false} in `recorded`.
#define VELMORAN_SETTING(name, initial)                                   \
  bool name##_ = initial;                                                 \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { return give_bool(name##_, value); } \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {             \
    name##_ = value != FALSE;                                             \
    recorded[#name] = name##_;                                            \
    return S_OK;                                                          \
  }
  // The second argument is what the getter gives until the launcher sets something; these starting
  // values do not appear in `recorded`.
  VELMORAN_SETTING(IsScriptEnabled, true)
  VELMORAN_SETTING(IsWebMessageEnabled, true)
  VELMORAN_SETTING(AreDefaultScriptDialogsEnabled, true)
  VELMORAN_SETTING(IsStatusBarEnabled, true)
  VELMORAN_SETTING(AreDevToolsEnabled, true)
  VELMORAN_SETTING(AreDefaultContextMenusEnabled, true)
  VELMORAN_SETTING(AreHostObjectsAllowed, true)
  VELMORAN_SETTING(IsZoomControlEnabled, true)
  VELMORAN_SETTING(IsBuiltInErrorPageEnabled, true)
  VELMORAN_SETTING(AreBrowserAcceleratorKeysEnabled, true)
  VELMORAN_SETTING(IsPasswordAutosaveEnabled, false)
  VELMORAN_SETTING(IsGeneralAutofillEnabled, true)
#undef VELMORAN_SETTING
};

class ResponseHeaders final : public Unknown<ICoreWebView2HttpResponseHeadersStub> {
 public:
  // A list rather than a map, so order and repeated names are kept as they were added.
  std::vector<std::pair<std::string, std::string>> headers;
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    headers.emplace_back(text_of(name), text_of(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    const std::string wanted = text_of(name);
    for (const auto& [n, v] : headers) {
      // Header names compare without regard to case, and the first match wins when a name was
      // added twice.
      if (::lstrcmpiA(n.c_str(), wanted.c_str()) == 0) return give(v, value);
    }
    return E_INVALIDARG;
  }
};

class Response final : public Unknown<ICoreWebView2WebResourceResponseStub> {
 public:
  // Holds a reference taken in CreateWebResourceResponse, so the stream can still be read after
  // the launcher has let go of it.
  IStream* content = nullptr;
  int status = 0;
  std::string reason;
  ResponseHeaders* headers = new ResponseHeaders();
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    *out = content;
    // A response may have no body; the caller then gets a null stream together with S_OK.
    if (content != nullptr) content->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
    headers->AddRef();
    *out = headers;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return give(reason, out); }
};

class Request final : public Unknown<ICoreWebView2WebResourceRequestStub> {
 public:
  std::string uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give("GET", out); }
};

// The arguments of one resource request. The launcher's handler reads the address through
// get_Request and answers with put_Response, and handle_request then looks at `response`, which
// stays null when no handler answered.
class ResourceRequested final : public Unknown<ICoreWebView2WebResourceRequestedEventArgsStub> {
 public:
  Request* request = new Request();
  ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    request->AddRef();
    *out = request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    // The launcher usually releases its response when the handler returns, while it is read only
    // after that, so a reference is kept here.
    if (value != nullptr) value->AddRef();
    response = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
};

class NavigationStarting final : public Unknown<ICoreWebView2NavigationStartingEventArgsStub> {
 public:
  std::string uri;
  bool cancel = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  // Every navigation is presented as started by the user and not redirected, also those the
  // launcher starts itself through Navigate.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return give_bool(true, out); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return give_bool(false, out); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return give_bool(cancel, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value != FALSE;
    return S_OK;
  }
};

class MessageReceived final : public Unknown<ICoreWebView2WebMessageReceivedEventArgsStub> {
 public:
  std::string source;
  std::optional<std::string> text;  // a string the page posted
  std::string json;                 // the message as JSON
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return give(json, out); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    // A message that is not a plain string fails here and is to be had only from
    // get_WebMessageAsJson, so a handler has to look at the result before using the text.
    if (!text) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    return give(*text, out);
  }
};

class NewWindowRequested final : public Unknown<ICoreWebView2NewWindowRequestedEventArgsStub> {
 public:
  std::string uri;
  bool handled = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return give_bool(handled, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return give_bool(true, out); }
};

class PermissionRequested final : public Unknown<ICoreWebView2PermissionRequestedEventArgsStub> {
 public:
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  // Stays at the default unless a handler decides, so the reply shows whether the launcher
  // allowed, denied or left the question open.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give("velmoran://app/index.html", out); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    state = value;
    return S_OK;
  }
};

class DownloadStarting final : public Unknown<ICoreWebView2DownloadStartingEventArgsStub> {
 public:
  bool cancel = false;
  bool handled = false;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return give_bool(cancel, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return give_bool(handled, out); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }
};

class ProcessFailed final : public Unknown<ICoreWebView2ProcessFailedEventArgsStub> {
 public:
  // Only a starting value: handle_request overwrites it with the number the test sends, or 0 when
  // it sends none.
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

class ScriptDialogOpening final : public Unknown<ICoreWebView2ScriptDialogOpeningEventArgsStub> {
 public:
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
  std::string message;
  // Both flags may change after the event has returned, when the launcher answers under a
  // deferral, and the test asks for them later with "script-dialog-result".
  std::atomic<bool> accepted{false};
  std::atomic<bool> completed{false};
  bool deferred = false;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give("velmoran://app/index.html", out); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* out) override { return give(message, out); }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    // Tells the test that the launcher put its answer off; without a deferral the dialog is
    // settled when the handler returns.
    deferred = true;
    *out = new Deferral(completed);
    return S_OK;
  }
};

class WebView;
class Controller;
class Environment;
// There is one view and one controller at a time, and both are null until
// CreateCoreWebView2Controller has run. handle_request checks for this before it uses them.
WebView* the_view = nullptr;
// The position in this list is the number by which the test names a dialog. Nothing is removed, so
// numbers stay valid and so do the flags that deferrals refer to.
std::vector<ScriptDialogOpening*> script_dialogs;
Controller* the_controller = nullptr;
Environment* the_environment = nullptr;

// Plays the page's host: it stores what the launcher registers or sets and reports what the
// launcher does through notes. The registered handlers are called from handle_request, and for the
// launcher's own navigations from Navigate.
class WebView final : public Unknown<ICoreWebView2_4Stub> {
 public:
  Settings* settings = new Settings();
  std::string source;
  std::vector<std::string> filters;
  std::vector<std::string> document_scripts;
  bool host_object_added = false;
  Registered<ICoreWebView2NavigationStartingEventHandler> navigation_starting, frame_navigation_starting;
  Registered<ICoreWebView2WebMessageReceivedEventHandler> message_received;
  Registered<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Registered<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  Registered<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Registered<ICoreWebView2DownloadStartingEventHandler> download_starting;
  Registered<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening;
  Registered<ICoreWebView2ProcessFailedEventHandler> process_failed;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings->AddRef();
    *out = settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(source, out); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::string target = text_of(uri);
    note("navigate", {{"uri", target}});
    // The launcher's own navigations pass its NavigationStarting handlers too, within this call.
    // The source changes only when none of them cancelled, so after a refused address it is still
    // the former one.
    if (!raise_navigation(navigation_starting, target)) source = target;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    // Only reported: no navigation event is raised and the source stays as it was.
    note("reload");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override { return navigation_starting.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override { return frame_navigation_starting.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override { return message_received.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override { return new_window_requested.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* t) override { return permission_requested.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override { return resource_requested.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h, EventRegistrationToken* t) override { return download_starting.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h, EventRegistrationToken* t) override { return script_dialog_opening.add(h, t); }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, EventRegistrationToken* t) override { return process_failed.add(h, t); }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    // The context is not kept; matches_filter goes by the address alone.
    filters.push_back(text_of(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    document_scripts.push_back(text_of(script));
    // Answered before the call returns, so the handler needs no reference of its own here. The
    // script is stored for the "state" request and never run.
    if (handler != nullptr) handler->Invoke(S_OK, L"script-1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    // The script goes to the test together with the page it would have run in. Nothing executes
    // it, so the handler is told the result "null", as for a script without a value.
    note("script", {{"text", text_of(script)}, {"source", source}});
    if (handler != nullptr) handler->Invoke(S_OK, L"null");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    // Only the fact is kept; "state" reports it as hostObjectAdded.
    host_object_added = true;
    return S_OK;
  }

  // True when a handler cancelled the navigation.
  bool raise_navigation(Registered<ICoreWebView2NavigationStartingEventHandler>& handlers, const std::string& uri) {
    // All handlers get the same arguments, so a later one can still change what an earlier one
    // decided. The result is read before Release, which may delete them.
    auto* args = new NavigationStarting();
    args->uri = uri;
    for (auto* h : handlers.handlers) h->Invoke(this, args);
    const bool cancelled = args->cancel;
    args->Release();
    return cancelled;
  }
};

// Records what the launcher does with the view's place in its window. Showing, sizing and closing
// change only these fields, which "state" partly reports.
class Controller final : public Unknown<ICoreWebView2Controller4Stub> {
 public:
  HWND parent = nullptr;
  RECT bounds{};
  bool visible = false;
  // Empty until the launcher sets a colour, so that never set differs from any colour;
  // external_drop works the same way.
  std::optional<COREWEBVIEW2_COLOR> background;
  std::optional<bool> external_drop;
  bool closed = false;
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return give_bool(visible, out); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    *out = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    *out = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    the_view->AddRef();
    *out = the_view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    background = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
    external_drop = value != FALSE;
    return S_OK;
  }
};

class Environment final : public Unknown<ICoreWebView2EnvironmentStub> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_POINTER;
    // The handler is called only after this method has returned, when the launcher may have
    // released it. The matching Release is in the posted work.
    handler->AddRef();
    // Made before the answer is posted, so requests from the test are served from here on, even
    // when the launcher is about to be told that creation failed.
    the_controller = new Controller();
    the_controller->parent = parent;
    the_view = new WebView();
    note("controller", {{"parent", reinterpret_cast<std::uintptr_t>(parent)}});
    // getenv gives null for a missing variable, which string_view must not be built from, hence
    // the empty string in its place. Only the exact word "controller" fails this step; the
    // "environment:" form is handled where the environment is made.
    const bool fail = std::string_view(std::getenv("VELMORAN_TEST_RUNTIME_FAIL") ? std::getenv("VELMORAN_TEST_RUNTIME_FAIL") : "") == "controller";
    // The real runtime answers later, from the window thread's loop.
    run_later([handler, fail] {
      handler->Invoke(fail ? E_FAIL : S_OK, fail ? nullptr : the_controller);
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto* response = new Response();
    response->content = content;
    // The response keeps the stream beyond this call, so it takes its own reference.
    if (content != nullptr) content->AddRef();
    response->status = status;
    response->reason = text_of(reason);
    // "Name: value" lines.
    std::string all = text_of(headers);
    std::size_t at = 0;
    // With "A: 1\r\nB: 2" the first turn takes "A: 1" and moves to 6. The second finds no line
    // break, takes the rest up to 10 and moves to 12, which ends the loop. The last line thus
    // needs no line break.
    while (at < all.size()) {
      std::size_t end = all.find("\r\n", at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      // Splits at the first colon, so a value may hold colons itself. A line without one is
      // skipped.
      if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        response->headers->headers.emplace_back(line.substr(0, colon), value);
      }
      at = end + 2;
    }
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override { return give("test-runtime", out); }

  // Posts the work instead of calling it, so it runs once the launcher is back in its message
  // loop. The message owns the heap copy until control_procedure takes it.
  static void run_later(std::function<void()> work) {
    ::PostMessageW(control_window, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
  }
};

// ---- what a test asks for ----

bool matches_filter(const std::string& uri) {
  for (const std::string& filter : the_view->filters) {
    if (!filter.empty() && filter.back() == '*' ? uri.starts_with(filter.substr(0, filter.size() - 1)) : uri == filter) {
      return true;
    }
  }
  return false;
}

std::string read_stream(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  LARGE_INTEGER zero{};
  // The launcher may have left the position at the end after writing the body, so reading starts
  // from the beginning.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char chunk[65536];
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(chunk, sizeof chunk, &got);
    bytes.append(chunk, got);
    // A short read does not mean the end, so reading goes on until nothing comes or an error is
    // met. What arrived with the last call has been added by then.
    if (FAILED(result) || got == 0) break;
  }
  return bytes;
}

Json window_state(HWND window) {
  // Zeroed first, so a window that no longer exists is reported with sizes of 0 beside "exists":
  // false.
  RECT client{};
  RECT frame{};
  ::GetClientRect(window, &client);
  ::GetWindowRect(window, &frame);
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  MONITORINFO monitor{};
  // GetMonitorInfoW refuses a structure whose size is not filled in.
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // "workArea" holds the four edges in screen coordinates, while "client" and "frame" are width
  // and height.
  return {{"exists", ::IsWindow(window) != FALSE},
          {"workArea", {work.left, work.top, work.right, work.bottom}},
          {"title", utf8(title)},
          {"client", {client.right - client.left, client.bottom - client.top}},
          {"frame", {frame.right - frame.left, frame.bottom - frame.top}},
          {"position", {frame.left, frame.top}},
          {"dpi", ::GetDpiForWindow(window)},
          {"iconic", ::IsIconic(window) != FALSE},
          {"zoomed", ::IsZoomed(window) != FALSE},
          {"visible", ::IsWindowVisible(window) != FALSE},
          {"foreground", ::GetForegroundWindow() == window},
          {"style", static_cast<unsigned long>(::GetWindowLongW(window, GWL_STYLE))},
          {"exstyle", static_cast<unsigned long>(::GetWindowLongW(window, GWL_EXSTYLE))}};
}

// What the launcher's own program file carries: its subsystem, version, icon sizes and manifest.
Json program_resources() {
  Json described = Json::object();
  // Null means the program that started the process. This code runs inside the launcher, so that
  // is the launcher's file and not this DLL. The handle is also the address at which the image is
  // loaded, which lets the headers be read from memory.
  HMODULE program = ::GetModuleHandleW(nullptr);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(program);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(program) + dos->e_lfanew);
  described["subsystem"] = nt->OptionalHeader.Subsystem;
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  // The size is 0 when the file has no version resource, and the version keys are then absent from
  // the reply.
  std::vector<BYTE> version(::GetFileVersionInfoSizeW(path, &ignored));
  if (!version.empty() && ::GetFileVersionInfoW(path, 0, static_cast<DWORD>(version.size()), version.data())) {
    // VerQueryValueW gives pointers into `version`, which are good only as long as that buffer
    // lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (::VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
      // Each 32-bit half holds two parts: 0x00010002 and 0x00030000 give [1, 2, 3, 0].
      described["fileVersion"] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                  HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    }
    wchar_t* text = nullptr;
    // The string is looked up in one table only, US English in Unicode; text stored under another
    // language is not found.
    if (::VerQueryValueW(version.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&text),
                         &length) && text != nullptr) {
      described["productVersion"] = utf8(text);
    }
  }
  if (HRSRC group = ::FindResourceW(program, MAKEINTRESOURCEW(1), RT_GROUP_ICON)) {
    // Resource memory belongs to the loaded module, so there is nothing to free.
    const BYTE* data = static_cast<const BYTE*>(::LockResource(::LoadResource(program, group)));
    // An icon group starts with a 6-byte head whose last word is the count, followed by entries of
    // 14 bytes that begin with the width. The third entry (i = 2) is at 6 + 2 * 14 = 34.
    const WORD count = *reinterpret_cast<const WORD*>(data + 4);
    Json sizes = Json::array();
    for (WORD i = 0; i < count; ++i) {
      const BYTE width = data[6 + i * 14];
      // The width is a single byte, so 256 is stored as 0.
      sizes.push_back(width == 0 ? 256 : width);
    }
    described["iconSizes"] = sizes;
  }
  if (HRSRC manifest = ::FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const char* text = static_cast<const char*>(::LockResource(::LoadResource(program, manifest)));
    // The resource does not end in a zero, so its length has to come from SizeofResource.
    described["manifest"] = std::string(text, ::SizeofResource(program, manifest));
  }
  return described;
}

// Runs on the thread of control_window. Handlers are called directly, so the reply can carry what
// they decided. A null result means that the reply has been sent already.
Json handle_request(const Json& request) {
  const std::string what = request.value("do", "");
  // The id is returned as it came, so the test can match replies to requests; it is null when the
  // request had none.
  Json reply = {{"id", request.value("id", Json())}};
  if (the_view == nullptr || the_controller == nullptr) {
    reply["error"] = "the launcher has no web view yet";
    return reply;
  }
  if (what == "state") {
    reply["window"] = window_state(the_controller->parent);
    reply["settings"] = the_view->settings->recorded;
    reply["filters"] = the_view->filters;
    reply["documentScripts"] = the_view->document_scripts;
    reply["source"] = the_view->source;
    reply["hostObjectAdded"] = the_view->host_object_added;
    reply["bounds"] = {the_controller->bounds.left, the_controller->bounds.top, the_controller->bounds.right,
                       the_controller->bounds.bottom};
    reply["viewVisible"] = the_controller->visible;
    // Null when the launcher never set it, which is different from false.
    reply["externalDrop"] = the_controller->external_drop ? Json(*the_controller->external_drop) : Json();
    if (the_controller->background) {
      const auto& c = *the_controller->background;
      reply["background"] = {c.A, c.R, c.G, c.B};
    }
    // Looked up by title alone, whereas "parent" is the window the launcher named for its
    // controller.
    reply["launcherWindow"] = reinterpret_cast<std::uintptr_t>(::FindWindowW(nullptr, L"World of Velmoran Launcher"));
    reply["parent"] = reinterpret_cast<std::uintptr_t>(the_controller->parent);
  } else if (what == "request") {
    const std::string uri = request.value("uri", "");
    // An address outside the launcher's filters never reaches its handlers, so "filtered": false
    // means that the launcher was not asked at all.
    if (!matches_filter(uri)) {
      reply["filtered"] = false;
      return reply;
    }
    auto* args = new ResourceRequested();
    args->request->uri = uri;
    for (auto* h : the_view->resource_requested.handlers) h->Invoke(the_view, args);
    reply["filtered"] = true;
    // The cast holds because the launcher gets its responses from CreateWebResourceResponse, which
    // makes this class. Without a response the reply has neither status nor body.
    if (auto* response = static_cast<Response*>(args->response)) {
      reply["status"] = response->status;
      reply["reason"] = response->reason;
      Json headers = Json::object();
      // In a JSON object a name occurs once, so the later of two equal names is the one the test
      // sees.
      for (const auto& [n, v] : response->headers->headers) headers[n] = v;
      reply["headers"] = headers;
      reply["body"] = base64(read_stream(response->content));
    }
    args->Release();
  } else if (what == "message") {
    auto* args = new MessageReceived();
    // The test names the sender freely, so it can also post as a page the launcher does not know.
    args->source = request.value("source", "");
    if (request.contains("text")) {
      // A posted string has two forms: hi as text is "hi", with its quotes, as JSON. Anything else
      // comes as ready JSON text in "json" and has no string form.
      args->text = request["text"].get<std::string>();
      args->json = Json(*args->text).dump();
    } else {
      args->json = request.value("json", "null");
    }
    for (auto* h : the_view->message_received.handlers) h->Invoke(the_view, args);
    args->Release();
  } else if (what == "navigate") {
    const std::string uri = request.value("uri", "");
    const bool frame = request.value("frame", false);
    const bool cancelled = the_view->raise_navigation(frame ? the_view->frame_navigation_starting : the_view->navigation_starting, uri);
    // A navigation inside a frame leaves the page's own address alone, as does a cancelled one.
    if (!cancelled && !frame) the_view->source = uri;
    reply["cancel"] = cancelled;
  } else if (what == "new-window") {
    auto* args = new NewWindowRequested();
    args->uri = request.value("uri", "");
    for (auto* h : the_view->new_window_requested.handlers) h->Invoke(the_view, args);
    reply["handled"] = args->handled;
    args->Release();
  } else if (what == "download") {
    auto* args = new DownloadStarting();
    for (auto* h : the_view->download_starting.handlers) h->Invoke(the_view, args);
    reply["cancel"] = args->cancel;
    // Tells a download that was let through by a handler from one nobody listened for;
    // "permission" and "script-dialog" give the count for the same reason.
    reply["handlers"] = the_view->download_starting.handlers.size();
    args->Release();
  } else if (what == "permission") {
    auto* args = new PermissionRequested();
    args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(request.value("kind", 0));
    for (auto* h : the_view->permission_requested.handlers) h->Invoke(the_view, args);
    reply["state"] = static_cast<int>(args->state);
    reply["handlers"] = the_view->permission_requested.handlers.size();
    args->Release();
  } else if (what == "process-failed") {
    auto* args = new ProcessFailed();
    args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(request.value("kind", 0));
    send_line(reply);  // the launcher may end inside the handler
    for (auto* h : the_view->process_failed.handlers) h->Invoke(the_view, args);
    args->Release();
    // Null keeps control_procedure from sending a second reply for the same id.
    return Json();
  } else if (what == "foreground-other") {
    // Another top-level window comes in front of the launcher's.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                                   nullptr, nullptr, nullptr, nullptr);
    ::SetForegroundWindow(other);
    // Windows may refuse to change the foreground window, so the outcome is read back instead of
    // assumed.
    reply["foreground"] = ::GetForegroundWindow() == other;
  } else if (what == "decoy") {
    // A window of another program with the launcher's exact title, as Explorer shows the install
    // folder, in front of the launcher's; asked again, its state.
    static HWND decoy = nullptr;
    // Made on the first request only. Later ones find the window there and just report its state,
    // without bringing it to the front again.
    if (decoy == nullptr) {
      WNDCLASSW type{};
      type.lpfnWndProc = &::DefWindowProcW;
      type.hInstance = ::GetModuleHandleW(nullptr);
      type.lpszClassName = L"CabinetWClass";
      ::RegisterClassW(&type);
      decoy = ::CreateWindowExW(0, type.lpszClassName, L"World of Velmoran Launcher", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                80, 80, 400, 300, nullptr, nullptr, type.hInstance, nullptr);
      ::SetForegroundWindow(decoy);
    }
    reply["decoy"] = window_state(decoy);
  } else if (what == "foreground-launcher") {
    ::SetForegroundWindow(the_controller->parent);
    reply["foreground"] = ::GetForegroundWindow() == the_controller->parent;
  } else if (what == "script-dialog") {
    // The page's alert or confirm, as the runtime hands it over with its default dialogs off.
    auto* args = new ScriptDialogOpening();
    args->kind = static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(request.value("kind", 0));
    args->message = request.value("message", "");
    for (auto* h : the_view->script_dialog_opening.handlers) h->Invoke(the_view, args);
    // The creator's reference goes into the list instead of being released, because the launcher
    // may accept or complete the dialog long after this request.
    script_dialogs.push_back(args);
    reply["dialog"] = script_dialogs.size() - 1;
    reply["deferred"] = args->deferred;
    reply["handlers"] = the_view->script_dialog_opening.handlers.size();
  } else if (what == "script-dialog-result") {
    const auto index = request.value("dialog", std::size_t{0});
    // The number comes from the test, so it is checked before it is used as an index.
    if (index >= script_dialogs.size()) {
      reply["error"] = "no such dialog";
    } else {
      reply["completed"] = script_dialogs[index]->completed.load();
      reply["accepted"] = script_dialogs[index]->accepted.load();
    }
  } else if (what == "program") {
    reply["program"] = program_resources();
  } else if (what == "move") {
    // Another program (or the player) puts the window elsewhere.
    reply["moved"] = ::SetWindowPos(the_controller->parent, nullptr, request.value("x", 0), request.value("y", 0), 0, 0,
                                    SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
  } else if (what == "post") {
    // A message to the launcher's window, as the system would send it.
    reply["posted"] = ::PostMessageW(the_controller->parent, request.value("message", 0u), request.value("wparam", 0u),
                                     request.value("lparam", 0)) != FALSE;
  } else if (what == "send-keys") {
    // Keys typed at the foreground window, as the keyboard would send them.
    std::vector<INPUT> inputs;
    for (const auto& key : request["keys"]) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      // Each key is a pair of virtual key code and whether it goes down: [[65, true], [65, false]]
      // presses and releases A.
      input.ki.wVk = static_cast<WORD>(key[0].get<int>());
      input.ki.dwFlags = key[1].get<bool>() ? 0 : KEYEVENTF_KEYUP;
      inputs.push_back(input);
    }
    // The number of events the system took in, which is smaller than the list when input was
    // blocked.
    reply["sent"] = ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  } else {
    reply["error"] = "unknown request " + what;
  }
  return reply;
}

// Both messages bring a heap object whose ownership passes to the unique_ptr first, so it is freed
// on every way out.
LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRequest) {
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
    // Parsed without exceptions, since none may leave a window procedure. A line that is not JSON
    // is dropped without a reply.
    Json request = Json::parse(*line, nullptr, false);
    if (request.is_discarded()) return 0;
    if (Json reply = handle_request(request); !reply.is_null()) send_line(reply);
    return 0;
  }
  if (message == kRun) {
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Takes the buffer left from the holding stage, as it may already contain the next requests.
void start_reader(std::string buffer) {
  // This thread only reads and posts; requests are carried out on the window's thread, where the
  // launcher expects its events. It ends when the connection does, and nothing waits for it.
  std::thread([buffer = std::move(buffer)]() mutable {
    while (auto line = read_line(buffer)) {
      ::PostMessageW(control_window, kRequest, 0, reinterpret_cast<LPARAM>(new std::string(std::move(*line))));
    }
  }).detach();
}

Json options_of(ICoreWebView2EnvironmentOptions* options) {
  Json described = Json::object();
  if (options == nullptr) return described;
  LPWSTR target = nullptr;
  // The getter allocates the string for its caller, so it is freed here once it is copied.
  if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target)) && target != nullptr) {
    described["targetVersion"] = utf8(target);
    ::CoTaskMemFree(target);
  }
  // The schemes belong to a later interface that the options may not offer. In that case "schemes"
  // is absent from the result, whereas an empty list means that none were registered.
  ICoreWebView2EnvironmentOptions4* fourth = nullptr;
  if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&fourth))) ||
      fourth == nullptr) {
    return described;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
  Json list = Json::array();
  // The array, each registration in it and each string they give belong to the caller, so
  // everything is released after it has been copied into JSON.
  if (SUCCEEDED(fourth->GetCustomSchemeRegistrations(&count, &schemes))) {
    for (UINT32 i = 0; i < count; ++i) {
      Json scheme = Json::object();
      LPWSTR name = nullptr;
      if (SUCCEEDED(schemes[i]->get_SchemeName(&name))) {
        scheme["name"] = utf8(name);
        ::CoTaskMemFree(name);
      }
      // Used for both questions; each getter overwrites it.
      BOOL flag = FALSE;
      schemes[i]->get_TreatAsSecure(&flag);
      scheme["secure"] = flag != FALSE;
      schemes[i]->get_HasAuthorityComponent(&flag);
      scheme["authority"] = flag != FALSE;
      UINT32 origins = 0;
      LPWSTR* allowed = nullptr;
      Json origin_list = Json::array();
      if (SUCCEEDED(schemes[i]->GetAllowedOrigins(&origins, &allowed))) {
        for (UINT32 j = 0; j < origins; ++j) {
          origin_list.push_back(utf8(allowed[j]));
          ::CoTaskMemFree(allowed[j]);
        }
        ::CoTaskMemFree(allowed);
      }
      scheme["origins"] = origin_list;
      schemes[i]->Release();
      list.push_back(scheme);
    }
    ::CoTaskMemFree(schemes);
  }
  fourth->Release();
  described["schemes"] = list;
  return described;
}

}  // namespace

// The function the launcher calls first, on its window thread. The order matters: connect, make
// the control window, report the call, hold if asked, and only then start the reader and post the
// answer. The launcher gets its environment through the handler after this has returned.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  // Gives the error that the real loader gives when no runtime is installed.
  if (!connect_to_test()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  WNDCLASSW type{};
  type.lpfnWndProc = &control_procedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = L"VelmoranTestRuntime";
  ::RegisterClassW(&type);
  // A message-only window: it is never shown, and it gets its messages from the launcher's own
  // message loop because it is made on this thread.
  control_window = ::CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  wchar_t program[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  wchar_t self[MAX_PATH] = {};
  // Asking for the module that contains this function's address gives the DLL itself, so "loader"
  // shows the test which file the launcher really loaded.
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CreateCoreWebView2EnvironmentWithOptions), &module);
  ::GetModuleFileNameW(module, self, MAX_PATH);
  note("environment", {{"browserFolder", browser_folder ? Json(text_of(browser_folder)) : Json()},
                       {"userDataFolder", user_data_folder ? Json(text_of(user_data_folder)) : Json()},
                       {"options", options_of(options)},
                       {"launcherWindow", reinterpret_cast<std::uintptr_t>(::FindWindowW(nullptr, L"World of Velmoran Launcher"))},
                       {"loader", utf8(self)},
                       {"thread", ::GetCurrentThreadId()}});
  std::string buffer;
  if (const char* hold = std::getenv("VELMORAN_TEST_RUNTIME_HOLD"); hold != nullptr && std::string_view(hold) == "1") {
    // The launcher waits here, its window not yet made, until the test lets it go on.
    note("holding");
    // Read directly here and not through the reader thread, because this thread is blocked and
    // handles no messages. Any request other than "release" is dropped without a reply.
    for (;;) {
      auto line = read_line(buffer);
      // The test has gone, so the launcher is given an error instead of waiting for ever.
      if (!line) return E_ABORT;
      Json request = Json::parse(*line, nullptr, false);
      if (!request.is_discarded() && request.value("do", "") == "release") {
        send_line({{"id", request.value("id", Json())}});
        break;
      }
    }
  }
  start_reader(std::move(buffer));
  // Kept for the posted answer, which releases it after the call; both branches below do so.
  handler->AddRef();
  // VELMORAN_TEST_RUNTIME_FAIL=environment:0x80070005: the environment is answered with that code,
  // as the real runtime answers a failure it meets while it starts.
  const std::string_view fail = std::getenv("VELMORAN_TEST_RUNTIME_FAIL") ? std::getenv("VELMORAN_TEST_RUNTIME_FAIL") : "";
  if (fail.starts_with("environment:")) {
    // The code starts after the 12 characters of "environment:". With base 16 stoul accepts the
    // 0x, and the cast turns 0x80070005 into the negative HRESULT.
    const auto code = static_cast<HRESULT>(std::stoul(std::string(fail.substr(12)), nullptr, 16));
    Environment::run_later([handler, code] {
      handler->Invoke(code, nullptr);
      handler->Release();
    });
    return S_OK;
  }
  the_environment = new Environment();
  Environment::run_later([handler] {
    handler->Invoke(S_OK, the_environment);
    handler->Release();
  });
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // Answers without connecting to the test, so a launcher that first asks whether a runtime exists
  // hears that it does. The text is the same as get_BrowserVersionString gives.
  return give("test-runtime", version);
}
