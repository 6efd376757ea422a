// The UTF-8 converters against ICU ("Case/peer"): UTF-8 to UTF-16 and back,
// into a buffer (u_strFromUTF8, u_strToUTF8) and into a string
// (icu::UnicodeString::fromUTF8), on ASCII, Latin (French and German) and
// CJK texts of about 64 KiB.
#include <benchmark/benchmark.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"

using qorv::UniChar;
using qorv::VString;
using qorv::VTextConverters;

namespace {

// The benchmark argument picks one of three texts, which TextOf builds once and keeps for all the
// cases. The UTF-16 inputs are made from the same texts through ICU, before the timed loop, so
// both sides convert identical units. The buffer cases reuse one output buffer sized for the worst
// case, which leaves allocation out of the time, while the string cases build and destroy a string
// on every pass. Rates count the bytes of the input, not of the output.
constexpr size_t kTextBytes = 64 * 1024;

const char kAscii[] =
    "The quick brown fox jumps over the lazy dog while the committee reviews the quarterly report, "
    "line 42 of 1024; see section 3.1 (configuration) for details.\n";
// The literal is split wherever an escape is followed by a letter that is also a hex digit:
// without the break, \xA7 and the "a" of "ais" would be read as one longer escape. Most accented
// letters here take two bytes in UTF-8, the dash takes three.
const char kLatin[] =
    "L'\xC3\xA9t\xC3\xA9 dernier, \xC3\xA0 No\xC3\xABl, nous \xC3\xA9tions d\xC3\xA9j\xC3\xA0 \xC3\xA0 Z\xC3\xBCrich "
    "avec le gar\xC3\xA7on fran\xC3\xA7" "ais. \xC3\x9C" "ber die Br\xC3\xBC" "cke gehen B\xC3\xA4ren; die Gr\xC3\xB6\xC3\x9F" "e "
    "der Stra\xC3\x9F" "e und das M\xC3\xA4" "dchen \xE2\x80\x94 ein sch\xC3\xB6ner Tag.\n";
// 28 characters of three bytes each and a newline: 85 bytes of UTF-8, but only 29 UTF-16 units.
const char kCJK[] =
    "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE7\x9A\x84\xE8\xBD\xAC\xE6\x8D\xA2\xE9\x80\x9F\xE5\xBA\xA6"
    "\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD"
    "\xE3\x82\xB9\xE3\x83\x88\xE3\x82\x82\xE5\x90\xAB\xE3\x82\x80\xE3\x80\x82\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"
    "\xE3\x80\x82\n";

// Only whole pieces are added, so no multi-byte sequence is cut, and the result may run past
// kTextBytes by less than one piece. The CJK piece of 85 bytes is taken 772 times, which gives
// 65620 bytes.
std::string Repeat(const char* inPiece) {
  std::string text;
  while (text.size() < kTextBytes) text += inPiece;
  return text;
}

// inKind is used as an index without a check and must be 0, 1 or 2, the values that Kinds
// registers.
const std::string& TextOf(int inKind) {
  static const std::string sTexts[3] = {Repeat(kAscii), Repeat(kLatin), Repeat(kCJK)};
  return sTexts[inKind];
}

std::u16string UnitsOf(int inKind) {
  const std::string& bytes = TextOf(inKind);
  // One unit per byte is always enough: sequences of one to three bytes give one unit, and those
  // of four bytes give two. ASCII fills the string exactly, leaving ICU no room for a terminator,
  // which it reports as a warning and not as an error.
  std::u16string units(bytes.size(), u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length, bytes.data(),
                static_cast<int32_t>(bytes.size()), &error);
  units.resize(static_cast<size_t>(length));
  return units;
}

void SetCounters(benchmark::State& state, size_t inBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inBytes));
}

// ------------------------------------------------------------ UTF-8 to UTF-16, buffer

