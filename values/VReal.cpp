/*
 * Turns doubles into XML and JSON text and back, orders their flat forms, and expands a packed
 * decimal into a double. Both writers try the whole-number form first and differ in what they give
 * for NaN and infinities. The JSON text reader rests on the XML one. A number that was read goes
 * in through _Set, which clears the null flag and marks the value dirty.
 */
#include "values/VReal.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/VJSONValue.h"
#include "memory_strings/VStringShared.h"

namespace qorv {

const VReal::VValueInfo_real VReal::sInfo;

namespace {

// Numbers are read with a '.' whatever the process's locale.
locale_t CNumericLocale() {
  static const locale_t sLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return sLocale;
}

// The text of a whole number within 2^53, which a double holds exactly.
bool IntegralText(double inValue, VString& outString) {
  constexpr int64_t kLimit = (int64_t(1) << 53) - 1;
  const int64_t whole = TruncateReal<int64_t>(inValue);
  // -0.0 passes and comes out as "0"; 12.5 truncates to 12, differs and is refused; NaN fails
  // because it equals nothing.
  if (whole < -kLimit || whole > kLimit || static_cast<double>(whole) != inValue) return false;
  outString.FromLong8(whole);
  return true;
}

}  // namespace

CompareResult VReal::VValueInfo_real::CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                                                     const VCompareOptions& inOptions) const {
  const double left = ReadDatum(inPtr1), right = ReadDatum(inPtr2);
  // NaN is settled first because its comparisons are false, which would make it CR_SMALLER on
  // either side in the strict test below.
  if (std::isnan(left)) return std::isnan(right) ? CR_EQUAL : CR_SMALLER;
  if (std::isnan(right)) return CR_BIGGER;
  if (!inOptions.IsDiacritical()) return CompareRealsWithEpsilon(left, right, inOptions.GetEpsilon());
  return left == right ? CR_EQUAL : (left > right ? CR_BIGGER : CR_SMALLER);
}

void VReal::RealToXMLString(double inValue, VString& outString) {
  if (IntegralText(inValue, outString)) return;
  if (std::isnan(inValue))
    outString.FromCString("NaN");
  else if (std::isinf(inValue))
    outString.FromCString(inValue > 0 ? "INF" : "-INF");
  else
    outString.FromReal(inValue);  // "%.14G", written without the locale
}

void VReal::RealToJSONString(double inValue, VString& outString) {
  if (IntegralText(inValue, outString)) return;
  if (!std::isfinite(inValue))
    outString.FromCString("null");
  else
    outString.FromReal(inValue);
}

bool VReal::FromXMLString(const VString& inString) {
  char text[256];
  // ASCII text is its own UTF-8 form, narrowed here without a converter.
  const int count = inString.GetLength();
  size_t length = static_cast<size_t>(count);
  // The count is tested before narrowing so that text cannot overrun; 254 leaves room for the
  // closing zero.
  if (count > 254 || !string_internals::NarrowASCIIWithPoint(inString.GetCPointer(), count, text)) {
    // One more byte than the longest text taken tells a longer one.
    length = inString.ToBlock(text, sizeof(text), VTC_UTF_8, true, false);
    if (length > 254) return false;
    for (size_t i = 0; i < length; ++i)
      if (text[i] == ',') text[i] = '.';
  }
  text[length] = 0;
  // The quick reader takes plain numbers; leading spaces, signs '+' and
  // hexadecimal go to the system's, with the same result for the others.
  double value = 0.0;
  const auto [last, error] = std::from_chars(text, text + length, value);
  // The empty text fails the quick reader, but strtod_l then stops at its start, which is also its
  // end, so 0 is stored. "12abc" stops after 12 and returns false before _Set.
  if (error != std::errc() || last != text + length) {
    char* end = nullptr;
    value = strtod_l(text, &end, CNumericLocale());
    if (end != text + length) return false;
  }
  _Set(value);
  return true;
}

VError VReal::FromJSONString(const VString& inString, uint32_t) {
  if (!FromXMLString(inString)) _Set(0.0);
  return VE_OK;
}

VError VReal::GetJSONValue(VJSONValue& outValue, uint32_t) const {
  if (IsNull())
    outValue.SetNull();
  else
    outValue.SetNumber(fValue);
  return VE_OK;
}

VError VReal::FromJSONValue(const VJSONValue& inValue) {
  if (inValue.IsNull()) {
    SetNull(true);
  } else {
    _Set(inValue.GetNumber());
  }
  return VE_OK;
}

// Rebuilds the number as text and lets strtod_l round it. Exponent 3, sign 1, count 4 and bytes
// 12, 50 give "1.250E2", or 125. The block must hold 9 + (count + 1) / 2 bytes.
double MAPM_FloatToReal(const void* inNumber) {
  const uint8_t* bytes = static_cast<const uint8_t*>(inNumber);
  int32_t exponent = 0, count = 0;
  std::memcpy(&exponent, bytes, 4);
  const uint8_t sign = bytes[4];
  std::memcpy(&count, bytes + 5, 4);
  if (sign == 0 || count < 1) return 0.0;
  const uint8_t* pairs = bytes + 9;
  std::string text;
  if (sign == 255) text += '-';
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t pair = pairs[i / 2];
    text += static_cast<char>('0' + (i % 2 == 0 ? pair / 10 : pair % 10) % 10);
    if (i == 0) text += '.';
  }
  text += 'E';
  // One is taken off for the digit already placed before the point, in 64 bits so that the
  // smallest exponent cannot overflow.
  text += std::to_string(static_cast<int64_t>(exponent) - 1);
  return strtod_l(text.c_str(), nullptr, CNumericLocale());
}

}  // namespace qorv
