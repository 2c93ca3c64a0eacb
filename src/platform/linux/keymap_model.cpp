/*
 * Answers what a key types from a stored table of keys, groups and levels. A lookup turns the
 * asked group into one the key has, picks a level from Shift, and reads the symbol there; the
 * character search repeats that for key after key and compares the symbol's character. The other
 * searches scan the stored symbols directly, whatever the group or level.
 */
#include "platform/linux/keymap_model.hpp"

#include <X11/X.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>

namespace velmoran::platform::keys {
namespace {

bool types_character(Keysym symbol, char32_t character) {
  if (symbol == kNoSymbol) return false;
  if (symbol >= XK_dead_grave && symbol <= 0xfe93) return false;  // dead keys: they type on the next key
  if (symbol >= XK_KP_Space && symbol <= XK_KP_Equal) return false;  // what they type hangs on Num Lock
  return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(symbol)) == character;
}

}  // namespace

// A `last` below `first` becomes `first - 1`, so 8 and 3 give an empty table, not a negative size.
// `last_` must be initialised before `keys_`, which is sized from it.
KeymapModel::KeymapModel(int first, int last)
    : first_(first), last_(std::max(first - 1, last)), keys_(static_cast<std::size_t>(last_ - first_ + 1)) {}

// A code below `first_` wraps to a huge index, so `at` throws for it as it does past the end.
const Key& KeymapModel::key(int code) const { return keys_.at(static_cast<std::size_t>(code - first_)); }
Key& KeymapModel::key(int code) { return keys_.at(static_cast<std::size_t>(code - first_)); }

int KeymapModel::groups() const {
  std::size_t most = 0;
  for (const Key& key : keys_) most = std::max(most, key.groups.size());
  return static_cast<int>(most);
}

// The group a key reads in `group`, for a key with fewer groups, as the server turns it.
int KeymapModel::effective_group(const Key& key, int group) const {
  // The key must have at least one group, or the remainder below divides by zero; `symbol` checks
  // that first.
  const int groups = static_cast<int>(key.groups.size());
  if (group < groups) return group;
  // With two groups, group 2 wraps to 0 and clamps to 1.
  switch (key.out_of_range) {
    case GroupsOutOfRange::Clamp:
      return groups - 1;
    case GroupsOutOfRange::Redirect:
      return key.redirect_group < groups ? key.redirect_group : 0;
    case GroupsOutOfRange::Wrap:
      break;
  }
  return group % groups;
}

Keysym KeymapModel::symbol(KeyChoice choice, int group) const {
  if (!has_key(choice.code)) return kNoSymbol;
  const Key& key = this->key(choice.code);
  if (key.groups.empty()) return kNoSymbol;
  const KeyGroup& in = key.groups[static_cast<std::size_t>(effective_group(key, group))];
  // Shift is dropped where the type doesn't look at it, so such a key reads the same with or
  // without it.
  const unsigned held = (choice.shifted ? ShiftMask : 0) & in.type.modifiers;
  int level = 0;
  for (const auto& [modifiers, to] : in.type.levels) {
    if (modifiers == held) {
      level = to;
      break;
    }
  }
  if (level < 0 || static_cast<std::size_t>(level) >= in.symbols.size()) return kNoSymbol;
  return in.symbols[static_cast<std::size_t>(level)];
}

bool KeymapModel::types(KeyChoice key, int group, char32_t character) const {
  return types_character(symbol(key, group), character);
}

std::optional<KeyChoice> KeymapModel::find(char32_t character, int group, bool shift_allowed) const {
  for (int code = first_; code <= last_; ++code) {
    // Shift is tried before moving on, so a lower key with Shift wins over a higher one without.
    for (const bool shifted : {false, true}) {
      if (shifted && !shift_allowed) break;
      const KeyChoice choice{static_cast<Keycode>(code), shifted};
      if (types(choice, group, character)) return choice;
    }
  }
  return std::nullopt;
}

Keycode KeymapModel::code_of(Keysym wanted) const {
  for (int code = first_; code <= last_; ++code) {
    for (const KeyGroup& group : key(code).groups) {
      if (std::find(group.symbols.begin(), group.symbols.end(), wanted) != group.symbols.end()) {
        return static_cast<Keycode>(code);
      }
    }
  }
  return 0;
}

std::vector<Keycode> KeymapModel::keys_without_symbols(int end) const {
  std::vector<Keycode> found;
  for (int code = first_; code <= last_ && code < end; ++code) {
    // Stays true for a key with no groups at all.
    bool empty = true;
    for (const KeyGroup& group : key(code).groups) {
      for (const Keysym symbol : group.symbols) empty = empty && symbol == kNoSymbol;
    }
    if (empty) found.push_back(static_cast<Keycode>(code));
  }
  return found;
}

}  // namespace velmoran::platform::keys
