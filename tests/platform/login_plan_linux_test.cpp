// The keys a login is typed with, planned on keymaps written down here (no X server): what the
// planned keys type, on the keymap with the spare keys given what the plan gives them, is the
// login, character for character, whatever layouts and groups the keyboard has.
#include <gtest/gtest.h>
// After the test framework: X names a macro None.
#include <X11/X.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <string>
#include <vector>

#include "platform/linux/login_plan.hpp"

namespace velmoran::platform::keys {
namespace {

// Every key of the keyboard's rows, as two characters: the one without and the one with Shift.
const std::vector<std::u32string> kUs = {
    U"1!", U"2@", U"3#", U"4$", U"5%", U"6^", U"7&", U"8*", U"9(", U"0)", U"-_", U"=+",
    U"qQ", U"wW", U"eE", U"rR", U"tT", U"yY", U"uU", U"iI", U"oO", U"pP", U"[{", U"]}",
    U"aA", U"sS", U"dD", U"fF", U"gG", U"hH", U"jJ", U"kK", U"lL", U";:", U"'\"", U"`~",
    U"zZ", U"xX", U"cC", U"vV", U"bB", U"nN", U"mM", U",<", U".>", U"/?", U"\\|", U"  ",
};
const std::vector<std::u32string> kRu = {
    U"1!", U"2\"", U"3\u2116", U"4;", U"5%", U"6:", U"7?", U"8*", U"9(", U"0)", U"-_", U"=+",
    U"\u0439\u0419", U"\u0446\u0426", U"\u0443\u0423", U"\u043a\u041a", U"\u0435\u0415", U"\u043d\u041d",
    U"\u0433\u0413", U"\u0448\u0428", U"\u0449\u0429", U"\u0437\u0417", U"\u0445\u0425", U"\u044a\u042a",
    U"\u0444\u0424", U"\u044b\u042b", U"\u0432\u0412", U"\u0430\u0410", U"\u043f\u041f", U"\u0440\u0420",
    U"\u043e\u041e", U"\u043b\u041b", U"\u0434\u0414", U"\u0436\u0416", U"\u044d\u042d", U"\u0451\u0401",
    U"\u044f\u042f", U"\u0447\u0427", U"\u0441\u0421", U"\u043c\u041c", U"\u0438\u0418", U"\u0442\u0422",
    U"\u044c\u042c", U"\u0431\u0411", U"\u044e\u042e", U".,", U"\\/", U"  ",
};
const std::vector<std::u32string> kGr = {
    U"1!", U"2@", U"3#", U"4$", U"5%", U"6^", U"7&", U"8*", U"9(", U"0)", U"-_", U"=+",
    U";:", U"\u03c2\u03a3", U"\u03b5\u0395", U"\u03c1\u03a1", U"\u03c4\u03a4", U"\u03c5\u03a5",
    U"\u03b8\u0398", U"\u03b9\u0399", U"\u03bf\u039f", U"\u03c0\u03a0", U"[{", U"]}",
    U"\u03b1\u0391", U"\u03c3\u03a3", U"\u03b4\u0394", U"\u03c6\u03a6", U"\u03b3\u0393", U"\u03b7\u0397",
    U"\u03be\u039e", U"\u03ba\u039a", U"\u03bb\u039b", U";:", U"'\"", U"`~",
    U"\u03b6\u0396", U"\u03c7\u03a7", U"\u03c8\u03a8", U"\u03c9\u03a9", U"\u03b2\u0392", U"\u03bd\u039d",
    U"\u03bc\u039c", U",<", U".>", U"/?", U"\\|", U"  ",
};

constexpr int kFirstCharacterKey = 60;
constexpr Keycode kTab = 23;
constexpr Keycode kControl = 37;
constexpr Keycode kShift = 50;

KeyType two_levels() { return KeyType{ShiftMask, {{ShiftMask, 1}}}; }

Keysym symbol_of(char32_t character) { return xkb_utf32_to_keysym(static_cast<std::uint32_t>(character)); }

// A keyboard with these layout groups, Tab, Control and Shift, and `spare` keys without a symbol
// below keycode 150 (every other key there carries one, as a vendor's mapping may have it).
KeymapModel keyboard(const std::vector<std::vector<std::u32string>>& groups, int spare) {
  KeymapModel keymap(8, 255);
  keymap.key(kTab).groups = {KeyGroup{two_levels(), {XK_Tab, XK_ISO_Left_Tab}}};
  keymap.key(kControl).groups = {KeyGroup{KeyType{}, {XK_Control_L}}};
  keymap.key(kShift).groups = {KeyGroup{KeyType{}, {XK_Shift_L}}};
  for (std::size_t i = 0; i < groups.front().size(); ++i) {
    Key& key = keymap.key(kFirstCharacterKey + static_cast<int>(i));
    for (const auto& group : groups) {
      key.groups.push_back(KeyGroup{two_levels(), {symbol_of(group[i][0]), symbol_of(group[i][1])}});
    }
  }
  int left = spare;
  for (int code = 8; code < kFirstKeyWineMayLeaveWithout; ++code) {
    if (!keymap.key(code).groups.empty()) continue;
    if (left > 0) {
      --left;
    } else {
      keymap.key(code).groups = {KeyGroup{KeyType{}, {XK_F35}}};
    }
  }
  return keymap;
}

// The keyboard with the player's own change: the key of `from` types `to` instead, in every
// group (as `xmodmap -e "keycode 38 = q Q"` leaves it).
KeymapModel remapped(KeymapModel keymap, char32_t from, const std::u32string& to) {
  const auto key = keymap.find(from, 0);
  if (!key) return keymap;
  for (KeyGroup& group : keymap.key(key->code).groups) group.symbols = {symbol_of(to[0]), symbol_of(to[1])};
  return keymap;
}

// The keymap once the plan's spare keys hold what it gives them, as the server makes a key of
// two symbols given through the core protocol: one group, a lone letter with its capital.
KeymapModel with_spare_mappings(KeymapModel keymap, const LoginPlan& plan) {
  for (const auto& [code, symbols] : plan.spare_mappings) {
    std::vector<Keysym> levels = {symbols[0], symbols[1]};
    if (symbols[1] == kNoSymbol) {
      levels[1] = xkb_keysym_to_upper(symbols[0]);
    }
    keymap.key(code).groups = {KeyGroup{two_levels(), levels}};
  }
  return keymap;
}

// Whether Control with `key`, read in `group`, is Ctrl+A: the key has a Latin a there or, where
// it has a symbol beyond ASCII there, in the first other group whose symbol on it is ASCII (as
// X reads a key with Control).
bool control_reads_a(const KeymapModel& keymap, Keycode key, int group) {
  const Keysym here = keymap.symbol({key, false}, group);
  if (here == XK_a) return true;
  if (here < 0x80) return false;
  for (int g = 0; g < keymap.groups(); ++g) {
    if (g == group) continue;
    const Keysym there = keymap.symbol({key, false}, g);
    if (there != kNoSymbol && there < 0x80) return there == XK_a;
  }
  return false;
}

// What the game gets when the plan is typed on `keymap` and read late, every key with the group
// of the latest one, the plan's group: Ctrl+A as U+0001, the name, Tab as U+0009, the password;
// U+FFFD for a key that types something else, or that a lower key types too (the check before
// each key takes the lowest key, as wine does of two keys that share a virtual key).
std::u32string typed(const KeymapModel& keymap, const LoginPlan& plan, std::u32string_view name,
                     std::u32string_view password) {
  const KeymapModel mapped = with_spare_mappings(keymap, plan);
  std::u32string out;
  const bool select_all = control_reads_a(mapped, plan.select_all, plan.group) && plan.control == kControl;
  out.push_back(select_all ? U'\u0001' : U'\uFFFD');
  const std::u32string_view texts[2] = {name, password};
  for (int f = 0; f < 2; ++f) {
    if (f == 1) out.push_back(plan.tab == kTab ? U'\t' : U'\uFFFD');
    for (const char32_t c : texts[f]) {
      const auto key = plan.keys.find(c);
      if (key == plan.keys.end() || (key->second.shifted && plan.shift != kShift)) {
        out.push_back(U'\uFFFD');
        continue;
      }
      const char32_t got = xkb_keysym_to_utf32(mapped.symbol(key->second, plan.group));
      const bool lowest = mapped.find(c, plan.group) == key->second;
      out.push_back(got != 0 && lowest ? got : U'\uFFFD');
    }
  }
  return out;
}

struct PlanCase {
  const char* what;
  std::vector<std::vector<std::u32string>> groups;
  int current_group;
  int spare;
  std::u32string name;
  std::u32string password;
  bool planned;
  std::size_t spare_keys_used;
  // The player's own mapping: the key of `a` types these two instead.
  std::u32string a_types = {};
};

TEST(LoginPlan, WhatThePlannedKeysTypeIsTheLoginOnEveryKeyboard) {
  const std::vector<PlanCase> cases = {
      {"us ascii", {kUs}, 0, 4, U"demohero", U"Pass-word_123!@#", true, 0},
      {"us latin-1 on spare keys", {kUs}, 0, 4, U"H\u00e9\u00df \u00fc\u00f6", U"p", true, 2},
      {"ru cyrillic, select-all on a spare key", {kRu}, 0, 4, U"\u0418\u0433\u0440\u043e\u043a",
       U"\u043f\u0430\u0440\u043e\u043b\u044c", true, 1},
      {"us,ru in group 2, ascii", {kUs, kRu}, 1, 4, U"demohero", U"Pass-word_123!@#", true, 0},
      // The whole login in one group: the current one, which lacks no more characters than the
      // other; what it lacks on spare keys above the keys that type them in the other group.
      {"us,ru in group 1, cyrillic password", {kUs, kRu}, 0, 60, U"demohero", U"\u043f\u0430\u0440\u043e\u043b\u044c",
       true, 3},
      {"us,ru in group 2, cyrillic password", {kUs, kRu}, 1, 60, U"demohero", U"\u043f\u0430\u0440\u043e\u043b\u044c",
       true, 3},
      // The Russian group lacks fewer: the Latin a and n go on a spare key above the keys that
      // type them in the English group, whose key of a the select-all takes.
      {"us,ru, a Latin a in the cyrillic password", {kUs, kRu}, 0, 60, U"anna",
       U"\u043f\u0430\u0440\u043e\u043b\u044c-a1", true, 1},
      {"us,ru, a Latin a in the cyrillic name", {kUs, kRu}, 1, 60, U"\u0414\u043c a", U"pass", true, 1},
      {"us,gr, greek name and latin password", {kUs, kGr}, 0, 60, U"\u03b7\u03c1\u03c9\u03b1\u03c2", U"pass1", true, 2},
      {"us,gr in group 2", {kUs, kGr}, 1, 60, U"\u03b7\u03c1\u03c9\u03b1\u03c2", U"pass1", true, 2},
      {"us,ru,gr, cyrillic name and greek password", {kUs, kRu, kGr}, 0, 60, U"\u0418\u0433\u0440\u043e\u043a-\u00e9",
       U"\u03b7\u03c1\u03c9\u03b1\u03c21", true, 4},
      // Neither group can take what it lacks on spare keys below every key of the layout.
      {"us,ru, cyrillic password, every spare key below the layout's", {kUs, kRu}, 0, 4, U"demohero",
       U"\u043f\u0430\u0440\u043e\u043b\u044c", false, 0},
      {"us,ru, a Latin a in a cyrillic field, every spare key below the a key", {kUs, kRu}, 0, 4, U"demo",
       U"\u043f\u0430\u0440\u043e\u043b\u044c-a1", false, 0},
      {"us, more characters than spare keys carry", {kUs}, 0, 4, U"hero",
       U"\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438", false, 0},
      {"us, a control character", {kUs}, 0, 4, U"hero", U"pa\tss", false, 0},
      // No Latin a: the login's a is the select-all key's.
      {"gr, a in the name", {kGr}, 0, 4, U"anna", U"\u03b1\u03b2", true, 1},
      {"ru, a in the password", {kRu}, 0, 4, U"\u0418\u0433\u0440\u043e\u043a", U"Pass", true, 2},
      {"us with the key of a typing q", {kUs}, 0, 4, U"anna", U"pass", true, 1, U"qQ"},
      // Every key below 150 given a symbol: what the layout holds needs no spare key.
      {"no spare key, ascii", {kUs}, 0, 0, U"demohero", U"Pass-word_123!@#", true, 0},
      {"no spare key, a character the layout lacks", {kUs}, 0, 0, U"H\u00e9ro", U"pass", false, 0},
      {"no spare key, cyrillic on ru", {kRu}, 0, 0, U"\u0418\u0433\u0440\u043e\u043a", U"\u043f", false, 0},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    const KeymapModel keymap =
        c.a_types.empty() ? keyboard(c.groups, c.spare) : remapped(keyboard(c.groups, c.spare), U'a', c.a_types);
    const auto plan = plan_login(keymap, c.current_group, c.name, c.password);
    ASSERT_EQ(plan.has_value(), c.planned);
    if (!plan) continue;
    EXPECT_EQ(typed(keymap, *plan, c.name, c.password), U"\u0001" + c.name + U"\t" + c.password);
    // The check before the first key takes the plan on the keymap it was made for, and not once
    // a key of it types nothing.
    KeymapModel mapped = with_spare_mappings(keymap, *plan);
    EXPECT_TRUE(plan_holds(*plan, mapped));
    mapped.key(plan->select_all).groups.clear();
    EXPECT_FALSE(plan_holds(*plan, mapped));
    EXPECT_EQ(plan->spare_mappings.size(), c.spare_keys_used);
  }
}

}  // namespace
}  // namespace velmoran::platform::keys
