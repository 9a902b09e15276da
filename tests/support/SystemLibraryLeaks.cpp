// Compiled into every test executable: leaks of the system libraries underneath, never ours.
// The software GL driver keeps compiled shader variants that LeakSanitizer cannot trace back
// to the context owning them; libdbus, which SDL's X11 video opens, keeps one buffer it never
// frees.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libLLVM\nleak:libdbus-1.so\n";
}
