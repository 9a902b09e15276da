// Start-up shared by the text tests (fonts pinned to the installed test faces, then the text
// library's units) and the small builders several of them use.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "image/draw/qxRasterizerTypes.h"
#include "tests/support/TestSupport.h"
#include "text/StartUp.h"

namespace kyvtest {

inline void StartTextTests() {
  PinTestFonts();
  kyv::StartTextUnits();
}

// The first object of the [icons] section of a style-sheet text; the document is kept in doc.
inline kyv::TIniObject* FirstIcon(kyv::TRef<kyv::TIniFile>& doc, const std::string& body) {
  doc = kyv::MakeRef<kyv::TIniFile>();
  auto stream = kyv::MakeRef<kyv::TStringStream>("[icons]\r\n" + body);
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  kyv::TIniSection* icons = doc->FindSection(u"icons");
  return icons ? kyv::TObjectList::GetObject(icons->Objects(), 0) : nullptr;
}

// A path of the given points, kinds as given.
inline kyv::TPath PathOf(std::initializer_list<kyv::TPathItem> items) {
  kyv::TPath p;
  for (const kyv::TPathItem& i : items) kyv::PathAddPoint(p, i.X, i.Y, i.Kind);
  return p;
}

}  // namespace kyvtest
