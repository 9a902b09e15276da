// What a show asks the player's overlay for, added to a show being built: a hider colour, a
// 64 x 64 logo at the top left at 20 % of the design height (216 x 216 of 1920 x 1080), and a
// navigation bar of one button on a drawn background, 10 % of the output high at its bottom
// edge. Used by the engine tool's test and the engine benchmarks.
#pragma once

#include "tests/support/ShowBuilder.h"

namespace kyvtest {

// The colours the options give, 0xRRGGBB.
inline constexpr int OverlayHiderRgb = 0x1E3C5A;
inline constexpr int OverlayLogoRgb = 0xFF00FF;
inline constexpr int OverlayBarRgb = 0xFFFF00;

inline void AddOverlayOptions(ShowBuilder& show) {
  show.Main()
      .Set("opt_scr_hidercolor", 0x5A3C1E)  // 0x00BBGGRR
      .Set("opt_logo", 1)
      .Set("opt_logo_fn", "logo.bmp")
      .Set("opt_logo_pos", 5)
      .Set("opt_logo_size", 20)
      .Set("opt_fcp", 1)
      .Set("opt_nav_inifile", "nav.ini")
      .Set("opt_nav_showbg", 1)
      .Set("opt_cp", "Bottom")
      .Set("opt_newnavbuttons_count", 1)
      .Set("opt_newnavbutton1", "home");
  show.WriteBmp("logo.bmp", 64, 64, OverlayLogoRgb);
  show.WriteBmp("navbg.bmp", 12, 12, OverlayBarRgb);
  show.WriteBmp("navface.bmp", 8, 8, OverlayBarRgb);
  show.AddFile("nav.ini",
               "[Common]\nColsCount=1\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n"
               "[Cell(1:1)]\nBounds=0,0,1,12\nflnm_Texture=navbg.bmp\n"
               "[Objects]\nCount=1\n[Object1]\nSpace=2\n"
               "[ACTION-home]\nBtnTextureNormalBounds=0,0,8,8\nflnm_BtnTextureNormal=navface.bmp\n"
               "BgTextureNormalBounds=0,0,12,12\nflnm_BgTextureNormal=navbg.bmp\n");
}

}  // namespace kyvtest
