// Animated GIFs made at test time by ImageMagick with each disposal kind (None, Background,
// Previous): every frame the GIF source composes equals ImageMagick's coalesced frame. The
// frames are opaque patches over a transparent screen, so both agree on what a cleared area
// shows (transparent).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "media/StartUp.h"
#include "media/ffmpeg/GifVideoSource.h"
#include "tests/support/TestSupport.h"

namespace kyv {

TEST(GifCoalesceCompareTest, FramesEqualTheCoalescedOnes) {
  KYV_REQUIRE_TOOL("convert");
  StartMediaUnits();
  constexpr int W = 40, H = 30, Frames = 4;
  kyvtest::TempDir dir;
  for (const char* disposal : {"None", "Background", "Previous"}) {
    SCOPED_TRACE(disposal);
    const std::string gif = (dir.Path() / (std::string(disposal) + ".gif")).string();
    const std::string raw = (dir.Path() / (std::string(disposal) + ".rgba")).string();
    // A transparent screen, then three patches that overlap, each shown for 100 ms, played once.
    const std::string make = std::string("convert -dispose ") + disposal +
                             " -delay 10 -size 40x30 xc:none"
                             " -page 40x30+5+5 -size 16x12 xc:red"
                             " -page 40x30+12+9 -size 14x14 xc:lime"
                             " -page 40x30+20+3 -size 12x20 xc:blue -loop 1 '" +
                             gif + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_EQ(std::system(("convert '" + gif + "' -coalesce -depth 8 'rgba:" + raw + "'").c_str()),
              0);
    const std::string want = kyvtest::ReadFileBytes(raw);
    ASSERT_EQ(want.size(), std::size_t(W * H * 4 * Frames));

    auto stream = MakeRef<TStringStream>(kyvtest::ReadFileBytes(gif));
    stream->AddRef();
    TRef<TFrameSource> source = CreateFrameSource(stream.Get(), true, u"anim.gif", false, false);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->Params.FrameCount, Frames);
    TRef<TSysBitmap> bitmap = CreateSysBitmap(W, H, PixelFormatA8R8G8B8);
    // Backwards, so that frames are also composed from the kept picture rather than in order.
    for (int n = Frames - 1; n >= 0; --n) {
      ASSERT_TRUE(source->SeekFrame(n));
      ASSERT_TRUE(source->ReadFrameBitmap(bitmap.Get()));
      int mismatches = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const auto* p = reinterpret_cast<const unsigned char*>(want.data()) +
                          ((std::size_t(n) * H + y) * W + x) * 4;
          const TFColorA got = bitmap->View32(y)[x];
          // Transparent pixels carry no colour worth comparing.
          const bool same =
              got.A == p[3] && (got.A == 0 || (got.R == p[0] && got.G == p[1] && got.B == p[2]));
          if (!same && ++mismatches <= 3)
            ADD_FAILURE() << "frame " << n << " pixel " << x << "," << y << " got " << int(got.R)
                          << "," << int(got.G) << "," << int(got.B) << "," << int(got.A) << " want "
                          << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
        }
      EXPECT_EQ(mismatches, 0) << "frame " << n;
    }
  }
}

}  // namespace kyv
