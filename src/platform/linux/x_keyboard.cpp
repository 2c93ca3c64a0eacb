/*
 * Reads the keyboard mapping of an X server and restores what a recorded typing changed. Restoring
 * first compares the server's present state with the record and touches only what still looks as
 * the typing left it, so later changes by others stay. The record file is taken, and thereby
 * removed, before its contents are applied.
 */
#include "platform/linux/x_keyboard.hpp"

#include <X11/XKBlib.h>

#include <algorithm>

namespace velmoran::platform::keys {
namespace {

// Key symbols are 29-bit values.
constexpr Keysym kLargestKeysym = 0x1FFFFFFF;

}  // namespace

KeymapModel read_keymap(Display* display) {
  int first = 8;
  int last = 255;
  XDisplayKeycodes(display, &first, &last);
  KeymapModel keymap(first, last);
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return keymap;
  // Only codes in both the display's range and the description's are visited, so neither side is
  // indexed outside its bounds.
  for (int code = std::max<int>(first, xkb->min_key_code); code <= std::min<int>(last, xkb->max_key_code); ++code) {
    Key& key = keymap.key(code);
    const int groups = XkbKeyNumGroups(xkb, code);
    const unsigned char info = XkbKeyGroupInfo(xkb, code);
    // Says what a key does when the locked group is beyond its own. With two groups and index 2
    // locked, clamping picks index 1, wrapping picks 2 mod 2 = 0, and redirecting picks the number
    // stored in info.
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        key.out_of_range = GroupsOutOfRange::Clamp;
        break;
      case XkbRedirectIntoRange:
        key.out_of_range = GroupsOutOfRange::Redirect;
        key.redirect_group = XkbOutOfRangeGroupNumber(info);
        break;
      default:
        key.out_of_range = GroupsOutOfRange::Wrap;
    }
    for (int g = 0; g < groups; ++g) {
      KeyGroup group;
      const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, g);
      group.type.modifiers = type->mods.mask;
      for (int i = 0; i < type->map_count; ++i) {
        // Inactive entries depend on virtual modifiers bound to no real one, so they cannot match
        // and are left out.
        if (type->map[i].active) group.type.levels.emplace_back(type->map[i].mods.mask, type->map[i].level);
      }
      const int width = XkbKeyGroupWidth(xkb, code, g);
      for (int level = 0; level < width; ++level) {
        group.symbols.push_back(static_cast<Keysym>(XkbKeySymEntry(xkb, code, level, g)));
      }
      key.groups.push_back(std::move(group));
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return keymap;
}

// Empty columns are trimmed at the end only, since a gap further in keeps the later symbols in
// their places. A failed query gives an empty list, which holds_given rejects, so put_back leaves
// that key alone.
std::vector<Keysym> key_symbols(Display* display, Keycode code) {
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, code, 1, &per_code);
  std::vector<Keysym> symbols;
  if (map != nullptr) {
    for (int i = 0; i < per_code; ++i) symbols.push_back(static_cast<Keysym>(map[i]));
    XFree(map);
  }
  while (!symbols.empty() && symbols.back() == kNoSymbol) symbols.pop_back();
  return symbols;
}

void put_back(Display* display, const TypingRecord& record) {
  // A record may hold what no typing on this server wrote (it was damaged, or another server had
  // the name): what the server cannot have is left out rather than asked for.
  int first = 8;
  int last = 255;
  XDisplayKeycodes(display, &first, &last);
  const auto symbols_valid = [](const std::vector<Keysym>& symbols) {
    return std::all_of(symbols.begin(), symbols.end(), [](Keysym symbol) { return symbol <= kLargestKeysym; });
  };
  for (const auto& key : record.keys) {
    if (key.code < first || key.code > last || !symbols_valid(key.held) || !symbols_valid(key.given)) continue;
    if (!holds_given(key_symbols(display, key.code), key.given)) continue;
    std::vector<KeySym> held(key.held.begin(), key.held.end());
    // The request needs at least one symbol per key, so a key that held nothing is emptied with a
    // single NoSymbol.
    if (held.empty()) held.push_back(NoSymbol);
    XChangeKeyboardMapping(display, key.code, static_cast<int>(held.size()), held.data(), 1);
  }
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  // The group goes back only if the locked one is among those typing set. With 0 before and 1 set,
  // a locked 1 returns to 0, but a locked 2 was chosen since and stays.
  if (record.group_before >= 0 && record.group_before < XkbNumKbdGroups && state.locked_group != record.group_before &&
      std::find(record.groups_set.begin(), record.groups_set.end(), state.locked_group) != record.groups_set.end()) {
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(record.group_before));
  }
  // Picks the cleared modifiers that are still off: 0x12 cleared with 0x02 locked again leaves
  // 0x10. Passing that as both mask and value locks these bits and leaves the rest as they are.
  const unsigned still_off = record.mods_cleared & 0xFF & ~static_cast<unsigned>(state.locked_mods);
  if (still_off != 0) XkbLockModifiers(display, XkbUseCoreKbd, still_off, still_off);
  XSync(display, False);
}

// Sent with no event mask, the event goes to the client that created the window. It names the
// whole range, so codes 8 to 255 give a count of 248.
void tell_of_new_mapping(Display* display, Window window) {
  int first = 8;
  int last = 255;
  XDisplayKeycodes(display, &first, &last);
  XEvent event{};
  event.xmapping.type = MappingNotify;
  event.xmapping.display = display;
  event.xmapping.window = window;
  event.xmapping.request = MappingKeyboard;
  event.xmapping.first_keycode = first;
  event.xmapping.count = last - first + 1;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

void put_back_record_file(Display* display, const std::filesystem::path& path) {
  if (const auto record = take_record_file(path)) put_back(display, *record);
}

}  // namespace velmoran::platform::keys
