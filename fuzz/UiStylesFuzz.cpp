// A style sheet as it would lie beside the program: read for the light and the dark set, every
// state of every section asked unscaled, at 1 and at 1.5 and its box rendered small, the form
// palette read, and the icons rendered small.
#include <mutex>

#include "core/documents/qxIni.h"
#include "fuzz/FuzzTarget.h"
#include "image/store/qxImage.h"
#include "text/StartUp.h"
#include "ui/styles/qxControlStyles.h"
#include "ui/styles/qxControlStylesUtils.h"
#include "ui/styles/qxFrameControlStyles.h"

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  static std::once_flag started;
  std::call_once(started, [] { StartTextUnits(); });
  fuzz::Read([&] {
    for (std::int32_t set = 0; set < StyleSetCount; ++set) {
      TRef<TStylesStore> store =
          TStylesStore::Create(fuzz::StreamOf(data, size).Get(), StyleSchemeName(set));
      if (!store) continue;
      for (float scale : {0.0f, 1.0f, 1.5f}) {
        (void)MakeRef<TColorStyles>(store.Get(), scale);
        const TSectionList* sections = store->Ini->Sections();
        for (std::int32_t s = 0; s < TObjectList::Count(sections); ++s) {
          TIniSection* section = sections->GetSection(s);
          for (std::int32_t i = 0; i < section->Count(); ++i) {
            const TIniItem* item = section->Item(i);
            if (item->Name().Length() == 0) continue;
            std::u16string name = TIniItem::GetName(item);
            TStyleState* state = store->FindState(TIniItem::GetName(section), name, scale);
            if (state->Generator) {
              TRef<TStageView> view = state->GetView(7, 5);
              (void)TStageView::HitTest(view.Get(), 3, 2);
            }
            (void)store->FindItem(TIniItem::GetName(section))->GetState(name, scale);
          }
        }
      }
      TIniSection* icons = store->Ini->FindSection(u"icons");
      for (TIniObject* icon = TIniList::FirstObject(icons); icon; icon = icons->NextObject(icon))
        for (std::int32_t rotation = 0; rotation < 2; ++rotation)
          (void)store->ReadIcon(TIniItem::GetName(icon), 9, 7, rotation, 0xFF000000);
    }
  });
}
