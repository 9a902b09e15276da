/*
 * Carries engine reports to the callbacks through a postman box. PostEngineEvent packs values and
 * an optional object into a TKyvEventData and posts it under the engine's own event id; the box
 * hands it to OnBoxMessage, and HandleAppEvent picks the callback. ReportPosition sits in front of
 * that road and holds back small moves. The postman must exist before an engine is built.
 */
#include "player/engine/qxKyvEngineTypes.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/base/kvExceptions.h"
#include "core/logs/qxLog.h"
#include "ui/app/qxApplication.h"
#include "ui/postman/qxAppPostman.h"

namespace kyv {

TLog* KyvEngineLog = nullptr;

void qxKyvEngineTypesInitialization() {
  if (!KyvEngineLog) KyvEngineLog = new TLog();  // lives for the whole run
}

TKyvEventData::TKyvEventData(std::int32_t kind, const std::int32_t* values, std::int32_t highIndex,
                             TRefObject* obj, bool ownsObj)
    : Kind(kind), Obj(obj), OwnsObj(ownsObj) {
  if (values && highIndex >= 0) Values.assign(values, values + highIndex + 1);
}

void TKyvEventData::Dispose() {
  TRefObject* obj = std::exchange(Obj, nullptr);
  if (OwnsObj && obj) obj->Release();
  TRefObject::Dispose();
}

TCustomKyvEngine::TCustomKyvEngine(TApplication* app) : FApp(app) {
  KYV_ASSERT(app != nullptr, "TCustomKyvEngine needs an application");
  KYV_ASSERT(AppPostman != nullptr, "TCustomKyvEngine needs the postman");
  FEventId = app->NewEventID();
  FBox = AppPostman->CreateBox(TPostHandler::Bind<&TCustomKyvEngine::OnBoxMessage>(this));
}

void TCustomKyvEngine::Dispose() {
  if (FBox) FBox->Close();  // undelivered reports are released, never handed to a callback
  TKyvThread::Dispose();
  // A worker given up on may still post: its box stays (closed, so nothing is delivered).
  if (!Detached()) FBox.Reset();
  // The id goes back only after the box is closed and the thread torn down, because posts are
  // stamped with it.
  if (FApp && FEventId != 0) FApp->ReleaseEventID(FEventId);
  FEventId = 0;
}

void TCustomKyvEngine::PostEngineEvent(std::int32_t kind, const std::int32_t* values,
                                       std::int32_t highIndex, TRefObject* obj, bool ownsObj) {
  auto* data = new TKyvEventData(kind, values, highIndex, obj, ownsObj);
  FBox->Post(FEventId, data);  // a refused post releases the report
}

namespace {

// Drops the fraction, so 1999.9 gives 1999. The range is checked first because casting a double
// that does not fit an int32 is undefined; infinities and not-a-number give 0.
std::int32_t TruncMs(double ms) {
  if (!std::isfinite(ms)) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (ms <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(ms);
}

}  // namespace

bool TCustomKyvEngine::ReportPosition(std::int32_t serial, double positionMs, double durationMs,
                                      bool atEnd) {
  std::int32_t position = TruncMs(positionMs);
  // The subtraction runs in 64 bits so that distant positions cannot overflow. With 1000 reported
  // last, 1020 stays quiet and 1021 goes out.
  bool moved =
      !FReported || serial != FLastSerial ||
      std::abs(static_cast<std::int64_t>(position) - FLastPositionMs) > KyvPositionReportStepMs;
  if (!moved && !atEnd) return false;
  FReported = true;
  FLastSerial = serial;
  FLastPositionMs = position;
  const std::int32_t values[4] = {serial, position, TruncMs(durationMs), atEnd ? 1 : 0};
  PostEngineEvent(KyvEventPosition, values, 3, nullptr, false);
  return true;
}

void TCustomKyvEngine::OnBoxMessage(std::int32_t id, TRefObject*& data) {
  HandleAppEvent(this, id, dynamic_cast<TKyvEventData*>(data));
}

void TCustomKyvEngine::HandleAppEvent(TRefObject*, std::int32_t id, TKyvEventData* data) {
  if (id != FEventId || !data) return;
  if (data->Kind == KyvEventPosition) {
    // A report stamped with an older serial is dropped, so a position from before the latest
    // request never reaches OnPosition.
    if (data->Values.size() >= 4 && data->Values[0] == OpenSerial && OnPosition.Assigned())
      OnPosition(this, data->Values[1], data->Values[2], data->Values[3] != 0);
    return;
  }
  // A first frame report reaches both callbacks, while position reports have returned above and
  // never get to OnEngineEvent.
  if (data->Kind == KyvEventFirstFrame && OnFirstFrame.Assigned()) OnFirstFrame(this);
  if (OnEngineEvent.Assigned()) OnEngineEvent(this, data);
}

}  // namespace kyv
