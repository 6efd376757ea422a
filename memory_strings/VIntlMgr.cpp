/*
 * Gives a locale's rules to the rest of the program: comparing and searching text, splitting it
 * into words, mapping case, formatting dates and times, and translating between numeric dialect
 * codes, language tags and localization folder names. Create turns the requested codes into rows
 * of one static language table, then either copies the current task's manager or builds a new one,
 * gives it a collator, and lastly reads separators, patterns and symbols from the platform layer.
 * Instance methods then delegate to that collator or to fMacIntlMgr, while the static lookups scan
 * the table and need no manager. The state shared between threads here is the cached system
 * dialect, guarded by a mutex and an atomic. Positions handed out for words and matches are
 * 1-based, whereas the loops work on 0-based indexes.
 */
#include "memory_strings/VIntlMgr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "memory_strings/VCollator.h"
#include "memory_strings/VIntlMgrCharClasses.h"
#include "platform/PlatformLanguages.h"
#include "runtime/VTask.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "values/VValue.h"

namespace qorv {

// While this is false, Create gives each newly built manager the alphanumeric word rule, whatever
// options the caller passes.
bool VIntlMgr::sICU_Available = false;

// ---------------------------------------------------------------- creation

VIntlMgr* VIntlMgr::Create(DialectCode inDialect, DialectCode inCollationDialect, uint8_t inOptions) {
  // An unknown code falls back to the first sub-language of its primary language, then to US
  // English. Code 11276 has no row: its low ten bits are 12, and 12 | 0x400 is 1036, French. After
  // this step the dialect is a code the table knows.
  DialectCode dialect = ResolveDialectCode(inDialect);
  if (!IsDialectCode(dialect)) {
    dialect = (dialect & 0x3FF) | 0x400;
    if (!IsDialectCode(dialect)) dialect = DC_ENGLISH_US;
  }

  // The collation dialect is resolved apart from the text dialect, so a manager may format in one
  // language and sort in another. When neither the code nor its default sub-language has a row, US
  // English is used and the copy shortcut below is skipped.
  DialectCode collation = ResolveDialectCode(inCollationDialect);
  bool mayCopyCurrent = true;
  if (!IsDialectCode(collation) && !IsDialectCode((collation & 0x3FF) | 0x400)) {
    collation = DC_ENGLISH_US;
    mayCopyCurrent = false;
  } else {
    if (!IsDialectCode(collation)) collation = (collation & 0x3FF) | 0x400;
    // No collation of their own for Hungarian (1038) and Thai (1054).
    if ((collation | 0x10) == 0x41E) collation = DC_ENGLISH_US;
  }

  // A copy is only quicker than a new manager, never different.
  if (mayCopyCurrent) {
    // The copy is taken when dialect, collation dialect and collator options are all equal; a
    // current manager without a collator does not qualify. The copied collator is reset before it
    // is handed out, and a failed Clone simply falls through to building a new manager.
    VIntlMgr* current = VTask::GetCurrentIntlManager();
    if (current != nullptr && current->fDialect == dialect && current->fCollator != nullptr &&
        current->fCollator->GetDialectCode() == collation && current->fCollator->GetOptions() == inOptions) {
      if (VIntlMgr* copy = current->Clone()) {
        copy->fCollator->Reset();
        return copy;
      }
    }
  }

  // The word rule is fixed here for the manager's life. GetWordBoundariesWithOptions splits text
  // only when kTextOptionAlphaNumWords is set, and FindWord's collator search asks for the same
  // bit.
  const uint32_t textOptions =
      ((inOptions & kIntlOptionNoUnicodeLibrary) != 0 || !sICU_Available) ? kTextOptionAlphaNumWords
                                                                         : kTextOptionUnicodeLibrary;
  VIntlMgr* manager = IsDialectCode(dialect) ? new (std::nothrow) VIntlMgr(dialect, textOptions) : nullptr;
  if (manager != nullptr) {
    // The collator is given the manager itself only when both use the same dialect; otherwise it
    // gets null, since this manager's locale would not be the one it sorts by. A manager that
    // cannot get a collator is released at once, because the comparison methods use fCollator
    // without testing it.
    manager->fCollator = VCollator_system::Create(collation, collation == dialect ? manager : nullptr);
    if (manager->fCollator == nullptr) {
      manager->Release();
      manager = nullptr;
    }
  }
  if (manager == nullptr) {
    _ThrowError(VE_INTL_CANNOT_CREATE_MANAGER);
    return nullptr;
  }
  // Runs for newly built managers only. A cloned one has already received these texts through the
  // copy constructor, so a locale field filled here must also be listed there.
  manager->_InitLocaleVariables();
  return manager;
}

// Leaves the collator to Create, which can pass it the finished manager as an argument.
VIntlMgr::VIntlMgr(DialectCode inDialect, uint32_t inTextOptions)
    : fMacIntlMgr(inDialect), fTextOptions(inTextOptions), fDialect(inDialect) {}

// The reference count base is built afresh, so a copy starts with a count of its own and not the
// source's. The collator is cloned, not shared, so that resetting one manager leaves the other
// alone. The list is written by hand: a new field left out of it would take its default value in
// each clone without any error.
VIntlMgr::VIntlMgr(const VIntlMgr& inOther)
    : VObject(inOther),
      IRefCountable(),
      fMacIntlMgr(inOther.fMacIntlMgr),
      fTextOptions(inOther.fTextOptions),
      fCollator(inOther.fCollator != nullptr ? inOther.fCollator->Clone() : nullptr),
      fDialect(inOther.fDialect),
      fAMString(inOther.fAMString),
      fPMString(inOther.fPMString),
      fUseAmPm(inOther.fUseAmPm),
      fDecimalSeparator(inOther.fDecimalSeparator),
      fThousandSeparator(inOther.fThousandSeparator),
      fDateSeparator(inOther.fDateSeparator),
      fTimeSeparator(inOther.fTimeSeparator),
      fCurrency(inOther.fCurrency),
      fShortDatePattern(inOther.fShortDatePattern),
      fMediumDatePattern(inOther.fMediumDatePattern),
      fLongDatePattern(inOther.fLongDatePattern),
      fFullDatePattern(inOther.fFullDatePattern),
      fShortTimePattern(inOther.fShortTimePattern),
      fMediumTimePattern(inOther.fMediumTimePattern),
      fLongTimePattern(inOther.fLongTimePattern),
      fFullTimePattern(inOther.fFullTimePattern),
      fDateOrder(inOther.fDateOrder) {}

// Answers null when memory runs out or when the copy ends up without a collator, which also
// happens if the source had none. The half-made copy is released here, so the caller receives
// either a complete manager, which it must release, or nothing.
VIntlMgr* VIntlMgr::Clone() const {
  VIntlMgr* copy = new (std::nothrow) VIntlMgr(*this);
  if (copy != nullptr && copy->fCollator == nullptr) {
    copy->Release();
    copy = nullptr;
  }
  return copy;
}

VIntlMgr::~VIntlMgr() { ReleaseRefCountable(&fCollator); }

CharSet VIntlMgr::DebugDump(char* ioBuffer, int& ioSize) const {
  if (ioBuffer == nullptr || ioSize <= 0) {
    ioSize = 0;
    return VTC_UTF_8;
  }
  // snprintf answers the length the whole text would need, not what it wrote. The clamp turns that
  // into the units really present before the terminator: a needed length of 40 with room for 16
  // reports 15, and a negative error result reports 0.
  int written = std::snprintf(ioBuffer, static_cast<size_t>(ioSize), "VIntlMgr dialect %u locale %s", fDialect,
                              GetLocaleID());
  ioSize = std::clamp(written, 0, ioSize - 1);
  return VTC_UTF_8;
}

const char* VIntlMgr::GetLocaleID() const { return fMacIntlMgr.GetLocaleID(); }

std::string VIntlMgr::CreateLocaleID(DialectCode inDialect) { return XMacIntlMgr::CreateLocaleID(inDialect); }

void VIntlMgr::Reset() {
  if (fCollator != nullptr) fCollator->Reset();
}

// There is no null test here or in the comparison methods below. They rely on Create and Clone
// handing out no manager without a collator.
UniChar VIntlMgr::GetWildChar() const { return fCollator->GetWildChar(); }

// Texts keep their units: paths on Linux are the bytes the file system holds,
// and a file named in composed form must still be found under its own name.
void VIntlMgr::NormalizeString(VString&, NormalizationMode) const {}

// ---------------------------------------------------------------- collation

CompareResult VIntlMgr::CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                      bool inDiacritical) const {
  return fCollator->CompareString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

CompareResult VIntlMgr::CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                      const VCompareOptions& inOptions) const {
  // A LIKE comparison goes to the collator's own routine for it; the diacritical setting is passed
  // on in both cases.
  return inOptions.IsLike()
             ? fCollator->CompareString_Like(inText1, inSize1, inText2, inSize2, inOptions.IsDiacritical())
             : fCollator->CompareString(inText1, inSize1, inText2, inSize2, inOptions.IsDiacritical());
}

