/*
 * Translates between key codes, key names and shortcut texts, and settles which control may use a
 * wheel event. A table built on first use holds a display name and an optional short name per
 * code, with two hash chains over them that ignore case. KeyName reads the table by code,
 * KeyFromName through the chains, and the shortcut functions build on these two and add the
 * modifiers. The wheel functions stand apart: they work only on the record that the controls pass
 * around.
 */
#include "ui/forms/qxInputTypes.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/base/kvTypes.h"
#include "core/text/qxByteStringUtils.h"
#include "core/text/qxCaseFolding.h"

namespace kyv {
namespace {

constexpr std::size_t NameBuckets = 127;

// The chain links are key codes rather than pointers. Code 0 ends a chain, which is why no key may
// be registered under it.
struct TKeyInfo {
  std::u16string Name;
  std::u16string ShortName;
  std::uint8_t NextByName = 0;
  std::uint8_t NextByShortName = 0;
};

struct TKeyTable {
  std::array<TKeyInfo, 256> Keys;
  std::array<std::uint8_t, NameBuckets> NameHeads{};
  std::array<std::uint8_t, NameBuckets> ShortHeads{};
};

// The hash must ignore case just as SameTextFolded does; otherwise "pgup" would be sought in
// another bucket than "PgUp".
std::size_t TextBucketOf(const std::u16string& text) {
  return UnicodeHashNoCase(text, 1, static_cast<std::int32_t>(text.size())) % NameBuckets;
}

// "PAGE_UP" -> PageUp: the first character kept, the rest folded, the first underscore dropped
// and the character after it kept.
std::u16string DisplayName(const std::u16string& name) {
  std::u16string out;
  if (name.empty()) return out;
  std::size_t underscore = name.find(u'_');
  out += name[0];
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (i == underscore) continue;
    if (underscore != std::u16string::npos && i == underscore + 1) {
      out += name[i];
    } else {
      // FoldCase counts characters from 1, hence the + 1.
      out += FoldCase(name, static_cast<int>(i) + 1, 1);
    }
  }
  return out;
}

// Takes the entry out of a chain it may be in (a code registered again moves to its new name).
void Unchain(std::array<TKeyInfo, 256>& keys, std::uint8_t& head, std::uint8_t code,
             std::uint8_t TKeyInfo::*next) {
  // link points at the head or at the field that leads to the current entry, so the first entry
  // needs no special case when it is taken out.
  for (std::uint8_t* link = &head; *link; link = &(keys[*link].*next)) {
    if (*link != code) continue;
    *link = keys[code].*next;
    keys[code].*next = 0;
    return;
  }
}

void Register(TKeyTable& t, std::int32_t code, const std::u16string& name,
              const std::u16string& shortName = {}) {
  // The links are bytes and 0 ends a chain, so only 1 to 255 can be stored.
  KYV_ASSERT(code >= 1 && code <= 255, "Key code out of range");
  auto c = static_cast<std::uint8_t>(code);
  TKeyInfo& k = t.Keys[c];
  // Must run before Name is replaced, because the old bucket is found by hashing the old name.
  if (!k.Name.empty()) Unchain(t.Keys, t.NameHeads[TextBucketOf(k.Name)], c, &TKeyInfo::NextByName);
  k.Name = DisplayName(name);
  std::uint8_t& head = t.NameHeads[TextBucketOf(k.Name)];
  // New entries go to the front of the chain, so among equal names the one registered last is
  // found first.
  k.NextByName = head;
  head = c;
  // Without a short name, one registered earlier for the code stays in place.
  if (!shortName.empty()) {
    if (!k.ShortName.empty())
      Unchain(t.Keys, t.ShortHeads[TextBucketOf(k.ShortName)], c, &TKeyInfo::NextByShortName);
    k.ShortName = shortName;
    std::uint8_t& shortHead = t.ShortHeads[TextBucketOf(shortName)];
    k.NextByShortName = shortHead;
    shortHead = c;
  }
}

const TKeyTable& Table() {
  // Built once, at the first call, and not freed, so it remains usable while other static objects
  // are destroyed at exit.
  static const TKeyTable* table = [] {
    auto* t = new TKeyTable;
    struct TEntry {
      std::int32_t Code;
      const char16_t* Name;
      const char16_t* Short;
    };
    static const TEntry entries[] = {
        {3, u"BREAK", nullptr},       {8, u"BACK_SPACE", u"BkSpc"}, {9, u"TAB", nullptr},
        {12, u"CLEAR", nullptr},      {13, u"ENTER", nullptr},      {16, u"SHIFT", nullptr},
        {17, u"CONTROL", u"Ctrl"},    {18, u"MENU", u"Alt"},        {19, u"PAUSE", nullptr},
        {20, u"CAPS_LOCK", u"Caps"},  {21, u"KANA", nullptr},       {21, u"HANGUL", nullptr},
        {23, u"JUNJA", nullptr},      {24, u"FINAL", nullptr},      {25, u"HANJA", nullptr},
        {25, u"KANJI", nullptr},      {28, u"CONVERT", nullptr},    {29, u"NONCONVERT", nullptr},
        {30, u"ACCEPT", nullptr},     {31, u"MODECHANGE", nullptr}, {27, u"ESCAPE", u"Esc"},
        {32, u"SPACE", nullptr},      {33, u"PAGE_UP", u"PgUp"},    {34, u"PAGE_DOWN", u"PgDn"},
        {35, u"END", nullptr},        {36, u"HOME", nullptr},       {37, u"LEFT", nullptr},
        {38, u"UP", nullptr},         {39, u"RIGHT", nullptr},      {40, u"DOWN", nullptr},
        {41, u"SELECT", nullptr},     {42, u"PRINT", nullptr},      {43, u"EXECUTE", nullptr},
        {44, u"SNAPSHOT", u"PrnScr"}, {45, u"INSERT", u"Ins"},      {46, u"DELETE", u"Del"},
        {47, u"HELP", nullptr},
    };
    // Order matters where a code is listed twice: 21 ends up as Hangul and 25 as Kanji, and the
    // names they replace are no longer found.
    for (const TEntry& e : entries) Register(*t, e.Code, e.Name, e.Short ? e.Short : u"");
    // The numeric pad digits are codes 96 to 105: 96 becomes "Numpad0", in short "Num0".
    for (int i = 0; i <= 9; ++i) {
      std::u16string digit(1, static_cast<char16_t>(u'0' + i));
      Register(*t, 96 + i, u"NUMPAD" + digit, u"Num" + digit);
    }
    static const TEntry more[] = {
        {106, u"MULTIPLY", u"Mul"},
        {107, u"ADD", nullptr},
        {108, u"SEPARATOR", nullptr},
        {109, u"SUBTRACT", u"Sub"},
        {110, u"DECIMAL", nullptr},
        {111, u"DIVIDE", u"Div"},
        {144, u"NUM_LOCK", u"Num"},
        {145, u"SCROLL_LOCK", u"Scroll"},
        {91, u"L_WIN", nullptr},
        {92, u"R_WIN", nullptr},
        {93, u"APPS", u"Mnu"},
        {186, u"SEMICOLON", nullptr},
        {187, u"PLUS", nullptr},
        {188, u"COMMA", nullptr},
        {189, u"MINUS", nullptr},
        {190, u"PERIOD", nullptr},
        {191, u"QUESTION_MARK", u"Question"},
        {192, u"TILDE", nullptr},
        {219, u"LEFT_BRACKET", nullptr},
        {220, u"BACK_SLASH", nullptr},
        {221, u"RIGHT_BRACKET", nullptr},
        {222, u"QUOTES", nullptr},
    };
    for (const TEntry& e : more) Register(*t, e.Code, e.Name, e.Short ? e.Short : u"");
    // The codes of digits and letters equal their characters, so 65 is "A".
    for (int c = '0'; c <= '9'; ++c) Register(*t, c, std::u16string(1, static_cast<char16_t>(c)));
    for (int c = 'A'; c <= 'Z'; ++c) Register(*t, c, std::u16string(1, static_cast<char16_t>(c)));
    // F1 is 112 and F24 is 135.
    for (int n = 1; n <= 24; ++n) Register(*t, 111 + n, u"F" + IntToText(n));
    return t;
  }();
  return *table;
}

// Skips the leading "#" and reads the rest: "#E5" gives 14 * 16 + 5 = 229. A bare "#" or a
// character that is no hexadecimal digit gives 0, the answer for no key.
std::int32_t HexValue(const std::u16string& text) {
  if (text.size() < 2) return 0;
  std::int32_t value = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char16_t c = text[i];
    std::int32_t d = c >= u'0' && c <= u'9'   ? c - u'0'
                     : c >= u'A' && c <= u'F' ? c - u'A' + 10
                     : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                              : -1;
    if (d < 0) return 0;
    value = value * 16 + d;
    // Checked after each digit, so value is at most 0xFFFF before the next multiplication and
    // cannot overflow, however long the text.
    if (value > 0xFFFF) return 0;  // no key code is that large
  }
  return value;
}

}  // namespace

