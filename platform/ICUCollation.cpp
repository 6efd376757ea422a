#include "platform/ICUCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/usearch.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace qorv::platform {

namespace {

constexpr int32_t kFindUndecided = -2;

// Kinds of ASCII units for the tables.
constexpr uint8_t kSlow = 0;       // ICU decides (contractions, expansions, odd weights)
constexpr uint8_t kIgnorable = 1;  // no weight at this strength
constexpr uint8_t kWeighted = 2;   // one collation element with a primary weight
constexpr uint8_t kFindable = 4;   // weighted and printable: always a character boundary

// Texts up to this many units are folded on the stack.
constexpr int32_t kStackUnits = 256;

inline const char16_t* U16(const UniChar* inUnits) { return reinterpret_cast<const char16_t*>(inUnits); }

int OrderOf(UCollationResult inResult) { return inResult == UCOL_LESS ? -1 : (inResult == UCOL_GREATER ? 1 : 0); }

// The fixed samples of the table checks: a linear congruential sequence.
class SampleDraws {
 public:
  explicit SampleDraws(uint32_t inSeed) : fSeed(inSeed) {}
  // The next draw, below inBound.
  uint32_t Below(uint32_t inBound) {
    fSeed = fSeed * 1664525u + 1013904223u;
    return (fSeed >> 8) % inBound;
  }

 private:
  uint32_t fSeed;
};

// ------------------------------------------------------------ width folding

// Every full-width and half-width form (decomposition type wide or narrow)
// is U+3000 or lies in U+FF00..U+FFEF, and folds to one BMP unit: folding
// keeps every offset, so search results need no mapping back.
constexpr UniChar kWidthFirst = 0xFF00;
constexpr UniChar kWidthLast = 0xFFEF;
constexpr UniChar kIdeographicSpace = 0x3000;

class WidthFold {
 public:
  WidthFold() {
    for (int i = 0; i <= kWidthLast - kWidthFirst; ++i) fMap[i] = static_cast<UniChar>(kWidthFirst + i);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
    if (U_FAILURE(status)) return;
    for (UChar32 c = kWidthFirst; c <= kWidthLast; ++c) Fold(nfkd, c, fMap[c - kWidthFirst]);
    Fold(nfkd, kIdeographicSpace, fIdeographicSpace);
  }

  bool Folds(UniChar inUnit) const {
    if (inUnit == kIdeographicSpace) return fIdeographicSpace != kIdeographicSpace;
    return inUnit >= kWidthFirst && inUnit <= kWidthLast && fMap[inUnit - kWidthFirst] != inUnit;
  }
  UniChar Map(UniChar inUnit) const {
    if (inUnit == kIdeographicSpace) return fIdeographicSpace;
    return inUnit >= kWidthFirst && inUnit <= kWidthLast ? fMap[inUnit - kWidthFirst] : inUnit;
  }

 private:
  static void Fold(const UNormalizer2* inNFKD, UChar32 inChar, UniChar& outUnit) {
    const int32_t type = u_getIntPropertyValue(inChar, UCHAR_DECOMPOSITION_TYPE);
    if (type != U_DT_WIDE && type != U_DT_NARROW) return;
    UChar decomposed[4];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = unorm2_getRawDecomposition(inNFKD, inChar, decomposed, 4, &status);
    if (U_SUCCESS(status) && length == 1 && !U16_IS_SURROGATE(decomposed[0])) outUnit = decomposed[0];
  }

