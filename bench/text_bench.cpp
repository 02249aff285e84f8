// UTF-8 to UTF-16 (and back) against glibc's iconv (UTF-16LE), on a path of plain ASCII and on mixed text of
// one-, two-, three- and four-byte characters. The iconv descriptor is opened once; each call converts one text.
#include "zub/text/utf.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace {

// Times four conversions over the same inputs, so that a library figure can be read against the
// iconv figure beside it. Each benchmark builds its text and buffers before the timed loop, and
// after the loop hands the text to label, which turns the iteration count into throughput.
const std::string ASCII_PATH = "c:/program files/iron quarry/vxl/maps/zubmap_seed_123.vxl";  // 57 bytes

// Mixed text of about `bytes` bytes, cut at a character boundary.
std::string mixed_text(size_t bytes) {
  const std::string piece =
      "W\xc3\xb6rterbuch \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 "
      "na\xc3\xafve caf\xc3\xa9, \xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac; ";
  std::string text;
  while (text.size() < bytes) text += piece;
  // Backs up over continuation bytes (10xxxxxx) so that no character is split: for 65, byte 65 is
  // the second byte of "ö", so the cut moves to 64. When cut equals the length, text[cut] is the
  // string's zero and the loop stops at once.
  size_t cut = bytes;
  while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string text_for(int64_t which) { return which == 0 ? ASCII_PATH : mixed_text(static_cast<size_t>(which)); }

void label(benchmark::State& state, const std::string& text) {
  state.SetLabel(state.range(0) == 0 ? "ascii path" : "mixed");
  // Counts UTF-8 bytes in both directions, so the rates share one unit.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  std::string text = text_for(state.range(0));
  // One unit per byte is enough: a four-byte character becomes two units, shorter ones become one.
  // The extra unit is for the terminator.
  std::vector<char16_t> out(text.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zub_utf8_to_utf16(out.data(), out.size(), text.c_str()));
    benchmark::ClobberMemory();
  }
  label(state, text);
}

void BM_Utf8ToUtf16_Iconv(benchmark::State& state) {
  std::string text = text_for(state.range(0));
  std::vector<char16_t> out(text.size() + 1);
  // Naming the byte order keeps iconv from writing a byte order mark.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so they are set afresh each time;
    // otherwise the second pass would have no input left.
    char* in = &text[0];
    char* at = reinterpret_cast<char*>(out.data());
    size_t in_left = text.size(), out_left = out.size() * sizeof(char16_t);
    benchmark::DoNotOptimize(iconv(cd, &in, &in_left, &at, &out_left));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  label(state, text);
}

void BM_Utf16ToUtf8(benchmark::State& state) {
  std::string text = text_for(state.range(0));
  std::vector<char16_t> wide(text.size() + 1);
  // Done outside the loop, so only the way back is timed.
  zub_utf8_to_utf16(wide.data(), wide.size(), text.c_str());
  std::vector<char> out(text.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zub_utf16_to_utf8(out.data(), out.size(), wide.data()));
    benchmark::ClobberMemory();
  }
  label(state, text);
}

void BM_Utf16ToUtf8_Iconv(benchmark::State& state) {
  std::string text = text_for(state.range(0));
  std::vector<char16_t> wide(text.size() + 1);
  char16_t* end = zub_utf8_to_utf16(wide.data(), wide.size(), text.c_str());
  size_t units = std::char_traits<char16_t>::length(end);
  std::vector<char> out(text.size() + 1);
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  for (auto _ : state) {
    char* in = reinterpret_cast<char*>(wide.data());
    char* at = out.data();
    size_t in_left = units * sizeof(char16_t), out_left = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &in_left, &at, &out_left));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  label(state, text);
}

// 0: the 57-byte ASCII path; otherwise mixed text of about that many bytes.
#define TEXTS ->Arg(0)->Arg(64)->Arg(1024)->Arg(4000)
BENCHMARK(BM_Utf8ToUtf16) TEXTS;
BENCHMARK(BM_Utf8ToUtf16_Iconv) TEXTS;
BENCHMARK(BM_Utf16ToUtf8) TEXTS;
BENCHMARK(BM_Utf16ToUtf8_Iconv) TEXTS;

}  // namespace

// Stays outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
