// Base64 encoding and decoding of 1 MiB of random bytes: the coder against
// OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <vector>

#include "memory_strings/Base64Coder.h"

namespace {

// Not a multiple of three: 1048576 leaves one byte over, so the text ends in two padding signs and
// the coders' handling of the tail runs as well.
constexpr size_t kBytes = 1024 * 1024;

// Built at the first call, which the benchmarks make before their loops, so it is not timed. The
// fixed seed gives every run the same bytes.
const std::vector<unsigned char>& RandomBytes() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> data(kBytes);
    std::mt19937 random(42);
    for (unsigned char& b : data) b = static_cast<unsigned char>(random());
    return data;
  }();
  return bytes;
}

const std::vector<unsigned char>& EncodedText() {
  static const std::vector<unsigned char> text = [] {
    const std::vector<unsigned char>& bytes = RandomBytes();
    // Four characters for each started group of three, 1398104 here, and one more for the NUL that
    // EVP_EncodeBlock writes. The returned size leaves the NUL out, so the resize below cuts it
    // off.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int size = EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(size));
    return out;
  }();
  return text;
}

void EncodeOurs(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = RandomBytes();
  for (auto _ : state) {
    // Made inside the loop, so that each iteration pays for its own buffer.
    qorv::Base64Coder::Buffer out;
    bool ok = qorv::Base64Coder::_Encode(bytes.data(), bytes.size(), out, 0, false);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.GetDataPtr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void EncodePeer(benchmark::State& state) {
  const std::vector<unsigned char>& bytes = RandomBytes();
  for (auto _ : state) {
    // Allocated per run and not cleared, as ours is.
    std::unique_ptr<unsigned char[]> out(new unsigned char[4 * ((bytes.size() + 2) / 3) + 1]);
    int size = EVP_EncodeBlock(out.get(), bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void DecodeOurs(benchmark::State& state) {
  const std::vector<unsigned char>& text = EncodedText();
  for (auto _ : state) {
    qorv::Base64Coder::Buffer out;
    bool ok = qorv::Base64Coder::Decode(text.data(), text.size(), out, false, false);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.GetDataPtr());
  }
  // Decoding counts the decoded bytes, not the longer text, so its rate can be set beside that of
  // encoding.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void DecodePeer(benchmark::State& state) {
  const std::vector<unsigned char>& text = EncodedText();
  for (auto _ : state) {
    // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero
    // bytes, so it yields 1048578 here, two more than kBytes.
    std::unique_ptr<unsigned char[]> out(new unsigned char[3 * (text.size() / 4) + 1]);
    int size = EVP_DecodeBlock(out.get(), text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

// The part after the slash pairs each coder with its peer in the results.
BENCHMARK(EncodeOurs)->Name("Base64Encode/ours");
BENCHMARK(EncodePeer)->Name("Base64Encode/peer");
BENCHMARK(DecodeOurs)->Name("Base64Decode/ours");
BENCHMARK(DecodePeer)->Name("Base64Decode/peer");

}  // namespace