bool VIntlMgr::EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                           bool inDiacritical) const {
  return fCollator->EqualString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

CompareResult VIntlMgr::CompareString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2,
                                           int inSize2, bool inDiacritical) const {
  return fCollator->CompareString_Like(inText1, inSize1, inText2, inSize2, inDiacritical);
}

bool VIntlMgr::EqualString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                bool inDiacritical) const {
  return fCollator->EqualString_Like(inText1, inSize1, inText2, inSize2, inDiacritical);
}

void VIntlMgr::GetStringComparisonAlgorithmSignature(VString& outSignature) const {
  fCollator->GetStringComparisonAlgorithmSignature(outSignature);
}

void VIntlMgr::GetKewordAlgorithmSignature(VString& outSignature) const {
  if ((fTextOptions & kTextOptionAlphaNumWords) != 0)
    outSignature.FromCString("AlphaNum");
  else if ((fTextOptions & (kTextOptionUnicodeLibrary | kTextOptionWordSearch)) == 0)
    outSignature.Clear();
}

// ---------------------------------------------------------------- language table

namespace {

// One language or regional variant. The low ten bits of the code are the primary language and the
// bits above are the sub-language: 2060 is 2 * 1024 + 12, the second variant of language 12. Text
// columns are never null; an empty string means that the row has no such value.
struct LanguageRow {
  DialectCode fDialect;
  const char* fISO6391;
  const char* fISO6392;
  // Kept in lower case for nearly each row; GetLocalizationFolderNames raises the first letter
  // when it builds a folder name from it.
  const char* fName;
  // Used for BCP 47 codes and for folder names with a region. Tag lookups do not read it; they
  // compare with fSubtag.
  const char* fRegion;
  // Empty marks the row that stands for the language as a whole. LanguageOnly, the fallback of the
  // tag lookup and the lookup by name accept just such rows, so filling this column in changes
  // which dialect a bare language code gives.
  const char* fSubtag;
};

// Searched from the first row; codes that occur twice answer their first.
constexpr LanguageRow kLanguageTable[] = {
    {1078, "af", "afr", "afrikaans", "ZA", ""},
    {1052, "sq", "alb", "albanian", "AL", ""},
    {94, "am", "amh", "amharic", "", ""},
    {1, "ar", "ara", "arabic", "", ""},
    {1025, "ar", "ara", "arabic", "SA", "sa"},
    {2049, "ar", "ara", "arabic", "IQ", "iq"},
    {3073, "ar", "ara", "arabic", "EG", "eg"},
    {4097, "ar", "ara", "arabic", "LY", "ly"},
    {5121, "ar", "ara", "arabic", "DZ", "dz"},
    {6145, "ar", "ara", "arabic", "MA", "ma"},
    {7169, "ar", "ara", "arabic", "TN", "tn"},
    {8193, "ar", "ara", "arabic", "OM", "om"},
    {9217, "ar", "ara", "arabic", "YE", "ye"},
    {10241, "ar", "ara", "arabic", "SY", "sy"},
    {11265, "ar", "ara", "arabic", "JO", "jo"},
    {12289, "ar", "ara", "arabic", "LB", "lb"},
    {13313, "ar", "ara", "arabic", "KW", "kw"},
    {14337, "ar", "ara", "arabic", "AE", "ae"},
    {15361, "ar", "ara", "arabic", "BH", "bh"},
    {16385, "ar", "ara", "arabic", "QA", "qa"},
    {1067, "hy", "hye", "armenian", "AM", ""},
    {44, "az", "aze", "azerbaijani", "", ""},
    {1069, "eu", "baq", "spanish", "ES", "es"},
    {1059, "be", "bel", "belarusian", "BY", ""},
    {1093, "bn", "ben", "bangladesh", "BD", "bd"},
    {1026, "bg", "bul", "bulgarian", "BG", ""},
    {1027, "ca", "cat", "catalan", "ES", ""},
    {1028, "zh", "chi", "chinese", "TW", "Hant"},
    {2052, "zh", "chi", "chinese", "CN", "Hans"},
    {3076, "zh", "chi", "chinese", "HK", "hk"},
    {4100, "zh", "chi", "chinese", "SG", "sg"},
    {1050, "hr", "scr", "croatian", "HR", ""},
    {1029, "cs", "cze", "czech", "CZ", ""},
    {1030, "da", "dan", "danish", "DK", ""},
    {1043, "nl", "dut", "dutch", "NL", ""},
    {2067, "nl", "dut", "dutch", "BE", "be"},
    {1122, "fy", "dut", "dutch", "NL", "nl"},
    {1033, "en", "eng", "english", "US", ""},
    {2057, "en", "eng", "english", "GB", "gb"},
    {3081, "en", "eng", "english", "AU", "au"},
    {4105, "en", "eng", "english", "CA", "ca"},
    {5129, "en", "eng", "english", "NZ", "nz"},
    {6153, "en", "eng", "english", "IE", "ie"},
    {7177, "en", "eng", "english", "ZA", "za"},
    {8201, "en", "eng", "english", "JM", "jm"},
    {9225, "en", "eng", "english", "CB", "cb"},
    {10249, "en", "eng", "english", "BZ", "bz"},
    {11273, "en", "eng", "english", "TT", "tt"},
    {18441, "en", "eng", "english", "SG", "sg"},
    {1061, "et", "est", "estonian", "EE", ""},
    {1080, "fo", "fao", "faorese", "FO", ""},
    {1065, "fa", "per", "persian", "IR", ""},
    {1035, "fi", "fin", "finnish", "FI", ""},
    {1036, "fr", "fre", "french", "FR", ""},
    {2060, "fr", "fre", "french", "BE", "be"},
    {3084, "fr", "fre", "french", "CA", "ca"},
    {4108, "fr", "fre", "french", "CH", "ch"},
    {5132, "fr", "fre", "french", "LU", "lu"},
    {8192, "fr", "fre", "french", "NC", ""},
    {11264, "fr", "fre", "french", "NC", ""},
    {1169, "gd", "eng", "english", "GB", ""},
    {1110, "gl", "spa", "spanish", "ES", ""},
    {1031, "de", "ger", "german", "DE", ""},
    {2055, "de", "ger", "german", "CH", "ch"},
    {3079, "de", "ger", "german", "AT", "at"},
    {4103, "de", "ger", "german", "LU", "lu"},
    {5127, "de", "ger", "german", "LI", "li"},
    {1032, "el", "gre", "greek", "GR", ""},
    {1095, "gu", "guj", "india", "IN", ""},
    {1037, "he", "heb", "hebrew", "IL", ""},
    {1081, "hi", "hin", "india", "IN", ""},
    {1038, "hu", "hun", "hungarian", "HU", ""},
    {1039, "is", "ice", "iceland", "IS", ""},
    {1057, "id", "ind", "indonesian", "ID", ""},
    {2108, "ga", "gle", "ireland", "IE", ""},
    {1040, "it", "ita", "italian", "IT", ""},
    {2064, "it", "ita", "italian", "CH", "ch"},
    {1041, "ja", "jpn", "japanese", "JP", ""},
    {83, "kh", "khm", "khmer", "", ""},
    {1159, "rw", "kin", "kinyarwanda", "RW", ""},
    {1089, "sw", "swk", "kiswahili", "KE", ""},
    {1042, "ko", "kor", "korean", "", ""},
    {2066, "ko", "kor", "korean", "", ""},
    {1062, "lv", "lav", "latvian", "LV", ""},
    {1063, "lt", "lit", "lithuanian", "LT", ""},
    {1134, "lb", "ltz", "luxembourg", "LU", "lu"},
    {1071, "mk", "mkd", "macedonian", "MK", ""},
    {1086, "ms", "may", "malaysian", "MY", "my"},
    {58, "mt", "mlt", "malte", "", ""},
    {129, "mi", "mao", "new zealand", "", ""},
    {1102, "mr", "mar", "india", "IN", ""},
    {1100, "ml", "mal", "india", "IN", ""},
    {1104, "mn", "mon", "mongolian", "MN", ""},
    {1121, "ne", "nep", "nepali", "NP", ""},
    {1044, "no", "nor", "norwegian", "NO", ""},
    {1044, "nb", "nob", "bokmal", "NO", "no"},
    {2068, "nn", "nno", "nynorsk", "NO", "no"},
    {1154, "oc", "oci", "french", "FR", "fr"},
    {72, "or", "ori", "oriya", "", ""},
    {1065, "fa", "peo", "persian", "IR", "ir"},
    {1045, "pl", "pol", "polish", "PL", ""},
    {2070, "pt", "por", "portuguese", "PT", ""},
    {1046, "pt", "por", "portuguese", "BR", "br"},
    {70, "pa", "pan", "punjabi", "", ""},
    {1131, "qu", "que", "bolivia", "BO", ""},
    {1048, "ro", "rum", "romanian", "RO", ""},
    {1049, "ru", "rus", "russian", "RU", ""},
    {1083, "se", "sme", "Sami", "", ""},
    {2107, "se", "sme", "Sami", "", ""},
    {3131, "se", "sme", "Sami", "", ""},
    {4155, "smj", "smj", "Sami", "", ""},
    {5179, "smj", "smj", "Sami", "", ""},
    {6203, "sma", "sma", "Sami", "", ""},
    {7227, "sma", "sma", "Sami", "", ""},
    {8251, "sms", "sms", "Sami", "", ""},
    {9275, "smn", "smn", "Sami", "", ""},
    {1050, "sr", "scc", "serbian", "", ""},
    {2074, "sr", "scc", "serbian", "RS", "Latn"},
    {3098, "sr", "scc", "serbian", "RS", "Cyrl"},
    {1074, "tn", "afr", "afrikaans", "ZA", ""},
    {1115, "si", "sin", "sri lanka", "LK", ""},
    {1051, "sk", "slo", "slovak", "SK", ""},
    {1060, "sl", "slv", "slovenian", "SI", ""},
    {1034, "es", "spa", "spanish", "ES", "es"},
    {2058, "es", "spa", "spanish", "MX", "mx"},
    {3082, "es", "spa", "spanish", "", ""},
    {4106, "es", "spa", "spanish", "GT", "gt"},
    {5130, "es", "spa", "spanish", "CR", "cr"},
    {6154, "es", "spa", "spanish", "PA", "pa"},
    {7178, "es", "spa", "spanish", "DO", "do"},
    {8202, "es", "spa", "spanish", "VE", "ve"},
    {9226, "es", "spa", "spanish", "CO", "co"},
    {10250, "es", "spa", "spanish", "PE", "pe"},
    {11274, "es", "spa", "spanish", "AR", "ar"},
    {12298, "es", "spa", "spanish", "EC", "ec"},
    {13322, "es", "spa", "spanish", "CL", "cl"},
    {14346, "es", "spa", "spanish", "UY", "uy"},
    {15370, "es", "spa", "spanish", "PY", "py"},
    {16394, "es", "spa", "spanish", "BO", "bo"},
    {17418, "es", "spa", "spanish", "SV", "sv"},
    {18442, "es", "spa", "spanish", "HN", "hn"},
    {19466, "es", "spa", "spanish", "NI", "ni"},
    {20490, "es", "spa", "spanish", "PR", "pr"},
    {1053, "sv", "swe", "swedish", "SE", ""},
    {2077, "sv", "swe", "swedish", "FI", "fi"},
    {73, "ta", "tam", "indian", "", ""},
    {1054, "th", "tha", "thai", "TH", ""},
    {1055, "tr", "tur", "turkish", "TR", ""},
    {1058, "uk", "ukr", "ukrainian", "UA", ""},
    {1056, "ur", "urd", "pakistan", "PK", "pk"},
    {1066, "vi", "vie", "vietnamese", "VN", ""},
    {1106, "cy", "wel", "english", "GB", "gb"},
    {1076, "xh", "xho", "afrikaans", "ZA", ""},
    {1077, "zu", "zul", "afrikaans", "ZA", ""},
};

constexpr size_t kLanguageRowCount = sizeof(kLanguageTable) / sizeof(kLanguageTable[0]);
// Stops the build when a row is added or removed without this number being changed too.
static_assert(kLanguageRowCount == 154);

// The table is not ordered by code, so this is a linear scan. Row order matters where a code
// occurs twice: 1044 answers the "no" row and 1050 the "hr" row, while the later "nb" and "sr"
// rows are reached through their tags.
const LanguageRow* FindRow(DialectCode inDialect) {
  for (const LanguageRow& row : kLanguageTable) {
    if (row.fDialect == inDialect) return &row;
  }
  return nullptr;
}

// Keeps the primary language and sets sub-language 1: 3082 has the low bits 10 and becomes 1034.
// The result is not looked up in the table, so a caller that needs a known code has to check it
// with IsDialectCode.
DialectCode DefaultSubLanguage(DialectCode inDialect) { return (inDialect & 0x3FF) | 0x400; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The loop stops at the end of the shorter text, and the last comparison is then true only if both
// ended there. "en" against "eng" compares 0 with 'g' and fails, so a prefix is no match. Neither
// pointer may be null.
bool EqualNoCaseAscii(const char* inA, const char* inB) {
  for (; *inA != 0 && *inB != 0; ++inA, ++inB) {
    if (LowerAscii(*inA) != LowerAscii(*inB)) return false;
  }
  return *inA == *inB;
}

// The units of a tag as 8-bit text; false when one is not ASCII (no row
// can match it then).
bool AsciiOf(const UniChar* inUnits, int inCount, std::string& outText) {
  outText.clear();
  for (int i = 0; i < inCount; ++i) {
    // A zero unit is refused as well, because the text is later read as a C string and would seem
    // to end there. After false, outText holds the units before the refused one and should not be
    // used.
    if (inUnits[i] == 0 || inUnits[i] > 0x7F) return false;
    outText.push_back(static_cast<char>(inUnits[i]));
  }
  return true;
}

// The non-empty pieces of a tag between separators.
std::vector<std::string> SplitAscii(const std::string& inText, char inSeparator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The start may equal the size once, after a separator at the very end. That round finds an
  // empty piece, adds nothing and moves the start past the end, which stops the loop. "en-"
  // therefore gives the single piece "en".
  while (start <= inText.size()) {
    size_t end = inText.find(inSeparator, start);
    if (end == std::string::npos) end = inText.size();
    if (end > start) pieces.push_back(inText.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Takes the first row of the language with an empty subtag. For "es" the rows 1034 and 2058 have
// subtags, so 3082 is found; with the default sub-language asked for, it becomes 1034. A language
// whose rows all carry a subtag, such as "zh", fails here and needs a full tag.
bool LanguageOnly(const char* inLanguage, DialectCode& outDialect, bool inUseDefaultSubLanguage) {
  for (const LanguageRow& row : kLanguageTable) {
    if (row.fSubtag[0] == 0 && EqualNoCaseAscii(row.fISO6391, inLanguage)) {
      outDialect = inUseDefaultSubLanguage ? DefaultSubLanguage(row.fDialect) : row.fDialect;
      return true;
    }
  }
  return false;
}

// A tag without a separator is a bare language. Otherwise it has to split into exactly two pieces,
// tried first at '-' and then at '_', so "fr-CA" and "fr_CA" give the same dialect, while any
// other number of pieces answers false with outDialect left at DC_NONE.
bool DialectOfAsciiTag(const std::string& inTag, DialectCode& outDialect, bool inFallBack, bool inUseDefault) {
  outDialect = DC_NONE;
  if (inTag.find_first_of("-_") == std::string::npos)
    return LanguageOnly(inTag.c_str(), outDialect, inUseDefault);
  std::vector<std::string> parts = SplitAscii(inTag, '-');
  if (parts.size() != 2) parts = SplitAscii(inTag, '_');
  if (parts.size() != 2) return false;
  return VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(parts[0].c_str(), parts[1].c_str(), outDialect,
                                                            inFallBack, inUseDefault);
}

// The dialect of a preferred language; 1033 when the table does not know it.
DialectCode DialectOfPreferredTag(const std::string& inTag) {
  DialectCode dialect = DC_NONE;
  if (!DialectOfAsciiTag(inTag, dialect, true, true)) dialect = DC_ENGLISH_US;
  return dialect;
}

// Serializes filling and resetting the cached dialect below. Readers that find a value do not take
// it.
std::mutex sSystemDialectMutex;
// DC_NONE means that the system has not been asked yet, so it cannot double as a cached answer.
std::atomic<DialectCode> sSystemDialect{DC_NONE};

// Script numbers of the dialects that have one, by dialect.
struct ScriptRow {
  DialectCode fDialect;
  uint32_t fScript;
};

// Must stay in ascending order of dialect, because DialectCodeToScriptCode searches it by halves;
// a row out of place could make itself or others impossible to find. It is independent of the
// language table and holds codes without a row there, such as 1064.
constexpr ScriptRow kScriptTable[] = {
    {1025, 5}, {1026, 8}, {1027, 0}, {1028, 2}, {1029, 9}, {1030, 0}, {1031, 0}, {1032, 7}, {1033, 0},
    {1034, 0}, {1035, 0}, {1036, 0}, {1037, 6}, {1038, 9}, {1039, 11}, {1040, 0}, {1041, 1}, {1042, 4},
    {1043, 0}, {1044, 0}, {1045, 9}, {1046, 0}, {1048, 13}, {1049, 8}, {1050, 10}, {1051, 9}, {1052, 0},
    {1053, 0}, {1054, 14}, {1055, 16}, {1057, 0}, {1058, 8}, {1059, 8}, {1060, 10}, {1061, 9}, {1062, 9},
    {1063, 9}, {1064, 8}, {1065, 12}, {1066, 15}, {1068, 0}, {1069, 0}, {1070, 0}, {1071, 8}, {1078, 0},
    {1080, 11}, {1083, 0}, {1086, 0}, {1091, 9}, {1092, 8}, {1104, 8}, {1106, 0}, {1122, 0}, {1134, 0},
    {2049, 5}, {2052, 3}, {2055, 0}, {2057, 0}, {2058, 0}, {2060, 0}, {2064, 0}, {2066, 4}, {2067, 0},
    {2068, 0}, {2070, 0}, {2074, 9}, {2077, 0}, {2092, 8}, {2094, 0}, {2107, 0}, {2108, 0}, {2115, 8},
    {3073, 5}, {3076, 3}, {3079, 0}, {3081, 0}, {3082, 0}, {3084, 0}, {3098, 8}, {3131, 0}, {4097, 5},
    {4100, 2}, {4103, 0}, {4105, 0}, {4106, 0}, {4108, 0}, {4122, 10}, {4155, 0}, {5121, 5}, {5127, 0},
    {5129, 0}, {5130, 0}, {5132, 0}, {5146, 0}, {5179, 0}, {6145, 5}, {6153, 0}, {6154, 0}, {6170, 9},
    {6203, 0}, {7169, 5}, {7177, 0}, {7178, 0}, {7194, 8}, {7227, 0}, {8192, 0}, {8193, 5}, {8201, 0},
    {8202, 0}, {8251, 0}, {9217, 5}, {9225, 0}, {9226, 0}, {9275, 0}, {10241, 5}, {10249, 0}, {10250, 0},
    {11265, 5}, {11273, 0}, {11274, 0}, {12289, 5}, {12298, 0}, {13313, 5}, {13322, 0}, {14337, 5}, {14346, 0},
    {15361, 5}, {15370, 0}, {16385, 5}, {16394, 0}, {17418, 0}, {18441, 0}, {18442, 0}, {19466, 0}, {20490, 0},
};

// One column of a dialect's row, null when there is no row.
const char* ColumnOf(DialectCode inDialect, const char* const LanguageRow::*inColumn) {
  const LanguageRow* row = FindRow(inDialect);
  return row != nullptr ? row->*inColumn : nullptr;
}

// Joins two cases that the pointer versions keep apart: null for an unknown dialect and an empty
// string for a known one without this value. Both give an empty text and false.
bool SetFromColumn(const char* inColumn, VString& outText) {
  outText.Clear();
  if (inColumn == nullptr || inColumn[0] == 0) return false;
  outText.FromCString(inColumn);
  return true;
}

}  // namespace

// The codes 0, 0xFFFFFFFF and DC_NONE all stand for the system's dialect. Any other code comes
// back unchanged, even one the table does not know, so callers such as Create still have to check
// it.
DialectCode VIntlMgr::ResolveDialectCode(DialectCode inDialect) {
  if (inDialect != 0 && inDialect != 0xFFFFFFFF && inDialect != DC_NONE) return inDialect;
  // The quick path without the lock. The acquire load pairs with the release stores made under the
  // mutex.
  DialectCode cached = sSystemDialect.load(std::memory_order_acquire);
  if (cached != DC_NONE) return cached;
  std::lock_guard<std::mutex> lock(sSystemDialectMutex);
  // Read again under the lock, since another thread may have filled the value while this one
  // waited. A relaxed load is enough because the mutex already orders it after that thread's
  // store.
  cached = sSystemDialect.load(std::memory_order_relaxed);
  if (cached == DC_NONE) {
    // front() needs at least one entry, so this and GetSystemUIDialectCode depend on the
    // platform's list not being empty.
    cached = DialectOfPreferredTag(platform::GetPreferredLanguageTags().front());
    sSystemDialect.store(cached, std::memory_order_release);
  }
  return cached;
}

void VIntlMgr::ResetSystemDialectForTests() {
  // Takes the same lock as the filling code, so a reset cannot fall between that code's check and
  // its store. The next placeholder code passed to ResolveDialectCode asks the platform again.
  std::lock_guard<std::mutex> lock(sSystemDialectMutex);
  sSystemDialect.store(DC_NONE, std::memory_order_release);
}

// Asks the platform at each call and neither reads nor fills the cache of ResolveDialectCode, so
// the two can differ if the preferences change while the process runs.
DialectCode VIntlMgr::GetSystemUIDialectCode() {
  return DialectOfPreferredTag(platform::GetPreferredLanguageTags().front());
}

void VIntlMgr::GetSystemUIDialectCodes(std::vector<DialectCode>& outDialects) {
  // One code per preferred tag, in the platform's order. Tags the table does not know become 1033
  // and several tags may share a dialect, so the list can hold repeats.
  outDialects.clear();
  for (const std::string& tag : platform::GetPreferredLanguageTags()) outDialects.push_back(DialectOfPreferredTag(tag));
}

bool VIntlMgr::IsSystemUIDialectIdeographic() {
  // These are the table's Chinese, Japanese and Korean codes. A new regional row for one of them
  // has to be added here as well, since the test is on full codes and not on the primary language.
  switch (GetSystemUIDialectCode()) {
    case 1028: case 1041: case 1042: case 2052: case 2066: case 3076: case 4100:
      return true;
    default:
      return false;
  }
}

bool VIntlMgr::IsDialectCode(DialectCode inDialect) { return FindRow(inDialect) != nullptr; }

bool VIntlMgr::IsRightToLeftDialect(DialectCode inDialect) {
  // Testing the low ten bits covers each regional variant at once: 2049 and 14337 both reduce to
  // 1. Placeholder codes are resolved first, so 0 answers for the system's dialect.
  switch (ResolveDialectCode(inDialect) & 0x3FF) {
    case 1:   // Arabic
    case 13:  // Hebrew
    case 32:  // Urdu
    case 41:  // Persian
      return true;
    default:
      return false;
  }
}

void VIntlMgr::GetAllDialects(std::vector<DialectCode>& outDialects) {
  // One entry per row, not per distinct code: 1044, which has two rows, is listed twice.
  outDialects.clear();
  for (const LanguageRow& row : kLanguageTable) outDialects.push_back(row.fDialect);
}

void VIntlMgr::GetDialectsHavingCollator(std::vector<std::pair<VString, DialectCode>>& outDialects) {
  // Adds to the caller's list without clearing it. The code text comes from the first row of each
  // dialect, so both rows of 1044 are listed as "no".
  for (const LanguageRow& row : kLanguageTable)
    outDialects.emplace_back(VString(FindRow(row.fDialect)->fISO6391), row.fDialect);
}

// The pointer leads into the static table: it stays valid for the whole run and must not be freed.
// Null means an unknown dialect.
const char* VIntlMgr::GetISO6391LanguageCode(DialectCode inDialect) {
  return ColumnOf(inDialect, &LanguageRow::fISO6391);
}

bool VIntlMgr::GetISO6391LanguageCode(DialectCode inDialect, VString& outCode) {
  return SetFromColumn(GetISO6391LanguageCode(inDialect), outCode);
}

bool VIntlMgr::GetISO6392LanguageCode(DialectCode inDialect, VString& outCode) {
  return SetFromColumn(ColumnOf(inDialect, &LanguageRow::fISO6392), outCode);
}

bool VIntlMgr::GetISOLanguageName(DialectCode inDialect, VString& outName) {
  return SetFromColumn(ColumnOf(inDialect, &LanguageRow::fName), outName);
}

const char* VIntlMgr::GetISO3166RegionCode(DialectCode inDialect) {
  return ColumnOf(inDialect, &LanguageRow::fRegion);
}

bool VIntlMgr::GetISO3166RegionCode(DialectCode inDialect, VString& outCode) {
  return SetFromColumn(GetISO3166RegionCode(inDialect), outCode);
}

bool VIntlMgr::GetRFC3066BisSubTagRegionCode(DialectCode inDialect, VString& outCode) {
  return SetFromColumn(ColumnOf(inDialect, &LanguageRow::fSubtag), outCode);
}

// Built from the region column, unlike the RFC 3066 form below, which uses the subtag. Dialect
// 1028 gives "zh-TW" here and "zh-Hant" there; 1036 gives "fr-FR" here and plain "fr" there. A row
// without a region gives the bare language.
bool VIntlMgr::GetBCP47LanguageCode(DialectCode inDialect, VString& outCode) {
  outCode.Clear();
  const LanguageRow* row = FindRow(inDialect);
  if (row == nullptr) return false;
  std::string code = row->fISO6391;
  if (row->fRegion[0] != 0) code.append("-").append(row->fRegion);
  outCode.FromCString(code.c_str());
  return !outCode.IsEmpty();
}

bool VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(DialectCode inDialect, VString& outCode,
                                                        char inSeparator) {
  outCode.Clear();
  const LanguageRow* row = FindRow(inDialect);
  // With '-' or '_' as separator, the text made here can be read back by the tag lookup, which
  // splits at both.
  if (row == nullptr || row->fISO6391[0] == 0) return false;
  std::string code = row->fISO6391;
  if (row->fSubtag[0] != 0) code.append(1, inSeparator).append(row->fSubtag);
  outCode.FromCString(code.c_str());
  return true;
}

bool VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(const VString& inTag, DialectCode& outDialect,
                                                        bool inFallBackToLanguage, bool inUseDefaultSubLanguage) {
  outDialect = DC_NONE;
  std::string tag;
  if (!AsciiOf(inTag.GetCPointer(), inTag.GetLength(), tag)) return false;
  return DialectOfAsciiTag(tag, outDialect, inFallBackToLanguage, inUseDefaultSubLanguage);
}

// Looks for an exact pair of language and subtag first, ignoring ASCII case: "fr" with "CA" finds
// 3084. Without a region it becomes a lookup of the bare language, and only then does
// inUseDefaultSubLanguage count. On failure outDialect is DC_NONE.
bool VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(const char* inLanguage, const char* inRegion,
                                                        DialectCode& outDialect, bool inFallBackToLanguage,
                                                        bool inUseDefaultSubLanguage) {
  outDialect = DC_NONE;
  if (inLanguage == nullptr) return false;
  if (inRegion == nullptr || inRegion[0] == 0) return LanguageOnly(inLanguage, outDialect, inUseDefaultSubLanguage);
  for (const LanguageRow& row : kLanguageTable) {
    if (EqualNoCaseAscii(row.fISO6391, inLanguage) && EqualNoCaseAscii(row.fSubtag, inRegion)) {
      outDialect = row.fDialect;
      return true;
    }
  }
  if (!inFallBackToLanguage) return false;
  // Reached when the language has no row with this subtag. "en" with "US" comes here, because the
  // US row has an empty subtag, and gives 1033; with the fallback off the same pair fails. The
  // default sub-language is applied whatever the caller asked for.
  for (const LanguageRow& row : kLanguageTable) {
    if (row.fSubtag[0] == 0 && EqualNoCaseAscii(row.fISO6391, inLanguage)) {
      outDialect = DefaultSubLanguage(row.fDialect);
      return true;
    }
  }
  return false;
}

bool VIntlMgr::GetDialectCodeWithISOLanguageName(const VString& inName, DialectCode& outDialect) {
  // Matches the names of rows without a subtag, then moves to the default sub-language: "arabic"
  // finds code 1 and answers 1025. Unlike the tag lookups, a failure leaves outDialect as it was,
  // so the result has to be tested.
  VString name(inName);
  name.ToLowerCase();
  for (const LanguageRow& row : kLanguageTable) {
    if (row.fSubtag[0] == 0 && name.EqualToString(VString(row.fName), false)) {
      outDialect = DefaultSubLanguage(row.fDialect);
      return true;
    }
  }
  return false;
}

// Grades how close two tags are: -1 when either is unknown, 4 when they are equal apart from case,
// and 0 when the languages differ. For the same language, "fr-CA" against "fr" gives 3, "fr"
// against "fr-CA" gives 2, and "fr-CA" against "fr-BE" gives 1. The order of the arguments
// therefore matters.
int32_t VIntlMgr::Compare2RFC3066LanguageCodes(const VString& inTag1, const VString& inTag2) {
  VString tag1(inTag1), tag2(inTag2);
  tag1.ToLowerCase();
  tag2.ToLowerCase();
  DialectCode dialect1 = DC_NONE, dialect2 = DC_NONE;
  if (!GetDialectCodeWithRFC3066BisLanguageCode(tag1, dialect1, true, true) ||
      !GetDialectCodeWithRFC3066BisLanguageCode(tag2, dialect2, true, true))
    return -1;
  if (tag1.EqualToStringRaw(tag2)) return 4;
  std::vector<VString> parts1, parts2;
  tag1.GetSubStrings('-', parts1);
  tag2.GetSubStrings('-', parts2);
  if (parts1.empty() || parts2.empty() || !parts1[0].EqualToString(parts2[0], false)) return 0;
  if (parts1.size() == 2 && parts2.size() == 1) return 3;
  if (parts1.size() == 1 && parts2.size() == 2) return 2;
  if (parts1.size() == 2 && parts2.size() == 2) return 1;
  return 0;
}

uint32_t VIntlMgr::DialectCodeToScriptCode(DialectCode inDialect) {
  // lower_bound stops at the first row not below the code, which may be a different dialect or the
  // end of the table, so both are checked. Code 1047 stops at the row of 1048 and answers
  // 0xFFFFFFFF; 1049 is found and answers 8.
  auto found = std::lower_bound(std::begin(kScriptTable), std::end(kScriptTable), inDialect,
                                [](const ScriptRow& inRow, DialectCode inCode) { return inRow.fDialect < inCode; });
  return found != std::end(kScriptTable) && found->fDialect == inDialect ? found->fScript : 0xFFFFFFFF;
}

// ---------------------------------------------------------------- localization folders

void VIntlMgr::GetLocalizationFolderNames(DialectCode inDialect, std::vector<VString>& outNames) {
  // Lists the names under which a dialect's folder may be found, the tag form first and the
  // English language name last. For 1036 they are "fr.lproj", "fr_FR.lproj" and "French.lproj". An
  // unknown dialect gives an empty list. RetainLocalizationFile depends on this order.
  outNames.clear();
  const LanguageRow* row = FindRow(inDialect);
  if (row == nullptr) return;
  const VString suffix(".lproj");
  VString first;
  GetRFC3066BisLanguageCodeWithDialectCode(inDialect, first, '-');
  first.AppendString(suffix);
  outNames.push_back(first);
  // For a dialect without a subtag the '-' form, the '_' form and the bare language are the same
  // text, and this test drops the two repeats. It compares with the first name alone, not with the
  // whole list.
  auto addUnlessFirst = [&outNames, &first](const VString& inName) {
    if (!inName.EqualToString(first, false)) outNames.push_back(inName);
  };
  VString name;
  GetRFC3066BisLanguageCodeWithDialectCode(inDialect, name, '_');
  name.AppendString(suffix);
  addUnlessFirst(name);
  name.FromCString(row->fISO6391);
  name.AppendString(suffix);
  addUnlessFirst(name);
  if (row->fRegion[0] != 0) {
    name.FromCString(row->fISO6391);
    name.AppendCString("_");
    name.AppendCString(row->fRegion);
    name.AppendString(suffix);
    addUnlessFirst(name);
  }
  if (row->fName[0] != 0) {
    std::string english = row->fName;
    english[0] = static_cast<char>(english[0] >= 'a' && english[0] <= 'z' ? english[0] - 'a' + 'A' : english[0]);
    name.FromCString(english.c_str());
    name.AppendString(suffix);
    outNames.push_back(name);
  }
}

bool VIntlMgr::GetLocalizationFoldersWithDialect(DialectCode inDialect, const VFilePath& inFolder,
                                                 std::vector<VRefPtr<VFolder>>& outFolders) {
  // Existing folders are added to what outFolders already holds, so a caller can gather several
  // dialects in one list. The result tells whether that list is non-empty at the end, which counts
  // folders found by earlier calls too. An invalid path, or one that is no folder, answers false
  // at once.
  if (!inFolder.IsValid() || !inFolder.IsFolder()) return false;
  std::vector<VString> names;
  GetLocalizationFolderNames(inDialect, names);
  for (const VString& name : names) {
    VFilePath path = inFolder;
    path.ToSubFolder(name);
    if (!path.IsValid()) continue;
    // Two dialects can lead to the same folder, such as the bare language one; comparing raw paths
    // keeps it from being listed twice across calls.
    const bool listed = std::any_of(outFolders.begin(), outFolders.end(), [&](const VRefPtr<VFolder>& inKnown) {
      return inKnown->GetPath().GetPath().EqualToStringRaw(path.GetPath());
    });
    VRefPtr<VFolder> folder = AdoptRef(new VFolder(path));
    if (!listed && folder->Exists()) outFolders.push_back(folder);
  }
  return !outFolders.empty();
}

VFile* VIntlMgr::RetainLocalizationFile(const VFilePath& inFolder, const VString& inFileName, DialectCode inDialect,
                                        bool* outHasFolders) {
  std::vector<VRefPtr<VFolder>> folders;
  const bool hasFolders = GetLocalizationFoldersWithDialect(inDialect, inFolder, folders);
  if (outHasFolders != nullptr) *outHasFolders = hasFolders;
  // Walks the list backwards, so the last name wins: for 1036 a file in "French.lproj" is taken
  // before one in "fr_FR.lproj", and "fr.lproj" comes last. The caller must release the file it
  // gets. When the answer is null, outHasFolders, which may itself be null, tells missing folders
  // from folders that lack the file.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    VRefPtr<VFile> file = AdoptRef(new VFile(**folder, inFileName, NativePathStyle));
    if (file->Exists()) return file.Forget();
  }
  return nullptr;
}

// ---------------------------------------------------------------- characters and text

bool VIntlMgr::IsAlpha(UniChar inChar) const { return charclasses::InRanges(charclasses::kAlpha, inChar); }

bool VIntlMgr::IsDigit(UniChar inChar) const { return charclasses::InRanges(charclasses::kDigit, inChar); }

bool VIntlMgr::IsPunctuation(UniChar inChar) const {
  return charclasses::InRanges(charclasses::kPunctuation, inChar);
}

bool VIntlMgr::IsSpace(UniChar inChar, bool) const { return charclasses::InRanges(charclasses::kSpace, inChar); }

uint32_t VIntlMgr::CharDigitValue(UniChar inChar) const {
  // Values exist for the ASCII digits alone: '7' gives 7, anything else 0xFFFFFFFF. IsDigit reads
  // a separate table, so a unit it accepts still needs its value checked here.
  return (inChar >= '0' && inChar <= '9') ? static_cast<uint32_t>(inChar - '0') : 0xFFFFFFFF;
}

bool VIntlMgr::IsAMacCharacter(uint8_t inChar, uint8_t inKind) {
  const bool letter = (inChar >= 'A' && inChar <= 'Z') || (inChar >= 'a' && inChar <= 'z');
  const bool digit = inChar >= '0' && inChar <= '9';
  // Mac Roman letters: the accented block, and the ligatures and letters
  // spread above it.
  const bool macLetter = (inChar >= 128 && inChar <= 159) || inChar == 174 || inChar == 190 ||
                         (inChar >= 203 && inChar <= 207);
  // Kinds 3 and 4 are kinds 1 and 2 without the Mac Roman letters, and kinds 2 and 4 leave out the
  // digits. Kind 0 takes tab, carriage return and all codes above 31 except 127, so a line feed
  // (10) is refused. An unknown kind accepts nothing.
  switch (inKind) {
    case 0:
      return inChar == 9 || inChar == 13 || (inChar > 31 && inChar != 127);
    case 1:
      return letter || digit || macLetter || inChar == '_';
    case 2:
      return letter || macLetter || inChar == '_';
    case 3:
      return letter || digit || inChar == '_';
    case 4:
      return letter || inChar == '_';
    case 5:
      return digit;
    default:
      return false;
  }
}

void VIntlMgr::ToUpperLowerCase(VString& ioText, bool, bool inUpper) const {
  const int length = ioText.GetLength();
  if (length <= 0) return;
  // Short texts map on the stack; a unit may become up to three, so a text
  // that outgrows its first buffer is mapped again into one of the length
  // the mapping asked for.
  UniChar local[512];
  std::unique_ptr<UniChar[]> block;
  UniChar* buffer = local;
  int room = 512;
  // Below 256 units the stack buffer has at least twice the text's length. From there on twice the
  // length is allocated, so 300 units get room for 600; the product is taken in 64 bits and capped
  // because doubling a large int would overflow.
  if (length >= 256) {
    room = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(length), INT32_MAX));
    block.reset(new (std::nothrow) UniChar[static_cast<size_t>(room)]);
    if (!block) return;
    buffer = block.get();
  }
  // Room on the way in, length on the way out. When the mapping fails and reports more than the
  // room, that number sizes the second and last attempt.
  int mapped = room;
  bool done = XMacIntlMgr::ToUpperLowerCase(ioText.GetCPointer(), length, buffer, mapped, inUpper);
  if (!done && mapped > room) {
    room = mapped;
    block.reset(new (std::nothrow) UniChar[static_cast<size_t>(room)]);
    if (!block) return;
    buffer = block.get();
    mapped = room;
    done = XMacIntlMgr::ToUpperLowerCase(ioText.GetCPointer(), length, buffer, mapped, inUpper);
  }
  // The text is replaced only after a complete mapping. When memory runs out or the second attempt
  // fails, it keeps its old content, and the caller is not told.
  if (done && mapped >= 0 && mapped <= room) ioText.FromUniString(buffer, mapped);
}

// Decides what separates words for both GetWordBoundariesWithOptions and FindWord, so a change
// here moves word boundaries in splitting and searching alike.
bool VIntlMgr::_IsItaDeadChar(UniChar inChar) const { return inChar < 32 || (!IsAlpha(inChar) && !IsDigit(inChar)); }

// Gives each word as a 1-based start and a length: "ab  c1" gives (1, 2) and (5, 2). An empty or
// null text is a success with no words. Without the alphanumeric option it answers false and the
// list stays empty, which is not the same as a text without words.
bool VIntlMgr::GetWordBoundariesWithOptions(const VString& inText, std::vector<std::pair<int, int>>& outWords,
                                            uint32_t inOptions) const {
  outWords.clear();
  const int length = inText.GetLength();
  if (length <= 0 || inText.IsNull()) return true;
  if ((inOptions & kTextOptionAlphaNumWords) == 0) return false;
  const UniChar* text = inText.GetCPointer();
  int index = 0;
  while (index < length) {
    while (index < length && _IsItaDeadChar(text[index])) ++index;
    const int start = index;
    while (index < length && !_IsItaDeadChar(text[index])) ++index;
    // Fails only when separators end the text: the first loop has then run to the end and no word
    // follows.
    if (index > start) outWords.emplace_back(start + 1, index - start);
  }
  return true;
}

namespace {

bool IsApostrophe(UniChar inChar) { return inChar == 0x27 || inChar == 0x2019; }

// The part of a (1-based start, length) range that lies inside the text, as
// 0-based [begin, end).
bool ClampRange(const VString& inText, int inStart, int inLength, int& outBegin, int& outEnd) {
  // Computed in 64 bits so that a huge start plus length cannot overflow. In a text of 10 units,
  // start 8 with length 5 gives [7, 10); start -1 with length 4 gives [0, 2), as the part before
  // the text is cut off.
  const int64_t begin = std::max<int64_t>(static_cast<int64_t>(inStart) - 1, 0);
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(inStart) - 1 + inLength, inText.GetLength());
  if (begin >= end) return false;
  outBegin = static_cast<int>(begin);
  outEnd = static_cast<int>(end);
  return true;
}

}  // namespace

