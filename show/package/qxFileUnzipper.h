// Extracting a whole ZIP archive into a folder (the start-up unpacks the video libraries the
// program carries this way). Member names stay inside the folder: a name with a root, a drive or
// a ".." component is refused as a damaged archive.
#pragma once

#include <string>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"

namespace kyv {

class TStream;

// A damaged archive: its reader's error, a wrong checksum or a member that would leave the
// output folder.
class EFileUnzipError : public TCommonException {
 public:
  using TCommonException::TCommonException;
};

class TFileUnzipper : public TRefObject {
 public:
  // Read instead of the archive's file when set.
  TRef<TStream> Source;

  // Every member of the archive written below folder (created when missing); sub-folders are
  // made as the names ask, existing files replaced. Raises EFileUnzipError for a damaged
  // archive, and the file errors of the archive and of the outputs. Members written before an
  // error stay.
  void Extract(const std::u16string& archiveFileName, const std::u16string& folder);

 protected:
  void Dispose() override;
};

}  // namespace kyv
