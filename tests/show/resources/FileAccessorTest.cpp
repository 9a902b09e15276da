/*
 * Exercises how pictures and streams are found by name: the cache that pictures of one source
 * share, provider callbacks, placeholders for failures, and the expansion of path macros. Most
 * cases use a fixture that writes real files to a temporary folder, converts their paths to
 * Windows form and asks an accessor for them through a source that counts raw opens. That count,
 * compared Store pointers and the number of live cache entries show whether a request loaded
 * something or was answered from the cache. A cache entry lives as long as a picture refers to it,
 * so the order in which references are held and dropped is part of what is tested. Path roots and
 * the virtual path mapper are process-wide, so the tests that replace them save the old value and
 * put it back.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/kvExceptions.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/qxImage.h"
#include "platform/os/WinPath.h"
#include "show/resources/qxKyvFileAccessor2.h"
#include "tests/support/AssertionText.h"
#include "tests/support/JpegEncode.h"
#include "tests/support/TestSupport.h"
#include "text/vector/qxTextProducer2.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;

std::u16string WinPathOf(const fs::path& p) {
  return win::UnixPathToWin(p.string());
}

std::string PhotoBytes(int width = 24, int height = 16) {
  std::vector<std::uint8_t> px(std::size_t(width) * height * 3);
  // The byte cast wraps modulo 256, so the pattern repeats after 256 samples: sample 36 is 252,
  // sample 37 is 259 - 256 = 3. The picture is not one flat colour.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  return kyvtest::EncodeJpeg(width, height, 3, JCS_RGB, JCS_YCbCr, false, px);
}

// A real file source that counts how often it is asked for a raw stream.
class TCountingSource : public TRealFileSource {
 public:
  // Atomic because the threaded test may reach OpenRaw from several threads at once.
  std::atomic<int> Opens{0};
  TRef<TStream> OpenRaw(const std::u16string& name) override {
    // Counted before the open is tried, so an open that fails counts too. The missing-file test
    // depends on this.
    ++Opens;
    return TRealFileSource::OpenRaw(name);
  }
};

// Every pixel of two pictures' level 0, as ARGB.
bool SamePixels(TImage* a, TImage* b) {
  TBitmap* ba = a->GetBitmap();
  TBitmap* bb = b->GetBitmap();
  // A missing bitmap or a different size counts as different, even if both bitmaps are missing.
  // The loops below therefore stay inside both pictures.
  if (!ba || !bb || ba->Width != bb->Width || ba->Height != bb->Height) return false;
  for (int y = 0; y < ba->Height; ++y)
    for (int x = 0; x < ba->Width; ++x)
      if (a->GetPixel(x, y) != b->GetPixel(x, y)) return false;
  return true;
}

class FileAccessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSource = MakeRef<TCountingSource>();
    // The accessor works on the same source object the fixture keeps, so Opens reflects what the
    // accessor asks for.
    FAccessor = MakeRef<TFileAccessor>(FSource.Get());
  }
  // Writes a file below the temporary folder and returns its name in the Windows form that the
  // accessor takes.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    kyvtest::WriteFileBytes(FDir / name, bytes);
    return WinPathOf(FDir / name);
  }

  // Members are destroyed in reverse order: the accessor goes first, then the source, and the
  // folder last. Keep the folder declared first so that it outlasts whatever may still use its
  // files.
  kyvtest::TempDir FDir;
  TRef<TCountingSource> FSource;
  TRef<TFileAccessor> FAccessor;
};

TEST_F(FileAccessorTest, NamesDifferingInCaseShareOneStorePerSource) {
  const std::u16string lower = Write("photo.jpg", PhotoBytes());
  std::u16string upper = lower;
  // "photo.jpg" has 9 characters, so just the file name changes case and the folder part stays as
  // it was.
  upper.replace(upper.size() - 9, 9, u"PHOTO.JPG");

  TRef<TImage> a = FAccessor->GetImage(lower);
  TRef<TImage> b = FAccessor->GetImage(upper);
  ASSERT_TRUE(a && b);
  // The two TImage references may be separate objects; what has to be shared is the Store behind
  // them.
  EXPECT_EQ(a->Store.Get(), b->Store.Get());
  EXPECT_EQ(a->GetBitmap()->Width, 24);
  // Two requests, one open: the second spelling was found in the cache and never looked up on
  // disk.
  EXPECT_EQ(FSource->Opens.load(), 1);

  // Another source is another cache entry, with a decode of its own.
  auto other = MakeRef<TFileAccessor>(MakeRef<TRealFileSource>().Get());
  // The temporary reference that created the source is gone by now, so the accessor's own
  // reference is what keeps it alive.
  TRef<TImage> c = other->GetImage(lower);
  ASSERT_TRUE(c);
  EXPECT_NE(c->Store.Get(), a->Store.Get());
}

TEST_F(FileAccessorTest, EightThreadsShareOneDecode) {
  const std::u16string lower = Write("photo.jpg", PhotoBytes(64, 48));
  std::u16string upper = lower;
  upper.replace(upper.size() - 9, 9, u"PHOTO.JPG");
  // The live count covers the whole process, so the checks compare against this starting value and
  // not against zero.
  const int live = ImageCacheLiveCount();

  constexpr int Threads = 8;
  // Sized before the threads start, so the vector never reallocates and each thread writes an
  // element of its own without a lock.
  std::vector<TRef<TImage>> pictures(Threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i)
    threads.emplace_back([&, i] {
      // A starting gate: each thread reports in and then yields until all eight have done so.
      // Without it the first thread could finish its load before the last one was created, and the
      // requests would not overlap.
      ++ready;
      while (ready.load() < Threads) std::this_thread::yield();
      pictures[i] = FAccessor->GetImage(i % 2 ? upper : lower);
      // Levels are built by whoever asks first; every thread reads one.
      pictures[i]->Store->GetBitmap(1);
    });
  // Joining first makes the threads' writes to pictures visible here, so the checks below need no
  // further synchronization.
  for (auto& t : threads) t.join();

  for (const auto& p : pictures) {
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Store.Get(), pictures[0]->Store.Get());
  }
  EXPECT_EQ(FSource->Opens.load(), 1);
  EXPECT_EQ(ImageCacheLiveCount(), live + 1);
  // Drops all eight references at once; the shared entry has to go with the last of them.
  pictures.clear();
  EXPECT_EQ(ImageCacheLiveCount(), live);
}

TEST_F(FileAccessorTest, MissingNameGivesPlaceholderOnce) {
  const std::u16string name = WinPathOf(FDir / "missing.png");
  TRef<TImage> first = FAccessor->GetImage(name);
  ASSERT_TRUE(first);
  // The first picture is still held here. That keeps the failed entry in the cache, so this
  // request finds it and does not open again.
  TRef<TImage> second = FAccessor->GetImage(name);
  EXPECT_EQ(first->Store.Get(), second->Store.Get());
  EXPECT_EQ(FSource->Opens.load(), 1) << "a failure is not retried while its entry lives";

  // Two lines, each with a blank on both sides, light grey on dark grey at half scale.
  TFontParams font;
  font.Name = u"Arial";
  font.Size = 72;
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(CreateVectorText(font, {u" Image not found ", u" missing.png "}).Get(),
                          true);
  TRef<TImage> expected = producer->RenderImage(ColorFromRGBA(230, 230, 230, 255),
                                                ColorFromRGBA(100, 100, 100, 255), 0.5f);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(SamePixels(first.Get(), expected.Get()));
  // The corner lies in the blank margin, so it shows the background colour.
  EXPECT_EQ(first->GetPixel(0, 0), ColorFromRGBA(100, 100, 100, 255));
  // With true as its second argument MakePlaceholder draws the picture for a file that opened but
  // did not decode. A missing file must look different.
  EXPECT_FALSE(SamePixels(first.Get(), MakePlaceholder(name, true, false).Get()));
}

// A source whose raw open raises, as a show's own sources may on a damaged entry.
class TRaisingSource : public TFileSource {
 public:
  TRef<TStream> OpenRaw(const std::u16string&) override { throw TCommonException("damaged entry"); }
};

// Takes the place of the path mapper in the test below and leaves by exception on every call.
std::u16string RaisingMapper(const std::u16string&) {
  throw TCommonException("link file not readable");
}

TEST(FileAccessorFailureTest, RaisingOpensGivePlaceholdersNotEscapes) {
  auto source = MakeRef<TRaisingSource>();
  auto accessor = MakeRef<TFileAccessor>(source.Get());
  TRef<TImage> picture;
  ASSERT_NO_THROW(picture = accessor->GetImage(u"photo.jpg"));
  ASSERT_TRUE(picture) << "the placeholder of a name that cannot be opened";
  picture.Reset();
  // The entry was finished and freed with its picture: a later request opens again.
  ASSERT_NO_THROW(picture = accessor->GetImage(u"photo.jpg"));
  EXPECT_TRUE(picture);

  // A store name whose mapping raises cannot be opened from disk either.
  const TVirtualPathMapper saved = VirtualPathMapper.exchange(&RaisingMapper);
  auto real = MakeRef<TRealFileSource>();
  TRef<TStream> stream;
  EXPECT_NO_THROW(stream = real->OpenRaw(u"%store%\\x.jpg"));
  EXPECT_FALSE(stream);
  auto disk = MakeRef<TFileAccessor>(real.Get());
  EXPECT_NO_THROW(stream = disk->OpenDiskFile(u"%store%\\x.jpg"));
  EXPECT_FALSE(stream);
  // The checks since the exchange are EXPECT and not ASSERT: a failed ASSERT would return early
  // and leave RaisingMapper installed for later tests.
  VirtualPathMapper.store(saved);
}

TEST_F(FileAccessorTest, UndecodableFileGivesLoadErrorPlaceholder) {
  const std::string jpeg = PhotoBytes(64, 64);
  // Forty bytes end before any image data, so there is no size or scan to build a picture from.
  const std::u16string cutInHeaders = Write("cut.jpg", jpeg.substr(0, 40));
  // The extension promises a PNG, but the content matches no picture format.
  const std::u16string garbage = Write("noise.png", std::string(300, 'x'));
  // Decoders that raise on a damaged file: their error is the file's, not the caller's.
  const std::u16string damagedPng =
      Write("bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x7f'));
  const std::u16string damagedJpeg =
      Write("bad.jpg", std::string("\xff\xd8\xff\xdb", 4) + std::string(64, '\x01'));
  for (const std::u16string& name : {cutInHeaders, garbage, damagedPng, damagedJpeg}) {
    TRef<TImage> picture = FAccessor->GetImage(name);
    ASSERT_TRUE(picture);
    // The pair of checks pins down which placeholder was returned: true stands for a load error,
    // false for a file that could not be opened.
    EXPECT_TRUE(SamePixels(picture.Get(), MakePlaceholder(name, true, false).Get()));
    EXPECT_FALSE(SamePixels(picture.Get(), MakePlaceholder(name, false, false).Get()));
  }
  // Cut inside the scan, a JPEG decodes as far as its data goes: a picture, no placeholder.
  TRef<TImage> partial = FAccessor->GetImage(Write("half.jpg", jpeg.substr(0, jpeg.size() / 2)));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->GetBitmap()->Width, 64);
}

TEST_F(FileAccessorTest, OnlyRegularFilesOpen) {
  fs::create_directories(FDir / "folder.png");
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here. A
  // source that opened the name without looking at its type first could hang this test.
  ASSERT_EQ(::mkfifo((FDir / "pipe.png").c_str(), 0600), 0);
  const std::u16string bin = Write("archive.bin", "0123456789");
  struct Case {
    std::u16string Name;
    std::int64_t Size;  // -1: nothing opens
  } cases[] = {
      {WinPathOf(FDir / "folder.png"), -1},
      {WinPathOf(FDir / "pipe.png"), -1},
      {WinPathOf(FDir / "none.png"), -1},
      {bin, 10},
      // The member part names something inside the file: only the file itself opens.
      {bin + u"|member.png", 10},
  };
  for (const Case& c : cases) {
    TRef<TStream> stream = FSource->OpenStream(c.Name);
    // Size -1 stands for a null stream, which keeps a refused open apart from an empty file of
    // size 0.
    EXPECT_EQ(stream ? stream->GetSize() : -1, c.Size);
  }
  // Seen through the accessor, a folder or a pipe looks like a name that cannot be opened, not
  // like a damaged picture.
  for (const char* name : {"folder.png", "pipe.png"}) {
    TRef<TImage> picture = FAccessor->GetImage(WinPathOf(FDir / name));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(
        SamePixels(picture.Get(), MakePlaceholder(WinPathOf(FDir / name), false, false).Get()));
  }
}

TEST_F(FileAccessorTest, LastPictureFreesItsEntry) {
  const std::u16string name = Write("photo.jpg", PhotoBytes());
  const int live = ImageCacheLiveCount();
  TRef<TImage> picture = FAccessor->GetImage(name);
  // The clone refers to the same cache entry, so the live count rises by one for both pictures
  // together.
  TRef<TImage> copy = picture->Clone();
  EXPECT_EQ(ImageCacheLiveCount(), live + 1);
  picture.Reset();
  EXPECT_EQ(ImageCacheLiveCount(), live + 1) << "the clone keeps the entry";
  copy.Reset();
  EXPECT_EQ(ImageCacheLiveCount(), live);
  picture = FAccessor->GetImage(name);
  EXPECT_EQ(FSource->Opens.load(), 2) << "a freed entry loads again";
}

// Handed to the providers as their untyped data pointer. Calls records the order and is cleared
// between steps, while Count keeps adding up. Calls has no lock, so it suits requests made from
// one thread.
struct TProviderLog {
  std::vector<std::string> Calls;
  std::atomic<int> Count{0};
};

// Three pixels wide, which tells a generated picture from the 24-pixel photo.
TRef<TImage> SolidPicture(const std::u16string& name) {
  TRef<TBitmap> bitmap = MakeRef<TDirectBitmap>(3, 2, PixelFormatA8R8G8B8);
  return ImageFromBitmapHook(bitmap.Detach(), true, name);
}

// Logs the call before deciding, so refusals are recorded too. A null result passes the name on to
// the next provider. The prefix test is case-sensitive, unlike the cache lookup.
TRef<TImage> AnswerGen(void* data, TFileSource*, const std::u16string& name) {
  auto* log = static_cast<TProviderLog*>(data);
  log->Calls.push_back("A");
  ++log->Count;
  return name.starts_with(u"Gen:") ? SolidPicture(name) : nullptr;
}

TRef<TImage> AnswerAll(void* data, TFileSource*, const std::u16string& name) {
  static_cast<TProviderLog*>(data)->Calls.push_back("B");
  return SolidPicture(name);
}

TEST_F(FileAccessorTest, ProvidersAnswerInOrderAndUnregisterOnRelease) {
  TProviderLog log;
  // Registration order is the order of asking. The log is declared before the handles and so
  // outlives both registrations.
  TRef<TCallbackHandle> a = RegisterProvider(FSource.Get(), &AnswerGen, &log);
  TRef<TCallbackHandle> b = RegisterProvider(FSource.Get(), &AnswerAll, &log);

  TRef<TImage> generated = FAccessor->GetImage(u"Gen: one");
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->GetBitmap()->Width, 3);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"A"}));
  TRef<TImage> again = FAccessor->GetImage(u"GEN: ONE");
  // Had the other spelling missed the cache, AnswerGen would have been called again and Count
  // would be 2.
  EXPECT_EQ(log.Count.load(), 1) << "a generated picture is cached like a file";
  EXPECT_EQ(FSource->Opens.load(), 0);

  log.Calls.clear();
  FAccessor->GetImage(u"other");
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"A", "B"}));

  a.Reset();
  b.Reset();
  log.Calls.clear();
  // A name not used before, so the cache cannot answer it. With both handles released the request
  // goes past the providers to the source.
  TRef<TImage> file = FAccessor->GetImage(u"Gen: two");
  EXPECT_TRUE(log.Calls.empty());
  EXPECT_EQ(FSource->Opens.load(), 1);
}

TEST_F(FileAccessorTest, ProviderOutlivingItsSourceIsDetached) {
  TProviderLog log;
  TRef<TCallbackHandle> handle;
  {
    auto source = MakeRef<TRealFileSource>();
    handle = RegisterProvider(source.Get(), &AnswerGen, &log);
    EXPECT_EQ(handle->Source, source.Get());
  }
  // The handle does not keep the source alive. When the source dies it clears this pointer, so
  // releasing the handle afterwards has no dead object to unregister from.
  EXPECT_EQ(handle->Source, nullptr);
  handle.Reset();
}

TEST(FileMacrosTest, ShowFoldersAndRoots) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "b" / "x.png", "b");
  kyvtest::WriteFileBytes(dir / "c" / "x.png", "c");
  // Folder "a" is never created and x.png exists in "b" and "c" alone, so a root at "a" can win
  // only as a fallback.
  const std::u16string a = WinPathOf(dir / "a");
  const std::u16string b = WinPathOf(dir / "b");
  const std::u16string c = WinPathOf(dir / "c");
  const TPathRootTable saved = GetRoots();

  struct Case {
    std::vector<TPathRoot> Roots;  // Name, Path, Fallback
    std::u16string Name;
    std::u16string Expected;
  } cases[] = {
      {{}, u"%styles%\\Frames\\gold.png", u"Slide Styles\\Frames\\gold.png"},
      {{}, u"%STYLES%/Frames/gold.png", u"Slide Styles\\Frames\\gold.png"},
      {{}, u"%effects%\\wipe.png", u"Transitions\\wipe.png"},
      {{}, u"%store%\\pics/one.gif|framesatlas", u"pics\\one.gif|framesatlas"},
      {{}, u"plain\\name.png", u"plain\\name.png"},
      {{}, u"%unknown%\\x.png", u"%unknown%\\x.png"},
      // The first root whose file exists wins, flagged or not.
      {{{u"%r%", a, true}, {u"%r%", b, false}, {u"%r%", c, false}}, u"%R%\\x.png", b + u"\\x.png"},
      // None exists: the last flagged root.
      {{{u"%r%", a, true}, {u"%r%", b, true}, {u"%r%", a, false}}, u"%r%\\y.png", b + u"\\y.png"},
      // None exists and none is flagged: the macro stays.
      {{{u"%r%", a, false}}, u"%r%\\y.png", u"%r%\\y.png"},
      // A member part does not stop the file from being found.
      {{{u"%r%", a, true}, {u"%r%", c, false}}, u"%r%\\x.png|m", c + u"\\x.png|m"},
  };
  for (const Case& k : cases) {
    TPathRootTable table;
    // Roots are searched in the order they are added, and several may share one name.
    for (const TPathRoot& r : k.Roots) AddRoot(table, r.Name, r.Path, r.Fallback);
    SetRoots(table);
    EXPECT_EQ(ExpandFileMacros(k.Name), k.Expected) << std::string(k.Name.begin(), k.Name.end());
  }
  // The loop above uses EXPECT, so this restore is reached even when a case fails.
  SetRoots(saved);

  // The roots the process starts with: themes and effects beside the program, then the
  // user's folders as fallbacks.
  const TPathRootTable defaults = DefaultRoots();
  // An ASSERT, because the lines below index up to entry 3.
  ASSERT_EQ(defaults.size(), 4u);
  EXPECT_EQ(defaults[0].Name, u"%styles%");
  EXPECT_TRUE(defaults[0].Path.ends_with(u"\\All\\Themes"));
  EXPECT_FALSE(defaults[0].Fallback);
  EXPECT_TRUE(defaults[1].Path.ends_with(u"\\Ketrel\\Styles"));
  EXPECT_TRUE(defaults[1].Fallback);
  EXPECT_EQ(defaults[2].Name, u"%effects%");
  EXPECT_TRUE(defaults[3].Path.ends_with(u"\\Ketrel\\Effects"));
}

TEST(FileMacrosTest, MemberSplitting) {
  std::u16string head, tail;
  // The split is at the first bar and the tail keeps it, so head + tail gives the whole name back.
  SplitMember(u"a.gif|framesatlas|x", head, tail);
  EXPECT_EQ(head, u"a.gif");
  EXPECT_EQ(tail, u"|framesatlas|x");
  // The same strings are used again on purpose: the tail left from the first call has to be
  // emptied.
  SplitMember(u"a.gif", head, tail);
  EXPECT_EQ(head, u"a.gif");
  EXPECT_EQ(tail, u"");
  EXPECT_EQ(StripMember(u"a.gif|m"), u"a.gif");
}

// One byte per character of the name, so the size shows which name arrived: "nothing" gives 7.
TRef<TStream> FallbackBytes(void*, const std::u16string& name) {
  return MakeRef<TStringStream>(std::string(name.size(), 'f'));
}

// Six bytes, a size that neither the 5-byte file nor the 7-byte fallback has.
void ReplaceStream(const std::u16string&, TRef<TStream>& stream) {
  stream = MakeRef<TStringStream>(std::string("hooked"));
}

TEST_F(FileAccessorTest, StreamsAndDiskNames) {
  const std::u16string file = Write("show/pic.bin", "12345");
  FAccessor->BaseFolder = WinPathOf(FDir / "show");

  EXPECT_EQ(FAccessor->OpenStream(u"nothing"), nullptr);
  FAccessor->FallbackOpen = &FallbackBytes;
  EXPECT_EQ(FAccessor->OpenStream(u"nothing")->GetSize(), 7);
  // The file opens by itself, so the fallback is not used although it is set.
  EXPECT_EQ(FAccessor->OpenStream(file)->GetSize(), 5);
  FAccessor->OpenHook = &ReplaceStream;
  // The hook runs after a successful open as well and may swap the stream.
  EXPECT_EQ(FAccessor->OpenStream(file)->GetSize(), 6);

  struct Case {
    std::u16string Name;
    bool Found;
    std::u16string Resolved;
  } cases[] = {
      {file, true, file},
      // Elsewhere, but the show's folder has a file of that name.
      {u"C:\\Users\\someone\\pic.bin", true, FAccessor->BaseFolder + u"\\pic.bin"},
      {u"C:\\Users\\someone\\other.bin", false, u"C:\\Users\\someone\\other.bin"},
  };
  for (const Case& c : cases) {
    // A copy, since ResolveDiskName rewrites its argument in place. When nothing is found the name
    // has to stay unchanged.
    std::u16string name = c.Name;
    EXPECT_EQ(FAccessor->ResolveDiskName(name), c.Found);
    EXPECT_EQ(name, c.Resolved);
    TRef<TStream> stream = FAccessor->OpenDiskFile(c.Name);
    // Size 5 and not 6 shows that OpenDiskFile bypasses the OpenHook still installed, and -1 for
    // the missing name shows that it bypasses FallbackOpen too.
    EXPECT_EQ(stream ? stream->GetSize() : -1, c.Found ? 5 : -1);
  }

  TRef<TFileAccessor> clone = FAccessor->Clone();
  EXPECT_EQ(clone->Source.Get(), FAccessor->Source.Get());
  EXPECT_EQ(clone->BaseFolder, FAccessor->BaseFolder);
}

TEST(FileAccessorAssertTest, NilAccessorNamesTheFile) {
  // A result of 0 from rfind with start position 0 means that the text begins with this message;
  // whatever follows it is ignored.
  EXPECT_EQ(kyvtest::AssertionText([] {
              TFileAccessor::GetImage(nullptr, u"a.png");
            }).rfind("TFileAccessor not Assigned for fn: \"a.png\"", 0),
            0u);
}

TEST(FileAccessorDefaultTest, FreshDefaultKeepsBaseFolder) {
  TRef<TFileAccessor> first = DefaultFileAccessor();
  ASSERT_TRUE(first);
  EXPECT_EQ(DefaultFileAccessor(), first);
  first->BaseFolder = u"C:\\show";
  // Creating a fresh default also installs it: it takes over the base folder of the current one
  // but gets a source of its own.
  TRef<TFileAccessor> fresh = CreateDefaultFileAccessor();
  EXPECT_NE(fresh, first);
  EXPECT_NE(fresh->Source, first->Source);
  EXPECT_EQ(fresh->BaseFolder, u"C:\\show");
  EXPECT_EQ(DefaultFileAccessor(), fresh);
}

}  // namespace
}  // namespace kyv