// Recognizes an elided word such as "l'eau" or "l'homme": one unit, an apostrophe, then an
// unaccented vowel, y or h. At least four units are required, so "l'a" fails, and the range has to
// lie wholly inside the text, since a clamped one would be judged on a cut word.
bool VIntlMgr::_HasApostropheSecondFollowedByVowel(const VString& inText, int inStart, int inLength) {
  int begin = 0, end = 0;
  if (inLength < 4 || inStart < 1 || !ClampRange(inText, inStart, inLength, begin, end) ||
      end - begin != inLength)
    return false;
  const UniChar* word = inText.GetCPointer() + begin;
  if (!IsApostrophe(word[1])) return false;
  UniChar third = word[2];
  if (third >= 'A' && third <= 'Z') third = static_cast<UniChar>(third - 'A' + 'a');
  switch (third) {
    case 'a': case 'e': case 'i': case 'o': case 'u': case 'y': case 'h':
      return true;
    default:
      return false;
  }
}

bool VIntlMgr::_SplitWordRangeOnDot(const VString& inText, int inStart, int inLength,
                                    std::vector<std::pair<int, int>>& ioRanges, bool inKeepDots) {
  int begin = 0, end = 0;
  // False means that the range has no dot or lies outside the text, and that ioRanges is
  // untouched, so the caller can keep the range whole. Otherwise the pieces are appended in order:
  // "a.b" gives (1, 1) and (3, 1), with (2, 1) between them when dots are kept.
  if (!ClampRange(inText, inStart, inLength, begin, end)) return false;
  const UniChar* text = inText.GetCPointer();
  if (std::find(text + begin, text + end, UniChar('.')) == text + end) return false;
  int pieceStart = begin;
  for (int index = begin; index < end; ++index) {
    if (text[index] != '.') continue;
    // Skips the empty pieces made by leading or neighbouring dots. A range of dots alone therefore
    // answers true yet adds nothing unless dots are kept.
    if (index > pieceStart) ioRanges.emplace_back(pieceStart + 1, index - pieceStart);
    if (inKeepDots) ioRanges.emplace_back(index + 1, 1);
    pieceStart = index + 1;
  }
  if (end > pieceStart) ioRanges.emplace_back(pieceStart + 1, end - pieceStart);
  return true;
}

