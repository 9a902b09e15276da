// The store folders of a project on disk and the link files between their names. A show name
// is looked for in each store folder in turn; a missing name may have a ".kyvlnk" file beside it
// whose "item1" names the file that holds its content; "%store%", "%styles%" and "%effects%"
// name folders inside the store. Without store folders a name only has its '/' turned into '\'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"

namespace kyv {

class TFileStream;
class TStringList;

// Link files followed at most for one name; a longer chain, or one that comes back to a name
// already visited, resolves to the name asked for, which does not exist.
constexpr std::int32_t MaxLinkSteps = 32;

// One store folder of the chain. Nodes do not change once the chain is built.
class TVirtFileSystem : public TRefObject {
 public:
  explicit TVirtFileSystem(const std::u16string& folder);

  // The folder with '/' turned into '\' and a trailing '\'.
  std::u16string Root;
  TRef<TVirtFileSystem> Next;
  // False only for the default folder, where names that exist nowhere resolve.
  bool PassThrough = true;

 protected:
  // Releases the rest of the chain without recursing through it.
  void Dispose() override;
};

// The link information of one name, alive during one resolution. It holds the link file of the
// target open without sharing, so a second linker of the same target at the same time fails to
// open it. A linker only reads: it never makes, changes or deletes a file, so a link file that
// names nothing is simply not followed and a show on read-only media resolves as any other.
class TFileLinker : public TRefObject {
 public:
  // root: the store folder; name: relative to it, or absolute and inside it. Raises Exception
  // "TFileLinker.Create: AFileName Error" for an absolute name outside the root, and the open
  // error of the target's link file when it cannot be opened. readOnly is kept for the record:
  // link files are opened for reading whatever it says.
  static TRef<TFileLinker> Create(const std::u16string& root, const std::u16string& name,
                                  bool readOnly);

  // Target when it is set, else FileName.
  std::u16string GetTarget() const;

  // The full name asked for.
  std::u16string FileName;
  // The full name of the file that holds the content; empty when not resolved.
  std::u16string Target;
  // The store folder with a trailing '\'.
  std::u16string Root;
  // Alias names relative to Root.
  TRef<TStringList> Links;
  // The target's link file, held without sharing while the linker lives; nil when the target
  // has none.
  TRef<TFileStream> LinkStream;
  bool ReadOnly = false;

 private:
  TFileLinker() = default;
  void Init(const std::u16string& root, const std::u16string& name, bool readOnly);
};

// The name normalised ('/' to '\'); with store folders the macros mapped and the name resolved
// through them. Link files that cannot be opened raise their open error. Matches the file
// accessor's virtual-path mapper.
std::u16string ResolveVirtualPath(const std::u16string& name);

// Replaces the chain by one node per folder, in list order; the node at defaultIndex is the
// default folder, an index outside the list makes every folder pass-through. An empty list
// leaves no store folders.
void SetupVirtualFileSystem(const std::vector<std::u16string>& folders, std::int32_t defaultIndex);

// The first node of the chain in force (nil without store folders).
TRef<TVirtFileSystem> VirtualFileSystemChain();

}  // namespace kyv
