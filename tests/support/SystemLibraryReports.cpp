// Compiled into every test executable: reports about the system libraries underneath, never
// about our code.
// The software GL driver keeps compiled shader variants that LeakSanitizer cannot trace back
// to the context owning them, and synchronises its rasterizer threads in ways ThreadSanitizer
// does not see (the driver is not instrumented); libdbus, which SDL's X11 video opens, keeps
// one buffer it never frees. The C library's newlocale never frees the search list it builds
// from LOCPATH (set by the tests that compile locales of their own). The SRT library, which
// FFmpeg links, now and then leaves a block that the check at exit finds unreferenced.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libLLVM\nleak:libdbus-1.so\nleak:__argz_add_sep\n"
         "leak:libsrt-gnutls.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\nrace:libLLVM\ndeadlock:swrast_dri.so\n";
}
