// JSON texts: the parser builds the tree (or answers nil), which is then walked through its
// public reads.
#include "core/documents/qxJSON.h"
#include "fuzz/FuzzTarget.h"

namespace {

void Walk(kyv::TJSONItem* item, int depth) {
  using kyv::TJSONItem;
  (void)TJSONItem::AsString(item);
  (void)TJSONItem::AsInteger(item, 0);
  (void)TJSONItem::AsFloat(item, 0);
  kyv::TJSONList* list = TJSONItem::AsList(item);
  if (!list || depth > 64) return;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    (void)list->GetName(i);
    Walk(list->GetItem(i), depth + 1);
  }
}

}  // namespace

void kyv::fuzz::ReadInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyv;
  fuzz::Read([&] {
    TRef<TJSONItem> root = TRef<TJSONItem>::Adopt(
        ParseJSON(TByteString(std::string_view(reinterpret_cast<const char*>(data), size))));
    if (!root) return;
    Walk(root.Get(), 0);
    (void)TJSONItem::FindPath(root.Get(), u"a.b.0");
  });
}
