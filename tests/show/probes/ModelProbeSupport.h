// Shared by the object-model probes: show text written by the test builder, read back through the
// player's own INI tree, and the blocks the probes load their records from.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/streams/qxStream.h"
#include "tests/support/ShowBuilder.h"

namespace kyvprobe {

// The whole project text of the builder as an INI document.
inline kyv::TRef<kyv::TIniFile> ReadShow(const kyvtest::ShowBuilder& show) {
  auto doc = kyv::MakeRef<kyv::TIniFile>();
  kyv::TRef<kyv::TStream> stream = kyv::MakeRef<kyv::TStringStream>(show.ProjectText());
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  return doc;
}

// Plain INI text (UTF-8) as a document.
inline kyv::TRef<kyv::TIniFile> ReadText(const std::string& text) {
  auto doc = kyv::MakeRef<kyv::TIniFile>();
  kyv::TRef<kyv::TStream> stream = kyv::MakeRef<kyv::TStringStream>("\xEF\xBB\xBF" + text);
  EXPECT_TRUE(doc->LoadFromStream(stream.Get()));
  return doc;
}

// The object container ("Container:Root") of slide n.
inline kyv::TIniObject* SlideContainer(const kyv::TIniFile* doc, int n) {
  kyv::TIniSection* slide = doc->FindSection(u"Slide" + std::u16string(1, u'0' + n));
  return slide ? slide->FindObject(u"Container") : nullptr;
}

// A direct child object of the first slide's container.
inline kyv::TIniObject* TopObject(const kyv::TIniFile* doc, std::u16string_view name) {
  kyv::TIniObject* container = SlideContainer(doc, 1);
  return container ? container->FindObject(name) : nullptr;
}

}  // namespace kyvprobe
