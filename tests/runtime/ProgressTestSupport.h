#pragma once
// What the progress tests share: the process's registry for the length of
// a test, and the levels of a bag form as plain records.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/VProgressManager.h"
#include "tests/values/ValueTestSupport.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv::testing {

// The registry exists while the scope lives.
class ProgressManagerScope {
 public:
  ProgressManagerScope() { VProgressManager::Init(); }
  ~ProgressManagerScope() { VProgressManager::Deinit(); }
  ProgressManagerScope(const ProgressManagerScope&) = delete;
  ProgressManagerScope& operator=(const ProgressManagerScope&) = delete;
};

// The figures of a level as its bag form carries them.
struct LevelFigures {
  std::string message;
  int64_t value = 0;
  int64_t max = 0;
  bool operator==(const LevelFigures&) const = default;
};

inline std::ostream& operator<<(std::ostream& ioStream, const LevelFigures& inLevel) {
  return ioStream << "{" << inLevel.message << " " << inLevel.value << "/" << inLevel.max << "}";
}

inline LevelFigures FiguresOfBag(const VValueBag& inBag) {
  LevelFigures figures;
  VString message;
  inBag.GetAttribute(StaticKey("fMessage"), message);
  figures.message = TextOf(message);
  VLong8 number;
  if (inBag.GetAttribute(StaticKey("fValue"), number)) figures.value = number.Get();
  if (inBag.GetAttribute(StaticKey("fMax"), number)) figures.max = number.Get();
  return figures;
}

// The levels of a list of elements, first to last.
inline std::vector<LevelFigures> FiguresOfElements(const VValueBag& inBag, const StPackedDictionaryKey& inName) {
  std::vector<LevelFigures> levels;
  if (VBagArray* list = inBag.GetElements(inName))
    for (int i = 1; i <= list->GetCount(); ++i) levels.push_back(FiguresOfBag(*list->GetNth(i)));
  return levels;
}

}  // namespace qorv::testing
