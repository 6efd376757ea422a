#pragma once
// Reading the JSON that the reports and the metrics write: texts and the
// order of an object's properties.

#include <string>
#include <vector>

#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "tests/values/ValueTestSupport.h"

namespace qorv::testing {

inline std::string StringOf(const VJSONValue& inValue) {
  VString text;
  inValue.GetString(text);
  return TextOf(text);
}

// The own properties' names in insertion order.
inline std::vector<std::string> NamesOf(const VJSONObject& inObject) {
  std::vector<std::string> names;
  for (const VJSONObject::Property& property : inObject.GetInternalProperties())
    names.push_back(TextOf(property.GetName()));
  return names;
}

}  // namespace qorv::testing
