/*
 * Turns a few control points into a 256-entry tone curve. Stored records, the built-in ones among
 * them, are read as a name, a point count and the points; BuildTable then draws a Catmull-Rom
 * segment between each pair of neighbouring points into Values. LoadPreset and LoadFromStream
 * build the table themselves, but code that changes the points directly must call BuildTable
 * before it uses Values.
 */
#include "image/draw/CurvesUnit.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "core/streams/qxStream.h"

namespace kyv {

namespace {

constexpr std::int32_t MaxCurveNameLength = 999999;
constexpr std::int32_t SegmentSteps = 1000;

// Writes the form that ReadCurveName and LoadFromStream read back. "Linear" takes 20 bytes: 4 for
// the length, 6 for the name, 2 for the count and 8 for two points.
std::string CurveRecord(std::string_view name, std::initializer_list<TCurvePoint> points) {
  std::string bytes;
  const auto n = static_cast<std::uint32_t>(name.size());
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
  bytes += name;
  auto word = [&bytes](std::int32_t v) {
    bytes += static_cast<char>((v >> 8) & 0xFF);
    bytes += static_cast<char>(v & 0xFF);
  };
  word(static_cast<std::int32_t>(points.size()));
  for (const TCurvePoint& p : points) {
    word(p.X);
    word(p.Y);
  }
  return bytes;
}

// X is used as an index into Values and Y is stored there as a byte, so both must fit 0..255.
bool InByteRange(const TCurvePoint& p) {
  return p.X >= 0 && p.X <= 255 && p.Y >= 0 && p.Y <= 255;
}

TCurvePoint ReadPoint(TStream* stream) {
  TCurvePoint p;
  p.X = stream->ReadWordBE();
  p.Y = stream->ReadWordBE();
  return p;
}

// Clamps before the conversion because a spline can swing past its control points: 258.4 becomes
// 255 and -3.2 becomes 0.
std::int32_t RoundToByte(double v) {
  return static_cast<std::int32_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// One coordinate of a Catmull-Rom segment stepped by forward differences.
struct TCubicStepper {
  double Value, D1, D2, D3;

  // The segment is a·t³ + b·t² + c·t + p1, running from p1 at t = 0 to p2 at t = 1. D1, D2 and D3
  // are its first, second and third differences for a step of h, so each further step costs three
  // additions. For 0, 0, 255, 255 the coefficients are -255, 382.5 and 127.5, which add up to 255
  // at the end.
  TCubicStepper(double p0, double p1, double p2, double p3) {
    const double a = 0.5 * (-p0 + 3 * p1 - 3 * p2 + p3);
    const double b = 0.5 * (2 * p0 - 5 * p1 + 4 * p2 - p3);
    const double c = 0.5 * (-p0 + p2);
    const double h = 1.0 / SegmentSteps;
    Value = p1;
    D1 = a * h * h * h + b * h * h + c * h;
    D2 = 6 * a * h * h * h + 2 * b * h * h;
    D3 = 6 * a * h * h * h;
  }
  void Step() {
    // The order matters: each sum must use the next difference as it was before this step.
    Value += D1;
    D1 += D2;
    D2 += D3;
  }
};

}  // namespace

// The position is the preset index, so the order must stay. A contour need not span all inputs:
// "Cove - Deep" ends at x 192, and its table stays at 255 from there on.
const std::array<std::string, ContourPresetCount> ContourPresets = {
    CurveRecord("Linear", {{0, 0}, {255, 255}}),
    CurveRecord("Cone", {{0, 0}, {128, 255}, {255, 0}}),
    CurveRecord("Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}),
    CurveRecord("Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}),
    CurveRecord("Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}),
    CurveRecord("Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}),
    CurveRecord("Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}),
    CurveRecord("Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}),
    CurveRecord("Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}),
    CurveRecord("Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}),
};

std::u16string ReadCurveName(TStream* stream) {
  const std::int32_t length = stream->ReadInt32();
  if (length < 0 || length > MaxCurveNameLength) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  const std::int32_t got = length > 0 ? stream->ReadAnsiChars(bytes, 1, length) : 0;
  bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
  // The names are plain ASCII; every byte stands for its own code.
  std::u16string name;
  // Without the cast through an unsigned byte, a byte above 127 could be sign-extended into a
  // wrong character.
  for (char c : bytes) name += static_cast<char16_t>(static_cast<std::uint8_t>(c));
  return name;
}

TCurvesData::TCurvesData() {
  Reset();
}

// Name and PresetIndex are left as they are.
void TCurvesData::Reset() {
  StartPoint = {0, 0};
  EndPoint = {255, 255};
  for (std::size_t i = 0; i < Values.size(); ++i) Values[i] = static_cast<std::uint8_t>(i);
  Points.clear();
}

void TCurvesData::LoadPreset(std::int32_t index) {
  PresetIndex = index;
  if (index < 0 || index >= ContourPresetCount) {
    PresetIndex = -1;
    Name.clear();
    return;
  }
  auto stream = MakeRef<TStringStream>(ContourPresets[static_cast<std::size_t>(index)]);
  // The name has to be read first, since it leaves the stream at the point count where
  // LoadFromStream begins.
  Name = ReadCurveName(stream.Get());
  LoadFromStream(stream.Get());
}

bool TCurvesData::LoadFromStream(TStream* stream) {
  try {
    const std::int32_t count = stream->ReadWordBE();
    // The count includes the start and end points, so two is the least; "Gaussian" with 6 has 4
    // middle points.
    if (count < 2 || count > 255) {
      Reset();
      return false;
    }
    Points.clear();
    StartPoint = ReadPoint(stream);
    if (!InByteRange(StartPoint)) {
      Reset();
      return false;
    }
    for (std::int32_t i = 0; i < count - 2; ++i) {
      const TCurvePoint p = ReadPoint(stream);
      if (!InByteRange(p)) break;
      Points.push_back(p);
    }
    EndPoint = ReadPoint(stream);
    if (!InByteRange(EndPoint)) {
      Reset();
      return false;
    }
  } catch (const EStreamReadError&) {
    // The points may be half replaced by now, so the curve goes back to the straight line.
    Reset();
    return false;
  }
  BuildTable();
  return true;
}

void TCurvesData::BuildTable() {
  std::vector<TCurvePoint> list;
  list.reserve(Points.size() + 2);
  list.push_back(StartPoint);
  // A middle point in the same column as the point kept before it is dropped, so the first one
  // wins.
  for (const TCurvePoint& p : Points)
    if (p.X != list.back().X) list.push_back(p);
  list.push_back(EndPoint);

  const auto count = static_cast<std::int32_t>(list.size());
  // Positions beyond either end repeat the end point, which gives the first and last segments
  // their missing neighbours.
  auto at = [&list, count](std::int32_t k) {
    return list[static_cast<std::size_t>(std::clamp(k, 0, count - 1))];
  };
  for (std::int32_t k = 0; k + 1 < count; ++k) {
    const TCurvePoint p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
    TCubicStepper x(p0.X, p1.X, p2.X, p3.X);
    TCubicStepper y(p0.Y, p1.Y, p2.Y, p3.Y);
    std::int32_t lastX = -1, lastY = -1;
    for (std::int32_t step = 0; step <= SegmentSteps; ++step) {
      const std::int32_t rx = RoundToByte(x.Value);
      const std::int32_t ry = RoundToByte(y.Value);
      // Several steps fall into one column and the last one written stays; unchanged pairs are
      // skipped.
      if (step == 0 || rx != lastX || ry != lastY)
        Values[static_cast<std::size_t>(rx)] = static_cast<std::uint8_t>(ry);
      lastX = rx;
      lastY = ry;
      x.Step();
      y.Step();
    }
  }

  for (std::int32_t x = 0; x < StartPoint.X; ++x)
    Values[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(StartPoint.Y);
  for (std::int32_t x = EndPoint.X; x <= 255; ++x)
    Values[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(EndPoint.Y);
  // Runs last because later steps may round to a control point's column and replace its value;
  // this makes the curve hit the kept points exactly.
  for (const TCurvePoint& p : list)
    Values[static_cast<std::size_t>(p.X)] = static_cast<std::uint8_t>(p.Y);
}

}  // namespace kyv
