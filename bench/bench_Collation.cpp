// Language-aware comparison and search of strings through the current
// international settings manager's collator ("…/ours") against ICU used
// directly ("…/peer"): ucol_strcoll with a collator opened once, and a
// string search opened once that is given each text anew. The peer's
// collator has the same locale and attributes as ours. The last argument
// is the diacritical flag.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>
#include <unicode/usearch.h>

#include <string>
#include <vector>

#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"

using qorv::UniChar;
using qorv::VString;

namespace {

// Both texts end in a NUL, which MakeSet relies on to find their length.
struct Pair {
  const char16_t* a;
  const char16_t* b;
};

// Pairs that differ early, late, only in case or accents, or not at all.
const Pair kASCII[] = {
    {u"The quick brown fox jumps over the lazy dog", u"The quick brown fox jumps over the lazy cat"},
    {u"apple", u"Apple"},
    {u"apples", u"apple"},
    {u"Hello, World!", u"hello, world!"},
    {u"customer_id", u"customer_name"},
    {u"2024-01-15 report", u"2024-01-15 report"},
    {u"zebra", u"aardvark"},
    {u"Smith, John", u"Smith, Jane"},
};
// With the diacritical flag off, a pair like the one for "resume" is equal wherever é counts as an
// accented e, so it has to be read to its end; with the flag on, the accents decide.
const Pair kAccented[] = {
    {u"Cr\u00E8me br\u00FBl\u00E9e", u"creme brulee"},
    {u"\u00C5ngstr\u00F6m", u"angstrom"},
    {u"na\u00EFve caf\u00E9", u"naive cafe"},
    {u"Stra\u00DFe", u"Strasse"},
    {u"r\u00E9sum\u00E9", u"resume"},
    {u"\u00E9l\u00E8ve d\u00E9j\u00E0 l\u00E0", u"\u00E9l\u00E8ve d\u00E9j\u00E0 l\u00E0"},
    {u"\u0141\u00F3d\u017A", u"Lodz"},
    {u"Fran\u00E7ois M\u00FCller", u"Francois Mueller"},
};
// The first pair shares three characters before it differs, the second is identical, and the fifth
// has the same syllables in katakana and hiragana.
const Pair kCJK[] = {
    {u"\u6771\u4EAC\u90FD\u65B0\u5BBF\u533A", u"\u6771\u4EAC\u90FD\u6E0B\u8C37\u533A"},
    {u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"},
    {u"\u4E2D\u6587\u5B57\u7B26\u4E32\u6BD4\u8F83", u"\u4E2D\u6587\u5B57\u7B26\u4E32\u6392\u5E8F"},
    {u"\uC548\uB155\uD558\uC138\uC694", u"\uC548\uB155\uD558\uC2ED\uB2C8\uAE4C"},
    {u"\u30AB\u30BF\u30AB\u30CA", u"\u304B\u305F\u304B\u306A"},
    {u"\u5317\u4EAC\u5E02", u"\u4E0A\u6D77\u5E02"},
};

// The same texts in the form each side takes, made beforehand so that no timed loop pays for a
// conversion. Index i names the same pair in all four vectors.
struct PairSet {
  std::vector<VString> a, b;
  std::vector<std::u16string> rawA, rawB;
};

template <size_t N>
PairSet MakeSet(const Pair (&inPairs)[N]) {
  PairSet set;
  for (const Pair& pair : inPairs) {
    // The cast relies on UniChar being a 16-bit unit like char16_t.
    set.a.emplace_back(reinterpret_cast<const UniChar*>(pair.a));
    set.b.emplace_back(reinterpret_cast<const UniChar*>(pair.b));
    set.rawA.emplace_back(pair.a);
    set.rawB.emplace_back(pair.b);
  }
  return set;
}

// All three sets are built at the first call, which comes before the timed loop. The index is not
// checked and must be 0 for ASCII, 1 for accented or 2 for CJK, as in the list at the end.
const PairSet& Set(int inIndex) {
  static const PairSet sSets[] = {MakeSet(kASCII), MakeSet(kAccented), MakeSet(kCJK)};
  return sSets[inIndex];
}

// A collator as the current manager's: same locale, strength and
// normalization.
UCollator* OpenPeerCollator(bool inDiacritical) {
  // The caller owns the collator and has to close it.
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(qorv::VTask::GetCurrentIntlManager()->GetLocaleID(), &status);
  // Primary strength looks at base letters only, while tertiary also counts accents and case, so
  // the flag governs both.
  ucol_setStrength(collator, inDiacritical ? UCOL_TERTIARY : UCOL_PRIMARY);
  // With normalization on, a composed é and an e with a combining accent compare as equal.
  ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  return collator;
}

// ------------------------------------------------------------------ compare

void Compare_ours(benchmark::State& state, int inSet) {
  const PairSet& set = Set(inSet);
  const bool diacritical = state.range(0) != 0;
  // One iteration compares the whole set, so the time shown is for eight pairs, or six for CJK;
  // times of different sets are not times per pair.
  for (auto _ : state)
    for (size_t i = 0; i < set.a.size(); ++i) benchmark::DoNotOptimize(set.a[i].CompareToString(set.b[i], diacritical));
}

void Compare_peer(benchmark::State& state, int inSet) {
  const PairSet& set = Set(inSet);
  // Opened before the loop and closed after it, so only the comparisons are timed.
  UCollator* collator = OpenPeerCollator(state.range(0) != 0);
  for (auto _ : state)
    for (size_t i = 0; i < set.rawA.size(); ++i)
      benchmark::DoNotOptimize(ucol_strcoll(collator, set.rawA[i].data(), static_cast<int32_t>(set.rawA[i].size()),
                                            set.rawB[i].data(), static_cast<int32_t>(set.rawB[i].size())));
  ucol_close(collator);
}

void Equal_ours(benchmark::State& state, int inSet) {
  const PairSet& set = Set(inSet);
  const bool diacritical = state.range(0) != 0;
  for (auto _ : state)
    for (size_t i = 0; i < set.a.size(); ++i) benchmark::DoNotOptimize(set.a[i].EqualToString(set.b[i], diacritical));
}

// ucol_strcoll gives an order, so equality is that order tested against UCOL_EQUAL, and the peer
// does the same work as in Compare_peer.
void Equal_peer(benchmark::State& state, int inSet) {
  const PairSet& set = Set(inSet);
  UCollator* collator = OpenPeerCollator(state.range(0) != 0);
  for (auto _ : state)
    for (size_t i = 0; i < set.rawA.size(); ++i)
      benchmark::DoNotOptimize(ucol_strcoll(collator, set.rawA[i].data(), static_cast<int32_t>(set.rawA[i].size()),
                                            set.rawB[i].data(),
                                            static_cast<int32_t>(set.rawB[i].size())) == UCOL_EQUAL);
  ucol_close(collator);
}

// ------------------------------------------------------------------ find

struct SearchCase {
  // Find_peer's search object works on these characters in place, so they must outlive it.
  std::u16string text;
  std::u16string pattern;
};

// A text of some 600 units with the pattern near its end.
std::vector<SearchCase> MakeSearches() {
  // Each filler holds the beginning of its pattern, such as "lazy " before "cat", so the search
  // meets many near misses before the end.
  const char16_t* const fillers[] = {
      u"The quick brown fox jumps over the lazy cat, and then it runs away. ",
      u"Le ma\u00EEtre et l'\u00E9l\u00E8ne parlent de la le\u00E7on d\u00E9j\u00E0 apprise. ",
      u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3092\u691C\u7D22\u3059\u308B\u305F\u3081\u306E\u4F8B\u6587\u3067\u3059\u3002",
  };
  const char16_t* const ends[] = {u"the lazy dog.", u"un \u00E9l\u00E8ve.", u"\u691C\u7D22\u30C6\u30B9\u30C8\u3002"};
  const char16_t* const patterns[] = {u"Lazy Dog", u"\u00C9L\u00C8VE", u"\u691C\u7D22\u30C6\u30B9\u30C8"};
  std::vector<SearchCase> cases(3);
  for (int k = 0; k < 3; ++k) {
    while (cases[k].text.size() < 600) cases[k].text += fillers[k];
    // The ASCII filler has 68 units: nine copies make 612, the first length not below 600, and the
    // ending brings the text to 625.
    cases[k].text += ends[k];
    cases[k].pattern = patterns[k];
  }
  return cases;
}

// The cases are static, so the pointers given to ICU stay valid for the whole run.
const SearchCase& Search(int inIndex) {
  static const std::vector<SearchCase> sCases = MakeSearches();
  return sCases[static_cast<size_t>(inIndex)];
}

void Find_ours(benchmark::State& state, int inCase) {
  const SearchCase& c = Search(inCase);
  VString text(reinterpret_cast<const UniChar*>(c.text.c_str()));
  VString pattern(reinterpret_cast<const UniChar*>(c.pattern.c_str()));
  // Without diacritics the pattern is found; with them, only in the CJK text.
  const bool diacritical = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(text.Find(pattern, 1, diacritical));
}

void Find_peer(benchmark::State& state, int inCase) {
  const SearchCase& c = Search(inCase);
  UCollator* collator = OpenPeerCollator(state.range(0) != 0);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = static_cast<int32_t>(c.text.size());
  UStringSearch* search = usearch_openFromCollator(c.pattern.data(), static_cast<int32_t>(c.pattern.size()),
                                                   c.text.data(), length, collator, nullptr, &status);
  for (auto _ : state) {
    // Sets the search back to the start of the text, so each iteration does a full search and does
    // not profit from the one before.
    usearch_setText(search, c.text.data(), length, &status);
    benchmark::DoNotOptimize(usearch_first(search, &status));
  }
  // The search uses the collator but does not own it, so it is closed first and the collator
  // separately.
  usearch_close(search);
  ucol_close(collator);
}

}  // namespace

// Each use registers four runs: ours and the peer, each with the flag 0 and 1, for example
// Compare/ours/ascii/0. The last statement has no semicolon, so the use supplies it.
#define QORV_COLLATION_BENCH(kind, set, index)                                            \
  BENCHMARK_CAPTURE(kind##_ours, set, index)->Name(#kind "/ours/" #set)->Arg(0)->Arg(1); \
  BENCHMARK_CAPTURE(kind##_peer, set, index)->Name(#kind "/peer/" #set)->Arg(0)->Arg(1)

// The index must fit the name, since nothing ties the two together: it is the place in Set's
// array.
QORV_COLLATION_BENCH(Compare, ascii, 0);
QORV_COLLATION_BENCH(Compare, accented, 1);
QORV_COLLATION_BENCH(Compare, cjk, 2);
QORV_COLLATION_BENCH(Equal, ascii, 0);
QORV_COLLATION_BENCH(Equal, accented, 1);
QORV_COLLATION_BENCH(Equal, cjk, 2);
// For Find the index picks a case of MakeSearches, which keeps the same order of ASCII, accented
// and CJK.
QORV_COLLATION_BENCH(Find, ascii, 0);
QORV_COLLATION_BENCH(Find, accented, 1);
QORV_COLLATION_BENCH(Find, cjk, 2);
