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

#include "memory_strings/VString.h"

using qorv::VString;

namespace {

constexpr size_t kValues = 1024;

// ---------------------------------------------------------------- log line

const char kLevel[] = "INFO";
const char kComponent[] = "updater";

void LogLine_ours(benchmark::State& state) {
  VString task("MainTask");
  VString message("Copied 12 files to the application folder");
  unsigned long long tick = 123456789;
  for (auto _ : state) {
    VString line;
    line.Printf("%llu %s [%S] %s - %S\n", tick++, kLevel, &task, kComponent, &message);
    benchmark::DoNotOptimize(line.GetCPointer());
  }
}

void LogLine_peer(benchmark::State& state) {
  std::string task("MainTask");
  std::string message("Copied 12 files to the application folder");
  unsigned long long tick = 123456789;
  for (auto _ : state) {
    std::string line(127, '\0');
    int length = std::snprintf(line.data(), line.size() + 1, "%llu %s [%s] %s - %s\n", tick, kLevel, task.c_str(),
                               kComponent, message.c_str());
    if (length > static_cast<int>(line.size())) {
      line.resize(static_cast<size_t>(length));
      std::snprintf(line.data(), line.size() + 1, "%llu %s [%s] %s - %s\n", tick, kLevel, task.c_str(), kComponent,
                    message.c_str());
    }
    line.resize(static_cast<size_t>(length));
    ++tick;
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

std::vector<long long> Long8Values() {
  std::mt19937_64 random(11);
  std::vector<long long> values(kValues);
  for (size_t i = 0; i < kValues; ++i) {
    // Every magnitude, from one digit to nineteen.
    long long magnitude = static_cast<long long>(random() >> (i % 63 + 1));
    values[i] = i % 2 ? -magnitude : magnitude;
  }
  return values;
}

std::vector<double> RealValues() {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> mantissa(-1000.0, 1000.0);
  std::vector<double> values(kValues);
  for (size_t i = 0; i < kValues; ++i) values[i] = mantissa(random) * (i % 3 == 0 ? 1e-7 : i % 3 == 1 ? 1.0 : 1e9);
  return values;
}

void Long8ToText_ours(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  VString text;
  size_t i = 0;
  for (auto _ : state) {
    text.FromLong8(values[i++ % kValues]);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
}

void Long8ToText_peer(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  char text[24];
  size_t i = 0;
  for (auto _ : state) {
    auto result = std::to_chars(text, text + sizeof(text), values[i++ % kValues]);
    benchmark::DoNotOptimize(result.ptr);
    benchmark::DoNotOptimize(text);
  }
}

// Sixteen numbers appended one after the other into a new text on the
// stack.
void Long8AppendToText_ours(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  size_t i = 0;
  for (auto _ : state) {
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

void RealToText_peer(benchmark::State& state) {
  std::vector<double> values = RealValues();
  char text[64];
  size_t i = 0;
  for (auto _ : state) {
    auto result = std::to_chars(text, text + sizeof(text), values[i++ % kValues], std::chars_format::general, 14);
    benchmark::DoNotOptimize(result.ptr);
    benchmark::DoNotOptimize(text);
  }
}

void TextToLong8_ours(benchmark::State& state) {
  std::vector<VString> texts(kValues);
  for (size_t i = 0; i < kValues; ++i) texts[i].FromLong8(Long8Values()[i]);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(texts[i++ % kValues].GetLong8());
}

void TextToLong8_peer(benchmark::State& state) {
  std::vector<std::string> texts(kValues);
  std::vector<long long> values = Long8Values();
  for (size_t i = 0; i < kValues; ++i) texts[i] = std::to_string(values[i]);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % kValues];
    long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    benchmark::DoNotOptimize(value);
  }
}

void TextToReal_ours(benchmark::State& state) {
  std::vector<double> values = RealValues();
  std::vector<VString> texts(kValues);
  for (size_t i = 0; i < kValues; ++i) texts[i].FromReal(values[i]);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(texts[i++ % kValues].GetReal());
}

void TextToReal_peer(benchmark::State& state) {
  std::vector<double> values = RealValues();
  std::vector<std::string> texts(kValues);
  for (size_t i = 0; i < kValues; ++i) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof(text), values[i], std::chars_format::general, 14);
    texts[i].assign(text, result.ptr);
  }
  size_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % kValues];
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    benchmark::DoNotOptimize(value);
  }
}

}  // namespace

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
