// A text input client over one string, for tests that type into a client or edit its selection.
#pragma once

#include <string>

#include "ui/forms/qxTextInputClient.h"

namespace kyvtest {

class TTextLineClient : public kyv::TTextInputClient {
 public:
  bool ReplaceText(const std::u16string& text, std::int32_t start, std::int32_t count) override {
    LastStart = start;
    LastCount = count;
    if (!Accept) return false;
    Text.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(count), text);
    return true;
  }
  void GetText(std::u16string& text, std::int32_t start, std::int32_t count) override {
    text = Text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
  }
  std::int32_t GetTextLength() override { return static_cast<std::int32_t>(Text.size()); }

  std::u16string Text;
  bool Accept = true;  // false: every replacement is refused
  int LastStart = -1, LastCount = -1;
};

}  // namespace kyvtest