std::u16string KeyName(std::int32_t code, bool preferShort) {
  // Keeps the array index in range; other codes get the "#" form, which KeyFromName reads back up
  // to 0xFFFF.
  if (code >= 1 && code <= 255) {
    const TKeyInfo& k = Table().Keys[static_cast<std::size_t>(code)];
    if (preferShort && !k.ShortName.empty()) return k.ShortName;
    if (!k.Name.empty()) return k.Name;
  }
  return u"#" + IntToHexDigits(static_cast<std::uint32_t>(code), 2);
}

// Display names are searched before short names. The stored form counts, so "pageup" and "pgup"
// both give 33, but "PAGE_UP" with its underscore gives 0.
std::int32_t KeyFromName(const std::u16string& text) {
  if (text.empty()) return 0;
  if (text[0] == u'#') return HexValue(text);
  const TKeyTable& t = Table();
  std::size_t bucket = TextBucketOf(text);
  for (std::uint8_t c = t.NameHeads[bucket]; c; c = t.Keys[c].NextByName)
    if (SameTextFolded(t.Keys[c].Name, text)) return c;
  for (std::uint8_t c = t.ShortHeads[bucket]; c; c = t.Keys[c].NextByShortName)
    if (SameTextFolded(t.Keys[c].ShortName, text)) return c;
  return 0;
}