  UniChar fMap[kWidthLast - kWidthFirst + 1];
  UniChar fIdeographicSpace = kIdeographicSpace;
};

const WidthFold& Width() {
  static const WidthFold sFold;
  return sFold;
}

struct TextTraits {
  bool fFold = false;           // holds a width form
  bool fLoneSurrogate = false;  // holds an unpaired surrogate
};

constexpr uint64_t kLanes = 0x0001000100010001ull;

// Eight units side by side (a vector type both compilers know), and the
// same as two halves of four.
using Units8 = uint16_t __attribute__((vector_size(16)));
using Halves = uint64_t __attribute__((vector_size(16)));

// Lane tests, for eight units (all-ones lanes where they hold) and for one.
struct BeyondASCII {
  static Units8 Lanes(Units8 inUnits) { return reinterpret_cast<Units8>(inUnits > 0x7F); }
  static bool Unit(UniChar inUnit) { return inUnit > 0x7F; }
};
struct FromD800 {
  static Units8 Lanes(Units8 inUnits) { return reinterpret_cast<Units8>(inUnits >= 0xD800); }
  static bool Unit(UniChar inUnit) { return inUnit >= 0xD800; }
};
// Surrogates and width forms: all at U+D800 and above but U+3000.
struct ToInspect {
  static Units8 Lanes(Units8 inUnits) {
    return reinterpret_cast<Units8>((inUnits >= 0xD800) | (inUnits == kIdeographicSpace));
  }
  static bool Unit(UniChar inUnit) { return inUnit >= 0xD800 || inUnit == kIdeographicSpace; }
};

// Whether any unit of lanes passes: all-ones lanes where a test holds.
inline bool AnyLane(Units8 inFound) {
  uint64_t halves[2];
  std::memcpy(halves, &inFound, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

// Whether any unit of a text passes a test; eight units a step, the last
// step overlapping the one before. Four to seven units make one step of
// two overlapping halves; shorter texts go unit by unit.
template <class Test>
inline bool AnyUnit(const UniChar* inText, int32_t inLength) {
  Units8 units;
  if (inLength < 8) {
    if (inLength < 4) {
      bool found = false;
      for (int32_t i = 0; i < inLength; ++i) found |= Test::Unit(inText[i]);
      return found;
    }
    // Built from two registers: two stores read back as one vector would
    // stall the load.
    uint64_t low, high;
    std::memcpy(&low, inText, sizeof(low));
    std::memcpy(&high, inText + inLength - 4, sizeof(high));
    const Halves halves = {low, high};
    return AnyLane(Test::Lanes(reinterpret_cast<Units8>(halves)));
  }
  Units8 found = {};
  for (int32_t i = 0; i < inLength - 8; i += 8) {
    std::memcpy(&units, inText + i, sizeof(units));
    found |= Test::Lanes(units);
  }
  std::memcpy(&units, inText + inLength - 8, sizeof(units));
  found |= Test::Lanes(units);
  return AnyLane(found);
}

// Whether a text may hold a unit Inspect has to look at.
inline bool HasUnitsToInspect(const UniChar* inText, int32_t inLength) {
  return AnyUnit<ToInspect>(inText, inLength);
}

// Whether a text may hold a surrogate.
inline bool MayHoldSurrogates(const UniChar* inText, int32_t inLength) {
  return AnyUnit<FromD800>(inText, inLength);
}

TextTraits Inspect(const UniChar* inText, int32_t inLength) {
  TextTraits traits;
  const WidthFold& width = Width();
  for (int32_t i = 0; i < inLength; ++i) {
    const UniChar u = inText[i];
    if (u < 0xD800 && u != kIdeographicSpace) continue;
    if (U16_IS_SURROGATE(u)) {
      if (U16_IS_LEAD(u) && i + 1 < inLength && U16_IS_TRAIL(inText[i + 1]))
        ++i;
      else
        traits.fLoneSurrogate = true;
    } else if (width.Folds(u)) {
      traits.fFold = true;
    }
  }
  return traits;
}

// The text as ICU is to see it: itself, or its width-folded copy.
class FoldedText {
 public:
  FoldedText(const UniChar* inText, int32_t inLength, bool inFold) : fUnits(inText) {
    if (!inFold) return;
    UniChar* out = fStack;
    if (inLength > kStackUnits) {
      fHeap.reset(new (std::nothrow) UniChar[static_cast<size_t>(inLength)]);
      out = fHeap.get();
    }
    fUnits = out;
    if (out == nullptr) {
      fValid = false;
      return;
    }
    const WidthFold& width = Width();
    for (int32_t i = 0; i < inLength; ++i) out[i] = width.Map(inText[i]);
  }
  FoldedText(const FoldedText&) = delete;
  FoldedText& operator=(const FoldedText&) = delete;

  bool IsValid() const { return fValid; }
  const UniChar* Units() const { return fUnits; }

 private:
  const UniChar* fUnits;
  bool fValid = true;
  std::unique_ptr<UniChar[]> fHeap;
  UniChar fStack[kStackUnits];
};

// ------------------------------------------------------------ registry

struct Registry {
  std::mutex fLock;
  std::map<std::pair<std::string, bool>, ICUCollation*> fEntries;
};

Registry& TheRegistry() {
  // Never destroyed: the collations outlive every static that may compare.
  static Registry* sRegistry = new Registry;
  return *sRegistry;
}

// ------------------------------------------------------------ searchers

// A searcher is not thread-safe, so each thread keeps its own per
// collation, with a collator of the same locale and strength, and the
// pattern it was last given (the searcher keeps a pointer to it).
struct SearchSlot {
  const ICUCollation* fOwner = nullptr;
  UCollator* fCollator = nullptr;
  UStringSearch* fSearch = nullptr;
  std::vector<UniChar> fPattern;

  ~SearchSlot() { Close(); }
  void Close() {
    if (fSearch != nullptr) usearch_close(fSearch);
    if (fCollator != nullptr) ucol_close(fCollator);
    fSearch = nullptr;
    fCollator = nullptr;
    fPattern.clear();
  }
};

struct ThreadSearchers {
  std::vector<std::unique_ptr<SearchSlot>> fSlots;
  uint64_t fOpened = 0;  // searchers made, for the tests

  SearchSlot& For(const ICUCollation* inOwner) {
    for (auto& slot : fSlots)
      if (slot->fOwner == inOwner) return *slot;
    fSlots.push_back(std::make_unique<SearchSlot>());
    fSlots.back()->fOwner = inOwner;
    return *fSlots.back();
  }
};

thread_local ThreadSearchers tSearchers;

}  // namespace

// ================================================================ ICUCollation

// The contractions and expansions of a locale's tailoring. They are the
// same at every strength and take long to read: both strengths share them.
// Only the C interface gives them.
struct ICUCollation::TailoringSets {
  explicit TailoringSets(const std::string& inLocaleID) {
    UErrorCode status = U_ZERO_ERROR;
    fCollator = ucol_open(inLocaleID.c_str(), &status);
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    if (contractions != nullptr && expansions != nullptr)
      ucol_getContractionsAndExpansions(fCollator, contractions, expansions, true, &status);
    fValid = U_SUCCESS(status) && fCollator != nullptr && contractions != nullptr && expansions != nullptr;
    for (int32_t item = 0, count = fValid ? uset_getItemCount(contractions) : 0; item < count; ++item) {
      UChar32 first = 0, last = 0;
      UErrorCode itemStatus = U_ZERO_ERROR;
      std::u16string text(16, u'\0');
      int32_t units = uset_getItem(contractions, item, &first, &last, text.data(), 16, &itemStatus);
      if (itemStatus == U_BUFFER_OVERFLOW_ERROR) {
        text.resize(static_cast<size_t>(units));
        itemStatus = U_ZERO_ERROR;
        units = uset_getItem(contractions, item, &first, &last, text.data(), units, &itemStatus);
      }
      if (U_FAILURE(itemStatus) || units <= 0) continue;
      text.resize(static_cast<size_t>(units));
      fContractions.push_back(std::move(text));
    }
    for (UniChar c = 0; fValid && c < 128; ++c) fASCIIExpansions[c] = uset_contains(expansions, c);
    if (expansions != nullptr) uset_close(expansions);
    if (contractions != nullptr) uset_close(contractions);
  }
  ~TailoringSets() {
    if (fCollator != nullptr) ucol_close(fCollator);
  }
  TailoringSets(const TailoringSets&) = delete;
  TailoringSets& operator=(const TailoringSets&) = delete;

  UCollator* fCollator = nullptr;  // the locale's, for its collation elements
  std::vector<std::u16string> fContractions;
  bool fASCIIExpansions[128] = {};
  bool fValid = false;
};

ICUCollation* ICUCollation::Get(const char* inLocaleID, bool inDiacritical) {
  std::string id = inLocaleID != nullptr ? inLocaleID : "";
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.fLock);
  auto found = registry.fEntries.find({id, inDiacritical});
  if (found != registry.fEntries.end()) return found->second;

  // Both strengths are made together (a collator asks for both), reading
  // the tailoring's sets once.
  const TailoringSets sets(id);
  ICUCollation* result = nullptr;
  for (bool diacritical : {false, true}) {
    if (registry.fEntries.count({id, diacritical}) != 0) continue;
    ICUCollation* collation = Make(id, diacritical, sets);
    if (collation != nullptr) registry.fEntries.emplace(std::make_pair(id, diacritical), collation);
    if (diacritical == inDiacritical) result = collation;
  }
  return result;
}

ICUCollation* ICUCollation::Make(const std::string& inLocaleID, bool inDiacritical, const TailoringSets& inSets) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(inLocaleID.c_str()), status));
  if (U_FAILURE(status) || !collator) return nullptr;
  collator->setStrength(inDiacritical ? icu::Collator::TERTIARY : icu::Collator::PRIMARY);
  // Equivalent texts are equal even when they are not in FCD form.
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  if (U_FAILURE(status)) return nullptr;

  auto* collation = new (std::nothrow) ICUCollation(inLocaleID, inDiacritical, collator.release());
  if (collation == nullptr) return nullptr;
  collation->fFoldWidth = inDiacritical || !collation->IgnoresWidth();
  collation->BuildASCIITables(inSets);
  return collation;
}

