/*
 * Appends members to one growing text that begins with the opening brace and gets its closing
 * brace only when the text is asked for.
 */
#include "json/VJSONSingleObjectWriter.h"

#include "values/VValueSingle.h"

namespace qorv {

bool VJSONSingleObjectWriter::AddMember(const VString& inName, const VValueSingle& inValue, uint32_t inOptions) {
  VString text, name;
  if (inName.IsEmpty() || inName.IsNull() || inValue.GetJSONString(text, inOptions) != VE_OK ||
      inName.GetJSONString(name, 1) != VE_OK)
    return false;
  // Drops the closing brace of an earlier GetObject, so that {"a":1} can go on to {"a":1,"b":2}.
  if (fClosed) {
    fText.Truncate(fText.GetLength() - 1);
    fClosed = false;
  }
  if (fCount > 0) fText.AppendUniChar(',');
  fText.AppendString(name);
  fText.AppendUniChar(':');
  fText.AppendString(text);
  ++fCount;
  return true;
}

void VJSONSingleObjectWriter::GetObject(VString& outText) {
  if (!fClosed) {
    fText.AppendUniChar('}');
    fClosed = true;
  }
  outText.FromString(fText);
}

}  // namespace qorv
