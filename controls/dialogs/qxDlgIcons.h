// The icon provider of this program: the four dialog icons ("dlg_error", "dlg_warning",
// "dlg_question", "dlg_information") are the program's own pictures, compiled in; every other
// location goes to the default provider's icon package.
#pragma once

#include <cstdint>
#include <string>

#include "image/icons/qxIconUtils.h"

namespace kyv {

class TBuiltInIconUtils : public TDefIconUtils {
 public:
  // A dialog icon at the smallest built-in size not below the wanted width (else the largest);
  // other names as the default provider answers them.
  TRef<TImage> LoadIcon(const std::u16string& location, std::int32_t width,
                        std::int32_t height) override;
};

// The built-in picture of a dialog icon location at that size; nil for another name.
TRef<TImage> BuiltInDialogIcon(const std::u16string& location, std::int32_t width);

// Installs TBuiltInIconUtils as the process's provider.
void qxDlgIconsInitialization();

}  // namespace kyv