ICUCollation::ICUCollation(const std::string& inLocaleID, bool inDiacritical, icu::Collator* inCollator)
    : fLocaleID(inLocaleID), fDiacritical(inDiacritical), fCollator(inCollator) {}

ICUCollation::~ICUCollation() = default;

int ICUCollation::RawOrder(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) {
  const int32_t common = std::min(inALength, inBLength);
  for (int32_t i = 0; i < common; ++i)
    if (inA[i] != inB[i]) return inA[i] < inB[i] ? -1 : 1;
  return inALength == inBLength ? 0 : (inALength < inBLength ? -1 : 1);
}

// ------------------------------------------------------------ comparing

int ICUCollation::CompareThroughICU(const UniChar* inA, int32_t inALength, const UniChar* inB,
                                    int32_t inBLength) const {
  if (inALength < 0 || inBLength < 0) return inALength < 0 ? -1 : 1;
  return CompareICU(inA, inALength, inB, inBLength, -1);
}

// Aligned as the walks over the tables below, for the scans of the texts.
__attribute__((aligned(64))) int ICUCollation::CompareICU(const UniChar* inA, int32_t inALength, const UniChar* inB,
                                                          int32_t inBLength, int inSpecial) const {
  // Width forms differ from their folds below the primary level only, so
  // a primary comparison needs no folding (checked when made).
  if (fFoldWidth) {
    if (inSpecial < 0) inSpecial = HasUnitsToInspect(inA, inALength) || HasUnitsToInspect(inB, inBLength);
    if (inSpecial) return CompareFolded(inA, inALength, inB, inBLength);
  }
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = fCollator->compare(U16(inA), inALength, U16(inB), inBLength, status);
  // ICU answers "equal" on failure, and lumps unpaired surrogates with
  // whatever it ignores around them: let the units decide then.
  if (U_FAILURE(status)) return RawOrder(inA, inALength, inB, inBLength);
  if (result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
  if (inSpecial < 0) inSpecial = MayHoldSurrogates(inA, inALength) || MayHoldSurrogates(inB, inBLength);
  if (inSpecial && (Inspect(inA, inALength).fLoneSurrogate || Inspect(inB, inBLength).fLoneSurrogate))
    return RawOrder(inA, inALength, inB, inBLength);
  return 0;
}

int ICUCollation::CompareFolded(const UniChar* inA, int32_t inALength, const UniChar* inB,
                                int32_t inBLength) const {
  const TextTraits a = Inspect(inA, inALength);
  const TextTraits b = Inspect(inB, inBLength);
  FoldedText foldedA(inA, inALength, a.fFold);
  FoldedText foldedB(inB, inBLength, b.fFold);
  if (!foldedA.IsValid() || !foldedB.IsValid()) return RawOrder(inA, inALength, inB, inBLength);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      fCollator->compare(U16(foldedA.Units()), inALength, U16(foldedB.Units()), inBLength, status);
  if (U_FAILURE(status) || (result == UCOL_EQUAL && (a.fLoneSurrogate || b.fLoneSurrogate)))
    return RawOrder(inA, inALength, inB, inBLength);
  return OrderOf(result);
}

namespace {

// A unit's collation elements may depend on the unit after it (a
// contraction); past ASCII only ICU knows.
inline bool NextIsASCII(const UniChar* inText, int32_t inLength, int32_t inAt) {
  return inAt + 1 >= inLength || inText[inAt + 1] < 128;
}

}  // namespace

// Levels as ICU orders them: the primary weights of both texts first (a
// text whose weights run out first is smaller), and only when they are all
// equal the first difference at the levels below. ASCII units below the
// primary level differ in case only (secondary weights are checked equal).
// The walks over the tables are aligned on a cache line: the speed of their
// loops then does not hang on the size of the code before them.
__attribute__((aligned(64))) int ICUCollation::CompareASCII(const UniChar* inA, int32_t inALength,
                                                            const UniChar* inB, int32_t inBLength) const {
  // An identical prefix weighs the same on both sides and is skipped, as
  // long as it is ASCII and does not end inside a contraction.
  const int32_t common = std::min(inALength, inBLength);
  int32_t i = 0;
  uint64_t seen = 0;
  for (; i <= common - 4; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, inA + i, sizeof(a));
    std::memcpy(&b, inB + i, sizeof(b));
    if (a != b) break;
    seen |= a;
  }
  for (; i < common && inA[i] == inB[i]; ++i) seen |= inA[i];
  if (i == inALength && i == inBLength) return 0;
  // Texts beyond ASCII go to ICU at once, before any walk.
  if ((seen & (0xFF80 * kLanes)) || AnyUnit<BeyondASCII>(inA + i, inALength - i) ||
      AnyUnit<BeyondASCII>(inB + i, inBLength - i))
    return kUndecided;
  while (i > 0 && fKind[inA[i - 1]] == kSlow) --i;
  int32_t j = i;
  int lower = 0;
  for (;;) {
    uint8_t kindA = kIgnorable, kindB = kIgnorable;
    for (; i < inALength; ++i) {
      const UniChar c = inA[i];
      if (c >= 128) return kUndecided;
      kindA = fKind[c];
      if (kindA != kIgnorable) break;
    }
    for (; j < inBLength; ++j) {
      const UniChar c = inB[j];
      if (c >= 128) return kUndecided;
      kindB = fKind[c];
      if (kindB != kIgnorable) break;
    }
    const bool moreA = i < inALength, moreB = j < inBLength;
    if (!moreA || !moreB) {
      if (moreA) return (kindA & kWeighted) && NextIsASCII(inA, inALength, i) ? 1 : kUndecided;
      if (moreB) return (kindB & kWeighted) && NextIsASCII(inB, inBLength, j) ? -1 : kUndecided;
      return lower;
    }
    if (!(kindA & kindB & kWeighted)) return kUndecided;
    const UniChar a = inA[i], b = inB[j];
    if (fPrimary[a] != fPrimary[b]) {
      if (!NextIsASCII(inA, inALength, i) || !NextIsASCII(inB, inBLength, j)) return kUndecided;
      return fPrimary[a] < fPrimary[b] ? -1 : 1;
    }
    if (lower == 0 && fFull[a] != fFull[b]) lower = fFull[a] < fFull[b] ? -1 : 1;
    ++i;
    ++j;
  }
}

