// The string's printf and number texts against the standard library: a log
// line formatted into a VString against snprintf into a std::string turned
// into UTF-16 by ICU; numbers to text and back against std::to_chars and
// std::from_chars on a char buffer.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/NumberPeers.h"
#include "memory_strings/VString.h"

using qorv::VString;

namespace {

using namespace bench_numbers;

// ---------------------------------------------------------------- log line

const char kLevel[] = "INFO";
const char kComponent[] = "updater";

void LogLine_ours(benchmark::State& state) {
  VString task("MainTask");
  VString message("Copied 12 files to the application folder");
  unsigned long long tick = 123456789;
  for (auto _ : state) {
    // A new string for each line, as in the peer, so that making and freeing its storage is timed
    // on both sides.
    VString line;
    // %S takes the address of a VString, whereas %s takes a plain char string.
    line.Printf("%llu %s [%S] %s - %S\n", tick++, kLevel, &task, kComponent, &message);
    benchmark::DoNotOptimize(line.GetCPointer());
  }
}

void LogLine_peer(benchmark::State& state) {
  std::string task("MainTask");
  std::string message("Copied 12 files to the application folder");
  unsigned long long tick = 123456789;
  for (auto _ : state) {
    // Room for 127 characters; snprintf is told one more because its terminating zero lands on the
    // string's own. The line here is 78 characters at the starting tick, so one pass is enough.
    std::string line(127, '\0');
    int length = std::snprintf(line.data(), line.size() + 1, "%llu %s [%s] %s - %s\n", tick, kLevel, task.c_str(),
                               kComponent, message.c_str());
    // snprintf returns the length the whole text needs, without the zero, even when it had to cut
    // it. Only a length above 127 leads to a second pass in a grown string.
    if (length > static_cast<int>(line.size())) {
      line.resize(static_cast<size_t>(length));
      std::snprintf(line.data(), line.size() + 1, "%llu %s [%s] %s - %s\n", tick, kLevel, task.c_str(), kComponent,
                    message.c_str());
    }
    line.resize(static_cast<size_t>(length));
    // Counted up only here, so that both passes would print the same tick.
    ++tick;
    // One unit per UTF-8 byte is always enough: a two-byte character becomes one unit and a
    // four-byte one becomes two. The resize below trims the rest.
    std::u16string wide(line.size(), u'\0');
    int32_t units = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &units, line.data(),
                  static_cast<int32_t>(line.size()), &status);
    wide.resize(static_cast<size_t>(units));
    benchmark::DoNotOptimize(wide.data());
  }
}

// ---------------------------------------------------------------- numbers

void Long8ToText_ours(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  VString text;
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps at kValues, so the values are gone through in turn however many iterations
    // run. The text is kept from one iteration to the next.
    text.FromLong8(values[i++ % kValues]);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
}

// Sixteen numbers appended one after the other into a new text on the
// stack.
void Long8AppendToText_ours(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  size_t i = 0;
  for (auto _ : state) {
    // The longest 64-bit number, -9223372036854775808, has 20 characters, so 21 for each of the
    // sixteen leaves room to spare.
    qorv::VStr<16 * 21> text;
    for (int k = 0; k < 16; ++k) text.AppendLong8(values[i++ % kValues]);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
}

void Long8AppendToText_peer(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  size_t i = 0;
  for (auto _ : state) {
    char text[16 * 21];
    char* end = text;
    // to_chars writes no terminating zero and returns the position after the last digit, which is
    // where the next number starts.
    for (int k = 0; k < 16; ++k) end = std::to_chars(end, text + sizeof(text), values[i++ % kValues]).ptr;
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(text);
  }
}

// The same text on both sides: fourteen significant digits.
void RealToText_ours(benchmark::State& state) {
  std::vector<double> values = RealValues();
  VString text;
  size_t i = 0;
  for (auto _ : state) {
    text.FromReal(values[i++ % kValues]);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
}

void TextToLong8_ours(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  std::vector<VString> texts(kValues);
  // The texts are made before the timed loop, so only the parsing is measured.
  for (size_t i = 0; i < kValues; ++i) texts[i].FromLong8(values[i]);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(texts[i++ % kValues].GetLong8());
}

void TextToReal_ours(benchmark::State& state) {
  std::vector<double> values = RealValues();
  std::vector<VString> texts(kValues);
  // The texts come from FromReal, so GetReal parses the form that the class itself writes.
  for (size_t i = 0; i < kValues; ++i) texts[i].FromReal(values[i]);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(texts[i++ % kValues].GetReal());
}

}  // namespace

// The two sides of a comparison share the name before the slash, so a filter such as LogLine runs
// both.
BENCHMARK(LogLine_ours)->Name("LogLine/ours");
BENCHMARK(LogLine_peer)->Name("LogLine/peer");
BENCHMARK(Long8ToText_ours)->Name("Long8ToText/ours");
BENCHMARK(Long8ToText_peer)->Name("Long8ToText/peer");
BENCHMARK(Long8AppendToText_ours)->Name("Long8AppendToText/ours");
BENCHMARK(Long8AppendToText_peer)->Name("Long8AppendToText/peer");
BENCHMARK(RealToText_ours)->Name("RealToText/ours");
BENCHMARK(RealToText_peer)->Name("RealToText/peer");
BENCHMARK(TextToLong8_ours)->Name("TextToLong8/ours");
BENCHMARK(TextToLong8_peer)->Name("TextToLong8/peer");
BENCHMARK(TextToReal_ours)->Name("TextToReal/ours");
BENCHMARK(TextToReal_peer)->Name("TextToReal/peer");
