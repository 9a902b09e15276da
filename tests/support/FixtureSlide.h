// The fixture slide of the slide drawing checks and the slide benchmark, written with the show
// builder: a 960 x 540 show of one slide over a vertical gradient with a bordered picture and its
// shadow, a horizontal gradient box and a splitter, each placed so that its pixels at 960 x 540
// can be worked out by hand, a viewport showing a picture through a preset ellipse, and "Hello"
// with a shadow (its pixels depend on the fonts: pin them as the text tests do). Objects are
// fitted into the slide (their natural sizes are 16:9) and scaled by their key frame.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/ShowBuilder.h"

namespace kyvtest::fixture {

constexpr int Width = 960, Height = 540;

// Colours 0xRRGGBB.
constexpr std::uint32_t BgTop = 0x203060, BgBottom = 0xA0B0D0;
// The picture: 174 x 90 in four quadrants (top-left, top-right, bottom-left, bottom-right), a
// 9-pixel border (10 % of its height) making the object 192 x 108.
constexpr std::uint32_t PictureQuadrant[4] = {0xC83214, 0x14C832, 0x3214C8, 0xC8C814};
constexpr int PictureW = 174, PictureH = 90;
constexpr std::uint32_t PictureBorder = 0xF0E0D0;
constexpr std::uint32_t BoxLeft = 0xC81E28, BoxRight = 0x1432DC;
// The viewport's picture: 192 x 108, left half and right half.
constexpr std::uint32_t ContentLeft = 0x40C0A0, ContentRight = 0xE08030;

struct Rect {
  int Left, Top, Right, Bottom;
  bool Holds(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
};

// Where they land at 960 x 540: the picture object at twice its natural size centred on
// (240, 135), its picture inside an 18-pixel border; the box likewise on (720, 135); the
// splitter at half size on (840, 270); the viewport at one and a half times on (480, 405), its
// picture filling it and masked by the ellipse inscribed in it.
constexpr Rect PictureObject{48, 27, 432, 243};
constexpr Rect PictureInside{66, 45, 414, 225};
constexpr Rect Box{528, 27, 912, 243};
constexpr Rect Splitter{792, 243, 888, 297};
constexpr Rect ViewPort{336, 324, 624, 486};
// "Hello", 18 % of the slide high, centred on (168, 420), and its shadow lie within this.
constexpr Rect TextZone{0, 330, 336, 540};
// The button, its skin 15 % of the slide high and as wide as its caption needs, centred on
// (792, 420), lies within this.
constexpr Rect ButtonZone{624, 330, 960, 540};
// The button's faces: rounded, a light border, a vertical two-colour fill; the style's colours are
// written alpha, blue, green, red.
constexpr const char* ButtonStyle =
    R"(CustomBtn:{"None":{"Border":{"Radius":0.5,"Width":0.1,"Color":"FFE0F0FF"},)"
    R"("FillColor":{"FillType":1,"Color1":"FFC08040","Color2":"FF602010"}},)"
    R"("Hot":{"Border":{"Radius":0.5,"Width":0.1,"Color":"FFFFFFFF"},)"
    R"("FillColor":{"FillType":1,"Color1":"FFE0A060","Color2":"FF803020"}},)"
    R"("Pressed":{"Border":{"Radius":0.5,"Width":0.1,"Color":"FFFFFFFF"},)"
    R"("FillColor":{"FillType":1,"Color1":"FF602010","Color2":"FFC08040"}}})";

// The show's stored colour of 0xRRGGBB (0x00BBGGRR).
inline int Stored(std::uint32_t rgb) {
  return static_cast<int>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// An object of the slide at a scale in percent, centred on (x, y) of the 960 x 540 slide; with
// turnAt above 0 it has turned by 10 degrees at that time.
inline ShowBlock& Place(ShowBlock& object, double x, double y, double scale, double turnAt = 0) {
  auto key = [&](double t) -> ShowBlock& {
    return object.KeyPoint(t)
        .Position((x - Width / 2.0) * 200 / Width, (y - Height / 2.0) * 200 / Height)
        .Set("ScaleX", scale)
        .Set("ScaleY", scale);
  };
  key(0);
  if (turnAt > 0) key(turnAt).Set("Angle", 10);
  return object;
}

// The show: one slide of durationMs with the objects above; the picture files go beside the
// project. With turnAt above 0 the objects turn until then (the checks draw at time 0).
inline void BuildFixtureShow(ShowBuilder& show, double durationMs = 10000, double turnAt = 0) {
  ShowBlock& root = show.AddSlide(durationMs);
  show.SlideSection(1)
      .Set("bstyle", 3)
      .Set("bcolorstyle", 1)
      .Set("bcolor1", Stored(BgTop))
      .Set("bcolor2", Stored(BgBottom));

  show.WriteBmp("photo.bmp", PictureW, PictureH, [](int x, int y) {
    return PictureQuadrant[(x >= PictureW / 2 ? 1 : 0) + (y >= PictureH / 2 ? 2 : 0)];
  });
  ShowBlock& picture = root.Object("Photo", "Image")
                           .Set("ImageName", "photo.bmp")
                           .Set("Antialiased", 0)
                           .Set("EnableBorder", 1)
                           .Set("BorderWidth", 10)
                           .Set("BorderColor", "240,224,208,255")
                           .Set("ShadowEnable", 1)
                           .Set("ShadowDistance", 20)
                           .Set("ShadowAngle", 45)
                           .Set("ShadowOpacity", 80)
                           .Set("ShadowSize", 4);
  Place(picture, 240, 135, 40, turnAt);

  ShowBlock& box = root.Object("Gradient", "Box")
                       .Set("Size", "192,108")
                       .Set("FillMode", "HGradient")
                       .Set("Color1", Stored(BoxLeft))
                       .Set("Alpha1", 255)
                       .Set("Color2", Stored(BoxRight))
                       .Set("Alpha2", 255);
  Place(box, 720, 135, 40, turnAt);

  ShowBlock& splitter = root.Object("Split", "Splitter")
                            .Set("Size", "192,108")
                            .Set("Color1", Stored(0xFF0000))
                            .Set("Alpha1", 255);
  Place(splitter, 840, 270, 10, turnAt);

  show.WriteBmp("content.bmp", 192, 108,
                [](int x, int) { return x < 96 ? ContentLeft : ContentRight; });
  ShowBlock& view = root.Object("View", "ViewPort").Set("Size", "192,108");
  Place(view, 480, 405, 30, turnAt);
  ShowBlock& stencil = view.Object("Stencil", "MaskStencil");
  stencil.KeyPoint(0);
  stencil.Object("Ellipse", "Image")
      .Set("ImageName", "PresetedMask:192:108:1:20:0")
      .Set("Antialiased", 0)
      .KeyPoint(0);
  ShowBlock& content = view.Object("Content", "MaskContent");
  content.KeyPoint(0);
  content.Object("Picture", "Image")
      .Set("ImageName", "content.bmp")
      .Set("Antialiased", 0)
      .KeyPoint(0);

  ShowBlock& text = root.Object("Hello", "Text")
                        .Set("Text", "Hello")
                        .Set("FontName", "DejaVu Sans")
                        .Set("TextColor", "255,240,200")
                        .Set("ShadowColor", "0,0,0")
                        .Set("ShadowOpacity", 90)
                        .Set("ShadowSize", 2)
                        .Set("ShadowDistance", 6)
                        .Set("ShadowAngle", 45);
  Place(text, 168, 420, 18, turnAt);

  ShowBlock& button =
      root.Object("Button", "Button").Set("Theme", ButtonStyle).Set("Action", "nextslide");
  Place(button, 792, 420, 15, turnAt);
  button.Object("Caption", "Text")
      .Set("Text", "\"Play\"")
      .Set("FontName", "DejaVu Sans")
      .KeyPoint(0)
      .Set("ScaleX", 70)
      .Set("ScaleY", 70);
}

}  // namespace kyvtest::fixture