// ------------------------------------------------------------ searching

int32_t ICUCollation::Find(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                           int32_t inPatternLength, int32_t* outMatchedLength) const {
  int32_t ignored = 0;
  if (outMatchedLength == nullptr) outMatchedLength = &ignored;
  *outMatchedLength = 0;
  if (inTextLength <= 0 || inPatternLength <= 0 || inText == nullptr || inPattern == nullptr) return -1;
  if (fHasASCIITables) {
    int32_t at = FindASCII(inText, inTextLength, inPattern, inPatternLength, outMatchedLength);
    if (at != kFindUndecided) return at;
  }
  return FindThroughICU(inText, inTextLength, inPattern, inPatternLength, outMatchedLength);
}

// Printable ASCII units each make one collation element and stand on
// character boundaries, so a match is a run of units equal to the
// pattern's at this strength. Every unit up to the one after the match is
// checked to be such a unit (all of them when there is no match).
__attribute__((aligned(64))) int32_t ICUCollation::FindASCII(const UniChar* inText, int32_t inTextLength,
                                                             const UniChar* inPattern, int32_t inPatternLength,
                                                             int32_t* outMatchedLength) const {
  for (int32_t k = 0; k < inPatternLength; ++k) {
    const UniChar c = inPattern[k];
    if (c >= 128 || !(fKind[c] & kFindable)) return kFindUndecided;
  }
  const uint8_t* key = fDiacritical ? fFull : fPrimary;
  int32_t checked = 0;
  auto checkUpTo = [&](int32_t inEnd) {
    for (; checked < inEnd; ++checked) {
      const UniChar c = inText[checked];
      if (c >= 128 || !(fKind[c] & kFindable)) return false;
    }
    return true;
  };
  const uint8_t first = key[inPattern[0]];
  for (int32_t i = 0; i <= inTextLength - inPatternLength; ++i) {
    if (!checkUpTo(i < inTextLength - inPatternLength ? i + inPatternLength + 1 : inTextLength))
      return kFindUndecided;
    if (key[inText[i]] != first) continue;
    int32_t k = 1;
    while (k < inPatternLength && key[inText[i + k]] == key[inPattern[k]]) ++k;
    if (k == inPatternLength) {
      *outMatchedLength = inPatternLength;
      return i;
    }
  }
  return checkUpTo(inTextLength) ? -1 : kFindUndecided;
}

uint64_t ICUCollation::SearchersOpenedForTests() { return tSearchers.fOpened; }

