/*
 * Tests the hooks through which frame sources are created and filtered, and the base behaviour of
 * TFrameSource and TYUVImage. The hooks are plain function pointers: a newcomer saves the one it
 * replaces and passes on the names it does not handle itself. The filter is asked before the
 * creator, and a refused name never reaches the creator. Reference counts on the stream show that
 * an owned stream is released once, whoever gives the answer.
 */
#include "image/store/qxVideoSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/streams/qxStream.h"
#include "image/bitmaps/SysBitmap.h"

using namespace kyv;

namespace {

class TTestSource : public TFrameSource {
 public:
  std::u16string Name;
  bool Option1 = false, Option2 = false;
  bool SeekFrame(std::int32_t) override { return true; }
  bool ReadFrameYUV(TYUVImage*) override { return false; }
  bool ReadFrameBitmap(TSysBitmap*) override { return false; }
};

std::vector<std::u16string> Created;

// The install pattern of the media subsystem: a first creator, then one in front of it that
// takes ".gif" and hands every other name to the creator it replaced.
TRef<TFrameSource> FirstCreator(TStream* stream, bool owns, const std::u16string& name, bool o1,
                                bool o2) {
  if (!stream) return nullptr;
  Created.push_back(u"first:" + name);
  // With ownership the creator has to give up the reference it was handed; without it the stream
  // stays entirely with the caller.
  if (owns) stream->Free();
  auto source = MakeRef<TTestSource>();
  source->Name = name;
  source->Option1 = o1;
  source->Option2 = o2;
  return source;
}
// Must hold the former creator before GifCreator sees a name that does not end in ".gif", because
// it is then called without a check.
TFrameSourceCreator ReplacedCreator = nullptr;
TRef<TFrameSource> GifCreator(TStream* stream, bool owns, const std::u16string& name, bool o1,
                              bool o2) {
  if (!stream) return nullptr;
  // The ownership flag travels with the stream, so the release is left to the creator called here
  // and happens once.
  if (!name.ends_with(u".gif")) return ReplacedCreator(stream, owns, name, o1, o2);
  Created.push_back(u"gif:" + name);
  if (owns) stream->Free();
  return MakeRef<TTestSource>();
}
TFrameSourceFilter ReplacedFilter = nullptr;
bool GifFilter(const std::u16string& name) {
  if (name.ends_with(u".gif")) return true;
  // With no earlier filter to ask, the name is accepted.
  return ReplacedFilter ? ReplacedFilter(name) : true;
}
bool RefuseTxt(const std::u16string& name) {
  return !name.ends_with(u".txt");
}

class FrameSourceHooks : public ::testing::Test {
 protected:
  void SetUp() override { Created.clear(); }
  // The hooks are global; clearing them lets NothingWithoutACreator find none, whatever order the
  // tests run in.
  void TearDown() override {
    FrameSourceCreatorHook = nullptr;
    FrameSourceFilterHook = nullptr;
  }
};

}  // namespace

TEST_F(FrameSourceHooks, NothingWithoutACreator) {
  auto stream = MakeRef<TMemoryStream>();
  EXPECT_FALSE(CreateFrameSource(stream.Get(), false, u"a.mp4", false, false));
  EXPECT_EQ(stream->RefCount(), 1);
  // An owned stream ends with whoever answers nil: released exactly once.
  stream->AddRef();
  EXPECT_FALSE(CreateFrameSource(stream.Get(), true, u"a.mp4", false, false));
  EXPECT_EQ(stream->RefCount(), 1);
}

