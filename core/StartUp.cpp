#include "core/StartUp.h"

#include <mutex>

#include "core/base/SysLock.h"
#include "core/base/TickTimer.h"
#include "core/base/kvThreads2.h"
#include "core/documents/kvCommandLine.h"
#include "core/documents/winRegistry2.h"
#include "core/documents/xmlEntity.h"
#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/os/kvFileStream.h"
#include "core/os/kvFileUtils.h"
#include "core/os/kvSysInfo.h"
#include "core/os/qxFileUtils.h"
#include "core/os/winWndAPI.h"
#include "core/text/qxCaseFolding.h"
#include "core/text/qxUnicodeCharInfo.h"
#include "platform/window/StartUp.h"

namespace kyv {

void StartCoreUnits() {
  static std::once_flag once;
  std::call_once(once, [] {
    win::StartWindowUnits();
    // COM for the main thread and the start time, then the clocks.
    SysLockInitialization();
    TickTimerInitialization();
    // The character tables are built before any worker thread can ask for them.
    WideCharInfoTable();
    CharPageTable();
    // Application paths and the main thread.
    kvFileUtilsInitialization();
    qxFileUtilsInitialization();
    kvThreads2Initialization();
    winWndAPIInitialization();
    // Streams reach real files, then the default log starts; what follows may log.
    kvFileStreamInitialization();
    kvLogInitialization();
    qxLogInitialization();
    kvSysInfoInitialization();
    winRegistry2Initialization();
    XMLEntities();
    InitCommandLine();
  });
}

}  // namespace kyv
