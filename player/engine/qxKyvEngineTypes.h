// The engine's road to the GUI thread: reports packed by the engine's pass, carried by the
// postman, and unpacked into the viewer's callbacks on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "player/threads/qxKyvThreads.h"
#include "ui/events/qxMethod.h"

namespace kyv {

class TApplication;
class TAppPostBox;
class TLog;

// Report kinds from the engine to the GUI thread.
constexpr std::int32_t KyvEventFirstFrame = 1;
constexpr std::int32_t KyvEventPosition = 2;
constexpr std::int32_t KyvEventAction = 12;
constexpr std::int32_t KyvEventImageGrabbed = 14;
constexpr std::int32_t KyvEventShowOpened = 17;
// Messages from the viewer into the engine's own queue.
constexpr std::int32_t KyvMsgGrabImage = 13;
constexpr std::int32_t KyvMsgCloseDialog = 15;
constexpr std::int32_t KyvMsgShowHelp = 16;

// A position report goes out only when the play position moved by more than this.
constexpr std::int32_t KyvPositionReportStepMs = 20;

// One report.
class TKyvEventData : public TRefObject {
 public:
  // Copies values[0..highIndex] (none for -1); takes over one reference of obj when ownsObj.
  TKyvEventData(std::int32_t kind, const std::int32_t* values, std::int32_t highIndex,
                TRefObject* obj, bool ownsObj);
  std::int32_t Kind = 0;
  std::vector<std::int32_t> Values;
  TRefObject* Obj = nullptr;
  bool OwnsObj = false;

 protected:
  void Dispose() override;
};

// The text of an action report.
class TStrValue : public TRefObject {
 public:
  explicit TStrValue(std::u16string text = {}) : Text(std::move(text)) {}
  std::u16string Text;
};

class TCustomKyvEngine : public TKyvThread {
 public:
  using TFirstFrameEvent = TMethod<void(TRefObject*)>;
  // (sender, position ms, duration ms, at end)
  using TPositionEvent = TMethod<void(TRefObject*, std::int32_t, std::int32_t, bool)>;
  using TEngineEvent = TMethod<void(TRefObject*, TKyvEventData*)>;

  // A nil application is an assertion failure.
  explicit TCustomKyvEngine(TApplication* app);

  // Any thread. Values[0..highIndex] are copied; obj's reference passes to the report when
  // ownsObj (and is released at once when the report cannot be delivered).
  void PostEngineEvent(std::int32_t kind, const std::int32_t* values, std::int32_t highIndex,
                       TRefObject* obj, bool ownsObj);
  // The engine's pass: posts a position report stamped with the serial of the request last
  // applied, when the position moved by more than KyvPositionReportStepMs since the last one
  // or the end was reached; a new serial always reports. True when a report went out.
  bool ReportPosition(std::int32_t serial, double positionMs, double durationMs, bool atEnd);
  // GUI thread: the serial of a new position request.
  std::int32_t NextSerial() { return ++OpenSerial; }
  // GUI thread: unpacks one report into the callbacks.
  void HandleAppEvent(TRefObject* sender, std::int32_t id, TKyvEventData* data);

  TApplication* App() const { return FApp; }
  std::int32_t EventId() const { return FEventId; }

  // Written and read on the GUI thread only.
  std::int32_t OpenSerial = 0;
  TFirstFrameEvent OnFirstFrame;
  TPositionEvent OnPosition;
  TEngineEvent OnEngineEvent;

 protected:
  // Closes the road first, so that no report reaches a callback of a freed engine.
  void Dispose() override;

 private:
  void OnBoxMessage(std::int32_t id, TRefObject*& data);

  TApplication* FApp;
  std::int32_t FEventId = 0;
  TRef<TAppPostBox> FBox;
  // --- the engine's pass only
  bool FReported = false;
  std::int32_t FLastSerial = 0;
  std::int32_t FLastPositionMs = 0;
};

// The engine's diagnostic log: lines are formatted and dropped.
extern TLog* KyvEngineLog;
void qxKyvEngineTypesInitialization();

}  // namespace kyv
