// Random generators of the transitions: an abstract generator, its linear congruential form, a
// replaceable maker, and one process-wide generator that the mosaic dissolve draws from.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

namespace kyv {

class TRandomGenerator : public TRefObject {
 public:
  // 0 for n of 0 or below (nothing is drawn), else Random32 mod n, both unsigned.
  virtual std::int32_t RandomBelow(std::int32_t n);
  // The base forms Random32 and RandomFloat through each other: a descendant overrides one.
  virtual std::uint32_t Random32();
  virtual float RandomFloat();
  // Seeds from the run-time generator (itself seeded from the clock on the first call).
  virtual void Randomize();
  virtual void SetSeed(std::uint32_t seed) = 0;
};

// State × 1664525 + 1013904223 modulo 2^32, the constants of Knuth and Lewis.
class TKhnutLewisRandom : public TRandomGenerator {
 public:
  std::uint32_t Random32() override;
  void SetSeed(std::uint32_t seed) override { State = seed; }

  std::uint32_t State = 0;
};

// The float in [0, 1) whose mantissa is the low 23 bits of v.
float BitsToUnitFloat(std::uint32_t v);

// The maker of generators; a new generator carries one reference, owned by the caller.
using TCreateRandomGenerator = TRandomGenerator* (*)(bool randomize);
extern TCreateRandomGenerator CreateRandomGenerator;

// The process-wide generator (GUI thread only).
void SetUnitSeed(std::uint32_t seed);
std::uint32_t NextUnitRandom();
float NextUnitFloat();

void RandomInitialization();

}  // namespace kyv
