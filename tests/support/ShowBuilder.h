// Writes show folders for tests: a Project.kyv in the INI-tree dialect (sections Main, Times and
// one "SlideN" per slide, each holding an object tree of `object Name:Type` blocks with GUIDs,
// key frames, colour filters and value modifiers) and the pictures beside it. Built from plain
// text, independently of the player's own INI classes, so that a test reads what an authoring
// tool would have written and not what our writer thinks the format is.
//
//   kyvtest::ShowBuilder show(1920, 1080);
//   kyvtest::ShowBlock& root = show.AddSlide(5000);
//   kyvtest::ShowBlock& pic = root.Object("Photo", "Image").Set("ImageName", "photo.bmp");
//   pic.KeyPoint(0).Set("Opacity", 100).Position(0, 0);
//   pic.KeyPoint(2000).Set("Opacity", 0).Position(100, 0);
//   show.WriteBmp("photo.bmp", 64, 48, 0xFF8040);
//   std::filesystem::path project = show.Write(dir.Path());
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyvtest {

class ShowBuilder;

// One block of the tree: a section "[Name]" or an object "object Name:Type" ... "end". Keys are
// written before the child blocks, each in the order first set; setting a key again replaces
// its value in place.
class ShowBlock {
 public:
  ShowBlock(ShowBuilder* owner, std::string name, std::string type, bool section);

  ShowBlock& Set(const std::string& key, std::string_view value);
  ShowBlock& Set(const std::string& key, const char* value);
  ShowBlock& Set(const std::string& key, double value);
  ShowBlock& Set(const std::string& key, int value);
  ShowBlock& Set(const std::string& key, bool value);
  // Removes a key; nothing when it is not set.
  ShowBlock& Unset(const std::string& key);
  // The value of a key, empty when not set.
  std::string Get(const std::string& key) const;
  // A line written as it stands among the keys (comments, malformed lines).
  ShowBlock& Raw(const std::string& line);

  // A child show object with a fresh GUID.
  ShowBlock& Object(const std::string& name, const std::string& type);
  // A child block with no keys of its own (no GUID).
  ShowBlock& Block(const std::string& name, const std::string& type);
  // A key frame at a time in milliseconds, written as "Time"; the origin ("SlideBegin",
  // "PrevEffectEnd", "NextEffectBegin", "SlideEnd") only when given.
  ShowBlock& KeyPoint(double time, const char* origin = nullptr);
  // Key frame values that hold two fields.
  ShowBlock& Position(double x, double y);
  ShowBlock& Center(double x, double y);
  // The "grps" bit set of a key frame.
  ShowBlock& Groups(int bits);
  // A colour filter of a key frame ("HSL", "Levels", "BrightContrast", ...), with a fresh "id".
  ShowBlock& Filter(const std::string& kind);
  // A value modifier of a key frame: "dst" and "fn", with a fresh "id".
  ShowBlock& Mod(const std::string& dst, const std::string& fn);

  // Removes the child block of that name (the first one); false when there is none.
  bool RemoveChild(const std::string& name);
  // Moves the child block of that name to a position among the children (clamped to the end).
  bool MoveChild(const std::string& name, std::size_t index);

  const std::string& Name() const { return FName; }
  const std::string& Type() const { return FType; }
  std::size_t ChildCount() const { return FChildren.size(); }
  ShowBlock& Child(std::size_t index) { return *FChildren.at(index); }

  // The block and its subtree as text, lines ending in CR LF.
  void WriteTo(std::string& out, int indent) const;

 private:
  ShowBuilder* FOwner;  // not owned: the builder outlives its blocks
  std::string FName;
  std::string FType;
  bool FSection;
  int FKeyPoints = 0;
  // A key with an empty name is a raw line.
  std::vector<std::pair<std::string, std::string>> FKeys;
  std::vector<std::unique_ptr<ShowBlock>> FChildren;
};

class ShowBuilder {
 public:
  // The design size goes to Main's opt_scr_width and opt_scr_height.
  explicit ShowBuilder(int width = 1920, int height = 1080);
  ShowBuilder(const ShowBuilder&) = delete;
  ShowBuilder& operator=(const ShowBuilder&) = delete;

  ShowBlock& Main() { return *FMain; }
  ShowBlock& Times() { return *FTimes; }
  // Appends a slide of that length: its section "SlideN", opt_slidescount and the boundary
  // opt_synchposN (the end of the new slide) in Times. Answers the slide's object tree, the
  // block "object Container:Root".
  ShowBlock& AddSlide(double durationMs);
  // The section of slide n (from 1) for slide-level keys (bstyle, ScaleMode, ...).
  ShowBlock& SlideSection(int n);
  // The object tree of slide n (from 1).
  ShowBlock& SlideRoot(int n);
  int SlideCount() const { return static_cast<int>(FSlides.size()); }
  // Start and end of slide n (from 1) on the show's time line, from the boundaries written.
  double SlideStart(int n) const;
  double SlideEnd(int n) const;

  // A further top-level section, made on first use and written after the slides in the order
  // the sections were first asked for.
  ShowBlock& Section(const std::string& name);
  // One FileMap entry as the authoring tool writes it: the comment line ;"from"="to".
  ShowBuilder& MapFile(const std::string& from, const std::string& to);
  // One RotationState entry: the comment line ;"name"=code (EXIF orientation 1, 3, 6 or 8).
  ShowBuilder& RotatePicture(const std::string& name, int code);
  // The next path root of PathModifiers ("Env", "Path" and "Def" with its index; Count follows).
  ShowBuilder& PathRoot(const std::string& macro, const std::string& folder, bool isDefault);
  // PathModifiers' "storepaths": the store folders joined with '|'.
  ShowBuilder& StorePaths(const std::vector<std::string>& folders);

  // A new GUID text in braces, upper-case hexadecimal; deterministic per builder.
  std::string NewGuid();

  // Files written beside Project.kyv (names may hold "/" for sub-folders).
  void AddFile(const std::string& name, std::string bytes);
  void CopyFile(const std::string& name, const std::filesystem::path& source);
  // An uncompressed 24-bit BMP, every pixel 0xRRGGBB, or from a function of (x, y).
  void WriteBmp(const std::string& name, int width, int height, std::uint32_t rgb);
  void WriteBmp(const std::string& name, int width, int height,
                const std::function<std::uint32_t(int x, int y)>& rgb);

  // Project.kyv as text: UTF-8 with a byte-order mark, lines ending in CR LF.
  std::string ProjectText() const;
  // Writes Project.kyv and the files into the folder (created when missing) and answers the
  // project's path.
  std::filesystem::path Write(const std::filesystem::path& folder) const;

 private:
  struct Slide {
    std::unique_ptr<ShowBlock> Section;
    ShowBlock* Root;
  };
  std::unique_ptr<ShowBlock> FMain;
  std::unique_ptr<ShowBlock> FTimes;
  std::vector<Slide> FSlides;
  std::vector<std::unique_ptr<ShowBlock>> FSections;
  std::vector<double> FBoundaries;  // end of each slide
  std::vector<std::pair<std::string, std::string>> FFiles;
  std::uint32_t FGuidCounter = 0;
};

// Formats a number the way the authoring tool writes it: integers without a point, other
// values with the shortest text that reads back the same.
std::string ShowNumber(double value);

}  // namespace kyvtest
