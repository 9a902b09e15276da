#include "show/loading/qxKyvLoader2.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "core/base/kvExceptions.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxIniParser2.h"
#include "core/logs/kvLog.h"
#include "core/os/kvFileUtils.h"
#include "core/streams/qxStream.h"
#include "core/text/kvStringUtils.h"
#include "core/text/qxByteStringLists.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxStringUtils.h"
#include "core/text/qxUTF8.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "platform/os/WinFile.h"
#include "show/objects/qxKyvObjects4.h"
#include "show/package/qxKyvUnpack.h"
#include "show/package/qxVirtFileResSys.h"
#include "show/source/qxKyvSource2.h"

namespace kyv {

std::u16string RememberedExeName;
std::u16string RememberedProjectName;
bool ColorManagementOff = false;
TRef<TColorProfile> TargetColorProfile;
std::u16string DisplayProfileName = u"sRGB";
std::atomic<bool> UsesOwnDisplayProfile{false};

namespace {

constexpr char16_t ProjectEntryName[] = u"Project.kyv";
constexpr char16_t PackageOpenError[] = u"Executable SlideShow Open Error";
// The package's own text for a package that does not hold what it says it holds.
constexpr char16_t PackageDamagedError[] = u"Slide-show File Damaged";

TColorTransformFactoryFunc PreviousColorTransformFactory = nullptr;

struct TCurrentShowState {
  std::mutex Lock;
  TRef<TKyvShowLocator> Show;
};

TCurrentShowState& CurrentShowState() {
  static TCurrentShowState* state = new TCurrentShowState;
  return *state;
}

void LogLine(const std::u16string& text) {
  GetLog()->Write(text);
}

std::u16string ExceptionText(const Exception& e) {
  return UTF8ToUTF16(e.what());
}

std::u16string Unquoted(std::u16string text) {
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
    return text.substr(1, text.size() - 2);
  return text;
}

std::u16string ItemText(const TIniItem* item) {
  return ByteStrToUnicode(item->Value);
}

std::u16string ProjectTooLarge(const std::u16string& fileName, const std::u16string& what) {
  return u"Slide-show project too large: " + fileName + u" has " + what;
}

std::u16string Over(std::int64_t limit, std::u16string_view unit) {
  return u"over " + UTF8ToUTF16(std::to_string(limit)) + u" " + std::u16string(unit);
}

// The project document, or nil when its stream cannot be opened or read; refusal says why when
// it was refused: beyond the stated limits (measured before the document is made) or without
// the memory to read it.
TRef<TIniFile> LoadProject(TFileAccessor* accessor, const std::u16string& name,
                           std::u16string& refusal) {
  const std::u16string fileName = FileNamePart(name);
  try {
    TRef<TStream> stream = accessor->OpenStream(name);
    if (!stream) return nullptr;
    if (stream->GetSize() > MaxProjectBytes) {
      refusal = ProjectTooLarge(fileName, Over(MaxProjectBytes, u"bytes"));
    } else {
      TByteString text;
      if (!ReadIniText(stream.Get(), false, text)) return nullptr;
      stream.Reset();
      refusal = ProjectLimitError(fileName, text);
      if (refusal.empty()) {
        auto project = MakeRef<TIniFile>();
        TIniParserParams params;
        params.SetText(text);
        project->ParseText(params, project.Get());
        return project;
      }
    }
  } catch (const std::bad_alloc&) {
    refusal = u"Not enough memory for the slide-show project " + fileName;
  } catch (const Exception& e) {
    // A damaged package entry or an unreadable file: the show simply has no project.
    LogLine(u"Project load failed: " + name + u": " + ExceptionText(e));
    return nullptr;
  }
  LogLine(u"Project refused: " + refusal);
  return nullptr;
}

// The path roots of PathModifiers: "Env", "Path" and "Def" followed by 0 … Count - 1. Count comes
// from the show, so only the indexes the section actually names are visited (an index with none
// of the three keys would only add a root without a macro, which nothing can expand).
void InstallPathRoots(TIniSection* modifiers) {
  const std::int32_t count = TIniItem::ReadInteger(modifiers->FindItem(u"Count"), 0);
  std::set<std::int32_t> indexes;
  static constexpr std::u16string_view Prefixes[] = {u"Def", u"Path", u"Env"};
  for (std::int32_t i = 0; i < modifiers->Count(); ++i) {
    const std::u16string key = TIniItem::GetName(modifiers->Item(i));
    for (std::u16string_view prefix : Prefixes) {
      if (key.size() <= prefix.size() ||
          !SameTextFolded(key.substr(0, prefix.size()), std::u16string(prefix)))
        continue;
      const std::u16string digits = key.substr(prefix.size());
      const std::int32_t n = StrToIntOr(digits, -1);
      if (n >= 0 && n < count && IntToText(n) == digits) indexes.insert(n);
    }
  }
  TPathRootTable roots;
  for (std::int32_t n : indexes) {
    const std::u16string isDefault =
        TIniItem::ReadString(modifiers->FindIndexedItem(u"Def", n), u"");
    AddRoot(roots, TIniItem::ReadString(modifiers->FindIndexedItem(u"Env", n), u""),
            TIniItem::ReadString(modifiers->FindIndexedItem(u"Path", n), u""), isDefault == u"1");
  }
  SetRoots(roots);
}

// The store folders of PathModifiers' "storepaths", split at '|'.
std::vector<std::u16string> StoreFolders(TIniSection* modifiers) {
  std::vector<std::u16string> folders;
  if (!modifiers) return folders;
  TCommaList list;
  list.SetUnicodeText(TIniItem::ReadString(modifiers->ForceItem(u"storepaths"), u""), '|');
  for (std::int32_t i = 0; i < list.Count(); ++i) folders.push_back(list.GetString(i));
  return folders;
}

TRef<TColorTransform> ShowColorTransform(TColorProfile* source, TColorProfile* destination,
                                         std::intptr_t arg1, std::intptr_t arg2) {
  if (!UsesOwnDisplayProfile.load() && source) {
    TRef<TKyvShowLocator> show = GetCurrentShow();
    if (show && show->Packed && show->Accessor) {
      const std::u16string name = u"ColorSpaceExe_" + source->Name + u"].QXGFX";
      TRef<TStream> stream = show->Accessor->OpenStream(name);
      if (!stream) return GetEmptyColorTransform();
      TRef<TImage> table;
      try {
        table = LoadImageFromStream(stream.Detach(), u".QXGFX", true);
      } catch (const Exception& e) {
        LogLine(u"Colour table load failed: " + name + u": " + ExceptionText(e));
      }
      if (!table) return nullptr;
      TBitmap* level0 = table->GetBitmap();
      if (!level0 || level0->Width != TEmbededColorTransform::LutWidth ||
          level0->Height != TEmbededColorTransform::LutHeight) {
        // Only a full 32 × 32 × 32 table can be laid over the identity table.
        LogLine(u"Colour table refused (not 32 x 1024): " + name);
        return GetEmptyColorTransform();
      }
      return MakeRef<TEmbededColorTransform>(source, destination, table.Get(), false);
    }
  }
  return PreviousColorTransformFactory
             ? PreviousColorTransformFactory(source, destination, arg1, arg2)
             : nullptr;
}

}  // namespace

std::u16string ProjectLimitError(const std::u16string& fileName, const TByteString& text) {
  if (text.Length() > MaxProjectBytes)
    return ProjectTooLarge(fileName, Over(MaxProjectBytes, u"bytes"));
  // The lines and objects as the reader takes them: an end line, or a section line inside an
  // object, closes the innermost object.
  TIniParserParams params;
  params.SetText(text);
  std::int64_t lines = 0;
  std::int32_t depth = 0;
  while (!params.AtEnd()) {
    const std::int32_t kind = params.NextLine();
    if (++lines > MaxProjectLines)
      return ProjectTooLarge(fileName, Over(MaxProjectLines, u"lines"));
    if (kind == IniTokenObject) {
      if (++depth > MaxProjectDepth)
        return ProjectTooLarge(fileName, Over(MaxProjectDepth, u"objects nested"));
    } else if ((kind == IniTokenEnd || kind == IniTokenSection) && depth > 0) {
      --depth;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Entries of FileMap and RotationState

bool ParseFileMapEntry(const std::u16string& text, std::u16string& key, std::u16string& value) {
  const std::size_t start = !text.empty() && text.front() == u';' ? 1 : 0;
  bool quoted = false;
  std::size_t equals = std::u16string::npos;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == u'"')
      quoted = !quoted;
    else if (text[i] == u'=' && !quoted) {
      equals = i;
      break;
    }
  }
  if (equals == std::u16string::npos) return false;
  key = Unquoted(TrimBlanks(std::u16string_view(text).substr(start, equals - start)));
  value = Unquoted(TrimBlanks(std::u16string_view(text).substr(equals + 1)));
  return !key.empty() && !value.empty();
}

bool ParseRotationEntry(const std::u16string& text, std::u16string& name, std::int32_t& code) {
  if (text.size() < 2 || text[0] != u';' || text[1] != u'"') return false;
  const std::size_t end = text.find(u"\"=", 2);
  if (end == std::u16string::npos || end == 2) return false;
  const std::int32_t n = StrToIntOr(TrimBlanks(std::u16string_view(text).substr(end + 2)), 0);
  if (n != 1 && n != 3 && n != 6 && n != 8) return false;
  name = text.substr(2, end - 2);
  code = n;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TMappedFileSource

void TMappedFileSource::ReadTables(TIniFile* project) {
  if (!project) return;
  if (TIniSection* section = project->FindSection(u"FileMap"))
    for (std::int32_t i = 0; i < section->Count(); ++i) AddMapping(ItemText(section->Item(i)));
  if (TIniSection* section = project->FindSection(u"RotationState"))
    for (std::int32_t i = 0; i < section->Count(); ++i) AddRotation(ItemText(section->Item(i)));
}

bool TMappedFileSource::AddMapping(const std::u16string& text) {
  std::u16string key, value;
  if (!ParseFileMapEntry(text, key, value)) return false;
  FileMap[UpperCaseText(key)].push_back(TMappingStr{std::move(value)});
  return true;
}

bool TMappedFileSource::AddRotation(const std::u16string& text) {
  std::u16string name;
  std::int32_t code = 0;
  if (!ParseRotationEntry(text, name, code)) return false;
  Rotations[UpperCaseText(name)] = code;
  LoaderParams = TLevelHookFactory{&TMappedFileSource::RotationLookup, this};
  return true;
}

TLevelHook TMappedFileSource::RotationLookup(void* data, TImageParams& params) {
  const auto* source = static_cast<const TMappedFileSource*>(data);
  auto it = source->Rotations.find(UpperCaseText(params.FileName));
  if (it == source->Rotations.end()) return nullptr;
  TLevelHook hook = nullptr;
  bool swapSides = false;
  switch (it->second) {
    case 3:
      hook = Rotate180Hook;
      break;
    case 6:
      hook = Rotate90Hook;
      swapSides = true;
      break;
    case 8:
      hook = Rotate270Hook;
      swapSides = true;
      break;
    default:
      break;
  }
  if (hook && swapSides) std::swap(params.Size.cx, params.Size.cy);
  return hook;
}

bool TMappedFileSource::ResolveMapped(std::u16string& name, bool cutMember) const {
  // A show's FileMap may point back to a name it came from: followed without a bound, such a
  // cycle would never end.
  std::vector<std::u16string> followed;
  for (;;) {
    if (!FileMap.empty()) {
      std::u16string key = UpperCaseText(name);
      auto it = FileMap.find(key);
      if (it != FileMap.end() && !it->second.empty()) {
        if (std::ssize(followed) >= MaxMappings ||
            std::find(followed.begin(), followed.end(), key) != followed.end()) {
          LogLine(u"FileMap: mapping chain circular or too long at " + name);
          return false;
        }
        followed.push_back(std::move(key));
        name = it->second.front().Target;
        continue;
      }
    }
    if (cutMember) {
      const std::size_t bar = name.find(u'|');
      if (bar != std::u16string::npos) {
        name.resize(bar);
        continue;
      }
    }
    return true;
  }
}

TRef<TStream> TMappedFileSource::OpenRaw(const std::u16string& name) {
  std::u16string target = name;
  if (!ResolveMapped(target, true)) return nullptr;
  try {
    std::u16string path = ExpandFileMacros(target);
    if (!Folder.empty() && IsRelativeName(path) && RegularFileExists(Folder + path))
      path = Folder + path;
    // Only regular files: a device or FIFO named by a show must not block or feed the decoders.
    if (path.empty() || !RegularFileExists(path)) return nullptr;
    return MakeRef<TFileStreamEx>(
        path, win::GENERIC_READ,
        static_cast<std::uint8_t>(win::FILE_SHARE_READ | win::FILE_SHARE_WRITE |
                                  win::FILE_SHARE_DELETE),
        static_cast<std::uint8_t>(win::OPEN_EXISTING));
  } catch (const Exception& e) {
    LogLine(u"File open failed: " + target + u": " + ExceptionText(e));
    return nullptr;
  }
}

void TMappedFileSource::Dispose() {
  FileMap.clear();
  Rotations.clear();
  LoaderParams = TLevelHookFactory{};
  TFileSource::Dispose();
}

// ---------------------------------------------------------------------------------------------
// TPackedFileSource

TPackedFileSource::TPackedFileSource(TKyvUnpack* unpack, bool ownsUnpack)
    : Unpack(ownsUnpack ? TRef<TKyvUnpack>::Adopt(unpack) : TRef<TKyvUnpack>(unpack)) {}

TPackedFileSource::~TPackedFileSource() = default;

TRef<TStream> TPackedFileSource::OpenRaw(const std::u16string& name) {
  std::u16string target = name;
  if (!ResolveMapped(target, false) || !Unpack) return nullptr;
  std::int64_t position = 0, size = 0;
  std::int32_t method = 0;
  if (!Unpack->GetEntryInfo(target, position, size, method)) return nullptr;
  try {
    // Every entry reads through a handle of its own, so entries can be read at once; the
    // window and the read progress are added by the file source around what is answered here.
    TRef<TStream> file = Unpack->OpenFile();
    return OpenEntryStream(file.Get(), position, size, method, true, Unpack->Key);
  } catch (const Exception& e) {
    LogLine(u"Package entry open failed: " + target + u": " + ExceptionText(e));
    return nullptr;
  }
}

void TPackedFileSource::Dispose() {
  Unpack.Reset();
  TMappedFileSource::Dispose();
}

// ---------------------------------------------------------------------------------------------
// TEmbededColorTransform

TEmbededColorTransform::TEmbededColorTransform(TColorProfile* source, TColorProfile* destination,
                                               TImage* lutImage, bool ownsImage)
    : TColorTransform(source, destination) {
  TRef<TImage> image = ownsImage ? TRef<TImage>::Adopt(lutImage) : TRef<TImage>(lutImage);
  TBitmap* level0 = image ? image->GetBitmap() : nullptr;
  if (!level0 || level0->Width != LutWidth || level0->Height != LutHeight) return;
  TRef<TSysBitmap> lut = CreateSysBitmap(LutWidth, LutHeight, PixelFormatR8G8B8);
  if (!lut) return;
  lut->CopyRect(TRect{0, 0, LutWidth, LutHeight}, level0, TPoint{0, 0}, 0);
  // The stored table holds differences from the identity table; adding the identity level of
  // each grid position (with byte wrap-around) gives the table itself.
  auto level = [](std::int32_t n) { return static_cast<std::uint8_t>(8 * n + n / 4); };
  for (std::int32_t y = 0; y < LutHeight; ++y) {
    TFColor* row = lut->View24(y);
    const std::uint8_t blue = level(y / LutWidth);
    const std::uint8_t green = level(y % LutWidth);
    for (std::int32_t x = 0; x < LutWidth; ++x) {
      row[x].B = static_cast<std::uint8_t>(row[x].B + blue);
      row[x].G = static_cast<std::uint8_t>(row[x].G + green);
      row[x].R = static_cast<std::uint8_t>(row[x].R + level(x));
    }
  }
  Lut = std::move(lut);
}

TEmbededColorTransform::~TEmbededColorTransform() = default;

bool TEmbededColorTransform::TransformBitmap(TSysBitmap* bitmap) {
  if (!Lut || !bitmap || bitmap->Width != LutWidth || bitmap->Height != LutHeight) return false;
  bitmap->CopyRect(TRect{0, 0, LutWidth, LutHeight}, Lut.Get(), TPoint{0, 0}, 0);
  return true;
}

void TEmbededColorTransform::Dispose() {
  Lut.Reset();
  TColorTransform::Dispose();
}

// ---------------------------------------------------------------------------------------------
// TKyvShowLocator

TKyvShowLocator::TKyvShowLocator(TFileAccessor* accessor, bool ownsAccessor,
                                 const std::u16string& projectName)
    : Accessor(accessor),
      OwnsAccessor(ownsAccessor),
      ProjectName(projectName),
      FAccessorHold(ownsAccessor ? TRef<TFileAccessor>::Adopt(accessor) : nullptr) {
  KYV_ASSERT(accessor, "TKyvShowLocator: no file accessor");
  Project = LoadProject(accessor, projectName, ProjectError);
  if (!Project) return;
  ShowVersion = Project->ReadString(u"Main", u"KyvVersion", u"");
  MinorVersion = Project->ReadInteger(u"Main", u"minorversion", -1);
  if (auto* mapped = dynamic_cast<TMappedFileSource*>(accessor->Source.Get()))
    mapped->ReadTables(Project.Get());
}

TKyvShowLocator::~TKyvShowLocator() = default;

TKyvSource* TKyvShowLocator::GetSource() {
  if (!FSource) FSource = MakeRef<TKyvSource>(Accessor, Project.Get(), false);
  return FSource.Get();
}

void TKyvShowLocator::Dispose() {
  FSource.Reset();
  Project.Reset();
  FAccessorHold.Reset();
  Accessor = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------------------------
// Opening

TRef<TKyvShowLocator> OpenShow(const std::u16string& name, std::u16string& errorText) {
  if (!RememberedProjectName.empty() && LowerCaseText(RememberedExeName) == LowerCaseText(name))
    return OpenShowProject(RememberedProjectName);

  TRef<TKyvUnpack> unpack;
  try {
    unpack = MakeRef<TKyvUnpack>(name);
  } catch (const Exception& e) {
    // The file cannot be opened or its directory cannot be read: the main form reports the
    // reason and offers to choose another file.
    errorText = ExceptionText(e);
    LogLine(u"Show package open failed: " + name + u": " + errorText);
    return nullptr;
  }
  if (!unpack->IsOpen()) {
    errorText = unpack->ErrorText;
    return nullptr;
  }

  auto source = MakeRef<TPackedFileSource>(unpack.Get(), false);
  // The names a package show reads from disk past its entries (a clip's "LoadFromDisk") are the
  // package folder's files, folders included, before they are the working directory's.
  source->Folder = FileFolderPart(name, true);
  auto accessor = MakeRef<TFileAccessor>(source.Get());
  source.Reset();
  errorText.clear();
  accessor->BaseFolder = FileFolderPart(name, true);

  auto locator = MakeRef<TKyvShowLocator>(accessor.Detach(), true, ProjectEntryName);
  if (!locator->Project) {
    errorText =
        locator->ProjectError.empty() ? std::u16string(PackageOpenError) : locator->ProjectError;
    return nullptr;
  }
  // Every project has its "Main" section; a project entry without one did not decode (an
  // unknown storage method, another cipher key, a damaged entry) and would otherwise pass for a
  // show of an unknown version.
  if (!locator->Project->FindSection(u"Main")) {
    errorText = PackageDamagedError;
    LogLine(u"Show package holds no readable project: " + name);
    return nullptr;
  }
  locator->Packed = true;
  ApplyShowColorManagement(locator.Get());
  return locator;
}

TRef<TKyvShowLocator> OpenShowProject(const std::u16string& projectFileName) {
  std::u16string errorText;
  return OpenShowProject(projectFileName, errorText);
}

TRef<TKyvShowLocator> OpenShowProject(const std::u16string& projectFileName,
                                      std::u16string& errorText) {
  errorText.clear();
  auto source = MakeRef<TMappedFileSource>();
  if (!IsRelativeName(projectFileName)) source->Folder = FileFolderPart(projectFileName, true);
  auto accessor = MakeRef<TFileAccessor>(source.Get());
  source.Reset();
  auto locator = MakeRef<TKyvShowLocator>(accessor.Detach(), true, projectFileName);
  if (!locator->Project) {
    errorText = locator->ProjectError;
    return nullptr;
  }

  // The show source is made now; it raises for a show whose time table is broken.
  const std::u16string exeName =
      TIniList::ReadString(locator->GetSource()->Main, u"opt_exefn", u"");
  // Without "opt_exefn" the show has no folder of its own (not the root of the drive).
  locator->Accessor->BaseFolder = exeName.empty() ? u"" : FileFolderPart(exeName, true);

  TIniSection* modifiers = locator->Project->FindSection(u"PathModifiers");
  if (modifiers) InstallPathRoots(modifiers);
  SetupVirtualFileSystem(StoreFolders(modifiers), 1);
  VirtualPathMapper.store(&ResolveVirtualPath);

  ApplyShowColorManagement(locator.Get());
  return locator;
}

void ApplyShowColorManagement(TKyvShowLocator* locator) {
  InitColorUnits();
  UsesOwnDisplayProfile.store(false);
  std::u16string cm;
  if (locator && locator->Project)
    cm = locator->Project->ReadString(u"Main", u"ColorManagement", u"");
  if (ColorManagementOff || cm.empty()) {
    ColorConversionDisabled.store(true);
    return;
  }
  if (cm == u"*" && !TargetColorProfile) {
    SetDisplayColorProfile(VazuvOVOProfile, false);
    return;
  }
  if (TargetColorProfile) {
    SetDisplayColorProfile(TargetColorProfile.Get(), false);
    UsesOwnDisplayProfile.store(true);
    return;
  }
  if (cm == u"?") cm = DisplayProfileName;

  TRef<TColorProfile> profile;
  if (SameTextFolded(cm, u"sRGB"))
    profile = TRef<TColorProfile>(SRGBProfile);
  else if (SameTextFolded(cm, u"AdobeRGB"))
    profile = TRef<TColorProfile>(AdobeRGBProfile);
  else if (SameTextFolded(cm, u"VazuvOVO"))
    profile = TRef<TColorProfile>(VazuvOVOProfile);
  else {
    // A relative profile name is the show's file, as its other files are.
    std::u16string file = cm;
    const std::u16string folder = locator ? locator->Accessor->Source->Folder : u"";
    if (!folder.empty() && IsRelativeName(cm) && RegularFileExists(folder + cm)) file = folder + cm;
    std::vector<std::uint8_t> bytes;
    if (ReadFileBytes(file, bytes)) profile = CreateColorProfile(std::move(bytes), cm);
    if (!profile) LogLine(u"Colour profile not readable, sRGB used: " + cm);
  }
  if (!profile) profile = TRef<TColorProfile>(SRGBProfile);
  SetDisplayColorProfile(profile.Get(), false);
  UsesOwnDisplayProfile.store(profile.Get() != SRGBProfile);
}

void SetCurrentShow(TKyvShowLocator* locator) {
  TRef<TKyvShowLocator> previous(locator);
  TCurrentShowState& state = CurrentShowState();
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Show.Swap(previous);
  }
  // The previous show goes outside the lock, which the colour-transform hook takes.
}

TRef<TKyvShowLocator> GetCurrentShow() {
  TCurrentShowState& state = CurrentShowState();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Show;
}

void qxKyvLoader2Initialization() {
  static std::once_flag once;
  std::call_once(once, [] {
    PreviousColorTransformFactory = InstallColorTransformFactory(&ShowColorTransform);
  });
}

}  // namespace kyv