int32_t ICUCollation::FindThroughICU(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                                     int32_t inPatternLength, int32_t* outMatchedLength) const {
  int32_t ignored = 0;
  if (outMatchedLength == nullptr) outMatchedLength = &ignored;
  *outMatchedLength = 0;
  if (inTextLength <= 0 || inPatternLength <= 0 || inText == nullptr || inPattern == nullptr) return -1;

  TextTraits text, pattern;
  if (fFoldWidth) {
    if (HasUnitsToInspect(inText, inTextLength)) text = Inspect(inText, inTextLength);
    if (HasUnitsToInspect(inPattern, inPatternLength)) pattern = Inspect(inPattern, inPatternLength);
  }
  FoldedText foldedText(inText, inTextLength, text.fFold);
  FoldedText foldedPattern(inPattern, inPatternLength, pattern.fFold);
  if (!foldedText.IsValid() || !foldedPattern.IsValid()) return -1;
  const UniChar* patternUnits = foldedPattern.Units();

  try {
    SearchSlot& slot = tSearchers.For(this);
    UErrorCode status = U_ZERO_ERROR;
    if (slot.fSearch == nullptr) {
      ++tSearchers.fOpened;
      slot.fCollator = ucol_open(fLocaleID.c_str(), &status);
      ucol_setAttribute(slot.fCollator, UCOL_STRENGTH, fDiacritical ? UCOL_TERTIARY : UCOL_PRIMARY, &status);
      ucol_setAttribute(slot.fCollator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
      if (U_SUCCESS(status)) {
        slot.fPattern.assign(patternUnits, patternUnits + inPatternLength);
        slot.fSearch = usearch_openFromCollator(U16(slot.fPattern.data()), inPatternLength,
                                                U16(foldedText.Units()), inTextLength, slot.fCollator, nullptr,
                                                &status);
      }
    } else {
      // The text first: the searcher may look at it when it takes a pattern.
      usearch_setText(slot.fSearch, U16(foldedText.Units()), inTextLength, &status);
      if (U_SUCCESS(status) &&
          (slot.fPattern.size() != static_cast<size_t>(inPatternLength) ||
           !std::equal(slot.fPattern.begin(), slot.fPattern.end(), patternUnits))) {
        slot.fPattern.assign(patternUnits, patternUnits + inPatternLength);
        usearch_setPattern(slot.fSearch, U16(slot.fPattern.data()), inPatternLength, &status);
      }
    }
    int32_t at = U_SUCCESS(status) ? usearch_first(slot.fSearch, &status) : USEARCH_DONE;
    if (U_FAILURE(status)) {
      // Start afresh next time rather than trust a searcher in doubt.
      slot.Close();
      return -1;
    }
    if (at == USEARCH_DONE || at < 0 || at >= inTextLength) return -1;
    *outMatchedLength = std::clamp(usearch_getMatchedLength(slot.fSearch), 0, inTextLength - at);
    return at;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Whether every width form already compares equal to its fold.
bool ICUCollation::IgnoresWidth() const {
  const WidthFold& width = Width();
  UErrorCode status = U_ZERO_ERROR;
  for (UChar32 c = kIdeographicSpace; c <= kWidthLast; c = c == kIdeographicSpace ? kWidthFirst : c + 1) {
    const UniChar form = static_cast<UniChar>(c), fold = width.Map(form);
    if (form != fold && fCollator->compare(U16(&form), 1, U16(&fold), 1, status) != UCOL_EQUAL) return false;
  }
  return U_SUCCESS(status);
}

// ------------------------------------------------------------ ASCII tables

void ICUCollation::BuildASCIITables(const TailoringSets& inSets) {
  fHasASCIITables = false;
  UErrorCode status = U_ZERO_ERROR;
  // Numeric ordering, a case level and shifted punctuation all weigh units
  // by their neighbours or out of level order: leave those to ICU.
  if (fCollator->getAttribute(UCOL_NUMERIC_COLLATION, status) != UCOL_OFF ||
      fCollator->getAttribute(UCOL_CASE_LEVEL, status) != UCOL_OFF ||
      fCollator->getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE || U_FAILURE(status))
    return;
  std::unique_ptr<icu::Collator> primary(fCollator->clone());
  std::unique_ptr<icu::Collator> secondary(fCollator->clone());
  if (!primary || !secondary) return;
  primary->setStrength(icu::Collator::PRIMARY);
  secondary->setStrength(icu::Collator::SECONDARY);
  auto compare = [&status](const icu::Collator& inCollator, UniChar inA, const UniChar* inB, int32_t inBLength) {
    return inCollator.compare(U16(&inA), 1, U16(inB), inBLength, status);
  };

  const UniChar nothing = 0;
  for (UniChar c = 0; c < 128; ++c) {
    if (compare(*fCollator, c, &nothing, 0) == UCOL_EQUAL)
      fKind[c] = kIgnorable;
    else if (compare(*primary, c, &nothing, 0) != UCOL_EQUAL)
      fKind[c] = kWeighted | (c >= 0x20 && c < 0x7F ? kFindable : 0);
    else
      fKind[c] = kSlow;
  }

  // Units that start an ASCII contraction ("ch", "aa") or expand to
  // several elements get no table entry.
  if (U_FAILURE(status) || !inSets.fValid) return;
  for (const std::u16string& contraction : inSets.fContractions) {
    size_t run = 0;
    while (run < contraction.size() && contraction[run] < 128) ++run;
    if (run >= 2)
      for (size_t k = 0; k < run; ++k) fKind[contraction[k]] = kSlow;
  }
  for (UniChar c = 0; c < 128; ++c)
    if (inSets.fASCIIExpansions[c]) fKind[c] = kSlow;
  BuildLatinTables(inSets.fCollator, inSets.fContractions);

  auto rank = [&](const icu::Collator& inCollator, uint8_t* outRanks) {
    std::vector<UniChar> order;
    for (UniChar c = 0; c < 128; ++c)
      if (fKind[c] & kWeighted) order.push_back(c);
    std::stable_sort(order.begin(), order.end(),
                     [&](UniChar a, UniChar b) { return compare(inCollator, a, &b, 1) == UCOL_LESS; });
    uint8_t next = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k == 0 || compare(inCollator, order[k - 1], &order[k], 1) != UCOL_EQUAL) ++next;
      outRanks[order[k]] = next;
    }
    return order;
  };
  std::vector<UniChar> byPrimary = rank(*primary, fPrimary);
  // Units of one primary weight must differ below it by case alone.
  for (size_t k = 1; k < byPrimary.size(); ++k)
    if (fPrimary[byPrimary[k - 1]] == fPrimary[byPrimary[k]] &&
        compare(*secondary, byPrimary[k - 1], &byPrimary[k], 1) != UCOL_EQUAL)
      return;
  if (fDiacritical)
    rank(*fCollator, fFull);
  else
    std::memcpy(fFull, fPrimary, sizeof(fFull));
  if (U_FAILURE(status)) return;
  fHasASCIITables = CheckASCIITables();
}

bool ICUCollation::AgreesWithCollator(int inAnswer, const UniChar* inA, int32_t inALength, const UniChar* inB,
                                      int32_t inBLength) const {
  if (inAnswer == kUndecided) return true;
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult expected = fCollator->compare(U16(inA), inALength, U16(inB), inBLength, status);
  return U_SUCCESS(status) && inAnswer == OrderOf(expected);
}

// The tables rest on a model of how ICU weighs ASCII; before they are used
// they must agree with the collator on every pair of single units and on a
// fixed sample of short texts made to tie at the upper levels.
bool ICUCollation::CheckASCIITables() const {
  std::vector<UniChar> alphabet;
  for (UniChar c = 0; c < 128; ++c)
    if (fKind[c] != kSlow) alphabet.push_back(c);
  if (alphabet.empty()) return false;

  auto agrees = [this](const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) {
    return AgreesWithCollator(CompareASCII(inA, inALength, inB, inBLength), inA, inALength, inB, inBLength);
  };
  for (UniChar a : alphabet)
    for (UniChar b : alphabet)
      if (!agrees(&a, 1, &b, 1)) return false;

  SampleDraws draws(0x2545F491u);
  auto next = [&draws](uint32_t inBound) { return draws.Below(inBound); };
  UniChar a[8], b[8];
  for (int round = 0; round < 6000; ++round) {
    const int32_t aLength = static_cast<int32_t>(next(8));
    for (int32_t k = 0; k < aLength; ++k) a[k] = alphabet[next(static_cast<uint32_t>(alphabet.size()))];
    int32_t bLength = aLength;
    std::memcpy(b, a, sizeof(a));
    switch (round % 4) {
      case 0:  // unrelated
        bLength = static_cast<int32_t>(next(8));
        for (int32_t k = 0; k < bLength; ++k) b[k] = alphabet[next(static_cast<uint32_t>(alphabet.size()))];
        break;
      case 1:  // one unit changed
        if (bLength > 0) b[next(static_cast<uint32_t>(bLength))] = alphabet[next(static_cast<uint32_t>(alphabet.size()))];
        break;
      case 2:  // the case of some letters swapped
        for (int32_t k = 0; k < bLength; ++k)
          if (((b[k] | 0x20) >= 'a' && (b[k] | 0x20) <= 'z') && next(2) == 0) b[k] ^= 0x20;
        break;
      default:  // one unit dropped
        if (bLength > 0) {
          int32_t at = static_cast<int32_t>(next(static_cast<uint32_t>(bLength)));
          std::memmove(b + at, b + at + 1, static_cast<size_t>(bLength - at - 1) * sizeof(UniChar));
          --bLength;
        }
        break;
    }
    if (!agrees(a, aLength, b, bLength) || !agrees(b, bLength, a, aLength)) return false;
  }
  return true;
}


// ------------------------------------------------------------ Latin tables

namespace {

// Collation elements a unit may have in the tables.
constexpr int kMostElements = 3;

// Tertiary weights as ICU compares them: without the case bits unless the
// case goes first, and the quaternary bits never.
constexpr uint32_t kTertiaryMask = 0x3F3F;
constexpr uint32_t kCaseAndTertiaryMask = 0xFF3F;
// A tertiary entry's flag: its element has a secondary weight.
constexpr uint32_t kWithSecondary = 0x10000;

}  // namespace

// Per unit and level, the non-zero weights of the unit's collation
// elements in order, and the one weight of a unit that has exactly one at
// that level (0 otherwise: no weight is 0).
struct ICUCollation::LatinTables {
  struct Level {
    uint32_t fWeights[kLatinEnd][kMostElements] = {};
    uint8_t fCount[kLatinEnd] = {};
    uint32_t fSingle[kLatinEnd] = {};
  };
  Level fLevels[3];
  bool fSlow[kLatinEnd] = {};  // ICU decides
  bool fUpperFirst = false;
};

// Each unit's weights, read from ICU's collation elements (a long weight
// comes as two halves); raw primary weights order as the collator does
// when it reorders no script.
void ICUCollation::BuildLatinTables(UCollator* inCollator, const std::vector<std::u16string>& inContractions) {
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getReorderCodes(inCollator, nullptr, 0, &status) != 0) return;
  status = U_ZERO_ERROR;
  // Accents weighed from the end of the text are left to ICU.
  if (fDiacritical && fCollator->getAttribute(UCOL_FRENCH_COLLATION, status) != UCOL_OFF) return;
  const UColAttributeValue caseFirst = fCollator->getAttribute(UCOL_CASE_FIRST, status);
  if (U_FAILURE(status)) return;
  std::unique_ptr<LatinTables> tables(new (std::nothrow) LatinTables);
  if (!tables) return;
  tables->fUpperFirst = caseFirst == UCOL_UPPER_FIRST;
  const uint32_t tertiaryMask = caseFirst == UCOL_OFF ? kTertiaryMask : kCaseAndTertiaryMask;

  for (UniChar c = 0; c < kLatinEnd; ++c) {
    struct Element {
      uint32_t p, s, t;
    } elements[kMostElements + 1];
    int count = 0;
    UCollationElements* iterator = ucol_openElements(inCollator, U16(&c), 1, &status);
    if (U_FAILURE(status)) return;
    for (int32_t half; (half = ucol_next(iterator, &status)) != UCOL_NULLORDER && U_SUCCESS(status);) {
      const uint32_t bits = static_cast<uint32_t>(half);
      if ((bits & 0xC0) == 0xC0 && count > 0) {  // the second half
        Element& last = elements[count - 1];
        last.p |= bits >> 16;
        last.s |= (bits >> 8) & 0xFF;
        last.t |= bits & 0x3F;
        continue;
      }
      if (count == kMostElements) {
        tables->fSlow[c] = true;
        break;
      }
      elements[count++] = {bits & 0xFFFF0000u, ((bits >> 8) & 0xFF) << 8, (bits & 0xFF) << 8};
    }
    ucol_closeElements(iterator);
    if (U_FAILURE(status)) return;
    for (int k = 0; k < count; ++k) {
      const uint32_t weights[3] = {elements[k].p, elements[k].s,
                                   (elements[k].t & tertiaryMask) | (elements[k].s != 0 ? kWithSecondary : 0)};
      for (int level = 0; level < 3; ++level) {
        if ((weights[level] & (level == 2 ? 0xFFFFu : 0xFFFFFFFFu)) == 0) continue;
        LatinTables::Level& table = tables->fLevels[level];
        table.fWeights[c][table.fCount[c]++] = weights[level];
      }
    }
  }
  // A contraction changes the weights of its first unit only when the
  // units after it follow: those become slow, and no answer is given at a
  // unit whose next unit is slow.
  for (const std::u16string& contraction : inContractions)
    for (size_t k = 1; k < contraction.size(); ++k)
      if (contraction[k] < kLatinEnd) tables->fSlow[contraction[k]] = true;
  for (LatinTables::Level& level : tables->fLevels)
    for (UniChar c = 0; c < kLatinEnd; ++c)
      level.fSingle[c] = level.fCount[c] == 1 && !tables->fSlow[c] ? level.fWeights[c][0] : 0;
  fLatinTables = std::move(tables);
  if (!CheckLatinTables()) fLatinTables.reset();
}

