// INI-tree documents written inline in the show document's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"

namespace kyv {

// The document of a text in the INI-tree dialect (sections, keys, nested object blocks).
inline TRef<TIniFile> ParseIniText(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  return doc;
}

}  // namespace kyv