bool VIntlMgr::FindWord(const VString& inText, const VString& inWord, const VCompareOptions& inOptions) const {
  const UniChar* text = inText.GetCPointer();
  const UniChar* word = inWord.GetCPointer();
  const int textLength = inText.GetLength();
  const int wordLength = inWord.GetLength();
  // An empty word is no word: it would "match" between any two units.
  if (wordLength <= 0 || textLength <= 0) return false;
  const bool diacritical = inOptions.IsDiacritical();
  // A pattern with a wildcard is compared with one whole word at a time, so the wildcard cannot
  // reach across a separator. A LIKE search without a wildcard takes the collator search below.
  const bool likeWithWildcard =
      inOptions.IsLike() && std::find(word, word + wordLength, GetWildChar()) != word + wordLength;
  if (likeWithWildcard || (fTextOptions & kTextOptionWordSearch) != 0) {
    std::vector<std::pair<int, int>> words;
    GetWordBoundariesWithOptions(inText, words, fTextOptions);
    for (const auto& [start, length] : words) {
      if (EqualString_Like(text + start - 1, length, word, wordLength, diacritical)) return true;
    }
    return false;
  }
  if ((fTextOptions & kTextOptionAlphaNumWords) == 0) return false;
  // Lets the collator find candidates and then tests their ends. For "cat" in "concat cat", the
  // first match starts at 3 after the 'n' and is refused; the search goes on from 6, finds the one
  // at 7, and that ends with the text. Only the two ends are tested, so a searched text with
  // separators inside can match as well.
  int offset = 0;
  while (offset < textLength) {
    int matched = 0;
    const int position =
        fCollator->FindString(text + offset, textLength - offset, word, wordLength, diacritical, &matched);
    // The position is 1-based and counted from the offset, not from the start of the text. Zero or
    // less means no match, and a position beyond the rest is treated the same way, which keeps the
    // reads below inside the text.
    if (position <= 0 || position > textLength - offset) break;
    const int start = offset + position - 1;
    // The end follows from the length the collator reports, not from wordLength, and is held
    // inside the text before text[end] is read.
    matched = std::clamp(matched, 0, textLength - start);
    const int end = start + matched;
    const bool wordBefore = start == 0 || _IsItaDeadChar(text[start - 1]);
    const bool wordAfter = end >= textLength || _IsItaDeadChar(text[end]);
    if (wordBefore && wordAfter) return true;
    // At least one unit on, so that an empty match cannot hold the search.
    offset = start + std::max(matched, 1);
  }
  return false;
}