namespace {

// Compares the weights of one level below the primary over two texts
// whose units are all in the tables.
int CompareLatinLevel(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength,
                      const uint32_t (*inWeights)[kMostElements], const uint8_t* inCount, const uint32_t* inSingle,
                      bool inUpperFirst) {
  int32_t i = 0, j = 0;
  int partA = 0, partB = 0;
  for (;;) {
    if (partA == 0 && partB == 0)
      while (i < inALength && j < inBLength && inSingle[inA[i]] != 0 && inSingle[inA[i]] == inSingle[inB[j]]) {
        ++i;
        ++j;
      }
    uint32_t a = 0, b = 0;
    for (; i < inALength; ++i, partA = 0)
      if (partA < inCount[inA[i]]) {
        a = inWeights[inA[i]][partA++];
        break;
      }
    for (; j < inBLength; ++j, partB = 0)
      if (partB < inCount[inB[j]]) {
        b = inWeights[inB[j]][partB++];
        break;
      }
    if (a == 0 || b == 0) return a != 0 ? 1 : (b != 0 ? -1 : 0);
    uint32_t weightA = a & 0xFFFF, weightB = b & 0xFFFF;
    if (weightA == weightB) continue;
    if (inUpperFirst) {
      // As ICU turns the case bits around: flipped on elements with a
      // secondary weight, raised on tertiary-only ones.
      weightA = (a & kWithSecondary) ? weightA ^ 0xC000 : weightA + 0x4000;
      weightB = (b & kWithSecondary) ? weightB ^ 0xC000 : weightB + 0x4000;
    }
    return weightA < weightB ? -1 : 1;
  }
}

}  // namespace

