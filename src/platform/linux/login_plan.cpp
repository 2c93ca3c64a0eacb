#include "platform/linux/login_plan.hpp"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace velmoran::platform::keys {

// The symbol a spare key gets for a character. Wine matches a key whose symbol is a Latin-1 code
// against the keys of its own layout tables and gives it the virtual key of the key it resembles,
// and when two keys share a virtual key it reads characters from the lower one: an ASCII
// character on a spare key (`^` beside the dead key of the same sign) goes as its Unicode form,
// which wine matches to nothing. Latin-1 letters and signs keep their Latin-1 symbol, the one form
// of them that wine turns into a character in every locale (the keyboard lacks them, so its own
// keys in wine's tables do not bear them either); the others go as their Unicode form.
Keysym spare_symbol(char32_t character) {
  if (character >= 0xA0 && character <= 0xFF) return static_cast<Keysym>(character);
  return static_cast<Keysym>(0x01000000 | character);
}

bool typable_character(char32_t character) {
  return character >= 0x20 && !(character >= 0x7F && character < 0xA0) && character <= 0x10FFFF &&
         !(character >= 0xD800 && character <= 0xDFFF) &&
         xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)) != XKB_KEY_NoSymbol;
}

namespace {

// The plan of a login in `group`, or none when the spare keys cannot take what the group lacks.
std::optional<LoginPlan> plan_in_group(const KeymapModel& keymap, int group, std::u32string_view name,
                                       std::u32string_view password) {
  LoginPlan plan;
  plan.group = group;
  plan.control = keymap.code_of(XK_Control_L);
  plan.shift = keymap.code_of(XK_Shift_L);
  plan.tab = keymap.code_of(XK_Tab);
  if (plan.control == 0 || plan.tab == 0) return std::nullopt;
  const std::vector<Keycode> spare = keymap.keys_without_symbols(kFirstKeyWineMayLeaveWithout);
  const int groups = std::max(1, keymap.groups());
  std::vector<char32_t> lacking;
  for (const std::u32string_view text : {name, password}) {
    for (char32_t c : text) {
      if (plan.keys.contains(c) || std::find(lacking.begin(), lacking.end(), c) != lacking.end()) continue;
      if (auto key = keymap.find(c, group, plan.shift != 0)) {
        plan.keys[c] = *key;
      } else {
        lacking.push_back(c);
      }
    }
  }
  // Select-all: the key with `a` in the login's group, else in another group (Control reads it
  // as Ctrl+A in the login's group too), else a spare key with `a` (as Latin-1, so that wine gives
  // it the virtual key A; the lowest spare key, so that it reads the character from it and not
  // from the key of the layout it shares that virtual key with).
  plan.select_all_group = group;
  if (auto key = keymap.find(U'a', group, false)) {
    plan.select_all = key->code;
  } else {
    for (int g = 0; g < groups && plan.select_all == 0; ++g) {
      if (auto other = keymap.find(U'a', g, false)) {
        plan.select_all = other->code;
        plan.select_all_group = g;
      }
    }
  }
  const bool select_all_on_spare = plan.select_all == 0;
  // No group has `a` then: the login's own is the select-all key's, the lowest key that types it.
  if (select_all_on_spare) std::erase(lacking, U'a');
  // A spare key has one group, which the server repeats in every other: it types its characters
  // in each group. One below a key of the layout that types the same character in another group
  // would be the lowest key of it there (`a` of an English group beside a login typed in a
  // Russian one), and wine reads a key from the lowest of the keys that share its virtual key.
  // Such a character goes on a spare key above every layout key of it; the others go first, on
  // the lowest spare keys.
  const auto lowest_layout_key = [&](char32_t c) {
    Keycode lowest = 0;
    for (int g = 0; g < groups; ++g) {
      if (const auto key = keymap.find(c, g, plan.shift != 0); key && (lowest == 0 || key->code < lowest)) {
        lowest = key->code;
      }
    }
    return lowest;
  };
  std::stable_partition(lacking.begin(), lacking.end(), [&](char32_t c) { return lowest_layout_key(c) == 0; });
  // Slots on the spare keys: two a key, the second at Shift.
  std::vector<std::array<Keysym, 2>> given(spare.size(), {kNoSymbol, kNoSymbol});
  std::size_t slot = 0;
  if (select_all_on_spare) {
    if (spare.empty()) return std::nullopt;
    given[slot++][0] = XK_a;
    plan.select_all = spare.front();
    if (name.find(U'a') != std::u32string_view::npos || password.find(U'a') != std::u32string_view::npos) {
      plan.keys[U'a'] = KeyChoice{plan.select_all, false};
    }
  }
  for (char32_t c : lacking) {
    const Keycode above = lowest_layout_key(c);
    while (slot / 2 < spare.size() && above != 0 && spare[slot / 2] < above) slot = (slot / 2 + 1) * 2;
    if (slot / 2 >= spare.size()) return std::nullopt;
    const KeyChoice key{spare[slot / 2], slot % 2 == 1};
    if (key.shifted && plan.shift == 0) return std::nullopt;
    given[slot / 2][slot % 2] = spare_symbol(c);
    plan.keys[c] = key;
    ++slot;
  }
  for (std::size_t k = 0; k < spare.size(); ++k) {
    if (given[k][0] != kNoSymbol) plan.spare_mappings.push_back({spare[k], given[k]});
  }
  return plan;
}

// How many spare slots the login needs in `group`: its distinct characters the group's keys
// lack, and `a` for the select-all where no group has it.
std::size_t lacking_in_group(const KeymapModel& keymap, int group, std::u32string_view name,
                             std::u32string_view password) {
  const bool shift = keymap.code_of(XK_Shift_L) != 0;
  std::u32string lacking;
  for (const std::u32string_view text : {name, password}) {
    for (char32_t c : text) {
      if (lacking.find(c) == std::u32string::npos && !keymap.find(c, group, shift)) lacking.push_back(c);
    }
  }
  bool any_a = false;
  for (int g = 0; g < std::max(1, keymap.groups()) && !any_a; ++g) any_a = keymap.find(U'a', g, false).has_value();
  if (!any_a && lacking.find(U'a') == std::u32string::npos) lacking.push_back(U'a');
  return lacking.size();
}

}  // namespace

