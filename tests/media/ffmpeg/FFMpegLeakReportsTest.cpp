// What the leak check at exit reports of the libraries that FFmpeg brings along: their blocks are
// not ours to report. The SRT library (a network protocol FFmpeg links) now and then leaves a
// block that the check finds unreferenced, and a test or tool then ended with 134 at random (a
// few runs in a thousand).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool LeaksChecked = true;
#elif defined(__has_feature)
constexpr bool LeaksChecked = __has_feature(address_sanitizer);
#else
constexpr bool LeaksChecked = false;
#endif

// The SRT library's log goes here; its first line leaves a block behind, allocated with the
// library's own calls on the stack, as a block of the library's own would be.
void LeaveBlockOnSrtLog(void*, int, const char*, int, const char*, const char*) {
  static bool left = false;
  if (left) return;
  left = true;
  char* volatile block = static_cast<char*>(std::malloc(120));
  static_cast<void>(block);
}

// Has the SRT library log the making of a socket (on a thread whose stack is no longer looked at
// once it has ended) and ends the process as a program does, with the leak check at exit.
[[noreturn]] void LeaveSrtBlockAndExit(void* library) {
  using SetLevel = void (*)(int);
  using SetHandler =
      void (*)(void*, void (*)(void*, int, const char*, int, const char*, const char*));
  using MakeSocket = int (*)();
  reinterpret_cast<SetLevel>(dlsym(library, "srt_setloglevel"))(7);
  reinterpret_cast<SetHandler>(dlsym(library, "srt_setloghandler"))(nullptr, &LeaveBlockOnSrtLog);
  const auto make = reinterpret_cast<MakeSocket>(dlsym(library, "srt_create_socket"));
  std::thread([make] { make(); }).join();
  std::exit(0);
}

TEST(FFMpegLeakReports, ABlockOfTheSrtLibraryIsNotReported) {
  if (!LeaksChecked) GTEST_SKIP() << "no leak check in this build";
  void* library = dlopen("libsrt-gnutls.so.1.5", RTLD_NOW | RTLD_LOCAL);
  if (!library) KYV_SKIP_MISSING("the SRT library that FFmpeg links is not installed");
  for (const char* name : {"srt_setloglevel", "srt_setloghandler", "srt_create_socket"})
    ASSERT_NE(dlsym(library, name), nullptr) << name;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LeaveSrtBlockAndExit(library), ::testing::ExitedWithCode(0), "");
}

}  // namespace