__attribute__((aligned(64))) int ICUCollation::CompareLatin(const UniChar* inA, int32_t inALength,
                                                            const UniChar* inB, int32_t inBLength) const {
  const LatinTables& tables = *fLatinTables;
  const LatinTables::Level& primaries = tables.fLevels[0];
  const int32_t common = std::min(inALength, inBLength);
  int32_t i = 0;
  uint64_t seen = 0;
  for (; i <= common - 4; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, inA + i, sizeof(a));
    std::memcpy(&b, inB + i, sizeof(b));
    if (a != b) break;
    seen |= a;
  }
  for (; i < common && inA[i] == inB[i]; ++i) seen |= inA[i];
  if (i == inALength && i == inBLength) return 0;
  if (seen & (0xFE00 * kLanes)) return kUndecided;
  while (i > 0 && tables.fSlow[inA[i - 1]]) --i;
  // The identical prefix weighs the same at the levels below too.
  const int32_t prefix = i;

  auto nextIsLatin = [&tables](const UniChar* inText, int32_t inLength, int32_t inAt) {
    return inAt + 1 >= inLength || (inText[inAt + 1] < kLatinEnd && !tables.fSlow[inText[inAt + 1]]);
  };
  // The next primary weight of a text: 1 found, 0 at the end, kUndecided.
  auto next = [&tables, &primaries](const UniChar* inText, int32_t inLength, int32_t& ioAt, int& ioPart,
                                    uint32_t& outWeight) {
    for (; ioAt < inLength; ++ioAt, ioPart = 0) {
      const UniChar c = inText[ioAt];
      if (c >= kLatinEnd || tables.fSlow[c]) return kUndecided;
      if (ioPart < primaries.fCount[c]) {
        outWeight = primaries.fWeights[c][ioPart++];
        return 1;
      }
    }
    return 0;
  };
  int32_t j = i;
  int partA = 0, partB = 0;
  for (;;) {
    // Units of one weight each, equal on both sides, need no more care.
    if (partA == 0 && partB == 0) {
      while (i < inALength && j < inBLength) {
        const UniChar a = inA[i], b = inB[j];
        if ((a | b) >= kLatinEnd) return kUndecided;
        const uint32_t weight = primaries.fSingle[a];
        if (weight == 0 || weight != primaries.fSingle[b]) break;
        ++i;
        ++j;
      }
    }
    uint32_t a = 0, b = 0;
    const int hasA = next(inA, inALength, i, partA, a);
    const int hasB = next(inB, inBLength, j, partB, b);
    if (hasA == kUndecided || hasB == kUndecided) return kUndecided;
    if (!hasA || !hasB) {
      if (hasA) return nextIsLatin(inA, inALength, i) ? 1 : kUndecided;
      if (hasB) return nextIsLatin(inB, inBLength, j) ? -1 : kUndecided;
      break;
    }
    if (a != b) {
      if (!nextIsLatin(inA, inALength, i) || !nextIsLatin(inB, inBLength, j)) return kUndecided;
      return a < b ? -1 : 1;
    }
  }
  if (!fDiacritical) return 0;
  // Every unit after the prefix is in the tables by now.
  for (int level = 1; level < 3; ++level) {
    const LatinTables::Level& weights = tables.fLevels[level];
    const int order = CompareLatinLevel(inA + prefix, inALength - prefix, inB + prefix, inBLength - prefix,
                                        weights.fWeights, weights.fCount, weights.fSingle,
                                        level == 2 && tables.fUpperFirst);
    if (order != 0) return order;
  }
  return 0;
}

