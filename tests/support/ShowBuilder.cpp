/*
 * Collects a show in memory as a tree of text blocks plus a list of named byte strings, then turns
 * both into a folder in one last step. The builder owns every section and hands out references to
 * blocks; each block owns its children and points back to the builder, which supplies new GUIDs.
 * The typed setters and the key frame helpers end in the string_view form of Set, so values are
 * held as text from the start. A slide must be added before it is asked for by number. Writing
 * leaves the builder unchanged, so a test can edit further and write again.
 */
#include "tests/support/ShowBuilder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kyvtest {

namespace {

constexpr const char* LineEnd = "\r\n";

}  // namespace

std::string ShowNumber(double value) {
  // Whole numbers avoid to_chars, whose shortest form may use an exponent: 100000 would come out
  // as 1e+05. Here 1920.0 gives "1920", while 0.5 falls through and gives "0.5".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

ShowBlock::ShowBlock(ShowBuilder* owner, std::string name, std::string type, bool section)
    : FOwner(owner), FName(std::move(name)), FType(std::move(type)), FSection(section) {}

ShowBlock& ShowBlock::Set(const std::string& key, std::string_view value) {
  for (auto& [k, v] : FKeys)
    if (k == key) {
      v = value;
      return *this;
    }
  FKeys.emplace_back(key, std::string(value));
  return *this;
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and string_view needs a constructor; "photo.bmp" would be stored as "1".
ShowBlock& ShowBlock::Set(const std::string& key, const char* value) {
  return Set(key, std::string_view(value));
}

ShowBlock& ShowBlock::Set(const std::string& key, double value) {
  return Set(key, std::string_view(ShowNumber(value)));
}

ShowBlock& ShowBlock::Set(const std::string& key, int value) {
  return Set(key, std::string_view(std::to_string(value)));
}

ShowBlock& ShowBlock::Set(const std::string& key, bool value) {
  return Set(key, std::string_view(value ? "1" : "0"));
}

ShowBlock& ShowBlock::Unset(const std::string& key) {
  for (auto it = FKeys.begin(); it != FKeys.end(); ++it)
    if (it->first == key) {
      FKeys.erase(it);
      break;
    }
  return *this;
}

std::string ShowBlock::Get(const std::string& key) const {
  for (const auto& [k, v] : FKeys)
    if (k == key) return v;
  return {};
}

ShowBlock& ShowBlock::Raw(const std::string& line) {
  // Appends without a search, unlike Set, so several raw lines can stand in one block and keep
  // their place among the keys.
  FKeys.emplace_back(std::string(), line);
  return *this;
}

ShowBlock& ShowBlock::Block(const std::string& name, const std::string& type) {
  // Children are held by pointer, so the reference answered here stays good while further children
  // are added or moved; it ends when the child is removed.
  FChildren.push_back(std::make_unique<ShowBlock>(FOwner, name, type, false));
  return *FChildren.back();
}

ShowBlock& ShowBlock::Object(const std::string& name, const std::string& type) {
  return Block(name, type).Set("GUID", std::string_view(FOwner->NewGuid()));
}

ShowBlock& ShowBlock::KeyPoint(double time, const char* origin) {
  // The number comes from a counter of its own, not from the child count, so filters or other
  // blocks in between leave no gaps: Key0, Key1, Key2.
  ShowBlock& key = Block("Key" + std::to_string(FKeyPoints++), "KeyPoint");
  key.Set("Time", time);
  if (origin) key.Set("Origin", origin);
  return key;
}

ShowBlock& ShowBlock::Position(double x, double y) {
  return Set("Position", std::string_view(ShowNumber(x) + "," + ShowNumber(y)));
}

ShowBlock& ShowBlock::Center(double x, double y) {
  return Set("CenterPos", std::string_view(ShowNumber(x) + "," + ShowNumber(y)));
}

ShowBlock& ShowBlock::Groups(int bits) {
  return Set("grps", bits);
}

ShowBlock& ShowBlock::Filter(const std::string& kind) {
  return Block(kind, "Filter").Set("id", std::string_view(FOwner->NewGuid()));
}

ShowBlock& ShowBlock::Mod(const std::string& dst, const std::string& fn) {
  // The name is built before the block is added and counts children of every kind: on a key frame
  // that already holds one filter, the first modifier is "Mod1".
  return Block("Mod" + std::to_string(FChildren.size()), "Mod")
      .Set("id", std::string_view(FOwner->NewGuid()))
      .Set("dst", std::string_view(dst))
      .Set("fn", std::string_view(fn));
}

bool ShowBlock::RemoveChild(const std::string& name) {
  for (auto it = FChildren.begin(); it != FChildren.end(); ++it)
    if ((*it)->FName == name) {
      // Destroys the child with its whole subtree, so references to any block in it end here.
      FChildren.erase(it);
      return true;
    }
  return false;
}

bool ShowBlock::MoveChild(const std::string& name, std::size_t index) {
  for (auto it = FChildren.begin(); it != FChildren.end(); ++it)
    if ((*it)->FName == name) {
      // The pointer is taken out before its slot is erased, so the block itself survives. The
      // index counts the children left after that: with A, B, C, moving A to 1 gives B, A, C, and
      // moving it to 2 or beyond gives B, C, A.
      std::unique_ptr<ShowBlock> child = std::move(*it);
      FChildren.erase(it);
      FChildren.insert(
          FChildren.begin() + static_cast<std::ptrdiff_t>(std::min(index, FChildren.size())),
          std::move(child));
      return true;
    }
  return false;
}

void ShowBlock::WriteTo(std::string& out, int indent) const {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  int inner = indent;
  if (FSection) {
    out += pad + "[" + FName + "]" + LineEnd;
  } else {
    out += pad + "object " + FName + ":" + FType + LineEnd;
    // Only objects indent what they hold; the keys and children of a section start in the
    // section's own column.
    inner += 2;
  }
  const std::string innerPad(static_cast<std::size_t>(inner), ' ');
  for (const auto& [k, v] : FKeys) out += innerPad + (k.empty() ? v : k + "=" + v) + LineEnd;
  for (const auto& child : FChildren) child->WriteTo(out, inner);
  if (FSection)
    out += LineEnd;
  else
    out += pad + "end" + LineEnd;
}

ShowBuilder::ShowBuilder(int width, int height)
    : FMain(std::make_unique<ShowBlock>(this, "Main", "", true)),
      FTimes(std::make_unique<ShowBlock>(this, "Times", "", true)) {
  // Keys are written in the order first set, so setting them here fixes their place at the top.
  // AddSlide later replaces the slide count of 0 without moving it.
  FMain->Set("KyvVersion", "8.0");
  FMain->Set("minorversion", 34);
  FMain->Set("opt_scr_width", width);
  FMain->Set("opt_scr_height", height);
  FTimes->Set("opt_slidescount", 0);
}

ShowBlock& ShowBuilder::AddSlide(double durationMs) {
  const int n = SlideCount() + 1;
  Slide slide;
  slide.Section = std::make_unique<ShowBlock>(this, "Slide" + std::to_string(n), "", true);
  // Root points into a block owned by Section through a pointer, so it stays valid when the Slide
  // is moved into the vector and when the vector grows.
  slide.Root = &slide.Section->Block("Container", "Root");
  FSlides.push_back(std::move(slide));
  const double start = FBoundaries.empty() ? 0.0 : FBoundaries.back();
  // Boundaries are running totals: slides of 5000 and 3000 ms store 5000 and 8000, so slide 2
  // starts at 5000 and ends at 8000.
  FBoundaries.push_back(start + durationMs);
  FTimes->Set("opt_slidescount", n);
  FTimes->Set("opt_synchpos" + std::to_string(n), FBoundaries.back());
  return *FSlides.back().Root;
}

ShowBlock& ShowBuilder::SlideSection(int n) {
  return *FSlides.at(static_cast<std::size_t>(n - 1)).Section;
}

ShowBlock& ShowBuilder::SlideRoot(int n) {
  return *FSlides.at(static_cast<std::size_t>(n - 1)).Root;
}

double ShowBuilder::SlideStart(int n) const {
  // A slide starts where the one before it ends, hence n - 2: slide 3 reads element 1. Slide 1 has
  // no predecessor and starts at 0.
  return n <= 1 ? 0.0 : FBoundaries.at(static_cast<std::size_t>(n - 2));
}

double ShowBuilder::SlideEnd(int n) const {
  return FBoundaries.at(static_cast<std::size_t>(n - 1));
}

ShowBlock& ShowBuilder::Section(const std::string& name) {
  for (const auto& section : FSections)
    if (section->Name() == name) return *section;
  FSections.push_back(std::make_unique<ShowBlock>(this, name, "", true));
  return *FSections.back();
}

ShowBuilder& ShowBuilder::MapFile(const std::string& from, const std::string& to) {
  Section("FileMap").Raw(";\"" + from + "\"=\"" + to + "\"");
  return *this;
}

ShowBuilder& ShowBuilder::RotatePicture(const std::string& name, int code) {
  Section("RotationState").Raw(";\"" + name + "\"=" + std::to_string(code));
  return *this;
}

ShowBuilder& ShowBuilder::PathRoot(const std::string& macro, const std::string& folder,
                                   bool isDefault) {
  ShowBlock& section = Section("PathModifiers");
  const std::string count = section.Get("Count");
  // The stored Count is the next free index. The first call finds no Count, writes Def0, Path0 and
  // Env0 and leaves Count at 1; the second uses index 1.
  const int index = count.empty() ? 0 : std::stoi(count);
  section.Set("Count", index + 1);
  const std::string n = std::to_string(index);
  section.Set("Def" + n, isDefault ? "1" : "0").Set("Path" + n, folder).Set("Env" + n, macro);
  return *this;
}

ShowBuilder& ShowBuilder::StorePaths(const std::vector<std::string>& folders) {
  std::string joined;
  for (const std::string& folder : folders) joined += (joined.empty() ? "" : "|") + folder;
  Section("PathModifiers").Set("storepaths", joined);
  return *this;
}

std::string ShowBuilder::NewGuid() {
  char buffer[48];
  // The counter rises before it is used, so the first GUID of a builder ends in 000000000001 and
  // the same sequence of calls gives the same text.
  std::snprintf(buffer, sizeof buffer, "{5E0D1A7B-0C1D-4E2F-8A3B-%012X}", ++FGuidCounter);
  return buffer;
}

void ShowBuilder::AddFile(const std::string& name, std::string bytes) {
  FFiles.emplace_back(name, std::move(bytes));
}

void ShowBuilder::CopyFile(const std::string& name, const std::filesystem::path& source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("ShowBuilder: cannot read " + source.string());
  // The bytes are taken now, so later changes to the source do not reach the show.
  AddFile(name, std::string(std::istreambuf_iterator<char>(in), {}));
}

void ShowBuilder::WriteBmp(const std::string& name, int width, int height, std::uint32_t rgb) {
  WriteBmp(name, width, height, [rgb](int, int) { return rgb; });
}

void ShowBuilder::WriteBmp(const std::string& name, int width, int height,
                           const std::function<std::uint32_t(int x, int y)>& rgb) {
  // Rounds a row of three bytes a pixel up to a multiple of four: width 5 needs 15 bytes and takes
  // 16, width 64 needs 192 and takes 192.
  const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(height);
  std::string b;
  auto u16 = [&b](std::uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // File header, then BITMAPINFOHEADER; rows bottom-up, BGR, padded to 4 bytes.
  b += "BM";
  u32(14 + 40 + imageSize);
  u32(0);
  u32(14 + 40);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(24);
  u32(0);
  u32(imageSize);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  // The callback sees y = 0 as the top row, although that row is stored last. A colour of 0xFF8040
  // is written as the bytes 40 80 FF.
  for (int y = height - 1; y >= 0; --y) {
    std::uint32_t written = 0;
    for (int x = 0; x < width; ++x, written += 3) {
      const std::uint32_t c = rgb(x, y);
      b += static_cast<char>(c & 0xFF);
      b += static_cast<char>((c >> 8) & 0xFF);
      b += static_cast<char>((c >> 16) & 0xFF);
    }
    for (; written < stride; ++written) b += '\0';
  }
  AddFile(name, std::move(b));
}

std::string ShowBuilder::ProjectText() const {
  std::string out = "\xEF\xBB\xBF";
  FMain->WriteTo(out, 0);
  FTimes->WriteTo(out, 0);
  for (const Slide& s : FSlides) s.Section->WriteTo(out, 0);
  for (const auto& section : FSections) section->WriteTo(out, 0);
  return out;
}

std::filesystem::path ShowBuilder::Write(const std::filesystem::path& folder) const {
  std::filesystem::create_directories(folder);
  auto put = [](const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("ShowBuilder: cannot write " + path.string());
  };
  const std::filesystem::path project = folder / "Project.kyv";
  put(project, ProjectText());
  // Files follow the project in the order added, and each put truncates, so of two files with one
  // name the later remains.
  for (const auto& [name, bytes] : FFiles) put(folder / name, bytes);
  return project;
}

}  // namespace kyvtest
