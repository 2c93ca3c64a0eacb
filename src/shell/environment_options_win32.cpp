/*
 * Builds the COM object through which WebView2 reads its environment settings; its answers are
 * fixed when it is made, and its own setters refuse with E_NOTIMPL. The constructor makes one
 * scheme registration and keeps a reference to it. A caller reaches that registration by querying
 * the options for their second interface, then reads its name, origins and flags from it. Texts
 * and arrays go out as CoTaskMemAlloc copies for the caller to free, registrations as counted
 * references, so what was handed out outlives the options object.
 */
#include "shell/environment_options_win32.hpp"

#include <string>
#include <vector>

#include "platform/windows/wide_text.hpp"
#include "shell/page_protocol.hpp"

namespace velmoran::shell {
namespace {

// The runtime the SDK was written against (the build reads it from the SDK), so the loader never
// picks an older one.
constexpr wchar_t kTargetBrowserVersion[] = VELMORAN_WEBVIEW2_TARGET_VERSION;

class SchemeRegistration final
    : public com::Object<SchemeRegistration, ICoreWebView2CustomSchemeRegistration,
                         &IID_ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring name, std::wstring origin) : name_(std::move(name)) {
    origins_.push_back(std::move(origin));
  }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override { return give(name_, value); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return get(secure_, value); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // Two levels of allocation go out: the array, and one separate text for each entry, all owned by
  // the caller. With the single origin given at construction, the count is 1.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *origins = static_cast<LPWSTR*>(::CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (*origins == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < origins_.size(); ++i) (*origins)[i] = com::give_text(origins_[i]);
    *count = static_cast<UINT32>(origins_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    // Copies the texts into strings of its own, so the caller may free its array right after the
    // call.
    origins_.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return get(authority_, value); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  // Makes a new copy on each call, because the caller frees what it gets and name_ must stay
  // intact.
  static HRESULT give(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = com::give_text(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT get(BOOL held, BOOL* value) {
    if (value == nullptr) return E_POINTER;
    *value = held;
    return S_OK;
  }

  std::wstring name_;
  std::vector<std::wstring> origins_;
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
};

// Both bases bring their own IUnknown methods, so the class overrides all three and sends them to
// the first base: one reference count serves both interfaces.
class EnvironmentOptions final
    : public com::Object<EnvironmentOptions, ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions>,
      public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions() {
    schemes_.push_back(com::Ref<ICoreWebView2CustomSchemeRegistration>::adopt(
        new SchemeRegistration(platform::to_wide(kPageScheme), platform::to_wide(kPageOrigin))));
  }

  // IUnknown through the first base; the second base's forwards here.
  bool query_other(REFIID iid, void** out) {
    // The cast moves the pointer to the second base's part of the object, which has its own method
    // table; handing out plain `this` would call the wrong methods. No AddRef here:
    // Object::QueryInterface adds the reference once this returns true.
    if (iid != IID_ICoreWebView2EnvironmentOptions4) return false;
    *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    return true;
  }
  using Base = com::Object<EnvironmentOptions, ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions>;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Base::QueryInterface(iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = com::give_text(kTargetBrowserVersion);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;  // the page never signs in with the player's Windows account
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (*registrations == nullptr) return E_OUTOFMEMORY;
    // The caller releases each pointer it receives, so each gets a reference of its own beside the
    // one schemes_ holds. After a first call the registration's count goes from 1 to 2.
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      (*registrations)[i] = schemes_[i].get();
      (*registrations)[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT empty(LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = com::give_text(L"");
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  std::vector<com::Ref<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

com::Ref<ICoreWebView2EnvironmentOptions> make_environment_options() {
  // A new object already counts one reference, and adopt takes it over without adding another, so
  // the last Release deletes the object.
  return com::Ref<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

}  // namespace velmoran::shell
