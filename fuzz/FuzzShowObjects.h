// Show objects for the fuzz targets that load object trees: every kind is a plain show object
// sized by its block's "W" and "H", and the assertions a show's data may trigger by design.
#pragma once

#include <string_view>

#include "core/documents/qxIni.h"
#include "show/model/qxKyvObjectProps.h"
#include "show/objects/qxKyvObjects4.h"

namespace kyv::fuzz {

// An object block without its GUID.
constexpr std::string_view DocumentedAssertions[] = {"KyvObject GUID not Assigned"};

class TFuzzObject : public TKyvObject {
 public:
  using TKyvObject::TKyvObject;
  void ReadParams(TKyvObjectProps* props) override {
    TKyvObject::ReadParams(props);
    Size = {static_cast<float>(TIniItem::ReadFloat(props->FindItem(u"W"), 0)),
            static_cast<float>(TIniItem::ReadFloat(props->FindItem(u"H"), 0))};
  }
};

inline TRef<TKyvObject> MakeFuzzObject(TKyvObjectType type, TKyvObject* parent,
                                       TKyvObjectProps* props) {
  if (type == kot_Unknown) return {};
  return NewKyvObject<TFuzzObject>(parent, props);
}

}  // namespace kyv::fuzz