// Every pair of single units, then short texts made to tie at the upper
// levels and to differ in expansions, must compare as the collator does.
bool ICUCollation::CheckLatinTables() const {
  const LatinTables& tables = *fLatinTables;
  std::vector<UniChar> alphabet;
  for (UniChar c = 0; c < kLatinEnd; ++c)
    if (!tables.fSlow[c]) alphabet.push_back(c);
  if (alphabet.empty()) return false;
  auto agrees = [this](const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) {
    return AgreesWithCollator(CompareLatin(inA, inALength, inB, inBLength), inA, inALength, inB, inBLength);
  };
  // Single units are checked against their sort keys, which ICU orders as
  // it compares (a quarter of a million comparisons would slow every
  // start).
  std::vector<std::string> keys(kLatinEnd);
  for (UniChar c : alphabet) {
    std::string& key = keys[c];
    key.resize(64);
    for (int round = 0; round < 2; ++round) {
      const int32_t length = fCollator->getSortKey(U16(&c), 1, reinterpret_cast<uint8_t*>(key.data()),
                                                   static_cast<int32_t>(key.size()));
      if (length <= 0) return false;
      const bool fits = static_cast<size_t>(length) <= key.size();
      key.resize(static_cast<size_t>(length));
      if (fits) break;
    }
  }
  for (UniChar a : alphabet) {
    for (UniChar b : alphabet) {
      const int fast = CompareLatin(&a, 1, &b, 1);
      if (fast == kUndecided) continue;
      const int expected = keys[a].compare(keys[b]);
      if (fast != (expected < 0 ? -1 : (expected > 0 ? 1 : 0))) return false;
    }
  }

  SampleDraws draws(0x1B873593u);
  auto pick = [&draws, &alphabet]() { return alphabet[draws.Below(static_cast<uint32_t>(alphabet.size()))]; };
  auto below = [&draws](uint32_t inBound) { return static_cast<int32_t>(draws.Below(inBound)); };
  const LatinTables::Level& primaries = tables.fLevels[0];
  UniChar a[8], b[8];
  for (int round = 0; round < 12000; ++round) {
    const int32_t aLength = below(8);
    for (int32_t k = 0; k < aLength; ++k) a[k] = pick();
    int32_t bLength = aLength;
    std::memcpy(b, a, sizeof(a));
    if (round % 4 == 0) {
      bLength = below(8);
      for (int32_t k = 0; k < bLength; ++k) b[k] = pick();
    } else {
      // Units swapped for others of the same first primary weight (other
      // accents and cases), in one place or several.
      for (int32_t k = 0; k < bLength; ++k) {
        if (round % 4 != 3 && k != below(static_cast<uint32_t>(bLength))) continue;
        UniChar other = pick();
        for (int tries = 0; tries < 128; ++tries, other = pick())
          if (primaries.fWeights[other][0] == primaries.fWeights[b[k]][0]) break;
        b[k] = other;
      }
    }
    if (!agrees(a, aLength, b, bLength) || !agrees(b, bLength, a, aLength)) return false;
  }
  return true;
}

}  // namespace qorv::platform
