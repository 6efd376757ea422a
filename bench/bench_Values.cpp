// Values against the standard library: the stamp of a log line (the time
// now as local RFC 3339 text with milliseconds) against clock_gettime,
// localtime_r and snprintf; reals and 64-bit integers to text and back
// against std::to_chars and std::from_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/NumberPeers.h"
#include "memory_strings/VString.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"

using qorv::VLong8;
using qorv::VReal;
using qorv::VString;
using qorv::VTime;

namespace {

using namespace bench_numbers;

// ----------------------------------------------------------------- log stamp

void LogStamp_ours(benchmark::State& state) {
  // Both objects are reused across iterations, so their construction is not part of the stamp's
  // time.
  VTime now;
  VString text;
  for (auto _ : state) {
    VTime::Now(now);
    now.GetRfc3339String(text, 2);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
}

void LogStamp_peer(benchmark::State& state) {
  char text[64];
  for (auto _ : state) {
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    std::tm local{};
    localtime_r(&clock.tv_sec, &local);
    // strftime returns the count without the terminator, 19 for a four-digit year. The
    // milliseconds are then written over that terminator, with the remaining 64 - 19 = 45 bytes as
    // the limit.
    size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    // The division truncates and the format pads: 987,654,321 ns gives ".987" and 7,000,000 ns
    // gives ".007".
    std::snprintf(text + length, sizeof(text) - length, ".%03d", static_cast<int>(clock.tv_nsec / 1000000));
    benchmark::DoNotOptimize(text);
  }
}

// ------------------------------------------------------------------ numbers

void Long8ToText_ours(benchmark::State& state) {
  // The numbers are wrapped before timing, so the loop measures the conversion to text alone.
  std::vector<VLong8> values;
  for (long long value : Long8Values()) values.emplace_back(value);
  VString text;
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps at kValues, which requires the vector to hold at least that many entries.
    values[i++ % kValues].GetString(text);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
}

void TextToLong8_ours(benchmark::State& state) {
  std::vector<VString> texts(kValues);
  std::vector<long long> values = Long8Values();
  // The input texts are prepared here so that formatting them does not count towards parsing.
  for (size_t i = 0; i < kValues; ++i) texts[i].FromLong8(values[i]);
  VLong8 value;
  size_t i = 0;
  for (auto _ : state) {
    value.FromString(texts[i++ % kValues]);
    benchmark::DoNotOptimize(value.Get());
  }
}

void RealToText_ours(benchmark::State& state) {
  std::vector<VReal> values;
  for (double value : RealValues()) values.emplace_back(value);
  VString text;
  size_t i = 0;
  for (auto _ : state) {
    values[i++ % kValues].GetString(text);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
}

void TextToReal_ours(benchmark::State& state) {
  // The texts come from PeerTexts and not from VReal::GetString, so parsing is measured on input
  // that VReal did not format itself.
  std::vector<std::string> peerTexts = PeerTexts(RealValues());
  std::vector<VString> texts(kValues);
  for (size_t i = 0; i < kValues; ++i) texts[i].FromCString(peerTexts[i].c_str());
  VReal value;
  size_t i = 0;
  for (auto _ : state) {
    value.FromString(texts[i++ % kValues]);
    benchmark::DoNotOptimize(value.Get());
  }
}

// The XML text of a real (whole numbers as integers) and back.
void RealXMLRoundTrip_ours(benchmark::State& state) {
  std::vector<VReal> values;
  for (double value : RealValues()) values.emplace_back(value);
  VString text;
  VReal back;
  size_t i = 0;
  for (auto _ : state) {
    // Both directions run in one iteration, so the reported time is their sum; the text written
    // here is the input of the next line.
    values[i++ % kValues].GetXMLString(text);
    back.FromXMLString(text);
    benchmark::DoNotOptimize(back.Get());
  }
}

void RealXMLRoundTrip_peer(benchmark::State& state) {
  std::vector<double> values = RealValues();
  char text[64];
  size_t i = 0;
  for (auto _ : state) {
    // At most 14 significant digits are kept, so 0.30000000000000004 becomes "0.3". The longest
    // result, such as "-1.2345678901234e-308", takes 21 characters and fits the buffer.
    auto result = std::to_chars(text, text + sizeof(text), values[i++ % kValues], std::chars_format::general, 14);
    double back = 0.0;
    // to_chars writes no terminator, so result.ptr is what marks the end of the text.
    std::from_chars(text, result.ptr, back);
    benchmark::DoNotOptimize(back);
  }
}

}  // namespace

// bench_main.cpp pairs results by the name with "/ours" or "/peer" removed: both LogStamp entries
// reduce to "LogStamp". A name changed on one side alone loses its ratio.
BENCHMARK(LogStamp_ours)->Name("LogStamp/ours");
BENCHMARK(LogStamp_peer)->Name("LogStamp/peer");
BENCHMARK(Long8ToText_ours)->Name("Long8ToText/ours");
BENCHMARK(Long8ToText_peer)->Name("Long8ToText/peer");
BENCHMARK(TextToLong8_ours)->Name("TextToLong8/ours");
BENCHMARK(TextToLong8_peer)->Name("TextToLong8/peer");
BENCHMARK(RealToText_ours)->Name("RealToText/ours");
BENCHMARK(RealToText_peer)->Name("RealToText/peer");
BENCHMARK(TextToReal_ours)->Name("TextToReal/ours");
BENCHMARK(TextToReal_peer)->Name("TextToReal/peer");
BENCHMARK(RealXMLRoundTrip_ours)->Name("RealXMLRoundTrip/ours");
BENCHMARK(RealXMLRoundTrip_peer)->Name("RealXMLRoundTrip/peer");
