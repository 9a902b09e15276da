// INI-tree documents: the text read into the tree, saved and read again, which must give the
// same tree; the escaped one-line form the same way.
#include <stdexcept>
#include <string>

#include "core/documents/qxIni.h"
#include "fuzz/FuzzTarget.h"

namespace {

using namespace kyv;

// Where two trees first differ, or empty when they are the same.
std::string Difference(const TIniItem* a, const TIniItem* b, const std::string& path) {
  const std::string here = path + "/" + a->Name().ToString();
  if (a->ClassName() != b->ClassName())
    return here + ": " + a->ClassName() + " became " + b->ClassName();
  if (a->Name() != b->Name()) return here + ": renamed to " + b->Name().ToString();
  if (a->Value != b->Value)
    return here + ": value '" + a->Value.ToString() + "' became '" + b->Value.ToString() + "'";
  const TIniList* la = a->AsList();
  const TIniList* lb = b->AsList();
  if (!la) return {};
  if (la->Count() != lb->Count())
    return here + ": " + std::to_string(la->Count()) + " children became " +
           std::to_string(lb->Count());
  for (std::int32_t i = 0; i < la->Count(); ++i) {
    std::string d = Difference(la->Item(i), lb->Item(i), here);
    if (!d.empty()) return d;
  }
  return {};
}

void ExpectSame(const TIniFile* first, const TIniFile* second, const char* form) {
  const std::string d = Difference(first, second, "");
  if (!d.empty())
    throw std::logic_error(std::string("saved ") + form + " reads back differently: " + d);
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Read([&] {
    auto first = MakeRef<TIniFile>();
    if (!first->LoadFromStream(fuzz::StreamOf(data, size).Get())) return;
    // With the byte-order mark, as documents are saved: a text without one reads as ANSI.
    const TByteString saved = first->SaveToBytes(true);
    auto second = MakeRef<TIniFile>();
    if (!second->LoadFromStream(MakeRef<TStringStream>(saved.ToString()).Get()))
      throw std::logic_error("a saved document does not read back");
    ExpectSame(first.Get(), second.Get(), "text");
  });
  fuzz::Read([&] {
    auto first = MakeRef<TIniFile>();
    if (!first->LoadFromValueText(
            TByteString(std::string_view(reinterpret_cast<const char*>(data), size))))
      return;
    const TByteString saved = first->SaveToValueText();
    auto second = MakeRef<TIniFile>();
    if (!second->LoadFromValueText(saved))
      throw std::logic_error("a saved one-line document does not read back");
    ExpectSame(first.Get(), second.Get(), "one-line form");
  });
}
