#pragma once
// International settings of one dialect: its collator, through which every
// language-aware string comparison goes, its locale texts (separators,
// currency, AM and PM symbols, date and time patterns, date order),
// character classes, word splitting and searching, and the language table
// that translates between dialect codes, ISO 639 and 3166 codes, English
// language names and RFC 3066bis tags. Date and time formatting and the
// platform locale live in the platform half, XMacIntlMgr.

#include <string>
#include <utility>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "memory_strings/mac/XMacIntlMgr.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VCollator;
class VCompareOptions;
class VDuration;
class VFile;
class VFilePath;
class VFolder;
class VTime;

using DialectCode = uint32_t;
constexpr DialectCode DC_NONE = 0xFFFFFFFE;
constexpr DialectCode DC_ENGLISH_US = 1033;

// A manager cannot be made for the dialect (no collator).
constexpr VError VE_INTL_CANNOT_CREATE_MANAGER = MakeVError(kCOMPONENT_QORV, 305);

// Unicode normalization forms asked of NormalizeString.
enum NormalizationMode : int32_t {
  eNormalizeDecomposed = 2,  // canonical decomposition (NFD)
  eNormalizeComposed = 4     // canonical composition (NFC)
};

// How FindStrings filters an occurrence against the words of the text.
enum EFindStringMode : int32_t {
  eFindWholeWords = 3,  // neither end inside a word
  eFindContains = 4,    // anywhere
  eFindStartsWord = 5,  // the start not inside a word
  eFindEndsWord = 6     // the end not inside a word
};

// Order of the fields of a short date.
enum EDateOrder : int32_t {
  eDateOrder_MDY = 0,
  eDateOrder_DMY = 1,
  eDateOrder_YMD = 2,
  eDateOrder_MYD = 3,
  eDateOrder_DYM = 4,
  eDateOrder_YDM = 5
};

// Text options of a manager.
constexpr uint32_t kTextOptionAlphaNumWords = 0x1;  // the built-in word splitter
constexpr uint32_t kTextOptionUnicodeLibrary = 0x2;
constexpr uint32_t kTextOptionWordSearch = 0x4;  // FindWord through the word splitter

// Option of Create: do not use the Unicode library's algorithms.
constexpr uint8_t kIntlOptionNoUnicodeLibrary = 0x20;

// One bidirectional run.
class VBidiRun : public VObject {
 public:
  VBidiRun(int32_t inStart, int32_t inLength, int32_t inValue, int32_t inEmbeddingLevel)
      : fStart(inStart), fLength(inLength), fValue(inValue), fEmbeddingLevel(inEmbeddingLevel) {}

  int32_t fStart;
  int32_t fLength;
  int32_t fValue;
  int32_t fEmbeddingLevel;
};

class VIntlMgr : public VObject, public IRefCountable {
 public:
  // A new manager with one reference for the caller, or null after raising
  // VE_INTL_CANNOT_CREATE_MANAGER. Dialects 0, -1 and -2 mean the system's;
  // a dialect without a row of the language table takes its language's
  // default sublanguage, else US English.
  static VIntlMgr* Create(DialectCode inDialect, DialectCode inCollationDialect = 0, uint8_t inOptions = 1);
  // A copy with a collator of its own, one reference for the caller; null
  // when the collator cannot be copied.
  VIntlMgr* Clone() const;
  VIntlMgr(const VIntlMgr& inOther);
  VIntlMgr& operator=(const VIntlMgr&) = delete;
  ~VIntlMgr() override;

  CharSet DebugDump(char* ioBuffer, int& ioSize) const override;
  using VObject::DebugDump;

  DialectCode GetDialectCode() const { return fDialect; }
  VCollator* GetCollator() const { return fCollator; }
  uint32_t GetTextOptions() const { return fTextOptions; }

  // The platform locale of this manager (an ICU locale id such as "fr_FR").
  const char* GetLocaleID() const;
  // The platform locale made for a dialect.
  static std::string CreateLocaleID(DialectCode inDialect);

