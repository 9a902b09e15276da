/*
 * Runs the music loader on its own thread and plays the part of its owner from the test thread.
 * Channels are posted to the loader in containers and come back through the reply queue, with
 * their audio opened where possible and their end time adjusted. Tests then start and stop the
 * returned channels through the channel operator. The journal of the recording audio player shows
 * which opens, plays, stops and frees resulted, and in what order.
 */
#include "player/music/qxKyvMusicLoader2.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "core/logs/kvLog.h"
#include "core/logs/qxLog.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinPath.h"
#include "player/threads/qxThreadEventList.h"
#include "tests/player/music/MusicTestSupport.h"
#include "tests/support/TestSupport.h"

namespace kyv {
namespace {

using kyvtest::AudioJournal;
using kyvtest::MemorySource;
using kyvtest::RecordingAudioPlayer;

// The player's side of the loader: a reply queue drained by the test thread.
class LoaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Files = MakeRef<MemorySource>();
    Accessor = MakeRef<TFileAccessor>(Files.Get());
    Audio = MakeRef<RecordingAudioPlayer>(&Journal);
    Replies = MakeRef<TThreadEventList>();
    Replies->OnEvent = TThreadEventHandler::Bind<&LoaderFixture::OnReply>(this);
  }
  // The loader stops before the reply queue closes, so the queue outlives the thread that posts to
  // it. Tests that fail before making a loader leave it null.
  void TearDown() override {
    if (Loader) Loader->Stop();
    Loader.Reset();
    Replies->Close();
  }

  void StartLoader(TMusicPlayer* audio) {
    Loader = MakeRef<TMusicLoader>(Accessor.Get(), audio, Replies.Get());
    ASSERT_TRUE(Loader->Start());
  }

  // Position is the offset in the file, while start and end are play times, all in milliseconds.
  // An item id of -1 marks a channel as abandoned; the default 7 merely stands for a wanted one.
  TRef<TKyvChannel> MakeChannel(const std::u16string& name, std::int32_t position, double start,
                                double end, std::int32_t itemId = 7) {
    auto channel = MakeRef<TKyvChannel>(Operator.Get());
    channel->FileName = name;
    channel->Position = position;
    channel->StartTime = start;
    channel->EndTime = end;
    channel->ItemId = itemId;
    return channel;
  }

  // Sends the channel to the loader and waits (bounded) for its answer.
  bool LoadAndWait(TKyvChannel* channel) {
    // Taken before the post, so that channels returned earlier in the same test do not end the
    // wait.
    std::size_t before = Returned.size();
    Loader->Events()->Post(MusicLoadChannel, MakeRef<TChannelContainer>(channel).Detach());
    return kyvtest::WaitFor([&] {
      Replies->ProcessMessages();
      return Returned.size() > before;
    });
  }

  // Called from ProcessMessages on the test thread, so Returned needs no lock. The entry keeps its
  // own reference to the channel after the container is gone.
  void OnReply(TRefObject*, std::int32_t id, TRefObject* param, bool& handled) {
    handled = true;
    ASSERT_EQ(id, MusicChannelLoaded);
    auto* container = dynamic_cast<TChannelContainer*>(param);
    ASSERT_NE(container, nullptr);
    Returned.push_back(container->Channel);
  }

  AudioJournal Journal;
  TRef<MemorySource> Files;
  TRef<TFileAccessor> Accessor;
  TRef<RecordingAudioPlayer> Audio;
  TRef<TThreadEventList> Replies;
  TRef<TChannelOperator> Operator = MakeRef<TChannelOperator>();
  TRef<TMusicLoader> Loader;
  std::vector<TRef<TKyvChannel>> Returned;
};

TEST_F(LoaderFixture, EndIsBroughtForwardToWhatTheFileHolds) {
  // A file of 3000 ms opened at 1000 ms holds 2000 ms: a channel starting at 500 ends by 2500.
  struct Case {
    // The smaller of the plan and 2500 is expected: 10000 is cut to 2500, while 2000 stays, since
    // the end is never moved later.
    double plannedEnd;
    double expectedEnd;
  } cases[] = {{10000, 2500}, {2500, 2500}, {2000, 2000}};
  Audio->SetDuration(u"a.mp3", 3000);
  StartLoader(Audio.Get());
  for (const Case& c : cases) {
    auto channel = MakeChannel(u"a.mp3", 1000, 500, c.plannedEnd);
    ASSERT_TRUE(LoadAndWait(channel.Get()));
    EXPECT_EQ(Returned.back().Get(), channel.Get());
    EXPECT_TRUE(channel->AudioChannel);
    EXPECT_DOUBLE_EQ(channel->EndTime, c.expectedEnd) << c.plannedEnd;
  }
  // The three channels share a name and position, yet each gets its own open.
  EXPECT_EQ(Journal.Count("open a.mp3@1000"), 3);
}

