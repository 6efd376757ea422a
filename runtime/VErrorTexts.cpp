#include "runtime/VErrorTexts.h"

#include <cstring>
#include <string>

#include "platform/PlatformLanguages.h"

namespace qorv {

namespace {

struct Row {
  const char* fLanguage;
  const char* fComponent;
  int32_t fNumber;
  const char* fText;  // UTF-8
};

// Generated at build time from the XLIFF files; the first language is the
// one of last resort.
constexpr Row kRows[] = {
#include "runtime/ErrorTexts.inc"
};

OsType ComponentOf(const char* inChars) { return MakeOsType(inChars[0], inChars[1], inChars[2], inChars[3]); }

const Row* Find(const std::string& inLanguage, OsType inComponent, int32_t inNumber) {
  for (const Row& row : kRows) {
    if (row.fNumber == inNumber && inLanguage == row.fLanguage && ComponentOf(row.fComponent) == inComponent)
      return &row;
  }
  return nullptr;
}

// Every "{name}" of the text is an attribute of the bag.
bool NamesOnlyParametersOf(const char* inText, const VValueBag& inParameters) {
  for (const char* open = std::strchr(inText, '{'); open != nullptr; open = std::strchr(open + 1, '{')) {
    const char* close = std::strchr(open + 1, '}');
    if (close == nullptr) break;
    if (!inParameters.AttributeExists(StPackedDictionaryKey(open + 1, static_cast<size_t>(close - open - 1))))
      return false;
  }
  return true;
}

}  // namespace

bool GetBuiltInErrorText(VError inError, const VValueBag& inParameters, VString& outText) {
  outText.Clear();
  const OsType component = ComponentOfVError(inError);
  const int32_t number = NumberOfVError(inError);
  const Row* found = nullptr;
  // A tag names its language first ("fr-CA").
  for (const std::string& tag : platform::GetPreferredLanguageTags()) {
    found = Find(tag.substr(0, tag.find('-')), component, number);
    if (found != nullptr) break;
  }
  if (found == nullptr) found = Find(kRows[0].fLanguage, component, number);
  if (found == nullptr || !NamesOnlyParametersOf(found->fText, inParameters)) return false;
  outText.FromBlock(found->fText, std::strlen(found->fText), VTC_UTF_8);
  return true;
}

}  // namespace qorv
