// Property paths of JSON objects: "a.b[2].c" read, written and stamped in
// one call.

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"

namespace qorv {

namespace {

// An index a path may create: growing an array further would let a short
// text ask for any amount of memory.
constexpr int32_t kMaxPathIndex = 1 << 20;

// Decides between index and name: "12" is an index, while "", "-1" and "1a" are names.
bool IsDecimalRun(const VString& inPart) {
  if (inPart.IsEmpty()) return false;
  for (int32_t i = 1; i <= inPart.GetLength(); ++i) {
    const UniChar unit = inPart.GetUniChar(i);
    if (unit < '0' || unit > '9') return false;
  }
  return true;
}

bool IsLengthPart(const VString& inPart) { return inPart.EqualToString(VString("length"), false); }

}  // namespace

VError VJSONObject::ExtractPath(const VString& inPath, std::vector<VString>& outParts) {
  outParts.clear();
  // Splits twice: "a.b[2]" gives "a" and "b[2]" at the dots, then "b" and "2]" at the bracket, and
  // the closing "]" is cut off last.
  std::vector<VString> dotParts;
  std::vector<VString> bracketParts;
  inPath.GetSubStrings('.', dotParts, true, true);
  // An empty path must fail as an empty part instead of succeeding with no parts at all.
  if (dotParts.empty()) dotParts.emplace_back();
  VError error = VE_OK;
  for (const VString& dotPart : dotParts) {
    if (dotPart.FindUniChar('[') == 0) {
      outParts.push_back(dotPart);
      if (dotPart.IsEmpty() || dotPart.IsNull()) error = VE_JSON_PATH_EMPTY_PART;
    } else {
      dotPart.GetSubStrings('[', bracketParts, true, true);
      for (size_t i = 0; i < bracketParts.size() && error == VE_OK; ++i) {
        VString part = bracketParts[i];
        if (part.IsEmpty()) {
          error = VE_JSON_PATH_EMPTY_PART;
        } else if (i > 0) {
          // Piece 0 is the text before the first "[", so only later pieces have to end in "]".
          if (part.GetUniChar(part.GetLength()) != ']') {
            error = VE_JSON_PATH_BRACKET_NOT_CLOSED;
          } else {
            part.Truncate(part.GetLength() - 1);
            if (part.IsEmpty()) error = VE_JSON_PATH_EMPTY_PART;
          }
        }
        // The failing part is added as well: "a[2" leaves a and 2 in the list, so callers must go
        // by the returned error.
        outParts.push_back(part);
      }
    }
    if (error != VE_OK) {
      _ThrowError(error);
      return error;
    }
  }
  return VE_OK;
}

VJSONValue VJSONObject::GetPropertyWithPath(const VString& inPath, VDBLanguageContext* inContext) const {
  std::vector<VString> parts;
  if (ExtractPath(inPath, parts) != VE_OK) return VJSONValue();
  return GetPropertyWithPath(parts, inContext);
}

VJSONValue VJSONObject::GetPropertyWithPath(const std::vector<VString>& inParts, VDBLanguageContext* inContext) const {
  VJSONValue current(const_cast<VJSONObject*>(this));
  for (const VString& part : inParts) {
    if (const VJSONObject* object = current.GetObject()) {
      current = object->GetProperty(part, inContext);
    } else if (const VJSONArray* array = current.GetArray()) {
      if (IsLengthPart(part)) {
        current = VJSONValue(static_cast<double>(array->GetCount()));
      } else {
        const int32_t index = part.GetLong();
        current = index < 0 ? VJSONValue() : array->GetAt(static_cast<size_t>(index));
      }
    } else {
      // A part applied to undefined, null or a scalar ends the walk quietly; SetPropertyWithPath
      // raises an error for the same case.
      return VJSONValue();
    }
  }
  return current;
}

// Walks down one part at a time, with current as the container reached. On an empty object,
// "a[2].c" stores an array under a because "2" is all digits, grows it to 3 elements, puts an
// object at place 2 because "c" is a name, and sets c there.
bool VJSONObject::SetPropertyWithPath(const VString& inPath, const VJSONValue& inValue, VDBLanguageContext* inContext) {
  std::vector<VString> parts;
  if (ExtractPath(inPath, parts) != VE_OK) return false;
  // A missing or null child becomes an array before an index, else an object.
  auto newChild = [](const VString& inNext) { return VJSONValue(IsDecimalRun(inNext) ? JSON_array : JSON_object); };
  VJSONValue current(this);
  for (size_t i = 0; i < parts.size(); ++i) {
    const VString& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (VJSONObject* object = current.GetObject()) {
      // The comma drops SetProperty's own answer: true says that the path was walked, not that the
      // value was taken.
      if (last) return object->SetProperty(part, inValue, inContext), true;
      VJSONValue child = object->GetProperty(part, inContext);
      if (child.IsUndefined() || child.IsNull()) child = newChild(parts[i + 1]);
      // Stored before the walk enters it, even when it was there already, so an implementation or
      // class setter sees a write at each level. Nothing is undone on a later failure:
      // "a[2000000]" is refused, yet a new empty array stays under a.
      object->SetProperty(part, child, inContext);
      current = std::move(child);
    } else if (VJSONArray* array = current.GetArray()) {
      const int32_t index = part.GetLong();
      if (index < 0) return true;
      // Checked before the array's size, so a larger index is refused even where the array already
      // reaches that far. The limit itself, 1048576, is accepted.
      if (index > kMaxPathIndex) {
        _ThrowError(VE_INVALID_PARAMETER);
        return false;
      }
      const size_t place = static_cast<size_t>(index);
      if (place >= array->GetCount()) array->Resize(place + 1);
      if (last) return array->SetAt(place, inValue), true;
      VJSONValue child = array->GetAt(place);
      if (child.IsUndefined() || child.IsNull()) child = newChild(parts[i + 1]);
      array->SetAt(place, child);
      current = std::move(child);
    } else {
      // Names the value that could not be entered: with a number under a, the path "a.b" reports
      // a.
      const VString previous = i > 0 ? parts[i - 1] : VString();
      _ThrowError(IsDecimalRun(part) ? VE_JSON_PATH_INDEX_ON_NON_ARRAY : VE_JSON_PATH_NAME_ON_NON_OBJECT, &previous);
      return false;
    }
  }
  return true;
}

bool VJSONObject::SetPropertiesWithPaths(const std::vector<std::pair<VString, VJSONValue>>& inProperties) {
  bool result = true;
  // Stops at the first path that fails; the values set before it stay, and an empty list gives
  // true.
  for (const auto& [path, value] : inProperties)
    if (!(result = SetPropertyWithPath(path, value, nullptr))) break;
  return result;
}

uint32_t VJSONObject::GetPropertyStampWithPath(const VString& inPath) const {
  std::vector<VString> parts;
  if (ExtractPath(inPath, parts) != VE_OK || parts.empty()) return 0;
  if (parts.size() == 1) return GetPropertyStamp(parts[0]);
  const VString last = parts.back();
  // Without its last part the path leads to the container, which is then asked for the stamp:
  // "a.b[2]" reads a.b and takes the stamp at place 2.
  parts.pop_back();
  const VJSONValue container = GetPropertyWithPath(parts, nullptr);
  if (const VJSONObject* object = container.GetObject()) return object->GetPropertyStamp(last);
  if (const VJSONArray* array = container.GetArray()) {
    // The element count stands in for a stamp, so it changes only when the array's size does.
    if (last.EqualToUSASCIICString("length")) return static_cast<uint32_t>(array->GetCount());
    const int32_t index = last.GetLong();
    return index < 0 ? 0 : array->GetStampAt(static_cast<size_t>(index));
  }
  return 0;
}

void VJSONObject::TouchPropertyStampWithPath(const VString& inPath) {
  std::vector<VString> parts;
  if (ExtractPath(inPath, parts) != VE_OK || parts.empty()) return;
  if (parts.size() == 1) {
    TouchPropertyStamp(parts[0]);
    return;
  }
  const VString last = parts.back();
  parts.pop_back();
  // Only reads on the way: a missing container is not created, and the touch is then dropped.
  const VJSONValue container = GetPropertyWithPath(parts, nullptr);
  if (VJSONObject* object = container.GetObject()) {
    object->TouchPropertyStamp(last);
  } else if (VJSONArray* array = container.GetArray()) {
    // There is nothing to touch, since the stamp read for "length" is the count itself.
    if (last.EqualToUSASCIICString("length")) return;
    const int32_t index = last.GetLong();
    if (index >= 0) array->TouchStampAt(static_cast<size_t>(index));
  }
}

}  // namespace qorv