TEST_F(FrameSourceHooks, ChainAndFilter) {
  FrameSourceCreatorHook = FirstCreator;
  // The current hook has to be saved before it is overwritten. The filters below follow the same
  // pattern.
  ReplacedCreator = FrameSourceCreatorHook;
  FrameSourceCreatorHook = GifCreator;
  FrameSourceFilterHook = RefuseTxt;
  ReplacedFilter = FrameSourceFilterHook;
  FrameSourceFilterHook = GifFilter;

  auto stream = MakeRef<TMemoryStream>();
  TRef<TFrameSource> video = CreateFrameSource(stream.Get(), false, u"v.mp4", true, false);
  ASSERT_TRUE(video);
  auto* test = static_cast<TTestSource*>(video.Get());
  EXPECT_EQ(test->Name, u"v.mp4");
  // The options differ, so swapping them on the way through the chain would show.
  EXPECT_TRUE(test->Option1);
  EXPECT_FALSE(test->Option2);
  EXPECT_TRUE(CreateFrameSource(stream.Get(), false, u"a.gif", false, true));
  EXPECT_EQ(Created, (std::vector<std::u16string>{u"first:v.mp4", u"gif:a.gif"}));

  // A refused file with an owned stream has the stream released.
  stream->AddRef();
  // GifFilter does not take the name and asks RefuseTxt, which refuses it. No creator runs, so
  // Created still has two entries below and the stream must be released elsewhere.
  EXPECT_FALSE(CreateFrameSource(stream.Get(), true, u"notes.txt", false, false));
  EXPECT_EQ(stream->RefCount(), 1);
  EXPECT_FALSE(CreateFrameSource(stream.Get(), false, u"notes.txt", false, false));
  EXPECT_EQ(stream->RefCount(), 1);
  EXPECT_EQ(Created.size(), 2u);
  EXPECT_FALSE(CreateFrameSource(nullptr, true, u"n.txt", false, false));
}

TEST(FrameSource, BaseAnswersAndOwnedFrames) {
  auto source = MakeRef<TTestSource>();
  EXPECT_EQ(source->GetPixelFormatName(), u"PF_BGRA8");
  EXPECT_FALSE(source->IsHardwareDecoding());
  EXPECT_EQ(source->Params.Width, 0);
  auto frame = MakeRef<TMemoryStream>();
  source->Frames = MakeRef<TList>();
  // One reference for the list, one for the test. Resetting the source destroys its list, which
  // takes the count from 2 to 1.
  frame->AddRef();
  source->Frames->Add(frame.Get());
  source.Reset();
  EXPECT_EQ(frame->RefCount(), 1);
}

namespace {
class TTestYUVImage : public TYUVImage {
 public:
  using TYUVImage::TYUVImage;
  std::vector<std::int32_t> Planes;
  TRef<TSysBitmap> Plane = CreateSysBitmap(4, 4, PixelFormatY8);
  TSysBitmap* BeginPlane(std::int32_t kind) override {
    // Locks are paired with the Unlock in EndPlane, so the count of 1 seen in each round of the
    // test also shows that the previous plane was let go.
    Lock();
    Planes.push_back(kind);
    return Plane.Get();
  }
  bool EndPlane(std::int32_t, TSysBitmap*) override {
    Unlock();
    return true;
  }
  // Records -1, which none of the plane kinds used here has, so the end of the frame shows in the
  // sequence.
  void EndFrame() override { Planes.push_back(-1); }
};
}  // namespace

TEST(YUVImage, SizeAndPlaneProtocol) {
  auto image = MakeRef<TTestYUVImage>(4, 4);
  EXPECT_EQ(image->Width, 4);
  EXPECT_EQ(image->Height, 4);
  EXPECT_FALSE(image->Packed32);
  EXPECT_FALSE(image->GreyOnly);
  for (std::int32_t kind : {YUVPlaneY, YUVPlaneU, YUVPlaneV}) {
    TSysBitmap* plane = image->BeginPlane(kind);
    EXPECT_EQ(image->LockCount(), 1);
    EXPECT_TRUE(image->EndPlane(kind, plane));
  }
  image->EndFrame();
  EXPECT_EQ(image->Planes, (std::vector<std::int32_t>{0, 1, 2, -1}));
}

TEST(YUVImage, LostNotifiesOnceUntilRefilled) {
  auto image = MakeRef<TTestYUVImage>(4, 4);
  std::vector<TYUVImage*> heard;
  // The handler is a plain function with a data pointer, so the lambda captures nothing and gets
  // the vector through data.
  image->OnChange = {[](void* data, TYUVImage* sender) {
                       static_cast<std::vector<TYUVImage*>*>(data)->push_back(sender);
                     },
                     &heard};
  EXPECT_FALSE(image->Lost);
  image->SetLost(true);
  image->SetLost(true);  // still lost: no news
  EXPECT_TRUE(image->Lost);
  image->SetLost(false);  // refilled
  EXPECT_FALSE(image->Lost);
  image->SetLost(true);
  // Two calls are expected, one for each change from filled to lost. Setting the flag back to
  // false tells nobody.
  EXPECT_EQ(heard, (std::vector<TYUVImage*>{image.Get(), image.Get()}));
}
