// DirectWrite: the font-collection and coverage subset the system calls (the installed
// families and their fonts, font faces with their Unicode ranges, the faces of GDI fonts, the
// Win32 family names), with the Windows names and values, over fontconfig and FreeType.
// Objects are reference-counted as in COM; every interface pointer handed out is released by
// the caller.
#pragma once

#include <cstdint>

#include "platform/gdi/WinGdi.h"

namespace win {

using UINT32 = std::uint32_t;

enum DWRITE_FACTORY_TYPE { DWRITE_FACTORY_TYPE_SHARED = 0, DWRITE_FACTORY_TYPE_ISOLATED = 1 };
enum DWRITE_INFORMATIONAL_STRING_ID {
  DWRITE_INFORMATIONAL_STRING_NONE = 0,
  DWRITE_INFORMATIONAL_STRING_WIN32_FAMILY_NAMES = 11,
};

struct DWRITE_UNICODE_RANGE {
  UINT32 first;
  UINT32 last;
};

// {B859EE5A-D838-4B5B-A2E8-1ADC7D93DB48}
inline constexpr GUID IID_IDWriteFactory = {
    0xB859EE5A, 0xD838, 0x4B5B, {0xA2, 0xE8, 0x1A, 0xDC, 0x7D, 0x93, 0xDB, 0x48}};
// {A71EFDB4-9FDB-4838-AD90-CFC3BE8C3DAF}
inline constexpr GUID IID_IDWriteFontFace1 = {
    0xA71EFDB4, 0x9FDB, 0x4838, {0xAD, 0x90, 0xCF, 0xC3, 0xBE, 0x8C, 0x3D, 0xAF}};
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);

class IDWriteUnknown {
 public:
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IDWriteUnknown() = default;
};

class IDWriteLocalizedStrings : public IDWriteUnknown {
 public:
  virtual UINT32 GetCount() = 0;
  virtual HRESULT GetStringLength(UINT32 index, UINT32* length) = 0;
  // size counts the terminating nul.
  virtual HRESULT GetString(UINT32 index, char16_t* text, UINT32 size) = 0;
};

class IDWriteFontFace : public IDWriteUnknown {
 public:
  // IID_IDWriteFontFace1 answers the face itself as an IDWriteFontFace1.
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
};

class IDWriteFontFace1 : public IDWriteFontFace {
 public:
  // With too little room: E_NOT_SUFFICIENT_BUFFER and the count needed in *actual.
  virtual HRESULT GetUnicodeRanges(UINT32 maxRanges, DWRITE_UNICODE_RANGE* ranges,
                                   UINT32* actual) = 0;
};

class IDWriteFont : public IDWriteUnknown {
 public:
  virtual HRESULT CreateFontFace(IDWriteFontFace** face) = 0;
  virtual HRESULT GetInformationalStrings(DWRITE_INFORMATIONAL_STRING_ID id,
                                          IDWriteLocalizedStrings** strings, BOOL* exists) = 0;
};

class IDWriteFontFamily : public IDWriteUnknown {
 public:
  virtual UINT32 GetFontCount() = 0;
  virtual HRESULT GetFont(UINT32 index, IDWriteFont** font) = 0;
};

class IDWriteFontCollection : public IDWriteUnknown {
 public:
  virtual UINT32 GetFontFamilyCount() = 0;
  virtual HRESULT GetFontFamily(UINT32 index, IDWriteFontFamily** family) = 0;
};

class IDWriteGdiInterop : public IDWriteUnknown {
 public:
  // The face of the font selected into the DC.
  virtual HRESULT CreateFontFaceFromHdc(HDC hdc, IDWriteFontFace** face) = 0;
};

class IDWriteFactory : public IDWriteUnknown {
 public:
  virtual HRESULT GetSystemFontCollection(IDWriteFontCollection** collection,
                                          BOOL checkForUpdates) = 0;
  virtual HRESULT GetGdiInterop(IDWriteGdiInterop** interop) = 0;
};

HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE type, const GUID& iid, IDWriteFactory** factory);

}  // namespace win