// Gives matches as 1-based start and length, in text order and without overlap, because the search
// goes on after each match: "aa" in "aaa" is found once, at 1. A refused match is stepped over in
// the same way. With inAll off the search ends at the first accepted match, not at the first
// candidate.
void VIntlMgr::FindStrings(const VString& inText, const VString& inPattern, EFindStringMode inMode,
                           bool inDiacritical, std::vector<std::pair<int, int>>& outFound, bool inAll) const {
  outFound.clear();
  const int textLength = inText.GetLength();
  const int patternLength = inPattern.GetLength();
  if (patternLength <= 0 || inPattern.IsNull() || textLength <= 0) return;
  const UniChar* text = inText.GetCPointer();
  std::vector<std::pair<int, int>> words;
  bool wordsKnown = false;
  // Whether a 1-based position lies after a word's first unit and before
  // its end.
  auto insideWord = [&](int inPosition) {
    // Words are worked out at the first question and then kept, so modes that accept every match
    // never pay for the split.
    if (!wordsKnown) {
      GetWordBoundariesWithOptions(inText, words, fTextOptions);
      wordsKnown = true;
    }
    for (const auto& [start, length] : words) {
      // For a word at 5 of length 3, positions 6 and 7 are inside while 5 and 8 are not. A match's
      // end is the position after its last unit, so a match of 5 to 7 ends at 8 and counts as the
      // word's end; one of 5 to 6 ends at 7 and does not.
      if (inPosition > start && inPosition < start + length) return true;
    }
    return false;
  };
  int offset = 0;
  while (offset < textLength) {
    int matched = 0;
    const int position = fCollator->FindString(text + offset, textLength - offset, inPattern.GetCPointer(),
                                               patternLength, inDiacritical, &matched);
    if (position <= 0 || position > textLength - offset) break;
    const int start = offset + position;  // 1-based
    // The start is 1-based here, unlike in FindWord, so one is taken off before the room left in
    // the text is computed.
    matched = std::clamp(matched, 0, textLength - (start - 1));
    const int end = start + matched;
    bool accepted = true;
    switch (inMode) {
      case eFindWholeWords:
        accepted = !insideWord(start) && !insideWord(end);
        break;
      case eFindStartsWord:
        accepted = !insideWord(start);
        break;
      case eFindEndsWord:
        accepted = !insideWord(end);
        break;
      default:
        break;
    }
    if (accepted) {
      outFound.emplace_back(start, matched);
      if (!inAll) break;
    }
    // On from the unit after the match, and never from the same unit again,
    // so that an empty match cannot hold the search.
    offset = start - 1 + std::max(matched, 1);
  }
}

