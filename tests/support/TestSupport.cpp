#include "tests/support/TestSupport.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace kyvtest {

std::filesystem::path TestDataDir() {
  if (const char* env = std::getenv("KYV_TESTDATA"); env && *env) return env;
  return KYV_TESTDATA_DIR;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("kyvtest-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      FPath = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);  // remove_all does not follow symlinks
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : FName(name) {
  if (const char* old = std::getenv(name)) FOld = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (FOld)
    setenv(FName, FOld->c_str(), 1);
  else
    unsetenv(FName);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path SharedLibraryFile(const char* name) {
  void* h = dlopen(name, RTLD_NOW);
  link_map* map = nullptr;
  std::filesystem::path p;
  if (h && dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
    p = std::filesystem::canonical(map->l_name);
  if (h) dlclose(h);
  return p;
}

}  // namespace kyvtest
