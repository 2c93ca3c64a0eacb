#pragma once
// The little of COM the Windows shell needs, without WRL: an owning reference, texts the
// runtime hands over (CoTaskMemAlloc), and event and completion handlers as small classes of
// their own (IUnknown + Invoke) around a function.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace velmoran::shell::com {

// Holds one reference and releases it.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds.
  static Ref adopt(T* pointer) {
    Ref ref;
    ref.pointer_ = pointer;
    return ref;
  }
  Ref(const Ref& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~Ref() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For the calls that hand out a reference: Ref<T> x; call(x.put());
  T** put() {
    *this = Ref();
    return &pointer_;
  }
  // Another interface of the same object; empty when it has none.
  template <class U>
  Ref<U> query(const IID& iid) const {
    Ref<U> other;
    if (pointer_ != nullptr) pointer_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* pointer_ = nullptr;
};

// A text the runtime allocated: its UTF-16, freed here.
inline std::wstring take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring copy(text);
  ::CoTaskMemFree(text);
  return copy;
}

// A text handed to the runtime, which frees it.
inline LPWSTR give_text(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// IUnknown for a class of our own that offers the interfaces `Interfaces`.
template <class Self, class First, const IID*... Iids>
class Object : public First {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || ((iid == *Iids) || ...)) {
      *out = static_cast<First*>(this);
    } else if (!static_cast<Self*>(this)->query_other(iid, out)) {
      return E_NOINTERFACE;
    }
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }
  // A class that offers further interfaces answers for them here.
  bool query_other(REFIID, void**) { return false; }

 protected:
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> references_{1};
};

template <class Interface, const IID* Iid, class Signature>
class Handler;

// One handler: its Invoke calls the function it was made with.
template <class Interface, const IID* Iid, class... Arguments>
class Handler<Interface, Iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)> final
    : public Object<Handler<Interface, Iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Arguments...)>, Interface, Iid> {
 public:
  explicit Handler(std::function<HRESULT(Arguments...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return body_(arguments...); }

 private:
  std::function<HRESULT(Arguments...)> body_;
};

// A handler of the interface whose IID is `Iid`, owned by the returned reference.
template <class Interface, const IID* Iid, class Body>
Ref<Interface> handler(Body body) {
  using Made = Handler<Interface, Iid, decltype(&Interface::Invoke)>;
  return Ref<Interface>::adopt(new Made(std::move(body)));
}

}  // namespace velmoran::shell::com
