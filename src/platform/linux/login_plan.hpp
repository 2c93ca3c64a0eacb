#pragma once
// Which keys type a login on a keymap: a pure function of the keymap, its active group and the
// two texts, so every keyboard a player may have can be tried without an X server.
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/keymap_model.hpp"

namespace velmoran::platform::keys {

struct LoginPlan {
  // The one layout group every key of the login goes out in. A game may read a key long after it
  // arrived, with the group of the latest key it has taken in by then (wine): a group changed
  // between two keys may be the one an earlier key is read with.
  int group = 0;
  // The key of each character of the account name and the password, in that group.
  std::map<char32_t, KeyChoice> keys;
  // Control with this key selects the field: the key with `a` in `select_all_group`, sent in
  // `group` all the same (with Control held, a key read in a group without a Latin letter is read
  // in the first group that has one on it).
  Keycode select_all = 0;
  int select_all_group = 0;
  Keycode control = 0;
  Keycode shift = 0;
  Keycode tab = 0;
  // Spare keys and the two symbols typing gives each.
  std::vector<std::pair<Keycode, std::array<Keysym, 2>>> spare_mappings;
};

// Whether a character can be typed at all: printable, a Unicode scalar value with a key symbol.
bool typable_character(char32_t character);

// The symbol a spare key gets for a character.
Keysym spare_symbol(char32_t character);

// The keys of a login on `keymap`, typed with no lock on, all in one layout group: the one whose
// keys lack the fewest of its characters (the current group when it does as well as any other),
// the characters it lacks on keys without a symbol that a wine game still reads, two on each (one
// that another group has on a key above that key), select-all on the key with `a` in that group
// or in another. None when some character cannot be typed, or no group can take the characters
// it lacks on the spare keys the keymap has.
std::optional<LoginPlan> plan_login(const KeymapModel& keymap, int current_group, std::u32string_view name,
                                    std::u32string_view password);

// Whether every key of the plan still types what the plan has it type on `keymap` (with the spare
// keys holding what the plan gives them), each the lowest key that types its character in the
// plan's group, and Control, Shift and Tab are where the plan has them.
bool plan_holds(const LoginPlan& plan, const KeymapModel& keymap);

}  // namespace velmoran::platform::keys
