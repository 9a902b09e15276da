/*
 * Produces pseudo-random numbers by a linear congruential step, for separate generator objects and
 * for one shared state, UnitState. CreateRandomGenerator stays null until RandomInitialization has
 * run.
 */
#include "compositor/transitions/qxRandom.h"

#include <bit>
#include <cmath>

#include "core/base/kvTypes.h"

namespace kyv {

namespace {

std::uint32_t UnitState = 0;
bool RunTimeSeeded = false;

constexpr std::uint32_t LcgStep(std::uint32_t state) {
  return state * 1664525u + 1013904223u;
}

TRandomGenerator* DefaultRandomGenerator(bool randomize) {
  auto* generator = new TKhnutLewisRandom;
  if (randomize) generator->Randomize();
  return generator;
}

}  // namespace

TCreateRandomGenerator CreateRandomGenerator = nullptr;

float BitsToUnitFloat(std::uint32_t v) {
  // The low 23 bits become the mantissa of a float in [1, 2), and subtracting 1 moves it to [0,
  // 1): 0x00400000 gives 1.5, then 0.5.
  return std::bit_cast<float>((v & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
}

std::int32_t TRandomGenerator::RandomBelow(std::int32_t n) {
  if (n <= 0) return 0;
  return static_cast<std::int32_t>(Random32() % static_cast<std::uint32_t>(n));
}

std::uint32_t TRandomGenerator::Random32() {
  float scaled = RandomFloat() * 4294967296.0f;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llrint(scaled)));
}

float TRandomGenerator::RandomFloat() {
  return BitsToUnitFloat(Random32());
}

void TRandomGenerator::Randomize() {
  // The run-time generator is seeded once per process by this code; later calls go on drawing from
  // its sequence.
  if (!RunTimeSeeded) {
    RunTimeSeeded = true;
    kyv::Randomize();
  }
  std::uint32_t a = static_cast<std::uint32_t>(Random(0x7FFFFFFF));
  std::uint32_t b = static_cast<std::uint32_t>(Random(0x7FFFFFFF));
  // The shift lets the first draw reach the top bit, which a 31-bit number leaves clear.
  SetSeed((a << 1) ^ b);
}

std::uint32_t TKhnutLewisRandom::Random32() {
  State = LcgStep(State);
  return State;
}

void SetUnitSeed(std::uint32_t seed) {
  UnitState = seed;
}

std::uint32_t NextUnitRandom() {
  UnitState = LcgStep(UnitState);
  return UnitState;
}

float NextUnitFloat() {
  return BitsToUnitFloat(NextUnitRandom());
}

void RandomInitialization() {
  CreateRandomGenerator = DefaultRandomGenerator;
}

}  // namespace kyv
