/*
 * Builds repeatable integer and real samples from fixed seeds, and times std::to_chars and
 * std::from_chars on them, one conversion per iteration. Values and texts are prepared before the
 * timed loops, which walk the samples in a circle. PeerTexts gives another benchmark the same
 * texts to parse.
 */
#pragma once
// What the number benchmarks share: the numbers they convert, and the
// standard library's conversions they are measured against.
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

namespace bench_numbers {

// A power of two, so the remainder in the timed loops is a cheap mask.
inline constexpr size_t kValues = 1024;

inline std::vector<long long> Long8Values() {
  std::mt19937_64 random(11);
  std::vector<long long> values(kValues);
  // The shift runs from 1 to 63. At least one bit goes, so the value fits without a sign and can
  // be negated; at i = 62 only 0 or 1 is left.
  for (size_t i = 0; i < kValues; ++i) {
    // Every magnitude, from one digit to nineteen.
    long long magnitude = static_cast<long long>(random() >> (i % 63 + 1));
    values[i] = i % 2 ? -magnitude : magnitude;
  }
  return values;
}

inline std::vector<double> RealValues() {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> mantissa(-1000.0, 1000.0);
  std::vector<double> values(kValues);
  // In turn the values reach up to 1e-4, 1000 and 1e12 in size.
  for (size_t i = 0; i < kValues; ++i) values[i] = mantissa(random) * (i % 3 == 0 ? 1e-7 : i % 3 == 1 ? 1.0 : 1e9);
  return values;
}

// The same texts on both sides: decimal digits, and reals with fourteen
// significant digits.
inline std::vector<std::string> PeerTexts(const std::vector<double>& inValues) {
  // inValues must hold at least kValues numbers.
  std::vector<std::string> texts(kValues);
  for (size_t i = 0; i < kValues; ++i) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof(text), inValues[i], std::chars_format::general, 14);
    // to_chars writes no closing NUL; result.ptr marks the end.
    texts[i].assign(text, result.ptr);
  }
  return texts;
}

inline void Long8ToText_peer(benchmark::State& state) {
  std::vector<long long> values = Long8Values();
  // The longest text has 20 characters, a sign and nineteen digits.
  char text[24];
  size_t i = 0;
  for (auto _ : state) {
    auto result = std::to_chars(text, text + sizeof(text), values[i++ % kValues]);
    benchmark::DoNotOptimize(result.ptr);
    // Without this the compiler could drop the writing of the characters.
    benchmark::DoNotOptimize(text);
  }
}

inline void TextToLong8_peer(benchmark::State& state) {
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

inline void RealToText_peer(benchmark::State& state) {
  std::vector<double> values = RealValues();
  char text[64];
  size_t i = 0;
  for (auto _ : state) {
    auto result = std::to_chars(text, text + sizeof(text), values[i++ % kValues], std::chars_format::general, 14);
    benchmark::DoNotOptimize(result.ptr);
    benchmark::DoNotOptimize(text);
  }
}

inline void TextToReal_peer(benchmark::State& state) {
  std::vector<std::string> texts = PeerTexts(RealValues());
  size_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % kValues];
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    benchmark::DoNotOptimize(value);
  }
}

}  // namespace bench_numbers
