// VString against std::u16string ("Case/peer") and ICU's UnicodeString
// ("CaseICU/peer") on the everyday operations: appending, copying, cutting,
// exact search and exact comparison.
#include <benchmark/benchmark.h>
#include <unicode/unistr.h>

#include <cstring>
#include <string>

#include "memory_strings/VString.h"

using qorv::UniChar;
using qorv::VString;

namespace {

// Every operation is written once for VString and once for each of the two peers, on the same
// text. The append cases start from an empty string on each pass and so include its growth,
// whereas the others prepare their sources before the loop and time only the operation.
// DoNotOptimize receives the result or a pointer to its units, to keep the compiler from dropping
// the work.
constexpr int kPieces = 1000;
constexpr int kTextUnits = 10000;
const char kAscii[] = "hello world ";
// 15 units, four of them outside ASCII. All are in the basic plane, so one unit is one character.
const char16_t kWide[] = u"h\u00e9llo w\u00f6rld \u4e16\u754c ";

// Reinterprets the units in place without copying them, which needs UniChar to be a 16-bit type
// like char16_t. The result lives no longer than inText does.
const UniChar* Units(const char16_t* inText) { return reinterpret_cast<const UniChar*>(inText); }

// A long text with the pattern only at its end, and a pattern that starts
// matching often: the search cannot skip much.
std::u16string SearchText() {
  std::u16string text;
  while (text.size() < kTextUnits) text += u"abcabcabdabcab";
  // The loop stops at 715 pieces of 14 units, so the pattern starts at offset 10010 of 10022
  // units. At the start of each piece eight units match before the ninth differs, "d" in the text
  // against "c" in the pattern.
  text += u"abcabcabcabd";
  return text;
}
const char16_t kPattern[] = u"abcabcabcabd";

// 67 copies of kWide, 1005 units, ending in a space; the compare cases rely on that last unit not
// being "!".
std::u16string LongText() {
  std::u16string text;
  while (text.size() < 1000) text += kWide;
  return text;
}

// ------------------------------------------------------------------ append

void AppendAscii_ours(benchmark::State& state) {
  for (auto _ : state) {
    VString s;
    // The call is given no length, so the end of the text has to be found on each append; the
    // peers measure it once before the loop.
    for (int i = 0; i < kPieces; ++i) s.AppendCString(kAscii);
    benchmark::DoNotOptimize(s.GetCPointer());
  }
}
void AppendAscii_peer(benchmark::State& state) {
  const size_t length = std::strlen(kAscii);
  for (auto _ : state) {
    std::u16string s;
    // The iterator form widens each char to a char16_t, which is correct because kAscii holds only
    // ASCII.
    for (int i = 0; i < kPieces; ++i) s.append(kAscii, kAscii + length);
    benchmark::DoNotOptimize(s.data());
  }
}
void AppendAsciiICU_peer(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(std::strlen(kAscii));
  for (auto _ : state) {
    icu::UnicodeString s;
    // US_INV selects ICU's conversion for invariant characters. The temporary string is built
    // again for each piece and is part of the time.
    for (int i = 0; i < kPieces; ++i) s.append(icu::UnicodeString(kAscii, length, US_INV));
    benchmark::DoNotOptimize(s.getBuffer());
  }
}

void AppendUnits_ours(benchmark::State& state) {
  const int length = static_cast<int>(std::char_traits<char16_t>::length(kWide));
  for (auto _ : state) {
    VString s;
    for (int i = 0; i < kPieces; ++i) s.AppendUniChars(Units(kWide), length);
    benchmark::DoNotOptimize(s.GetCPointer());
  }
}
void AppendUnits_peer(benchmark::State& state) {
  const size_t length = std::char_traits<char16_t>::length(kWide);
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < kPieces; ++i) s.append(kWide, length);
    benchmark::DoNotOptimize(s.data());
  }
}
void AppendUnitsICU_peer(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(std::char_traits<char16_t>::length(kWide));
  for (auto _ : state) {
    icu::UnicodeString s;
    for (int i = 0; i < kPieces; ++i) s.append(kWide, length);
    benchmark::DoNotOptimize(s.getBuffer());
  }
}

