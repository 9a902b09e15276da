#include "show/package/qxVirtFileResSys.h"

#include <mutex>
#include <unordered_set>

#include "core/base/kvExceptions.h"
#include "core/containers/qxStrings.h"
#include "core/documents/qxIni.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvFileStream.h"
#include "core/os/kvFileUtils.h"
#include "core/os/qxFileUtils.h"
#include "core/text/qxCaseFolding.h"
#include "platform/os/WinFile.h"

namespace kyv {

namespace {

const char16_t LinkExtension[] = u".kyvlnk";

// The chain is replaced on the GUI thread while loader threads may be resolving through it:
// readers take their own reference under the lock and walk the nodes without it. Never
// destroyed: nothing may run its release after the process has begun to end.
struct TChainState {
  std::mutex Lock;
  TRef<TVirtFileSystem> Chain;  // guarded by Lock
};

TChainState& ChainState() {
  static TChainState* state = new TChainState;
  return *state;
}

std::u16string Normalized(const std::u16string& name) {
  std::u16string result = name;
  SlashesToBackslashes(result);
  return result;
}

std::u16string RootOf(const std::u16string& folder) {
  std::u16string root = Normalized(folder);
  if (root.empty() || root.back() != u'\\') root.push_back(u'\\');
  return root;
}

bool HasRoot(const std::u16string& name) {
  return PathRootLength(name) > 0;
}

bool BeginsWith(const std::u16string& name, const std::u16string& root) {
  return name.size() >= root.size() && SameTextFolded(name.substr(0, root.size()), root);
}

// The link file's document; nil when it cannot be read (held by a linker, say).
TRef<TIniFile> ReadLinkFile(TStream* stream) {
  auto doc = MakeRef<TIniFile>();
  if (!stream || !doc->LoadFromStream(stream)) return nullptr;
  return doc;
}

std::u16string FirstItem(const std::u16string& linkFile) {
  TRef<TStream> stream = OpenReadStream(linkFile);
  TRef<TIniFile> doc = ReadLinkFile(stream.Get());
  if (!doc) return std::u16string();
  return TIniItem::ReadString(doc->FindIndexedItem(u"item", 1));
}

// "%store%x" gives "x", "%styles%x" "Slide Styles\x", "%effects%x" "Transitions\x"; the token is
// the text between the first two '%' wherever they are, the rest ends at a third '%'.
std::u16string MapMacros(const std::u16string& name) {
  std::size_t first = name.find(u'%');
  if (first == std::u16string::npos) return name;
  std::size_t second = name.find(u'%', first + 1);
  std::u16string token =
      u"%" +
      name.substr(first + 1,
                  second == std::u16string::npos ? std::u16string::npos : second - first - 1) +
      u"%";
  std::u16string rest;
  if (second != std::u16string::npos) {
    std::size_t third = name.find(u'%', second + 1);
    rest = name.substr(second + 1,
                       third == std::u16string::npos ? std::u16string::npos : third - second - 1);
  }
  if (SameTextFolded(token, u"%store%")) return rest;
  if (SameTextFolded(token, u"%styles%")) return u"Slide Styles\\" + rest;
  if (SameTextFolded(token, u"%effects%")) return u"Transitions\\" + rest;
  return name;
}

bool Covers(const TVirtFileSystem* node, const std::u16string& name) {
  return !HasRoot(name) || BeginsWith(name, node->Root);
}

// Whether the name is a file, or a link that leads somewhere, in the node or a later one.
bool ExistsFrom(const TVirtFileSystem* node, std::u16string name) {
  while (node) {
    if (!Covers(node, name)) {
      node = node->Next.Get();
      continue;
    }
    std::u16string rel = HasRoot(name) ? name.substr(node->Root.size()) : name;
    std::u16string full = node->Root + rel;
    if (RegularFileExists(full)) return true;
    if (RegularFileExists(full + LinkExtension)) {
      TRef<TFileLinker> linker = TFileLinker::Create(node->Root, rel, node->PassThrough);
      if (linker->Links->GetCount() > 0 || RegularFileExists(linker->Target)) return true;
    }
    if (HasRoot(rel)) return false;
    name = std::move(rel);
    node = node->Next.Get();
  }
  return false;
}

std::u16string ResolveFrom(const TVirtFileSystem* node, const std::u16string& name) {
  while (node) {
    if (!Covers(node, name)) {
      node = node->Next.Get();
      continue;
    }
    std::u16string full = HasRoot(name) ? name : node->Root + name;
    if (RegularFileExists(full)) return full;
    if (RegularFileExists(full + LinkExtension))
      return TFileLinker::Create(node->Root, full, node->PassThrough)->GetTarget();
    if (HasRoot(name)) return name;
    const TVirtFileSystem* next = node->Next.Get();
    if (next && (node->PassThrough || ExistsFrom(next, name))) {
      node = next;
      continue;
    }
    // A new file goes to this folder.
    return node->Root + name;
  }
  return name;
}

}  // namespace

TVirtFileSystem::TVirtFileSystem(const std::u16string& folder) : Root(RootOf(folder)) {}

void TVirtFileSystem::Dispose() {
  // A chain made from a long "storepaths" list would otherwise go down one frame per node.
  TRef<TVirtFileSystem> next = std::move(Next);
  while (next && next->RefCount() == 1) {
    TRef<TVirtFileSystem> after = std::move(next->Next);
    next = std::move(after);
  }
  next.Reset();
  TRefObject::Dispose();
}

TRef<TFileLinker> TFileLinker::Create(const std::u16string& root, const std::u16string& name,
                                      bool readOnly) {
  TRef<TFileLinker> linker = TRef<TFileLinker>::Adopt(new TFileLinker());
  linker->Init(root, name, readOnly);
  return linker;
}

void TFileLinker::Init(const std::u16string& root, const std::u16string& name, bool readOnly) {
  Root = RootOf(root);
  Links = MakeRef<TStringList>();
  ReadOnly = readOnly;
  std::u16string n = Normalized(name);
  if (HasRoot(n)) {
    if (!BeginsWith(n, Root)) throw Exception("TFileLinker.Create: AFileName Error");
  } else {
    n = Root + n;
  }
  FileName = n;
  if (RegularFileExists(n)) Target = n;

  std::unordered_set<std::u16string> held;
  auto addLink = [&](const std::u16string& link) {
    if (held.insert(link).second) Links->Add(link);
  };

  if (Target.empty()) {
    // Each step leads from a missing name to the name its link file's "item1" gives. A chain
    // that comes back to a visited name, or runs on past the step limit, ends as not found.
    std::unordered_set<std::u16string> visited;
    std::u16string current = FileName;
    std::int32_t missing = 0;
    std::int32_t steps = 0;
    for (;;) {
      if (RegularFileExists(current)) break;
      ++missing;
      if (!visited.insert(FoldCase(current)).second || steps == MaxLinkSteps) {
        GetLog()->Write(u"Link chain without end: " + FileName);
        current = FileName;
        break;
      }
      std::u16string item = RegularFileExists(current + LinkExtension)
                                ? FirstItem(current + LinkExtension)
                                : std::u16string();
      if (item.empty()) break;
      current = Normalized(Root + item);
      ++steps;
    }
    Target = current;
    if (missing > 1) addLink(BeginsWith(FileName, Root) ? FileName.substr(Root.size()) : FileName);
  }

  // A player only reads link files: the show may stand on read-only media, and its folders are
  // the user's. A target without a link file of its own has no aliases and nothing to hold.
  const std::u16string linkFile = Target + LinkExtension;
  if (RegularFileExists(linkFile)) {
    LinkStream = MakeRef<TFileStream>(linkFile, win::GENERIC_READ, 0,
                                      static_cast<std::uint8_t>(win::OPEN_EXISTING));
    if (TRef<TIniFile> doc = ReadLinkFile(LinkStream.Get())) {
      for (std::int32_t i = 1;; ++i) {
        TIniItem* item = doc->FindIndexedItem(u"item", i);
        if (!item) break;
        addLink(Normalized(TIniItem::ReadString(item)));
      }
    }
  }
}

std::u16string TFileLinker::GetTarget() const {
  return Target.empty() ? FileName : Target;
}

std::u16string ResolveVirtualPath(const std::u16string& name) {
  std::u16string path = Normalized(name);
  TRef<TVirtFileSystem> chain = VirtualFileSystemChain();
  if (!chain) return path;
  return ResolveFrom(chain.Get(), MapMacros(path));
}

void SetupVirtualFileSystem(const std::vector<std::u16string>& folders, std::int32_t defaultIndex) {
  TRef<TVirtFileSystem> first;
  TVirtFileSystem* last = nullptr;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto node = MakeRef<TVirtFileSystem>(folders[i]);
    node->PassThrough = static_cast<std::int64_t>(i) != defaultIndex;
    TVirtFileSystem* raw = node.Get();
    if (last)
      last->Next = std::move(node);
    else
      first = std::move(node);
    last = raw;
  }
  TChainState& state = ChainState();
  TRef<TVirtFileSystem> old;
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    old = std::move(state.Chain);
    state.Chain = std::move(first);
  }
  // The old chain goes outside the lock; resolutions still walking it keep their reference.
}

TRef<TVirtFileSystem> VirtualFileSystemChain() {
  TChainState& state = ChainState();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Chain;
}

}  // namespace kyv
