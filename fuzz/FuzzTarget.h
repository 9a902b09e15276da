// What every fuzz target shares. A target is one reader of outside data driven through the entry
// the player uses, with the player's limits; the target and FuzzEntry.cpp are linked either with
// libFuzzer (the fuzz build) or with the replay test, which feeds them the kept inputs.
//
// A reader answers damaged data with its own errors (the system's exceptions) or its documented
// fallback. Anything else escaping the entry is a finding: a fault under the sanitizers, an
// assertion failure (a broken invariant of ours), a foreign exception such as a failed
// allocation, a hang past the time limit or memory past the limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/streams/qxStream.h"
#include "core/text/qxUTF8.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kyv::fuzz {

// The target's read of one input, through the entry the player calls (each target defines it).
void ReadInput(const std::uint8_t* data, std::size_t size);

// With KYV_FUZZ_VERBOSE set the targets say how far an input got (to check seeds and findings).
inline bool Verbose() {
  static const bool verbose = std::getenv("KYV_FUZZ_VERBOSE") != nullptr;
  return verbose;
}

// The assertion failures that picture decoders raise for a malformed file by design (the JPEG
// decoder for every fatal library error, the GIF decoder for codes past 4095 and an overlong
// code buffer): the caller of the decoder gets them like the other readers' errors.
inline constexpr std::string_view DecoderAssertions[] = {"JPEG error #", "ClearCode too large",
                                                         "Code too large", "StartIndex too large"};

// Runs one read; the readers' own errors are an expected answer to a damaged input, and so are
// the assertion failures whose text starts with one of documented.
template <class F>
void Read(F&& read, std::span<const std::string_view> documented = {}) {
  try {
    read();
  } catch (const EAssertionFailed& e) {
    const std::string_view text = e.what();
    bool known = false;
    for (std::string_view start : documented) known = known || text.starts_with(start);
    if (!known) throw;
    if (Verbose()) std::fprintf(stderr, "read error: %s\n", e.what());
  } catch (const Exception& e) {
    if (Verbose()) std::fprintf(stderr, "read error: %s\n", e.what());
  }
}

inline std::string BytesOf(const std::uint8_t* data, std::size_t size) {
  return size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// The bytes as text: UTF-8 when they are valid UTF-8, otherwise one code unit per byte, so that
// every input still reaches the reader under test.
inline std::u16string TextOf(std::string_view bytes) {
  std::u16string text;
  const auto count = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  if (TryUTF8BufferToUTF16(AsBytes(bytes), 0, count, text)) return text;
  text.clear();
  for (unsigned char c : bytes) text.push_back(static_cast<char16_t>(c));
  return text;
}

// A memory stream over a copy of the input, positioned at 0.
inline TRef<TStream> StreamOf(const std::uint8_t* data, std::size_t size) {
  return MakeRef<TStringStream>(BytesOf(data, size));
}

// The input as UTF-16 code units, little-endian, unpaired surrogates and all (what a foreign
// process or file can hand over); an odd last byte is dropped.
inline std::u16string UnitsOf(const std::uint8_t* data, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  return text;
}

}  // namespace kyv::fuzz