bool VIntlMgr::GetBidiRuns(const UniChar* inText, int inLength, std::vector<VBidiRun>& outRuns,
                           std::vector<int>& outVisualMap, int inBaseDirection, bool inIgnoreTrailingCR) const {
  outRuns.clear();
  outVisualMap.clear();
  int length = std::max(inLength, 0);
  // inText may be null as long as its last unit is not needed, hence the test before the read.
  if (inIgnoreTrailingCR && length > 0 && inText != nullptr && inText[length - 1] == 13) --length;
  // Describes the whole text as one run in the base direction, whose lowest bit alone counts,
  // without looking at the characters. Even an empty text gets one run and one map entry, so
  // callers can read the first of each. The result is true for an odd base direction.
  outRuns.emplace_back(0, length, 0, inBaseDirection & 1);
  outVisualMap.push_back(0);
  return (inBaseDirection & 1) != 0;
}

bool VIntlMgr::TextLogicalToVisual(VString& ioText, int) const {
  // The text itself is left as it is. True is reported just for an empty text or a lone carriage
  // return, where order makes no difference.
  return ioText.GetLength() == 0 || (ioText.GetLength() == 1 && ioText.GetUniChar(1) == 13);
}

bool VIntlMgr::DebugConvertString(void* inSource, int inSourceBytes, CharSet inSourceCharSet, void* outDestination,
                                  int& ioDestinationBytes, CharSet inDestinationCharSet) const {
  // Equal character sets need no more than a byte copy; different ones are refused with the size
  // left as passed. ioDestinationBytes is the room on entry and the bytes copied on return, so a
  // short destination gets the beginning of the source. memmove allows the two blocks to overlap.
  if (inSourceCharSet != inDestinationCharSet) return false;
  const int count = std::max(std::min(inSourceBytes, ioDestinationBytes), 0);
  if (count > 0 && inSource != nullptr && outDestination != nullptr)
    std::memmove(outDestination, inSource, static_cast<size_t>(count));
  ioDestinationBytes = (inSource != nullptr && outDestination != nullptr) ? count : 0;
  return true;
}

