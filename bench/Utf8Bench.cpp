// UTF-16 <-> UTF-8 conversion and case-insensitive hashing throughput on 10 MB of mixed text,
// with glibc iconv's conversion measured beside ours as the reference.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <random>
#include <string>

#include "core/text/qxByteStringUtils.h"
#include "core/text/qxUTF8.h"

namespace {

constexpr std::size_t TextUnits = 5 * 1024 * 1024;  // 10 MB of UTF-16

// Words of several scripts, mostly ASCII, as INI files, show projects and logs hold them.
const std::u16string& MixedText() {
  // Built once, on the first call, and shared by the benchmarks, so the building falls outside
  // their timed loops.
  static const std::u16string text = [] {
    const std::u16string words[] = {
        u"Slide",
        u"transition",
        u"duration=2500",
        u"Background",
        u"image.jpg",
        u"object",
        u"end",
        u"Caf\u00E9",
        u"\u00C4pfel",
        u"Stra\u00DFe",
        u"na\u00EFve",
        u"\u041F\u0440\u0438\u0432\u0435\u0442",
        u"\u041C\u043E\u0441\u043A\u0432\u0430",
        u"\u4E2D\u6587\u5B57",
        u"\u65E5\u672C\u8A9E",
        u"\u0391\u03B8\u03AE\u03BD\u03B1",
        u"\U0001F600",
        u"\U00010400\U00010428",
        u"Key",
        u"VALUE",
        u"1.5,2.25",
    };
    // One weight for each word, in the same order; the two lists must keep equal length. The
    // weights add up to 108, so "Slide" with 12 is drawn about once in nine words, and each of the
    // two words outside the BMP once in 108.
    const int weights[] = {12, 10, 8, 8, 8, 8, 8, 4, 3, 3, 2, 3, 2, 3, 2, 2, 1, 1, 8, 6, 6};
    std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
    std::mt19937 rng(42);
    std::u16string s;
    // The loop may pass the limit by its last word and separator. The longest word has 13 units,
    // so the 64 spare ones spare the string a reallocation.
    s.reserve(TextUnits + 64);
    int column = 0;
    while (s.size() < TextUnits) {
      const std::u16string& w = words[pick(rng)];
      s += w;
      column += static_cast<int>(w.size()) + 1;
      // A line is broken once its words and separators exceed 60 units, so lines end at word
      // borders and have uneven lengths.
      if (column > 60) {
        s += u'\n';
        column = 0;
      } else {
        s += u' ';
      }
    }
    // Never cut a surrogate pair.
    while (s.size() > TextUnits || (s.back() >= 0xD800 && s.back() <= 0xDBFF)) s.pop_back();
    return s;
  }();
  return text;
}

// Must run after the timed loop, when the iteration count is final; bytes is the amount one
// iteration handles.
void SetThroughput(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

void BM_Kyv_UTF16ToUTF8ToUTF16(benchmark::State& state) {
  const std::u16string& text = MixedText();
  for (auto _ : state) {
    std::string utf8 = kyv::UTF16ToUTF8(text);
    std::u16string back = kyv::UTF8ToUTF16(utf8);
    benchmark::DoNotOptimize(back.data());
    if (back.size() != text.size()) state.SkipWithError("round trip lost units");
  }
  // The text counts once although it is converted twice, as in the iconv benchmark, so the two
  // round-trip figures compare directly.
  SetThroughput(state, text.size() * 2);
}
BENCHMARK(BM_Kyv_UTF16ToUTF8ToUTF16)->Unit(benchmark::kMillisecond);

// iconv with buffers sized once, as a caller that converts repeatedly would hold them.
std::size_t IconvConvert(iconv_t cd, const void* in, std::size_t inBytes, std::string& out) {
  char* src = const_cast<char*>(static_cast<const char*>(in));
  std::size_t srcLeft = inBytes;
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  // A call without buffers puts the descriptor back into its initial state, so that nothing of the
  // previous conversion carries over into this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // A failure, such as a full output buffer or an invalid sequence, gives length 0. In the round
  // trip this empties the UTF-8 text, the way back then yields 0 bytes as well, and the size check
  // reports it.
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) return 0;
  return out.size() - dstLeft;
}

void BM_Iconv_UTF16ToUTF8ToUTF16(benchmark::State& state) {
  const std::u16string& text = MixedText();
  // iconv_open takes the target encoding first. Naming the byte order keeps iconv from writing a
  // byte order mark, which would make the round trip longer than the text.
  iconv_t toUtf8 = iconv_open("UTF-8", "UTF-16LE");
  iconv_t toUtf16 = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // Three bytes for each UTF-16 unit are the worst case: a BMP character needs up to 3 for one
    // unit, a surrogate pair 4 for two.
    std::string utf8(text.size() * 3, '\0');
    utf8.resize(IconvConvert(toUtf8, text.data(), text.size() * 2, utf8));
    std::string back(text.size() * 2, '\0');
    std::size_t n = IconvConvert(toUtf16, utf8.data(), utf8.size(), back);
    benchmark::DoNotOptimize(back.data());
    if (n != text.size() * 2) state.SkipWithError("iconv round trip lost units");
  }
  iconv_close(toUtf8);
  iconv_close(toUtf16);
  SetThroughput(state, text.size() * 2);
}
BENCHMARK(BM_Iconv_UTF16ToUTF8ToUTF16)->Unit(benchmark::kMillisecond);

