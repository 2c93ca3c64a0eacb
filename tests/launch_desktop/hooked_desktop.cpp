/*
 * Wraps a desktop so that one callback runs at a chosen keystroke and another before the key
 * mappings are restored; the other calls pass straight through. press and type_character both go
 * through around_key and share its counter, so the key number counts the two kinds together in the
 * order they are called. The wrapper owns the desktop it wraps, and each new wrapper counts from 0
 * again.
 */
#include "launch_desktop/hooked_desktop.hpp"

#include <utility>

namespace velmoran::testing {

namespace {

class HookedDesktop final : public platform::GameDesktop {
 public:
  HookedDesktop(std::unique_ptr<platform::GameDesktop> desktop, int key,
                std::function<void(platform::WindowHandle)> at_key, std::function<void()> before_restore,
                KeyHook when)
      : desktop_(std::move(desktop)),
        key_(key),
        at_key_(std::move(at_key)),
        before_restore_(std::move(before_restore)),
        when_(when) {}

  std::optional<platform::WindowHandle> find_process_window(std::uint32_t process_id) override {
    return desktop_->find_process_window(process_id);
  }
  bool bring_to_front(platform::WindowHandle window) override { return desktop_->bring_to_front(window); }
  bool is_in_front(platform::WindowHandle window) override { return desktop_->is_in_front(window); }
  platform::KeystrokeResult press(platform::WindowHandle window, platform::Keystroke keystroke) override {
    return around_key(window, [&] { return desktop_->press(window, keystroke); });
  }
  platform::KeystrokeResult type_character(platform::WindowHandle window, char32_t character) override {
    return around_key(window, [&] { return desktop_->type_character(window, character); });
  }
  bool can_type(std::u32string_view name, std::u32string_view password) override {
    return desktop_->can_type(name, password);
  }
  platform::KeystrokeResult prepare_typing(platform::WindowHandle window, std::u32string_view name,
                                           std::u32string_view password) override {
    return desktop_->prepare_typing(window, name, password);
  }
  bool keeps_focus_for(platform::WindowHandle window, std::chrono::milliseconds time) override {
    return desktop_->keeps_focus_for(window, time);
  }
  bool changed_key_mappings() const override { return desktop_->changed_key_mappings(); }
  void set_key_read_time(std::chrono::milliseconds time) override { desktop_->set_key_read_time(time); }
  void restore_key_mappings() override {
    // Runs on each restore, not just the first, and has to return before the mappings change, so a
    // callback that waits holds the restore back. The check is needed because calling an empty
    // std::function throws.
    if (before_restore_) before_restore_();
    desktop_->restore_key_mappings();
  }

 private:
  template <class Send>
  platform::KeystrokeResult around_key(platform::WindowHandle window, Send send) {
    // The counter moves on with every call, even with no callback set. With key_ 2 the calls see
    // 0, 1 and 2, so the third is hooked; a key_ of -1 matches none and leaves only
    // before_restore_ in effect.
    const bool hooked = keys_++ == key_ && at_key_;
    if (hooked && when_ == KeyHook::Before) at_key_(window);
    const platform::KeystrokeResult sent = send();
    // Does not look at sent, so the callback also runs after a keystroke that failed; the caller
    // still gets the result send() gave.
    if (hooked && when_ == KeyHook::After) at_key_(window);
    return sent;
  }

  std::unique_ptr<platform::GameDesktop> desktop_;
  int key_;
  std::function<void(platform::WindowHandle)> at_key_;
  std::function<void()> before_restore_;
  KeyHook when_;
  int keys_ = 0;
};

}  // namespace

std::unique_ptr<platform::GameDesktop> desktop_with_hook(std::unique_ptr<platform::GameDesktop> desktop, int key,
                                                         std::function<void(platform::WindowHandle)> at_key,
                                                         std::function<void()> before_restore, KeyHook when) {
  // A null desktop stays null, so the caller can tell that there is none; HookedDesktop forwards
  // through desktop_ without checking it.
  if (!desktop) return nullptr;
  return std::make_unique<HookedDesktop>(std::move(desktop), key, std::move(at_key), std::move(before_restore), when);
}

}  // namespace velmoran::testing
