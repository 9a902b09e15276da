/*
 * Answers font queries through small COM-style objects, over the face and font-file functions of
 * gdi_detail. A caller starts at DWriteCreateFactory and goes either through the collection, a
 * family and a font to a face, or through the GDI interop from a DC straight to a face. Objects
 * carry copies of file names, indices and family names rather than pointers to their parents, so a
 * parent may be released before what it handed out. Font data is read only when a face is asked
 * for its ranges.
 */
#include "platform/gdi/WinDWrite.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/WinGdiDetail.h"
#include "platform/os/WinNls.h"

namespace win {

namespace {

// The count starts at 1, so a plain new already holds the reference the caller must release.
// Release deletes the object, which therefore has to live on the heap.
template <class Interface>
class Counted : public Interface {
 public:
  std::uint32_t AddRef() override { return ++FCount; }
  std::uint32_t Release() override {
    // The result is kept in a local because FCount is gone once the object is deleted.
    std::uint32_t left = --FCount;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<std::uint32_t> FCount{1};
};

std::u16string Widen(const std::string& utf8) {
  // The first call only measures. The explicit length keeps a terminating nul out of the count,
  // and a result of 0 or less gives an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(std::max(n, 0)), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

class Strings : public Counted<IDWriteLocalizedStrings> {
 public:
  explicit Strings(std::u16string text) : FText(std::move(text)) {}
  UINT32 GetCount() override { return 1; }
  HRESULT GetStringLength(UINT32 index, UINT32* length) override {
    if (index != 0 || !length) return E_INVALIDARG;
    *length = static_cast<UINT32>(FText.size());
    return S_OK;
  }
  HRESULT GetString(UINT32 index, char16_t* text, UINT32 size) override {
    // Room for the nul is required: a five-unit name is refused with size 5 and accepted with 6.
    // Nothing is written on refusal.
    if (index != 0 || !text || size <= FText.size()) return E_INVALIDARG;
    std::copy(FText.begin(), FText.end(), text);
    text[FText.size()] = 0;
    return S_OK;
  }

 private:
  std::u16string FText;
};

class DWFace : public Counted<IDWriteFontFace1> {
 public:
  DWFace(std::string file, int index) : FFile(std::move(file)), FIndex(index) {}
  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IDWriteFontFace1 || iid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IDWriteFontFace1*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetUnicodeRanges(UINT32 maxRanges, DWRITE_UNICODE_RANGE* ranges,
                           UINT32* actual) override {
    if (!actual) return E_INVALIDARG;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    if (!gdi_detail::FaceRanges(FFile, FIndex, found)) return E_FAIL;
    *actual = static_cast<UINT32>(found.size());
    // The count is stored before this test, so a caller can pass null ranges first, allocate
    // *actual entries and call again.
    if (!ranges || maxRanges < found.size()) return E_NOT_SUFFICIENT_BUFFER;
    for (std::size_t i = 0; i < found.size(); ++i) ranges[i] = {found[i].first, found[i].second};
    return S_OK;
  }

 private:
  std::string FFile;
  int FIndex;
};

class DWFont : public Counted<IDWriteFont> {
 public:
  explicit DWFont(gdi_detail::FontFileEntry entry) : FEntry(std::move(entry)) {}
  HRESULT CreateFontFace(IDWriteFontFace** face) override {
    if (!face) return E_POINTER;
    *face = new DWFace(FEntry.File, FEntry.Index);
    return S_OK;
  }
  HRESULT GetInformationalStrings(DWRITE_INFORMATIONAL_STRING_ID id,
                                  IDWriteLocalizedStrings** strings, BOOL* exists) override {
    if (!strings || !exists) return E_POINTER;
    *strings = nullptr;
    *exists = FALSE;
    // Other ids still succeed, with a null pointer and FALSE, so callers must test exists and not
    // just the result.
    if (id == DWRITE_INFORMATIONAL_STRING_WIN32_FAMILY_NAMES) {
      *strings = new Strings(Widen(FEntry.Family));
      *exists = TRUE;
    }
    return S_OK;
  }

 private:
  gdi_detail::FontFileEntry FEntry;
};

class Family : public Counted<IDWriteFontFamily> {
 public:
  std::vector<gdi_detail::FontFileEntry> Fonts;
  UINT32 GetFontCount() override { return static_cast<UINT32>(Fonts.size()); }
  HRESULT GetFont(UINT32 index, IDWriteFont** font) override {
    if (!font) return E_POINTER;
    if (index >= Fonts.size()) return E_INVALIDARG;
    *font = new DWFont(Fonts[index]);
    return S_OK;
  }
};

class Collection : public Counted<IDWriteFontCollection> {
 public:
  Collection() {
    for (auto& entry : gdi_detail::ListFontFiles()) {
      // Comparing with the last family alone is enough because ListFontFiles sorts by family
      // first. Entries A, A, B give two families with two fonts and one; unsorted input would
      // split a family.
      if (FFamilies.empty() || FFamilies.back().first != entry.Family)
        FFamilies.emplace_back(entry.Family, std::vector<gdi_detail::FontFileEntry>());
      FFamilies.back().second.push_back(entry);
    }
  }
  UINT32 GetFontFamilyCount() override { return static_cast<UINT32>(FFamilies.size()); }
  HRESULT GetFontFamily(UINT32 index, IDWriteFontFamily** family) override {
    if (!family) return E_POINTER;
    if (index >= FFamilies.size()) return E_INVALIDARG;
    auto* f = new Family;
    f->Fonts = FFamilies[index].second;
    *family = f;
    return S_OK;
  }

 private:
  std::vector<std::pair<std::string, std::vector<gdi_detail::FontFileEntry>>> FFamilies;
};

class Interop : public Counted<IDWriteGdiInterop> {
 public:
  HRESULT CreateFontFaceFromHdc(HDC hdc, IDWriteFontFace** face) override {
    if (!face) return E_POINTER;
    std::string file;
    int index = 0;
    if (!gdi_detail::SelectedFaceFile(hdc, file, index)) return E_INVALIDARG;
    *face = new DWFace(file, index);
    return S_OK;
  }
};

class Factory : public Counted<IDWriteFactory> {
 public:
  HRESULT GetSystemFontCollection(IDWriteFontCollection** collection, BOOL) override {
    // The fonts are listed anew on each call, so the update flag makes no difference.
    if (!collection) return E_POINTER;
    *collection = new Collection;
    return S_OK;
  }
  HRESULT GetGdiInterop(IDWriteGdiInterop** interop) override {
    if (!interop) return E_POINTER;
    *interop = new Interop;
    return S_OK;
  }
};

}  // namespace

// The factory type is ignored: even a shared request gets a new object.
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE, const GUID& iid, IDWriteFactory** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  if (!(iid == IID_IDWriteFactory)) return E_NOINTERFACE;
  *factory = new Factory;
  return S_OK;
}

}  // namespace win