TEST_F(LoaderFixture, EveryChannelComesBackEvenWhenNothingOpens) {
  Audio->SetDuration(u"a.mp3", 3000);
  StartLoader(Audio.Get());
  // Abandoned before the loader reached it: not opened.
  auto abandoned = MakeChannel(u"a.mp3", 0, 0, 5000, -1);
  ASSERT_TRUE(LoadAndWait(abandoned.Get()));
  EXPECT_FALSE(abandoned->AudioChannel);
  EXPECT_DOUBLE_EQ(abandoned->EndTime, 5000);
  // A file the audio player cannot open.
  auto missing = MakeChannel(u"missing.mp3", 0, 0, 5000);
  ASSERT_TRUE(LoadAndWait(missing.Get()));
  EXPECT_FALSE(missing->AudioChannel);
  // The single line belongs to the missing file, which proves that no open was tried for the
  // abandoned channel.
  EXPECT_EQ(Journal.Lines(), (std::vector<std::string>{"open missing.mp3@0"}));
}

// Keeps log lines for the test. The lock is needed because the loader's thread can write while the
// test thread reads.
class LoaderLog : public TLog {
 public:
  std::mutex Lock;
  std::vector<std::u16string> Lines;
  void Output(const std::u16string& line) override {
    std::lock_guard guard(Lock);
    Lines.push_back(line);
  }
};

TEST_F(LoaderFixture, AFileThatDoesNotDecodeIsLogged) {
  // The audio layer gives a silent channel of no length for a file it cannot read.
  Audio->SetDuration(u"broken.mp3", 0);
  StartLoader(Audio.Get());
  auto log = MakeRef<LoaderLog>();
  TLog* previous = GetLog();
  // SetLog takes over a reference to the log it is given. This one keeps the previous log alive
  // while it is replaced and is handed back when it is restored.
  previous->AddRef();
  SetLog(TRef<LoaderLog>(log).Detach());
  auto channel = MakeChannel(u"broken.mp3", 0, 0, 5000);
  bool back = LoadAndWait(channel.Get());
  // Restored before the assertion, so that a failed wait cannot leave the test's log installed.
  SetLog(previous);
  ASSERT_TRUE(back);
  EXPECT_TRUE(channel->AudioChannel);
  EXPECT_DOUBLE_EQ(channel->EndTime, 0);  // nothing left to play
  std::lock_guard guard(log->Lock);
  EXPECT_EQ(log->Lines, (std::vector<std::u16string>{u"Music file not played: broken.mp3"}));
}

// A null audio player is allowed: the loader still answers, and the channel simply has no audio to
// open, play or stop.
TEST_F(LoaderFixture, WithoutAnAudioPlayerChannelsComeBackSilent) {
  StartLoader(nullptr);
  auto channel = MakeChannel(u"a.mp3", 0, 0, 5000);
  ASSERT_TRUE(LoadAndWait(channel.Get()));
  EXPECT_FALSE(channel->AudioChannel);
  // The operator skips it and a stop has nothing to stop.
  channel->Loaded = true;
  channel->Start();
  Operator->Run();
  channel->Stop();
  EXPECT_FALSE(channel->Stopped);
  EXPECT_TRUE(Journal.Lines().empty());
}

