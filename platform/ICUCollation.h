#pragma once
// Linux stand-in for the platform's locale-aware comparison and search: the
// ICU collator (ucol) and string search (usearch) of one locale at one
// strength.
//
// - Tertiary strength when case and accents count, primary strength when
//   they do not. Character width never counts: full-width and half-width
//   forms are folded (one unit for one unit) before ICU sees the texts.
// - Canonically equivalent texts are equal ("e\u0301" and "\u00E9").
// - Never "equal" by mistake: when ICU fails, when a buffer cannot be had, or
//   when ICU finds two texts equal of which one holds an unpaired surrogate,
//   the raw units decide, so only unit-identical texts are then equal.
// - ASCII texts are searched, and Latin texts (below U+0200) compared, with
//   weight tables taken from the collator itself and checked against it
//   when built (ASCII tables compare where a locale has no Latin ones);
//   anything the tables cannot decide goes to ICU.
// - One object serves every thread: comparisons share the collator, which
//   ICU allows; searches run on a per-thread searcher kept for the next call.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/uversion.h>

#include "platform/PlatformUniChar.h"

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END
struct UCollator;

namespace qorv::platform {

class ICUCollation {
 public:
  // The collation of a locale (an ICU locale id) at one strength, made on
  // first use and kept for the life of the process; null when ICU cannot
  // open a collator for it.
  static ICUCollation* Get(const char* inLocaleID, bool inDiacritical);

  ICUCollation(const ICUCollation&) = delete;
  ICUCollation& operator=(const ICUCollation&) = delete;

  // -1, 0 or 1. Lengths must not be negative; a null pointer is allowed
  // with a length of 0 only.
  int Compare(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) const {
    if (inALength < 0 || inBLength < 0) return inALength < 0 ? -1 : 1;
    // Texts that begin beyond the tables go to ICU at once, without a walk.
    const UniChar firstUnits = inALength > 0 && inBLength > 0 ? inA[0] | inB[0] : 0;
    if (fLatinTables) {
      if (firstUnits < kLatinEnd) {
        const int order = CompareLatin(inA, inALength, inB, inBLength);
        if (order != kUndecided) return order;
      }
    } else if (fHasASCIITables) {
      if (firstUnits < 128) {
        const int order = CompareASCII(inA, inALength, inB, inBLength);
        if (order != kUndecided) return order;
      }
    }
    return CompareICU(inA, inALength, inB, inBLength, -1);
  }

  // 0-based start of the first match, -1 when there is none (or when either
  // text is empty); outMatchedLength receives the length of the matched text,
  // which may differ from the pattern's.
  int32_t Find(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern, int32_t inPatternLength,
               int32_t* outMatchedLength) const;

  // The same without the ASCII tables.
  int CompareThroughICU(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) const;
  int32_t FindThroughICU(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern,
                         int32_t inPatternLength, int32_t* outMatchedLength) const;

  // How many searchers the calling thread has made, each kept for the
  // searches after it.
  static uint64_t SearchersOpenedForTests();

  bool HasASCIITables() const { return fHasASCIITables; }
  bool HasLatinTables() const { return fLatinTables != nullptr; }

  // -1, 0 or 1 by the units alone: the order whenever ICU cannot be
  // trusted, where only unit-identical texts are equal.
  static int RawOrder(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength);

 private:
  struct TailoringSets;

  ICUCollation(const std::string& inLocaleID, bool inDiacritical, icu::Collator* inCollator);
  ~ICUCollation();
  static ICUCollation* Make(const std::string& inLocaleID, bool inDiacritical, const TailoringSets& inSets);

  bool IgnoresWidth() const;
  int CompareFolded(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) const;
  // inSpecial: whether either text may hold surrogates or width forms, -1
  // when not looked at yet.
  int CompareICU(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength, int inSpecial) const;
  void BuildASCIITables(const TailoringSets& inSets);
  bool CheckASCIITables() const;
  void BuildLatinTables(UCollator* inCollator, const std::vector<std::u16string>& inContractions);
  bool CheckLatinTables() const;
  static constexpr int kUndecided = 2;
  // Units the Latin tables cover: Basic Latin to Latin Extended-B, which
  // hold no combining marks (none of them reorders or joins a
  // discontiguous contraction).
  static constexpr UniChar kLatinEnd = 0x200;
  // kUndecided when the tables cannot answer; identical texts are equal
  // whatever they hold.
  int CompareASCII(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) const;
  int CompareLatin(const UniChar* inA, int32_t inALength, const UniChar* inB, int32_t inBLength) const;
  // Whether an answer of the tables is the collator's (kUndecided always
  // is), for the checks of the tables.
  bool AgreesWithCollator(int inAnswer, const UniChar* inA, int32_t inALength, const UniChar* inB,
                          int32_t inBLength) const;
  int32_t FindASCII(const UniChar* inText, int32_t inTextLength, const UniChar* inPattern, int32_t inPatternLength,
                    int32_t* outMatchedLength) const;

  std::string fLocaleID;
  bool fDiacritical;
  std::unique_ptr<icu::Collator> fCollator;
  // Texts holding width forms are folded before ICU sees them.
  bool fFoldWidth = true;

  bool fHasASCIITables = false;
  uint8_t fKind[128] = {};     // kSlow, kIgnorable, kWeighted | kFindable
  uint8_t fPrimary[128] = {};  // rank of the primary weight
  uint8_t fFull[128] = {};     // rank at this strength

  // Comparisons of Latin texts (units below U+0200): each unit's weights
  // at every level.
  struct LatinTables;
  std::unique_ptr<LatinTables> fLatinTables;
};

}  // namespace qorv::platform
