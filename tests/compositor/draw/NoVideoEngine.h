// A Direct3D 11 engine that answers that it cannot run the video shaders, installed as the
// global engine for the lifetime of a scope (the devices and screens made meanwhile must go
// first).
#pragma once

#include "device3d/DX11Wrapper.h"
#include "device3d/Dev3DApp2.h"
#include "device3d/StartUp.h"

namespace kyvtest {

class TNoVideoEngine : public kyv::TDX11Engine {
 public:
  bool SupportsVideo(std::int32_t) override { return false; }
};

class TNoVideoEngineScope {
 public:
  TNoVideoEngineScope() {
    kyv::StartDevice3DUnits();
    FSaved = kyv::EngineFactory;
    kyv::Free3DEngine();
    kyv::EngineFactory = [] { return kyv::TRef<kyv::T3DEngine>(kyv::MakeRef<TNoVideoEngine>()); };
  }
  ~TNoVideoEngineScope() {
    kyv::Free3DEngine();
    kyv::EngineFactory = FSaved;
  }
  TNoVideoEngineScope(const TNoVideoEngineScope&) = delete;
  TNoVideoEngineScope& operator=(const TNoVideoEngineScope&) = delete;

 private:
  kyv::TEngineFactory FSaved = nullptr;
};

}  // namespace kyvtest
