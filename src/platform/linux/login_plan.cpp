#include "platform/linux/login_plan.hpp"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>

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

std::optional<LoginPlan> plan_login(const KeymapModel& keymap, int current_group, std::u32string_view name,
                                    std::u32string_view password) {
  LoginPlan plan;
  plan.control = keymap.code_of(XK_Control_L);
  plan.shift = keymap.code_of(XK_Shift_L);
  plan.tab = keymap.code_of(XK_Tab);
  if (plan.control == 0 || plan.tab == 0) return std::nullopt;
  const std::vector<Keycode> spare = keymap.keys_without_symbols(kFirstKeyWineMayLeaveWithout);
  const int groups = std::max(1, keymap.groups());
  // Groups in order of preference: the current one first.
  std::vector<int> order{current_group % groups};
  for (int g = 0; g < groups; ++g) {
    if (g != order.front()) order.push_back(g);
  }
  std::vector<char32_t> lacking;
  const std::u32string_view texts[2] = {name, password};
  for (int f = 0; f < 2; ++f) {
    std::size_t fewest = SIZE_MAX;
    for (const int g : order) {
      std::size_t missing = 0;
      std::map<char32_t, KeyChoice> keys;
      for (char32_t c : texts[f]) {
        if (!typable_character(c)) return std::nullopt;
        if (keys.contains(c)) continue;
        auto key = keymap.find(c, g, plan.shift != 0);
        if (key) {
          keys[c] = *key;
        } else {
          ++missing;
        }
      }
      if (missing < fewest) {
        fewest = missing;
        plan.fields[f] = FieldPlan{g, std::move(keys)};
      }
    }
    for (char32_t c : texts[f]) {
      if (!plan.fields[f].keys.contains(c) && std::find(lacking.begin(), lacking.end(), c) == lacking.end()) {
        lacking.push_back(c);
      }
    }
  }
  // Select-all: the key with `a` in the name's group, else in another group (wine reads that
  // group for the keys after it only once it has read the select-all), else a spare key with `a`
  // (as Latin-1, so that wine gives it the virtual key A; the lowest spare key, so that it reads
  // the character from it and not from the key of the layout it shares that virtual key with).
  std::vector<Keysym> symbols;
  plan.select_all_group = plan.fields[0].group;
  bool select_all_on_spare = false;
  if (auto key = keymap.find(U'a', plan.fields[0].group, false)) {
    plan.select_all = key->code;
  } else {
    for (const int g : order) {
      if (auto other = keymap.find(U'a', g, false)) {
        plan.select_all = other->code;
        plan.select_all_group = g;
        break;
      }
    }
    select_all_on_spare = plan.select_all == 0;
    if (select_all_on_spare) symbols.push_back(XK_a);
  }
  // No group has `a` then: the login's own is the select-all key's, the lowest key that types it.
  if (select_all_on_spare) std::erase(lacking, U'a');
  for (char32_t c : lacking) symbols.push_back(spare_symbol(c));
  const std::size_t keys_needed = (symbols.size() + 1) / 2;
  if (keys_needed > spare.size()) return std::nullopt;
  for (std::size_t k = 0; k < keys_needed; ++k) {
    const Keysym first = symbols[2 * k];
    const Keysym second = 2 * k + 1 < symbols.size() ? symbols[2 * k + 1] : kNoSymbol;
    plan.spare_mappings.push_back({spare[k], {first, second}});
  }
  if (select_all_on_spare) {
    plan.select_all = spare.front();
    for (int f = 0; f < 2; ++f) {
      if (texts[f].find(U'a') != std::u32string_view::npos) plan.fields[f].keys[U'a'] = KeyChoice{plan.select_all, false};
    }
  }
  std::size_t index = select_all_on_spare ? 1 : 0;
  for (char32_t c : lacking) {
    const KeyChoice key{spare[index / 2], index % 2 == 1};
    if (key.shifted && plan.shift == 0) return std::nullopt;
    for (int f = 0; f < 2; ++f) {
      if (texts[f].find(c) != std::u32string_view::npos) plan.fields[f].keys[c] = key;
    }
    ++index;
  }
  return plan;
}

bool plan_holds(const LoginPlan& plan, const KeymapModel& keymap) {
  if (keymap.code_of(XK_Control_L) != plan.control || keymap.code_of(XK_Shift_L) != plan.shift ||
      keymap.code_of(XK_Tab) != plan.tab) {
    return false;
  }
  if (keymap.find(U'a', plan.select_all_group, false) != std::optional<KeyChoice>(KeyChoice{plan.select_all, false})) {
    return false;
  }
  for (const FieldPlan& field : plan.fields) {
    for (const auto& [character, key] : field.keys) {
      if (keymap.find(character, field.group, plan.shift != 0) != std::optional<KeyChoice>(key)) return false;
    }
  }
  return true;
}

}  // namespace velmoran::platform::keys
