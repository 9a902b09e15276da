/*
 * Turns composite descriptions into a tree of items and envelopes and back into text. Loading
 * first merges all blocks of a text into one INI document, then builds the objects from that
 * document with the same readers that parsed the single blocks. Saving uses the same section
 * writers as the merge, so a change to a key or section name has to be made in the matching reader
 * and writer together. Items and envelope points are stored without a count and are read by rising
 * index until one is missing, so their numbering must start at 0 and have no gaps.
 */
#include "media/audio/qxCompositeClasses.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "core/base/kvTypes.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/text/qxByteString.h"

namespace kyv {

const char16_t CompositeIdentifier[] = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";

namespace {

// Leaves out the terminating zero, so a view of this length compares equal to the start of a text.
constexpr std::size_t IdentifierLength = 36;

// The integer of a text, 0 when it is none (blanks around it are allowed).
std::int64_t IntegerOr0(std::u16string_view text) {
  std::string s;
  for (char16_t c : text) {
    if (c == u' ') continue;
    if (c > 127) return 0;
    s += static_cast<char>(c);
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: trailing letters, a leading plus sign, an empty text and a
  // number beyond 64 bits all give 0.
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// Sums of times from several blocks, and values read from old texts, stay in the 32-bit range
// at its ends rather than wrap round.
std::int32_t Saturated(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// --- writing

void WriteEnvelope(TIniFile& ini, const std::u16string& base, const TVolumeParams& envelope) {
  for (std::int32_t k = 0; k < envelope.Count(); ++k) {
    // Each point has a section of its own: point 2 of envelope 0 of item 3 is "Vol_3_0_2", and for
    // the main volume "Vol_MainVolume_0_2".
    std::u16string section = u"Vol_" + base + u"_" + IntToText(k);
    ini.WriteInteger(section, u"0", envelope.Items[k]->Position);
    ini.WriteInteger(section, u"1", envelope.Items[k]->Volume);
  }
}

void WriteEnvelopeList(TIniFile& ini, const std::u16string& section,
                       const TVolumeParamsList& list) {
  // The count is stored because an envelope without points writes no section and could not be
  // found again by probing.
  ini.WriteInteger(section, u"FadeCount", list.Count());
  for (std::int32_t j = 0; j < list.Count(); ++j)
    WriteEnvelope(ini, section + u"_" + IntToText(j), *list.Items[j]);
}

void WriteItem(TIniFile& ini, const std::u16string& section, const TCompositeItem& item,
               std::int64_t shift) {
  ini.WriteString(section, u"FileName", item.FileName);
  // Only the timeline position moves with the shift; BeginTime counts within the file and envelope
  // positions count from the item's start.
  ini.WriteInteger(section, u"TimeLine", Saturated(shift + item.TimeLine));
  ini.WriteInteger(section, u"BeginTime", item.BeginTime);
  ini.WriteInteger(section, u"Duration", item.Duration);
  WriteEnvelopeList(ini, section, *item.Envelopes);
}

// --- reading

void ReadEnvelope(const TIniFile& ini, const std::u16string& base, TVolumeParams& envelope) {
  envelope.Clear();
  for (std::int32_t k = 0;; ++k) {
    if (k == MaxEnvelopePoints) {
      // Authored envelopes hold a handful of points; the rest of one this long is not read.
      if (ini.ReadInteger(u"Vol_" + base + u"_" + IntToText(k), u"1", -1) >= 0)
        GetLog()->Write(u"Composite description: envelope " + base + u" cut at its point limit");
      break;
    }
    std::u16string section = u"Vol_" + base + u"_" + IntToText(k);
    std::int32_t position = ini.ReadInteger(section, u"0", -1);
    std::int32_t volume = ini.ReadInteger(section, u"1", -1);
    // A missing point reads as -1, so the volume marks the end. The position cannot serve for
    // this, since points before the item's start have negative positions.
    if (volume < 0) break;
    envelope.Add(position, volume);
  }
}

bool ReadEnvelopeList(const TIniFile& ini, const std::u16string& section, TVolumeParamsList& list) {
  list.Items.clear();
  std::int32_t n = ini.ReadInteger(section, u"FadeCount", 0);
  // Failing here makes ReadItem fail too, which its callers take as the end of the item list.
  if (n < 0 || n > MaxEnvelopesPerItem) return false;
  for (std::int32_t j = 0; j < n; ++j)
    ReadEnvelope(ini, section + u"_" + IntToText(j), *list.Add());
  return true;
}

bool ReadItem(const TIniFile& ini, std::int32_t i, TCompositeItem& item) {
  std::u16string section = IntToText(i);
  item.FileName = ini.ReadString(section, u"FileName", u"");
  if (item.FileName.empty()) return false;
  item.TimeLine = ini.ReadInteger(section, u"TimeLine", 0);
  item.BeginTime = ini.ReadInteger(section, u"BeginTime", 0);
  item.Duration = ini.ReadInteger(section, u"Duration", 0);
  return ReadEnvelopeList(ini, section, *item.Envelopes);
}

// Every block of the text (each starting with the identifier) merged into one document: the
// items of a block follow those before it, shifted by the durations before it.
void MergeBlocks(std::u16string_view text, TIniFile& result) {
  const std::u16string_view id(CompositeIdentifier, IdentifierLength);
  std::int32_t n = 0;
  std::int64_t shift = 0;
  bool cut = false;
  while (text.size() >= IdentifierLength && text.substr(0, IdentifierLength) == id) {
    text.remove_prefix(IdentifierLength);
    // The block's own identifier is already removed, so this finds the start of the following
    // block, or npos for the last one.
    std::size_t next = text.find(id);
    std::u16string_view block = text.substr(0, next);
    text = next == std::u16string_view::npos ? std::u16string_view() : text.substr(next);
    auto doc = MakeRef<TIniFile>();
    // A block that does not load is skipped whole and adds nothing to the shift.
    if (!doc->LoadFromValueText(
            ByteStrFromUnicode(block, 1, static_cast<std::int32_t>(block.size()))))
      continue;
    for (std::int32_t i = 0;; ++i) {
      auto item = MakeRef<TCompositeItem>();
      if (!ReadItem(*doc, i, *item)) break;
      // The count runs across all blocks and is tested only after an item was read, so the log
      // speaks of a cut only when an item is really dropped. Durations of later blocks still add
      // up.
      if (n == MaxCompositeItems) {
        if (!cut) GetLog()->Write(u"Composite description: item list cut at its item limit");
        cut = true;
        break;
      }
      WriteItem(result, IntToText(n++), *item, shift);
    }
    // With blocks of 5000 and 3000 ms, an item at 1000 in the second lands at 6000 and the merged
    // duration ends at 8000.
    shift = Saturated(shift + doc->ReadInteger(u"Main", u"Duration", 0));
    result.WriteInteger(u"Main", u"Duration", static_cast<std::int32_t>(shift));
    if (doc->FindSection(u"MainVolume")) {
      auto main = MakeRef<TVolumeParamsList>();
      ReadEnvelopeList(*doc, u"MainVolume", *main);
      WriteEnvelopeList(result, u"MainVolume", *main);
    }
  }
}

}  // namespace

// Looks at the identifier only; a text that passes can still be refused by LoadFromText.
bool IsCompositeDescription(std::u16string_view text) {
  return text.size() >= IdentifierLength &&
         text.substr(0, IdentifierLength) ==
             std::u16string_view(CompositeIdentifier, IdentifierLength);
}

void TVolumeParams::Add(std::int32_t position, std::int32_t volume) {
  Items.push_back(MakeRef<TVolumeItem>(position, volume));
}

// Clears the vector first, so a caller can reuse one for many envelopes. With divisor 1000 a
// volume of 500 becomes a gain of 0.5.
void TVolumeParams::ToPoints(std::vector<std::pair<float, float>>& points,
                             std::int32_t divisor) const {
  points.clear();
  for (const auto& item : Items) {
    float volume = static_cast<float>(item->Volume);
    if (divisor >= 2) volume /= static_cast<float>(divisor);
    points.emplace_back(static_cast<float>(item->Position), volume);
  }
}

TVolumeParams* TVolumeParamsList::Add() {
  Items.push_back(MakeRef<TVolumeParams>());
  return Items.back().Get();
}

// The list exists from the start because the readers and writers dereference it without a test.
TCompositeItem::TCompositeItem() : Envelopes(MakeRef<TVolumeParamsList>()) {}

TVolumeParams* TCompositeItem::GetVolume() {
  return Envelopes->Add();
}

// Duration must be set before the call: the first point at or past it is moved onto it and ends
// the envelope.
void TCompositeItem::ParseVolumeText(std::u16string_view text, std::int32_t originMs) {
  bool haveLast = false;
  std::int64_t lastPosition = 0;
  std::int64_t lastVolume = 0;
  std::int64_t previous = -1;
  TVolumeParams* envelope = nullptr;
  bool finished = false;
  auto add = [&](std::int64_t position, std::int64_t volume) {
    // The envelope is made with the first point, so a text without any "samples:volume" pair adds
    // none.
    if (!envelope) envelope = GetVolume();
    envelope->Add(Saturated(position), Saturated(volume));
  };
  while (!finished) {
    std::size_t comma = text.find(u',');
    std::u16string_view piece = text.substr(0, comma);
    text = comma == std::u16string_view::npos ? std::u16string_view() : text.substr(comma + 1);
    std::size_t colon = piece.find(u':');
    if (colon != std::u16string_view::npos) {
      std::int64_t samples = IntegerOr0(piece.substr(0, colon));
      std::int64_t value = IntegerOr0(piece.substr(colon + 1));
      auto time = static_cast<std::int64_t>(std::nearbyint(samples / 44100.0 * 1000.0));
      // Times are kept strictly rising: a second point at 100 ms becomes 101, and a negative first
      // time becomes 0.
      if (previous >= time) {
        time = ++previous;
      } else {
        previous = time;
      }
      std::int64_t position = time - originMs;
      // 65536 is full volume and gives 1000; 32768 gives 500.
      auto volume = static_cast<std::int64_t>(std::nearbyint(value / 65536.0 * 1000.0));
      if (position < Duration) {
        haveLast = true;
        lastPosition = position;
        lastVolume = volume;
        add(position, volume);
      } else {
        // The volume at the item's end is interpolated on the line to the point beyond it. From
        // volume 1000 at 1000 ms to 0 at 3000 ms, a Duration of 2000 gives 500. With no earlier
        // point the volume is taken as it stands.
        if (haveLast && position != lastPosition)
          volume = static_cast<std::int64_t>(std::clamp(
              std::nearbyint(static_cast<double>(volume - lastVolume) * (Duration - lastPosition) /
                                 static_cast<double>(position - lastPosition) +
                             lastVolume),
              double{INT32_MIN}, double{INT32_MAX}));
        add(Duration, volume);
        finished = true;
      }
    }
    // Without this the emptied text would yield empty pieces for ever.
    if (comma == std::u16string_view::npos) break;
  }
}

// Both AddItem and LoadFromText create their items here, so a derived class can supply its own
// item type by overriding it.
TRef<TCompositeItem> TCompositeParams::NewItem() {
  return MakeRef<TCompositeItem>();
}

TCompositeItem* TCompositeParams::AddItem(const std::u16string& fileName, std::int32_t timeLine) {
  TRef<TCompositeItem> item = NewItem();
  item->FileName = fileName;
  item->TimeLine = timeLine;
  Items.push_back(item);
  return item.Get();
}

// Matches by identity, not by content; a pointer that is not in the list changes nothing.
void TCompositeParams::DeleteItem(TCompositeItem* item) {
  auto it = std::find_if(Items.begin(), Items.end(),
                         [item](const TRef<TCompositeItem>& i) { return i.Get() == item; });
  if (it != Items.end()) Items.erase(it);
}

void TCompositeParams::Clear(bool freeItems) {
  // Items are counted references: a caller that keeps one keeps it alive either way.
  (void)freeItems;
  Items.clear();
  MainVolume.Reset();
}

TVolumeParams* TCompositeParams::GetMainVolume() {
  if (!MainVolume) MainVolume = MakeRef<TVolumeParamsList>();
  return MainVolume->Add();
}

std::u16string TCompositeParams::SaveToText() const {
  auto ini = MakeRef<TIniFile>();
  ini->WriteInteger(u"Main", u"Duration", Duration);
  for (std::int32_t i = 0; i < Count(); ++i) WriteItem(*ini, IntToText(i), *Items[i], 0);
  // An empty main volume list is not written, so it comes back as a null MainVolume.
  if (MainVolume && MainVolume->Count() > 0) WriteEnvelopeList(*ini, u"MainVolume", *MainVolume);
  return CompositeIdentifier + ByteStrToUnicode(ini->SaveToValueText());
}

bool TCompositeParams::LoadFromText(std::u16string_view text) {
  Clear(true);
  Duration = 0;
  if (text.size() > MaxDescriptionLength) {
    GetLog()->Write(u"Composite description: text too long, not read");
    return false;
  }
  auto ini = MakeRef<TIniFile>();
  MergeBlocks(text, *ini);
  Duration = ini->ReadInteger(u"Main", u"Duration", 0);
  for (std::int32_t i = 0;; ++i) {
    TRef<TCompositeItem> item = NewItem();
    if (!ReadItem(*ini, i, *item)) break;
    Items.push_back(item);
  }
  if (ini->FindSection(u"MainVolume")) {
    MainVolume = MakeRef<TVolumeParamsList>();
    ReadEnvelopeList(*ini, u"MainVolume", *MainVolume);
  }
  // On false, apart from the length refusal, whatever was read stays in the object.
  return Duration >= 1 && !Items.empty();
}

}  // namespace kyv