void AppendUnit_ours(benchmark::State& state) {
  for (auto _ : state) {
    VString s;
    // i & 15 runs through 0 to 15, so the units go from 0x00E0 to 0x00EF and none is ASCII; i = 17
    // gives 0x00E1. Each pass makes 10000 appends.
    for (int i = 0; i < kPieces * 10; ++i) s.AppendUniChar(static_cast<UniChar>(0x00E0 + (i & 15)));
    benchmark::DoNotOptimize(s.GetCPointer());
  }
}
void AppendUnit_peer(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string s;
    for (int i = 0; i < kPieces * 10; ++i) s.push_back(static_cast<char16_t>(0x00E0 + (i & 15)));
    benchmark::DoNotOptimize(s.data());
  }
}
void AppendUnitICU_peer(benchmark::State& state) {
  for (auto _ : state) {
    icu::UnicodeString s;
    // The cast picks the overload for one code unit; a plain int would pick the one for a code
    // point.
    for (int i = 0; i < kPieces * 10; ++i) s.append(static_cast<char16_t>(0x00E0 + (i & 15)));
    benchmark::DoNotOptimize(s.getBuffer());
  }
}

// -------------------------------------------------------------------- copy

void Copy_ours(benchmark::State& state) {
  std::u16string text = LongText();
  VString source(Units(text.c_str()));
  for (auto _ : state) {
    VString copy(source);
    benchmark::DoNotOptimize(copy.GetCPointer());
  }
}
void Copy_peer(benchmark::State& state) {
  std::u16string source = LongText();
  for (auto _ : state) {
    std::u16string copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}
void CopyICU_peer(benchmark::State& state) {
  std::u16string text = LongText();
  icu::UnicodeString source(text.data(), static_cast<int32_t>(text.size()));
  for (auto _ : state) {
    // ICU shares the reference-counted buffer of a long string when copying, so this measures a
    // count update and not a copy of 1005 units.
    icu::UnicodeString copy(source);
    benchmark::DoNotOptimize(copy.getBuffer());
  }
}

// --------------------------------------------------------------- substring

void SubString_ours(benchmark::State& state) {
  std::u16string text = LongText();
  VString source(Units(text.c_str()));
  for (auto _ : state) {
    VString part;
    // Position 101 here is offset 100 in the peers: this side counts from 1, so all three cut the
    // same 500 units.
    source.GetSubString(101, 500, part);
    benchmark::DoNotOptimize(part.GetCPointer());
  }
}
void SubString_peer(benchmark::State& state) {
  std::u16string source = LongText();
  for (auto _ : state) {
    std::u16string part = source.substr(100, 500);
    benchmark::DoNotOptimize(part.data());
  }
}
void SubStringICU_peer(benchmark::State& state) {
  std::u16string text = LongText();
  icu::UnicodeString source(text.data(), static_cast<int32_t>(text.size()));
  for (auto _ : state) {
    icu::UnicodeString part(source, 100, 500);
    benchmark::DoNotOptimize(part.getBuffer());
  }
}

// -------------------------------------------------------------------- find

void Find_ours(benchmark::State& state) {
  std::u16string text = SearchText();
  VString source(Units(text.c_str()));
  VString pattern(Units(kPattern));
  // The search starts at position 1, the first unit, and has to go through the whole text to reach
  // the match at its end.
  for (auto _ : state) benchmark::DoNotOptimize(source.FindRawString(pattern, 1));
}
void Find_peer(benchmark::State& state) {
  std::u16string source = SearchText();
  std::u16string pattern(kPattern);
  for (auto _ : state) benchmark::DoNotOptimize(source.find(pattern));
}
void FindICU_peer(benchmark::State& state) {
  std::u16string text = SearchText();
  icu::UnicodeString source(text.data(), static_cast<int32_t>(text.size()));
  icu::UnicodeString pattern(kPattern);
  for (auto _ : state) benchmark::DoNotOptimize(source.indexOf(pattern));
}

// ----------------------------------------------------------------- compare

void CompareRaw_ours(benchmark::State& state) {
  std::u16string text = LongText();
  VString a(Units(text.c_str()));
  // The strings differ only in their last unit, a space (0x20) against "!" (0x21), so 1004 equal
  // units come before the difference. a must be built before this change.
  text.back() = u'!';
  VString b(Units(text.c_str()));
  for (auto _ : state) benchmark::DoNotOptimize(a.CompareToStringRaw(b));
}
void CompareRaw_peer(benchmark::State& state) {
  std::u16string a = LongText(), b = a;
  b.back() = u'!';
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
void CompareRawICU_peer(benchmark::State& state) {
  std::u16string text = LongText();
  icu::UnicodeString a(text.data(), static_cast<int32_t>(text.size()));
  text.back() = u'!';
  icu::UnicodeString b(text.data(), static_cast<int32_t>(text.size()));
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}

void EqualRaw_ours(benchmark::State& state) {
  std::u16string text = LongText();
  VString a(Units(text.c_str())), b(Units(text.c_str()));
  for (auto _ : state) benchmark::DoNotOptimize(a.EqualToStringRaw(b));
}
void EqualRaw_peer(benchmark::State& state) {
  std::u16string a = LongText(), b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
void EqualRawICU_peer(benchmark::State& state) {
  std::u16string text = LongText();
  // b is built from a's units and not as a copy of a, which would share its buffer; the comparison
  // thus reads two separate blocks of memory.
  icu::UnicodeString a(text.data(), static_cast<int32_t>(text.size())), b(a.getBuffer(), a.length());
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}

}  // namespace

BENCHMARK(AppendAscii_ours)->Name("VStringAppendAscii/ours");
BENCHMARK(AppendAscii_peer)->Name("VStringAppendAscii/peer");
// The VString cases are registered again under the ICU names, so that each ICU peer has an ours
// entry with the same prefix; the code that runs is the same.
BENCHMARK(AppendAscii_ours)->Name("VStringAppendAsciiICU/ours");
BENCHMARK(AppendAsciiICU_peer)->Name("VStringAppendAsciiICU/peer");
BENCHMARK(AppendUnits_ours)->Name("VStringAppendNonAscii/ours");
BENCHMARK(AppendUnits_peer)->Name("VStringAppendNonAscii/peer");
BENCHMARK(AppendUnits_ours)->Name("VStringAppendNonAsciiICU/ours");
BENCHMARK(AppendUnitsICU_peer)->Name("VStringAppendNonAsciiICU/peer");
BENCHMARK(AppendUnit_ours)->Name("VStringAppendUnit/ours");
BENCHMARK(AppendUnit_peer)->Name("VStringAppendUnit/peer");
BENCHMARK(AppendUnit_ours)->Name("VStringAppendUnitICU/ours");
BENCHMARK(AppendUnitICU_peer)->Name("VStringAppendUnitICU/peer");
BENCHMARK(Copy_ours)->Name("VStringCopy/ours");
BENCHMARK(Copy_peer)->Name("VStringCopy/peer");
BENCHMARK(Copy_ours)->Name("VStringCopyICU/ours");
BENCHMARK(CopyICU_peer)->Name("VStringCopyICU/peer");
BENCHMARK(SubString_ours)->Name("VStringSubString/ours");
BENCHMARK(SubString_peer)->Name("VStringSubString/peer");
BENCHMARK(SubString_ours)->Name("VStringSubStringICU/ours");
BENCHMARK(SubStringICU_peer)->Name("VStringSubStringICU/peer");
BENCHMARK(Find_ours)->Name("VStringFind/ours");
BENCHMARK(Find_peer)->Name("VStringFind/peer");
BENCHMARK(Find_ours)->Name("VStringFindICU/ours");
BENCHMARK(FindICU_peer)->Name("VStringFindICU/peer");
BENCHMARK(CompareRaw_ours)->Name("VStringCompareRaw/ours");
BENCHMARK(CompareRaw_peer)->Name("VStringCompareRaw/peer");
BENCHMARK(CompareRaw_ours)->Name("VStringCompareRawICU/ours");
BENCHMARK(CompareRawICU_peer)->Name("VStringCompareRawICU/peer");
BENCHMARK(EqualRaw_ours)->Name("VStringEqualRaw/ours");
BENCHMARK(EqualRaw_peer)->Name("VStringEqualRaw/peer");
BENCHMARK(EqualRaw_ours)->Name("VStringEqualRawICU/ours");
BENCHMARK(EqualRawICU_peer)->Name("VStringEqualRawICU/peer");
