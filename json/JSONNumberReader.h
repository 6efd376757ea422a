#pragma once
// Reads the JSON number syntax from text into the double nearest to
// the text (ties to even), in one pass and without a heap block for the
// usual numbers: "-"?, "0" or digits, optionally "." and digits, optionally
// "e"/"E", a sign ("+", "-" or U+2212) and digits. Numbers beyond the
// doubles give an infinity, numbers too small a zero of their sign.
// Any thread may call it.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VTypes.h"

QORV_API_BEGIN
namespace qorv {

// Reads the number that begins at inFrom. The syntax must be whole: a "."
// or an exponent mark (with its sign) that no digit follows makes the text
// no number at all, not the number before it: "1.", "1e" and "1e+" give
// *outOK false, as "-" and "x" do. *outNumber is then untouched and the
// result points at the first unit that broke the syntax (or the end).
// Otherwise *outOK is true and the result points past the number's last
// unit, whatever follows it ("1x" reads 1). The units are UTF-16 units or
// the bytes of UTF-8 text (whose exponent takes no U+2212); without
// inMinusSign U+2212 is no sign either.
template <class Unit>
const Unit* ScanJSONNumber(const Unit* inFrom, const Unit* inEnd, double* outNumber, bool* outOK,
                           bool inMinusSign = true);

// True when the units are exactly one number, read into *outNumber.
bool ReadJSONNumber(const UniChar* inUnits, int32_t inCount, double* outNumber);

}  // namespace qorv
QORV_API_END