void BM_Kyv_UTF16ToUTF8(benchmark::State& state) {
  const std::u16string& text = MixedText();
  for (auto _ : state) {
    std::string utf8 = kyv::UTF16ToUTF8(text);
    benchmark::DoNotOptimize(utf8.data());
  }
  SetThroughput(state, text.size() * 2);
}
BENCHMARK(BM_Kyv_UTF16ToUTF8)->Unit(benchmark::kMillisecond);

void BM_Kyv_UTF8ToUTF16(benchmark::State& state) {
  const std::u16string& text = MixedText();
  // Converted before the loop, so only the way back to UTF-16 is timed.
  const std::string utf8 = kyv::UTF16ToUTF8(text);
  for (auto _ : state) {
    std::u16string back = kyv::UTF8ToUTF16(utf8);
    benchmark::DoNotOptimize(back.data());
  }
  SetThroughput(state, text.size() * 2);
}
BENCHMARK(BM_Kyv_UTF8ToUTF16)->Unit(benchmark::kMillisecond);

// Throughput counted in UTF-8 bytes hashed.
void BM_Kyv_UTF8HashNoCase_Whole(benchmark::State& state) {
  const std::string utf8 = kyv::UTF16ToUTF8(MixedText());
  const auto bytes = kyv::AsBytes(utf8);
  const std::int32_t end = static_cast<std::int32_t>(bytes.size());
  for (auto _ : state) benchmark::DoNotOptimize(kyv::UTF8HashNoCase(bytes, 0, end));
  SetThroughput(state, utf8.size());
}
BENCHMARK(BM_Kyv_UTF8HashNoCase_Whole)->Unit(benchmark::kMillisecond);

// The same text hashed word by word, as the INI tree and the maps hash their keys.
void BM_Kyv_UTF8HashNoCase_Words(benchmark::State& state) {
  const std::string utf8 = kyv::UTF16ToUTF8(MixedText());
  const auto bytes = kyv::AsBytes(utf8);
  // The borders are found before the timed loop, so it measures the hashing and not the splitting.
  std::vector<std::pair<std::int32_t, std::int32_t>> words;
  std::int32_t start = 0;
  // The index runs one past the last byte to close a word that ends with the text. For "ab c" the
  // pass at 2 stores (0, 2) and the one at 4, the size, stores (3, 4). Neighbouring separators
  // give no empty word.
  for (std::int32_t i = 0; i <= static_cast<std::int32_t>(bytes.size()); ++i) {
    if (i == static_cast<std::int32_t>(bytes.size()) || bytes[i] == ' ' || bytes[i] == '\n') {
      if (i > start) words.emplace_back(start, i);
      start = i + 1;
    }
  }
  for (auto _ : state) {
    // The hashes are folded into one value that is then kept, so that none of the calls can be
    // dropped as unused.
    std::uint32_t all = 0;
    for (const auto& [s, e] : words) all ^= kyv::UTF8HashNoCase(bytes, s, e);
    benchmark::DoNotOptimize(all);
  }
  SetThroughput(state, utf8.size());
}
BENCHMARK(BM_Kyv_UTF8HashNoCase_Words)->Unit(benchmark::kMillisecond);

}  // namespace
