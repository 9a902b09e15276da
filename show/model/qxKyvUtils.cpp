/*
 * Answers lookups on the parsed show document by comparing block types, GUIDs and section names.
 * Direct-child lookups scan one object list in order, while searches at greater depth go through
 * WalkObjects, whose visitors leave their result in captured locals. GetSlideSyncTime builds on
 * that walk through ContainsVideoClip, and GetMainImageName joins it with FindVideoClip to get
 * from a video block to its clip. FindRootContainer can add a block to the document; the other
 * lookups take it as const.
 */
#include "show/model/qxKyvUtils.h"

#include <limits>
#include <vector>

#include "core/documents/qxIni.h"
#include "core/text/qxByteString.h"

namespace kyv {

namespace {

bool IsType(const TIniObject* block, std::u16string_view type) {
  return ByteStrCompareUnicodeNoCase(block->Value, type) == 0;
}

// A block without the key is compared through EmptyByteString, so a missing GUID needs no branch
// of its own.
bool SameClipGUID(const TIniList* block, std::u16string_view clipGUID) {
  const TIniItem* item = block->FindItem(u"ClipGUID");
  const TByteString& value = item ? item->Value : EmptyByteString;
  return ByteStrCompareUnicodeNoCase(value, clipGUID) == 0;
}

// Visits the object blocks below root in document order, each before its own children, and
// never enters "KeyPoint" blocks. The visitor answers false to stop the walk.
template <class Visit>
void WalkObjects(const TIniList* root, Visit&& visit) {
  if (!root) return;
  struct Frame {
    const TIniList* List;
    std::int32_t Next;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    // A null child marks the end of this list: its frame is popped and the walk resumes in the
    // parent's list.
    TIniObject* child = TObjectList::GetObject(top.List->Objects(), top.Next);
    if (!child) {
      stack.pop_back();
      continue;
    }
    // Advance before the push below: push_back may reallocate the stack and leave top dangling,
    // and the frame must resume at the next sibling.
    ++top.Next;
    if (IsType(child, u"KeyPoint")) continue;
    if (!visit(child)) return;
    stack.push_back({child, 0});
  }
}

// One candidate of the main-picture search.
struct TIniObjectWrapper {
  const TIniObject* Item = nullptr;
  const TIniObject* Clip = nullptr;
  std::u16string Name;
  std::int32_t Index = 0;
};

// "ImageIndex" of a block without the key: below every real index, and never chosen.
constexpr std::int32_t NoImage = -2147483647;

// n when the section's name is "Slide" (any case) + decimal digits of n >= 1, else 0.
std::int32_t SlideNumberOf(const TIniSection* section) {
  std::u16string name = TIniItem::GetName(section);
  constexpr std::u16string_view prefix = u"Slide";
  // At most 10 digits are let through, as many as the largest 32-bit value has, so the 64-bit sum
  // below cannot overflow.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 10) return 0;
  // Setting bit 0x20 folds ASCII letters to lower case on both sides.
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((name[i] | 0x20) != (prefix[i] | 0x20)) return 0;
  std::int64_t n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    char16_t c = name[i];
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
  }
  // "Slide007" gives 7, while "Slide0" and "Slide9999999999" pass the digit loop and are turned
  // down here.
  if (n < 1 || n > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(n);
}

std::u16string MakeIndexedName(std::u16string_view prefix, std::int32_t n) {
  std::string digits = std::to_string(n);
  std::u16string name(prefix);
  name.append(digits.begin(), digits.end());
  return name;
}

}  // namespace

TIniObject* FindRootObject(const TIniList* slideBlock) {
  if (!slideBlock) return nullptr;
  const TObjectList* objects = slideBlock->Objects();
  for (std::int32_t i = 0; i < TObjectList::Count(objects); ++i) {
    TIniObject* child = objects->GetObject(i);
    if (IsType(child, u"Root")) return child;
  }
  return nullptr;
}

TIniObject* FindRootContainer(TIniList* slideBlock) {
  if (!slideBlock) return nullptr;
  // Looking first means that a second call returns the existing container instead of appending
  // another.
  if (TIniObject* root = FindRootObject(slideBlock)) return root;
  return TIniObject::Create(slideBlock, u"Container", u"Root");
}

TIniObject* FindVideoClip(const TIniList* block, std::u16string_view clipGUID) {
  if (!block) return nullptr;
  const TObjectList* objects = block->Objects();
  for (std::int32_t i = 0; i < TObjectList::Count(objects); ++i) {
    TIniObject* child = objects->GetObject(i);
    if (IsType(child, u"VideoClip") && SameClipGUID(child, clipGUID)) return child;
  }
  return nullptr;
}

bool ContainsVideoClip(const TIniList* block, std::u16string_view clipGUID) {
  bool found = false;
  WalkObjects(block, [&](const TIniObject* child) {
    found = IsType(child, u"Video") && (clipGUID.empty() || SameClipGUID(child, clipGUID));
    // Stopping at the first match is needed for the result too: the next block visited would
    // overwrite found.
    return !found;
  });
  return found;
}

double GetSlideSyncTime(const TIniFile* project, std::u16string_view clipGUID) {
  if (!project || !project->FindSection(u"Main")) return -1.0;
  const TIniSection* times = project->FindSection(u"Times");
  if (!times) return -1.0;
  const std::int32_t slideCount = TIniItem::ReadInteger(times->FindItem(u"opt_slidescount"), 0);
  // Slides are looked for among the sections the document has, not by counting up to
  // "opt_slidescount", which the show sets and may set to billions. A section counts only when
  // the by-name lookup of its number finds it, as counting would.
  std::int32_t first = 0;
  const TSectionList* sections = project->Sections();
  for (std::int32_t i = 0; i < TObjectList::Count(sections); ++i) {
    const TIniSection* section = sections->GetSection(i);
    std::int32_t n = section ? SlideNumberOf(section) : 0;
    // Cheap tests come before the walk. With the clip in Slide5 and then Slide2, first goes from 5
    // to 2, and a later Slide3 is not walked.
    if (n < 1 || n > slideCount || (first != 0 && n >= first)) continue;
    // "Slide02" also parses as 2, but the lookup asks for "Slide2" and does not return this
    // section, so it is passed over.
    if (project->FindSection(MakeIndexedName(u"Slide", n)) != section) continue;
    if (ContainsVideoClip(section, clipGUID)) first = n;
  }
  if (first == 0) return -1.0;
  if (first == 1) return 0.0;
  // Slide numbers start at 1 and the keys at 0, so slide 3 reads index 2. A missing key counts as
  // 0.
  return TIniItem::ReadFloat(times->FindIndexedItem(u"opt_synchpos", first - 1), 0.0);
}

// The index goes first so that the base may itself hold colons: "3:a:b" gives back "a:b".
std::u16string MakeExtractorKey(std::u16string_view base, std::int32_t index) {
  std::u16string key = MakeIndexedName(u"", index);
  key += u':';
  key += base;
  return key;
}

std::u16string ExtractorKeyTail(std::u16string_view key) {
  std::size_t colon = key.find(u':');
  return std::u16string(colon == std::u16string_view::npos ? key : key.substr(colon + 1));
}

std::u16string GetMainImageName(const TIniList* slideBlock, const TIniList* clipsRoot) {
  TIniObjectWrapper best;
  bool haveBest = false;
  WalkObjects(slideBlock, [&](const TIniObject* block) {
    const bool isImage = IsType(block, u"Image");
    if (!isImage && !IsType(block, u"Video")) return true;
    TIniObjectWrapper wrapper;
    wrapper.Index = TIniItem::ReadInteger(block->FindItem(u"ImageIndex"), NoImage);
    if (wrapper.Index == NoImage) return true;
    // Ties go to the later block.
    if (haveBest && wrapper.Index > best.Index) return true;
    wrapper.Item = block;
    if (isImage) {
      wrapper.Name = block->ReadString(u"ImageName");
    } else {
      std::u16string guid = block->ReadString(u"ClipGUID");
      if (!guid.empty() && clipsRoot) wrapper.Clip = FindVideoClip(clipsRoot, guid);
      // The name is not checked: if the winning block yields an empty one, the result is empty and
      // no other block is tried.
      wrapper.Name = (wrapper.Clip ? wrapper.Clip : block)->ReadString(u"FileName");
    }
    best = std::move(wrapper);
    haveBest = true;
    return true;
  });
  return haveBest ? best.Name : std::u16string();
}

}  // namespace kyv
