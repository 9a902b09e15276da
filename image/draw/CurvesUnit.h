// Contour curves: a tone curve through control points, drawn as Catmull-Rom segments into a
// 256-entry table, with the ten built-in shadow contours.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kyv {

class TStream;

struct TCurvePoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend bool operator==(const TCurvePoint&, const TCurvePoint&) = default;
};

inline constexpr std::int32_t ContourPresetCount = 10;

// The built-in contours as stored curve records: a 32-bit little-endian name length, the name,
// a big-endian 16-bit point count, then the points as big-endian 16-bit (x, y) pairs.
extern const std::array<std::string, ContourPresetCount> ContourPresets;

class TCurvesData {
 public:
  // Taken from a preset; nothing else uses it.
  std::u16string Name;
  // 0..9 a preset, −1 none. 0 ("Linear") means no contour is applied.
  std::int32_t PresetIndex = 0;
  // The curve as a table: output for each input 0..255.
  std::array<std::uint8_t, 256> Values{};
  TCurvePoint StartPoint;
  TCurvePoint EndPoint;
  // The middle control points in order.
  std::vector<TCurvePoint> Points;

  TCurvesData();

  // The straight line from (0, 0) to (255, 255).
  void Reset();
  // Selects a built-in contour. An index outside 0..9 sets PresetIndex −1 and clears the name
  // but keeps the points.
  void LoadPreset(std::int32_t index);
  // Reads a point count and the points (big-endian 16-bit each). A count outside 2..255, an end
  // point outside 0..255 or a record that the stream cuts short resets the curve and answers
  // false; a middle point outside 0..255 ends the middle points.
  bool LoadFromStream(TStream* stream);
  std::uint8_t GetValue(std::uint8_t x) const { return Values[x]; }
  void BuildTable();
};

// The name of a curve record at the stream's position; a length outside 0..999999 gives an
// empty name (and reads nothing more).
std::u16string ReadCurveName(TStream* stream);

}  // namespace kyv