void UTF8ToUTF16_ours(benchmark::State& state) {
  const std::string& bytes = TextOf(static_cast<int>(state.range(0)));
  // The same bound of one unit per byte, plus one for the terminating zero that ICU adds when
  // there is room.
  std::vector<UniChar> out(bytes.size() + 1);
  qorv::VToUnicodeConverter* converter = VTextConverters::Get()->GetStdLibToUnicodeConverter();
  for (auto _ : state) {
    size_t consumed = 0;
    int produced = 0;
    converter->Convert(bytes.data(), bytes.size(), &consumed, out.data(), static_cast<int>(out.size()), &produced);
    benchmark::DoNotOptimize(produced);
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state, bytes.size());
}
void UTF8ToUTF16_peer(benchmark::State& state) {
  const std::string& bytes = TextOf(static_cast<int>(state.range(0)));
  std::vector<UChar> out(bytes.size() + 1);
  for (auto _ : state) {
    int32_t length = 0;
    // Reset on each pass, because ICU functions return at once when they are handed an error code
    // that already holds a failure.
    UErrorCode error = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                  static_cast<int32_t>(bytes.size()), &error);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state, bytes.size());
}

// ------------------------------------------------------------ UTF-16 to UTF-8, buffer

void UTF16ToUTF8_ours(benchmark::State& state) {
  std::u16string units = UnitsOf(static_cast<int>(state.range(0)));
  // A single unit gives at most three bytes of UTF-8, and a surrogate pair gives four for its two
  // units, so three per unit covers every text.
  std::vector<char> out(units.size() * 3 + 1);
  qorv::VFromUnicodeConverter* converter = VTextConverters::Get()->GetStdLibFromUnicodeConverter();
  for (auto _ : state) {
    int consumed = 0;
    size_t produced = 0;
    converter->Convert(reinterpret_cast<const UniChar*>(units.data()), static_cast<int>(units.size()), &consumed,
                       out.data(), out.size(), &produced);
    benchmark::DoNotOptimize(produced);
    benchmark::DoNotOptimize(out.data());
  }
  // Two bytes per UTF-16 unit. The CJK text counts as 44776 bytes here against 65620 in the other
  // direction, so the rates of the two directions do not compare directly.
  SetCounters(state, units.size() * 2);
}
void UTF16ToUTF8_peer(benchmark::State& state) {
  std::u16string units = UnitsOf(static_cast<int>(state.range(0)));
  std::vector<char> out(units.size() * 3 + 1);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode error = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, reinterpret_cast<const UChar*>(units.data()),
                static_cast<int32_t>(units.size()), &error);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(out.data());
  }
  SetCounters(state, units.size() * 2);
}

// ------------------------------------------------------------ UTF-8 into a string

void UTF8ToString_ours(benchmark::State& state) {
  const std::string& bytes = TextOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VString text;
    text.FromBlock(bytes.data(), bytes.size(), qorv::VTC_UTF_8);
    benchmark::DoNotOptimize(text.GetCPointer());
  }
  SetCounters(state, bytes.size());
}
void UTF8ToString_peer(benchmark::State& state) {
  const std::string& bytes = TextOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // StringPiece only points at the bytes; the conversion into the new string is what is timed.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(),
                                                                            static_cast<int32_t>(bytes.size())));
    benchmark::DoNotOptimize(text.getBuffer());
  }
  SetCounters(state, bytes.size());
}

void Kinds(benchmark::internal::Benchmark* inBenchmark) {
  inBenchmark->ArgName("text");  // 0 ASCII, 1 Latin, 2 CJK
  for (int kind = 0; kind < 3; ++kind) inBenchmark->Arg(kind);
}

}  // namespace

BENCHMARK(UTF8ToUTF16_ours)->Name("UTF8ToUTF16/ours")->Apply(Kinds);
BENCHMARK(UTF8ToUTF16_peer)->Name("UTF8ToUTF16/peer")->Apply(Kinds);
BENCHMARK(UTF16ToUTF8_ours)->Name("UTF16ToUTF8/ours")->Apply(Kinds);
BENCHMARK(UTF16ToUTF8_peer)->Name("UTF16ToUTF8/peer")->Apply(Kinds);
BENCHMARK(UTF8ToString_ours)->Name("UTF8ToString/ours")->Apply(Kinds);
BENCHMARK(UTF8ToString_peer)->Name("UTF8ToString/peer")->Apply(Kinds);