// ---------------------------------------------------------------- locale texts

namespace {

bool IsAsciiLetter(UniChar inChar) { return (inChar >= 'A' && inChar <= 'Z') || (inChar >= 'a' && inChar <= 'z'); }

// Calls inVisit with every unit of a pattern outside quotes; a quote (" or
// ') runs to the next one of its kind, or to the end.
template <class Visit>
void ForEachUnquotedUnit(const VString& inPattern, Visit inVisit) {
  const UniChar* units = inPattern.GetCPointer();
  const int length = inPattern.GetLength();
  for (int index = 0; index < length; ++index) {
    const UniChar unit = units[index];
    if (unit == '"' || unit == '\'') {
      // Steps onto the quoted text, runs to the closing quote and lets the for loop step past it.
      // For h'h'mm the visitor sees h, m and m. An unclosed quote leaves the index at the length,
      // which ends the scan.
      ++index;
      while (index < length && units[index] != unit) ++index;
      continue;
    }
    inVisit(unit);
  }
}

}  // namespace

void VIntlMgr::_ScanShortTimePattern(const VString& inPattern, bool& outUseAmPm, VString& ioSeparator) {
  // For "h:mm a" the ':' becomes the separator and the 'a' turns the AM/PM flag on; the later
  // space is ignored because a separator is already there. For the same reason a separator the
  // caller has already set is kept, while the flag is always set anew.
  outUseAmPm = false;
  ForEachUnquotedUnit(inPattern, [&](UniChar inUnit) {
    if (inUnit == 'a')
      outUseAmPm = true;
    else if (!IsAsciiLetter(inUnit) && ioSeparator.IsEmpty())
      ioSeparator.FromUniString(&inUnit, 1);
  });
}

void VIntlMgr::_ScanShortDatePattern(const VString& inPattern, EDateOrder& outOrder, VString& ioSeparator) {
  // Notes each field letter at its first appearance: "dd/MM/y" gives "dMy", so day-month-year,
  // with '/' as separator. A pattern that lacks one of the three fields matches no name below and
  // counts as month-day-year.
  std::string order;
  ForEachUnquotedUnit(inPattern, [&](UniChar inUnit) {
    if (inUnit == 'M' || inUnit == 'd' || inUnit == 'y') {
      if (order.find(static_cast<char>(inUnit)) == std::string::npos) order.push_back(static_cast<char>(inUnit));
    } else if (!IsAsciiLetter(inUnit) && ioSeparator.IsEmpty()) {
      ioSeparator.FromUniString(&inUnit, 1);
    }
  });
  struct OrderName {
    const char* fFields;
    EDateOrder fOrder;
  };
  static constexpr OrderName kOrders[] = {{"Mdy", eDateOrder_MDY}, {"dMy", eDateOrder_DMY}, {"yMd", eDateOrder_YMD},
                                          {"Myd", eDateOrder_MYD}, {"dyM", eDateOrder_DYM}, {"ydM", eDateOrder_YDM}};
  outOrder = eDateOrder_MDY;
  for (const OrderName& name : kOrders) {
    if (order == name.fFields) outOrder = name.fOrder;
  }
}

