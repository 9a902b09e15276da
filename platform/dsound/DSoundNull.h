// Choosing the sound output, and the controls of the null device that plays headless.
//
// The null device has no thread: whenever a buffer is asked for its cursors, locked, started or
// stopped, the device first mixes every playing buffer up to "now", so cursors advance exactly
// with the millisecond clock (timeGetTime, which a test may replace with a virtual clock). Tests
// can capture the mixed stream, let the device run fast or slow against the clock, and wait for
// the feeding threads to look at their buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/WinTypes.h"

namespace win {
namespace dsound {

enum class SoundBackend { Auto, Null, Sdl };

// Takes effect for the next device made while none exists (Auto: KYV_AUDIO=null|sdl, else the
// null device when KYV_HEADLESS=1 or there is no display, else SDL).
void SelectSoundBackend(SoundBackend backend);
// The backend of the device that exists (Auto while none does).
SoundBackend ActiveSoundBackend();

// The mixed output format: 44100 Hz, 16-bit, stereo.
constexpr DWORD MixRate = 44100;
constexpr int MixChannels = 2;

// --- null device (all answer harmlessly when the null device is not the active one)

// Forgets the capture, the frames counted so far and the first Play, and restarts the
// device's time from now.
void ResetNullDevice();
// Frames the device has played since it was made or reset.
std::uint64_t NullDeviceFrames();
// Keeps every mixed frame from now on, or from the first Play when nothing played yet (as the
// SDL device opens at the first Play); interleaved left, right. Take hands them over.
void StartNullCapture();
void StopNullCapture();
std::vector<std::int16_t> TakeNullCapture();
// The device's clock runs this many millionths fast (negative: slow) against the ms clock.
void SetNullDeviceSkew(std::int32_t ppm);
// Plays this many frames at once, as a device that has run ahead.
void SkipNullDeviceFrames(std::uint32_t frames);
// Mixes up to the clock's present reading.
void PumpNullDevice();
// Waits until at least minPlaying buffers play and every playing buffer has been asked for its
// cursors polls more times since the call began; false on time-out.
bool WaitNullDevicePolls(int minPlaying, int polls, DWORD timeoutMs);
// While held, a buffer is asked for its cursors only as often as PassNullDevicePolls allows: the
// asking thread waits at the device (at most 10 s) until it may go on. A test holds the feeding
// threads this way so that no look at a buffer straddles a step of the clock. Releasing lets
// every waiting thread go on.
void HoldNullDevicePolls(bool on);
// While held: lets every playing buffer be asked polls more times and waits until at least
// minPlaying buffers play and each has been asked that often and waits at the device again,
// having done all it does between two looks; false on time-out or when nothing is held.
bool PassNullDevicePolls(int minPlaying, int polls, DWORD timeoutMs);
// The next n calls of Play answer DSERR_BUFFERLOST, the next m calls of Lock the same.
void LoseNullBuffers(int plays, int locks);
// Plays still to be answered DSERR_BUFFERLOST.
int NullLostPlaysLeft();
// The next n calls of Play answer DSERR_NODRIVER, as a device that passed the start-up check
// and was then unplugged or taken by another program.
void FailNullPlays(int plays);
// Buffers that exist / that play.
int NullBufferCount();
int NullPlayingCount();

}  // namespace dsound
}  // namespace win