std::optional<LoginPlan> plan_login(const KeymapModel& keymap, int current_group, std::u32string_view name,
                                    std::u32string_view password) {
  for (const std::u32string_view text : {name, password}) {
    for (char32_t c : text) {
      if (!typable_character(c)) return std::nullopt;
    }
  }
  const int groups = std::max(1, keymap.groups());
  // Groups in order of preference: fewest characters lacking, the current one first among equals.
  std::vector<std::pair<std::size_t, int>> order;
  for (int g = 0; g < groups; ++g) {
    const int group = (current_group % groups + g) % groups;
    order.emplace_back(lacking_in_group(keymap, group, name, password), group);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [lacking, group] : order) {
    if (auto plan = plan_in_group(keymap, group, name, password)) return plan;
  }
  return std::nullopt;
}

bool plan_holds(const LoginPlan& plan, const KeymapModel& keymap) {
  if (keymap.code_of(XK_Control_L) != plan.control || keymap.code_of(XK_Shift_L) != plan.shift ||
      keymap.code_of(XK_Tab) != plan.tab) {
    return false;
  }
  if (keymap.find(U'a', plan.select_all_group, false) != std::optional<KeyChoice>(KeyChoice{plan.select_all, false})) {
    return false;
  }
  for (const auto& [character, key] : plan.keys) {
    if (keymap.find(character, plan.group, plan.shift != 0) != std::optional<KeyChoice>(key)) return false;
  }
  return true;
}

}  // namespace velmoran::platform::keys