void VIntlMgr::_InitLocaleVariables() {
  const char* locale = fMacIntlMgr.GetLocaleID();
  // Without a locale there is nothing to ask the platform, and the fields keep the values they
  // were built with.
  if (locale == nullptr || locale[0] == 0) return;
  fMacIntlMgr.GetNumberSymbols(fDecimalSeparator, fThousandSeparator, fCurrency);
  // The generic currency sign stands for the euro.
  if (fCurrency.GetLength() == 1 && fCurrency.GetUniChar(1) == 0x00A4) fCurrency.FromUniChar(0x20AC);
  fMacIntlMgr.GetAMPMSymbols(fAMString, fPMString);
  VString pattern;
  // The arguments are a date style and a time style, where 0 leaves that part out: (0, 1) is the
  // short time and (1, 0) the short date. Each scan runs only if the platform had a pattern, so
  // text left over from an earlier call is not scanned.
  if (fMacIntlMgr.GetDefaultPattern(0, 1, pattern)) _ScanShortTimePattern(pattern, fUseAmPm, fTimeSeparator);
  if (fMacIntlMgr.GetDefaultPattern(1, 0, pattern)) _ScanShortDatePattern(pattern, fDateOrder, fDateSeparator);
  struct Record {
    int fDateStyle;
    int fTimeStyle;
    VString* fPattern;
  };
  // Pairs each style, from 1 for short to 4 for full, with the field that receives its pattern.
  // The array holds addresses inside this object, so it must not be made static.
  const Record records[] = {
      {0, 1, &fShortTimePattern}, {0, 2, &fMediumTimePattern}, {0, 3, &fLongTimePattern},
      {0, 4, &fFullTimePattern},  {1, 0, &fShortDatePattern},  {2, 0, &fMediumDatePattern},
      {3, 0, &fLongDatePattern},  {4, 0, &fFullDatePattern},
  };
  for (const Record& record : records) fMacIntlMgr.GetDefaultPattern(record.fDateStyle, record.fTimeStyle, *record.fPattern);
}

// ---------------------------------------------------------------- dates and times

void VIntlMgr::FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const {
  fMacIntlMgr.FormatDate(inTime, outText, inFormat, inUTC);
}

void VIntlMgr::FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const {
  fMacIntlMgr.FormatTime(inTime, outText, inFormat, inUTC);
}

void VIntlMgr::FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat) const {
  fMacIntlMgr.FormatDuration(inDuration, outText, inFormat);
}

bool VIntlMgr::GetMonthName(int inMonth, bool inAbbreviated, VString& outName) const {
  // Months count from 1, whereas the days of the week below count from 0 to 6. Out of range, the
  // name is emptied so that no earlier text survives in it.
  if (inMonth < 1 || inMonth > 12) {
    outName.Clear();
    return false;
  }
  return fMacIntlMgr.GetMonthName(inMonth, inAbbreviated, outName);
}

bool VIntlMgr::GetWeekDayName(int inDay, bool inAbbreviated, VString& outName) const {
  if (inDay < 0 || inDay > 6) {
    outName.Clear();
    return false;
  }
  return fMacIntlMgr.GetWeekDayName(inDay, inAbbreviated, outName);
}

namespace {

// "%0*d": the sign, then zeros up to the width, then the digits.
void AppendPadded(VString& ioText, int inValue, int inWidth) {
  // Twelve units hold the ten digits of a 32-bit int with room to spare.
  UniChar digits[12];
  int count = 0;
  // Negated in 64 bits, because the lowest int has no positive counterpart in 32.
  int64_t magnitude = inValue < 0 ? -static_cast<int64_t>(inValue) : inValue;
  // Digits come out last first and are appended in reverse below. The loop runs at least once, so
  // zero gives "0".
  do {
    digits[count++] = static_cast<UniChar>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // The sign takes one place of the width: -5 in width 3 has one digit, one sign and one zero,
  // "-05". A width too small cuts nothing, so 2024 in width 2 stays "2024".
  int padding = inWidth - count - (inValue < 0 ? 1 : 0);
  if (inValue < 0) ioText.AppendUniChar('-');
  for (; padding > 0; --padding) ioText.AppendUniChar('0');
  while (count > 0) ioText.AppendUniChar(digits[--count]);
}

// The first inCount units of a name (all of it when shorter).
void AppendPrefix(VString& ioText, const VString& inName, int inCount) {
  ioText.AppendUniChars(inName.GetCPointer(), std::min(inCount, inName.GetLength()));
}

}  // namespace

void VIntlMgr::FormatDateTimeWithPattern(const VTime& inTime, const VString& inPattern, bool inUTC,
                                         const VString* inMonthName, VString& outResult) const {
  // All fields are read once, in either UTC or local time, and everything below is derived from
  // them, so the weekday and the day of the year agree with the printed date.
  short year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (inUTC)
    inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
  else
    inTime.GetLocalTime(year, month, day, hour, minute, second, millisecond);

  // The result is gathered here and assigned at the very end, so outResult may be the same string
  // as the pattern or the month name.
  VString text;
  VString name;
  const UniChar* units = inPattern.GetCPointer();
  const int length = inPattern.GetLength();
  int index = 0;
  while (index < length) {
    const UniChar letter = units[index];
    // A run of equal letters is one field and its length picks the form. In "dd/MM/yyyy" the runs
    // are 2, 1, 2, 1 and 4 long, and 5 March 2024 becomes "05/03/2024".
    int count = 1;
    while (index + count < length && units[index + count] == letter) ++count;
    auto monthName = [&](bool inAbbreviated) -> const VString& {
      // A name from the caller replaces the locale's for the abbreviated, full and one-letter
      // forms alike. Otherwise the reference leads to the shared variable, which the next name
      // lookup overwrites, so it has to be used at once.
      if (inMonthName != nullptr) return *inMonthName;
      GetMonthName(month, inAbbreviated, name);
      return name;
    };
    auto weekDayName = [&](bool inAbbreviated) -> const VString& {
      GetWeekDayName(VTime::ComputeWeekDay(year, month, day), inAbbreviated, name);
      return name;
    };
    switch (letter) {
      case 'y':
      case 'Y':
        AppendPadded(text, year, count == 1 ? 1 : count);
        break;
      case 'M':
      case 'L':
        // One or two letters give the number, three the short name, four the full name and five
        // its first unit. Longer runs print nothing.
        if (count <= 2)
          AppendPadded(text, month, count);
        else if (count == 3)
          text.AppendString(monthName(true));
        else if (count == 4)
          text.AppendString(monthName(false));
        else if (count == 5)
          AppendPrefix(text, monthName(false), 1);
        break;
      case 'd':
        // The width is capped, so "dddd" prints the same as "dd". Hours, minutes and seconds below
        // follow the same rule, and the day of the year is capped at three.
        AppendPadded(text, day, std::min(count, 2));
        break;
      case 'D':
        AppendPadded(text, VTime::ComputeYearDay(year, month, day), std::min(count, 3));
        break;
      case 'g':
        AppendPadded(text, VTime::ComputeJulianDay(year, month, day), count);
        break;
      case 'E':
        if (count <= 3)
          text.AppendString(weekDayName(true));
        else if (count == 4)
          text.AppendString(weekDayName(false));
        else if (count == 5)
          AppendPrefix(text, weekDayName(false), 1);
        else if (count == 6)
          AppendPrefix(text, weekDayName(false), 2);
        break;
      case 'G':
        if (count <= 3)
          text.AppendCString("AD");
        else if (count == 4)
          text.AppendCString("Anno Domini");
        else if (count == 5)
          text.AppendCString("A");
        break;
      case 'a':
        text.AppendCString(hour < 12 ? "AM" : "PM");
        break;
      case 'H':
        AppendPadded(text, hour, std::min(count, 2));
        break;
      case 'k':
        // The four hour letters differ at midnight and noon. H runs from 0 to 23 and k from 1 to
        // 24, so midnight is 0 or 24; h runs from 1 to 12 and K from 0 to 11, so noon is 12 or 0.
        // Hour 13 gives 13, 13, 1 and 1.
        AppendPadded(text, hour == 0 ? 24 : hour, std::min(count, 2));
        break;
      case 'h':
        AppendPadded(text, hour % 12 == 0 ? 12 : hour % 12, std::min(count, 2));
        break;
      case 'K':
        AppendPadded(text, hour % 12, std::min(count, 2));
        break;
      case 'm':
        AppendPadded(text, minute, std::min(count, 2));
        break;
      case 's':
        AppendPadded(text, second, std::min(count, 2));
        break;
      // These letters are taken out of the pattern without output; if they were not listed, the
      // default case would copy them into the result as literal text.
      case 'A': case 'F': case 'Q': case 'S': case 'V': case 'W': case 'Z':
      case 'c': case 'e': case 'q': case 'u': case 'v': case 'w': case 'z':
        break;
      default:
        // Separators and other units without a case of their own are copied as they are, the whole
        // run at once.
        text.AppendUniChars(units + index, count);
        break;
    }
    index += count;
  }
  outResult = text;
}

}  // namespace qorv