TEST_F(LoaderFixture, ReleasedChannelsAreFreedOnTheLoadersThread) {
  Audio->SetDuration(u"a.mp3", 3000);
  StartLoader(Audio.Get());
  auto channel = MakeChannel(u"a.mp3", 0, 0, 5000);
  ASSERT_TRUE(LoadAndWait(channel.Get()));
  // Returned holds a reference as well. It and the local one must both go before the post, so that
  // the container holds the last and the channel is freed on the loader's thread rather than here.
  Returned.clear();
  channel->Loaded = true;
  channel->Start();
  Operator->Run();  // playing, never stopped: freeing it fades it out
  auto container = MakeRef<TChannelContainer>(channel.Get());
  channel.Reset();
  Loader->Events()->Post(MusicReleaseChannel, container.Detach());
  ASSERT_TRUE(kyvtest::WaitFor([&] { return Journal.Count("free a.mp3") == 1; }));
  EXPECT_NE(Journal.FreedOn.load(), std::this_thread::get_id());
  // The stop comes from freeing the channel, as the test never asks for one; the 10 is the fade.
  EXPECT_EQ(Journal.Lines(), (std::vector<std::string>{"open a.mp3@0", "play a.mp3",
                                                       "stop a.mp3/10", "free a.mp3"}));
}

// Start only queues a channel with the operator, and Run carries the request out. A stop in
// between cancels the start before any sound is made.
TEST_F(LoaderFixture, AStopInTheStepOfItsStartLeavesTheChannelSilent) {
  Audio->SetDuration(u"a.mp3", 3000);
  Audio->SetDuration(u"b.mp3", 3000);
  StartLoader(Audio.Get());
  auto a = MakeChannel(u"a.mp3", 0, 0, 5000);
  auto b = MakeChannel(u"b.mp3", 0, 0, 5000);
  ASSERT_TRUE(LoadAndWait(a.Get()));
  ASSERT_TRUE(LoadAndWait(b.Get()));
  Journal.Clear();

  a->Start();  // not loaded yet: nothing is asked
  EXPECT_EQ(Operator->Count(), 0);
  a->Loaded = b->Loaded = true;
  a->Start();
  b->Start();
  a->Start();  // a second request adds nothing
  EXPECT_EQ(Operator->Count(), 2);
  a->Stop();  // withdrawn in the same step
  Operator->Run();
  // Run empties the queue, including the entry of the withdrawn channel.
  EXPECT_EQ(Operator->Count(), 0);
  EXPECT_FALSE(a->Active);
  EXPECT_FALSE(a->Stopped);
  EXPECT_TRUE(b->Active);
  EXPECT_EQ(Journal.Lines(), (std::vector<std::string>{"play b.mp3"}));

  b->Stop();  // started already: the sound stops with a short fade
  EXPECT_TRUE(b->Stopped);
  b->Start();
  Operator->Run();  // and plays on from there
  EXPECT_FALSE(b->Stopped);
  EXPECT_EQ(Journal.Lines(),
            (std::vector<std::string>{"play b.mp3", "stop b.mp3/10", "play b.mp3"}));
}

TEST_F(LoaderFixture, LoadFromDiskBypassesTheShowsFiles) {
  kyvtest::TempDir dir;
  kyvtest::WriteFileBytes(dir / "tune.mp3", "disk");
  const std::u16string diskName = win::UnixPathToWin((dir / "tune.mp3").string());
  // The same name exists on disk and among the show's files with different contents, so the bytes
  // read tell which one was opened.
  Files->Files[diskName] = "package";
  Files->Files[u"inside.mp3"] = "package";
  StartLoader(Audio.Get());

  // Turns a missing stream into text, so that a failed open can be compared like any content.
  auto read = [](TRef<TStream> stream) {
    if (!stream) return std::string("<nil>");
    std::string bytes(static_cast<std::size_t>(stream->GetSize()), '\0');
    stream->ReadData(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                     static_cast<std::int32_t>(bytes.size()));
    return bytes;
  };
  EXPECT_EQ(read(Loader->OpenMusicStream(u"LoadFromDisk:" + diskName)), "disk");
  EXPECT_EQ(read(Loader->OpenMusicStream(diskName)), "package");
  EXPECT_EQ(read(Loader->OpenMusicStream(u"inside.mp3")), "package");
  // This name exists only among the show's files: with the prefix there is no falling back to
  // them.
  EXPECT_EQ(read(Loader->OpenMusicStream(u"LoadFromDisk:inside.mp3")), "<nil>");
  // The audio player opens its files the same way.
  ASSERT_TRUE(Audio->StreamOpen);
  EXPECT_EQ(read(Audio->StreamOpen(Audio.Get(), u"LoadFromDisk:" + diskName)), "disk");
}

}  // namespace
}  // namespace kyv
