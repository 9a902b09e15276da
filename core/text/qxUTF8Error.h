// The error of the UTF-8 readers of qxUTF8.h (UTF8ToUTF16, UTF8RangeToUTF16, UTF8BufferToUTF16).
#pragma once

#include "core/base/kvExceptions.h"

namespace kyv {

// Bytes that are not UTF-8 where UTF-8 text was expected. Such bytes come from outside (files,
// other programs), so they are an error of their own for the reader to report, not a broken
// invariant. The message is "Invalid UTF8 Char", "Not Enought UTF8 Data" or
// "Invalud Unicode Range" (a four-byte form above U+10FFFF).
class EUTF8Error : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

}  // namespace kyv