  // The Unicode library is not part of this system: these hooks do nothing.
  static bool sICU_Available;
  static bool Init() { return true; }
  static void ICU_Cleanup() {}
  void _InitICU() {}
  void _InitMeCab() {}
  static void* _GetMecabModel() { return nullptr; }
  void AdjustUniCharPosToCharacterBoundary(const UniChar*, int, int&) const {}
  uint32_t CharType(uint32_t) const { return 0; }
  bool IsUpper(UniChar) const { return false; }
  bool IsLower(UniChar) const { return false; }
  bool IsSymbol32(uint32_t) const { return false; }
  bool GetLocalizedLanguageName(DialectCode, VString&) const { return false; }
  bool GetLocalizedLanguageNameFromBCP47(const VString&, VString&) const { return false; }
  // Leaves the text alone, whatever the mode.
  void NormalizeString(VString& ioText, NormalizationMode inMode) const;

  // Puts the collator back as it was made (its wildcard).
  void Reset();
  UniChar GetWildChar() const;

  // ---------------------------------------------------------- collation
  CompareResult CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                              bool inDiacritical) const;
  // LIKE matching when the options ask for it, with their diacritical flag.
  CompareResult CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                              const VCompareOptions& inOptions) const;
  bool EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                   bool inDiacritical) const;
  CompareResult CompareString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                   bool inDiacritical) const;
  bool EqualString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                        bool inDiacritical) const;
  void GetStringComparisonAlgorithmSignature(VString& outSignature) const;
  // "AlphaNum" for the built-in word splitter.
  void GetKewordAlgorithmSignature(VString& outSignature) const;

  // ---------------------------------------------------------- dialect codes
  // 0, -1 and -2 mean the system dialect (the user's first preferred
  // language, 1033 when it is unknown); any other code is kept.
  static DialectCode ResolveDialectCode(DialectCode inDialect);
  // Tests change the environment: the system dialect is computed again.
  static void ResetSystemDialectForTests();

  static DialectCode GetSystemUIDialectCode();
  static void GetSystemUIDialectCodes(std::vector<DialectCode>& outDialects);
  static bool IsSystemUIDialectIdeographic();

  static bool IsDialectCode(DialectCode inDialect);
  static bool IsRightToLeftDialect(DialectCode inDialect);
  static void GetAllDialects(std::vector<DialectCode>& outDialects);
  static void GetDialectsHavingCollator(std::vector<std::pair<VString, DialectCode>>& outDialects);

  // Columns of the first row of the language table with the code. The
  // pointer forms give null when no row has it; the string forms clear the
  // string first and answer whether it is not empty.
  static const char* GetISO6391LanguageCode(DialectCode inDialect);
  static bool GetISO6391LanguageCode(DialectCode inDialect, VString& outCode);
  static bool GetISO6392LanguageCode(DialectCode inDialect, VString& outCode);
  static bool GetISOLanguageName(DialectCode inDialect, VString& outName);
  static const char* GetISO3166RegionCode(DialectCode inDialect);
  static bool GetISO3166RegionCode(DialectCode inDialect, VString& outCode);
  static bool GetRFC3066BisSubTagRegionCode(DialectCode inDialect, VString& outCode);

  // ISO 639-1, then "-" and the ISO 3166 region when there is one ("en-US").
  static bool GetBCP47LanguageCode(DialectCode inDialect, VString& outCode);
  // ISO 639-1, then the separator and the RFC 3066bis subtag when there is
  // one ("en-gb", "zh_Hans").
  static bool GetRFC3066BisLanguageCodeWithDialectCode(DialectCode inDialect, VString& outCode,
                                                       char inSeparator = '-');
  // A tag "language", "language-region" or "language_region"; the region
  // is matched against the RFC 3066bis subtags. outDialect is 0xFFFFFFFE
  // when the result is false.
  static bool GetDialectCodeWithRFC3066BisLanguageCode(const VString& inTag, DialectCode& outDialect,
                                                       bool inFallBackToLanguage = true,
                                                       bool inUseDefaultSubLanguage = true);
  static bool GetDialectCodeWithRFC3066BisLanguageCode(const char* inLanguage, const char* inRegion,
                                                       DialectCode& outDialect, bool inFallBackToLanguage = true,
                                                       bool inUseDefaultSubLanguage = true);
  // An English language name ("french"); outDialect is left alone when the
  // result is false.
  static bool GetDialectCodeWithISOLanguageName(const VString& inName, DialectCode& outDialect);
  // -1 when either tag is unknown, 4 when equal, 3 when the first has a
  // region and the second only the same language, 2 the reverse, 1 when
  // both have regions and the same language, else 0.
  static int32_t Compare2RFC3066LanguageCodes(const VString& inTag1, const VString& inTag2);
  static uint32_t DialectCodeToScriptCode(DialectCode inDialect);

  // ---------------------------------------------------------- localization folders
  // The names of a dialect's localization folders, most wanted first:
  // "en-gb.lproj", "en_gb.lproj", "en.lproj", "en_GB.lproj", "English.lproj"
  // for 2057; empty for a dialect without a row.
  static void GetLocalizationFolderNames(DialectCode inDialect, std::vector<VString>& outNames);
  // Appends the existing folders of those names in the folder, in that
  // order, each once; whether the list holds any. False for a path that
  // names no folder.
  static bool GetLocalizationFoldersWithDialect(DialectCode inDialect, const VFilePath& inFolder,
                                                std::vector<VRefPtr<VFolder>>& outFolders);
  // The existing file of the name in the dialect's localization folders,
  // the last of them that has one (one reference for the caller), or null.
  // *outHasFolders tells whether any of those folders exists, file or not.
  static VFile* RetainLocalizationFile(const VFilePath& inFolder, const VString& inFileName, DialectCode inDialect,
                                       bool* outHasFolders = nullptr);

  // ---------------------------------------------------------- characters and text
  bool IsAlpha(UniChar inChar) const;
  bool IsDigit(UniChar inChar) const;
  bool IsPunctuation(UniChar inChar) const;
  // U+0020, U+00A0, U+2000 to U+200B and U+3000; tabs and line ends are not
  // spaces. The flag does not change the answer.
  bool IsSpace(UniChar inChar, bool inFlag = false) const;
  // 0 to 9 for '0' to '9', else 0xFFFFFFFF.
  uint32_t CharDigitValue(UniChar inChar) const;
  // Classes of a Mac Roman byte: 0 printable, 1 letter, digit or name
  // character, 2 the same without digits, 3 ASCII letter, digit or '_',
  // 4 ASCII letter or '_', 5 ASCII digit.
  static bool IsAMacCharacter(uint8_t inChar, uint8_t inKind);
  // Maps the whole text to upper or lower case, without locale; the mapped
  // text may be longer. The text stays as it was when the mapping fails.
  // The flag is not used.
  void ToUpperLowerCase(VString& ioText, bool inFlag, bool inUpper) const;

  // With option kTextOptionAlphaNumWords: every maximal run of letters and
  // digits as (1-based start, length), and true. Otherwise nothing, false
  // (true for an empty text).
  bool GetWordBoundariesWithOptions(const VString& inText, std::vector<std::pair<int, int>>& outWords,
                                    uint32_t inOptions) const;
  // A unit that ends a word: a control unit or neither letter nor digit.
  bool _IsItaDeadChar(UniChar inChar) const;
  // A word of four units or more such as "l'amico": an apostrophe second,
  // a vowel or 'h' third.
  static bool _HasApostropheSecondFollowedByVowel(const VString& inText, int inStart, int inLength);
  // Splits the range (1-based start, length) at its dots, appending the
  // pieces (and the dots with inKeepDots); nothing and false without a dot.
  static bool _SplitWordRangeOnDot(const VString& inText, int inStart, int inLength,
                                   std::vector<std::pair<int, int>>& ioRanges, bool inKeepDots);

  // Whether the word occurs in the text as a whole word.
  bool FindWord(const VString& inText, const VString& inWord, const VCompareOptions& inOptions) const;
  // Every occurrence of the pattern (or the first, without inAll) that the
  // mode accepts, as (1-based start, matched length).
  void FindStrings(const VString& inText, const VString& inPattern, EFindStringMode inMode, bool inDiacritical,
                   std::vector<std::pair<int, int>>& outFound, bool inAll) const;

  // No reordering here: one run over the text at the base level.
  bool GetBidiRuns(const UniChar* inText, int inLength, std::vector<VBidiRun>& outRuns,
                   std::vector<int>& outVisualMap, int inBaseDirection, bool inIgnoreTrailingCR) const;
  bool TextLogicalToVisual(VString& ioText, int inBaseDirection) const;
  // Copies bytes between equal charsets only.
  bool DebugConvertString(void* inSource, int inSourceBytes, CharSet inSourceCharSet, void* outDestination,
                          int& ioDestinationBytes, CharSet inDestinationCharSet) const;

  // ---------------------------------------------------------- locale texts
  const VString& GetDecimalSeparator() const { return fDecimalSeparator; }
  const VString& GetThousandSeparator() const { return fThousandSeparator; }
  const VString& GetDateSeparator() const { return fDateSeparator; }
  const VString& GetTimeSeparator() const { return fTimeSeparator; }
  const VString& GetCurrency() const { return fCurrency; }
  const VString& GetAMString() const { return fAMString; }
  const VString& GetPMString() const { return fPMString; }
  // Whether the short time pattern has an AM/PM marker.
  bool UseAmPm() const { return fUseAmPm; }
  const VString& GetShortDatePattern() const { return fShortDatePattern; }
  const VString& GetMediumDatePattern() const { return fMediumDatePattern; }
  const VString& GetLongDatePattern() const { return fLongDatePattern; }
  const VString& GetFullDatePattern() const { return fFullDatePattern; }
  const VString& GetShortTimePattern() const { return fShortTimePattern; }
  const VString& GetMediumTimePattern() const { return fMediumTimePattern; }
  const VString& GetLongTimePattern() const { return fLongTimePattern; }
  const VString& GetFullTimePattern() const { return fFullTimePattern; }
  EDateOrder GetDateOrder() const { return fDateOrder; }

  // Reads a short time pattern: whether it has an AM/PM marker, and its
  // first unit other than a letter as the separator, when still empty.
  static void _ScanShortTimePattern(const VString& inPattern, bool& outUseAmPm, VString& ioSeparator);
  // Reads a short date pattern: the order of its month, day and year
  // fields, and its first unit other than a letter as the separator, when
  // still empty.
  static void _ScanShortDatePattern(const VString& inPattern, EDateOrder& outOrder, VString& ioSeparator);

  // ---------------------------------------------------------- dates and times
  void FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const;
  void FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const;
  void FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat) const;
  // Month 1 to 12, weekday 0 (Sunday) to 6; out of range the name is empty.
  bool GetMonthName(int inMonth, bool inAbbreviated, VString& outName) const;
  bool GetWeekDayName(int inDay, bool inAbbreviated, VString& outName) const;
  // The time's fields (local, or UTC) written by the pattern's letters; month
  // names are inMonthName when given.
  void FormatDateTimeWithPattern(const VTime& inTime, const VString& inPattern, bool inUTC,
                                 const VString* inMonthName, VString& outResult) const;

 private:
  VIntlMgr(DialectCode inDialect, uint32_t inTextOptions);

  // Fills the locale texts from the manager's locale.
  void _InitLocaleVariables();

  XMacIntlMgr fMacIntlMgr;
  uint32_t fTextOptions;
  VCollator* fCollator = nullptr;
  DialectCode fDialect;
  VString fAMString;
  VString fPMString;
  bool fUseAmPm = false;
  VString fDecimalSeparator;
  VString fThousandSeparator;
  VString fDateSeparator;
  VString fTimeSeparator;
  VString fCurrency;
  VString fShortDatePattern;
  VString fMediumDatePattern;
  VString fLongDatePattern;
  VString fFullDatePattern;
  VString fShortTimePattern;
  VString fMediumTimePattern;
  VString fLongTimePattern;
  VString fFullTimePattern;
  EDateOrder fDateOrder = eDateOrder_MDY;
};

}  // namespace qorv
QORV_API_END