std::uint8_t ModifierFromName(const std::u16string& text) {
  if (text == u"Ctrl") return ssCtrl;
  if (text == u"Alt") return ssAlt;
  if (text == u"Shift") return ssShift;
  if (text == u"Cmd") return ssWin;
  return 0;
}

std::u16string ShortCutToText(const TShortCut& shortCut) {
  // Modifiers without a key give an empty text.
  if (shortCut.Key == 0) return {};
  std::u16string text;
  struct TPart {
    std::uint8_t Bit;
    const char16_t* Name;
  };
  // Fixes the order of the modifiers: key 33 with Shift 12 gives "Alt+Ctrl+PgUp". Mouse button
  // bits are left out.
  for (TPart p : {TPart{ssWin, u"Cmd"}, TPart{ssShift, u"Shift"}, TPart{ssAlt, u"Alt"},
                  TPart{ssCtrl, u"Ctrl"}}) {
    if (shortCut.Shift & p.Bit) {
      text += p.Name;
      text += u'+';
    }
  }
  return text + KeyName(shortCut.Key, true);
}

// "Ctrl+PgUp" takes 8 from the part before the plus and key 33 from the rest. "Ctrl" alone has no
// separator and so parses as key 17 without modifiers. After a false answer shortCut may hold
// modifiers already read, as with "Ctrl+Foo", so the result must be checked.
bool ParseShortCut(const std::u16string& text, TShortCut& shortCut) {
  shortCut = TShortCut{0, 0, 15};
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find(u'+', start);
    // A "+" as the last character is part of the key, not a separator.
    if (plus == std::u16string::npos || plus + 1 == text.size()) break;
    std::uint8_t modifier = ModifierFromName(text.substr(start, plus - start));
    // Modifiers must be written exactly, unlike key names: "ctrl+C" fails here.
    if (!modifier) return false;
    shortCut.Shift |= modifier;
    start = plus + 1;
  }
  // The cast loses nothing, since KeyFromName answers at most 0xFFFF.
  shortCut.Key = static_cast<std::uint16_t>(KeyFromName(text.substr(start)));
  return shortCut.Key != 0;
}

TWheelRecord MakeWheelRecord(std::int32_t verticalSteps, std::int32_t horizontalSteps,
                             TRefObject* owner) {
  TWheelRecord r;
  r.Owner = owner;
  r.VerticalSteps = verticalSteps;
  r.HorizontalSteps = horizontalSteps;
  // The pixel deltas start out equal to the step counts: 3 steps give 3.0.
  r.HorizontalPixelDelta = static_cast<float>(horizontalSteps);
  r.VerticalPixelDelta = static_cast<float>(verticalSteps);
  return r;
}

bool ClaimWheel(TWheelRecord& record, TRefObject* control) {
  if (!record.Owner) record.Owner = control;
  // A nil control on an unclaimed record gets true yet leaves it open for the next control; on a
  // claimed record it gets false.
  return record.Owner == nullptr || record.Owner == control;
}

void WheelPixelDelta(TWheelRecord& record, TRefObject* control, float& horizontal,
                     float& vertical) {
  // Asking for the deltas is itself a claim: the first control to call this takes an unclaimed
  // event, and others then read zeros, so one notch does not scroll two controls.
  if (ClaimWheel(record, control)) {
    horizontal = record.HorizontalPixelDelta;
    vertical = record.VerticalPixelDelta;
  } else {
    horizontal = vertical = 0;
  }
}

}  // namespace kyv
