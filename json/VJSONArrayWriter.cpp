/*
 * Builds the text of a JSON array item by item. While the array is open, each item is followed by
 * a ","; Close turns the last one into "]", and _Open undoes that when another item comes, so
 * adding and reading can alternate. The Add methods make the item's text and pass it on to
 * _AppendItem.
 */
#include "json/VJSONArrayWriter.h"

#include "values/VReal.h"
#include "values/VValueSingle.h"

namespace qorv {

void VJSONArrayWriter::_Open() {
  if (!fClosed) return;
  fClosed = false;
  // "]" goes; the items before it get their "," back.
  fText.Truncate(fText.GetLength() - 1);
  // A length of 1 is the lone "[" of an empty array, which takes no comma: "[]" becomes "[", while
  // "[1,2]" becomes "[1,2,".
  if (fText.GetLength() > 1) fText.AppendUniChar(',');
}

void VJSONArrayWriter::_AppendItem(const VString& inItem) {
  _Open();
  fText.AppendString(inItem);
  fText.AppendUniChar(',');
}

void VJSONArrayWriter::Add(const VValueSingle& inValue, uint32_t inOptions) {
  VString item;
  // A value that gives no JSON text is left out, with no placeholder.
  if (inValue.GetJSONString(item, inOptions) == VE_OK) _AppendItem(item);
}

void VJSONArrayWriter::AddString(const VString& inString, uint32_t inOptions) {
  VString item;
  if (inString.GetJSONString(item, inOptions | 1) == VE_OK) _AppendItem(item);
}

void VJSONArrayWriter::AddString(const char* inString, uint32_t inOptions) {
  if (inString != nullptr) Add(VString(inString), inOptions | 1);
}

void VJSONArrayWriter::AddBool(bool inValue) { _AppendItem(VString(inValue ? "true" : "false")); }

void VJSONArrayWriter::AddLong(int32_t inValue) {
  VString item;
  item.AppendLong(inValue);
  _AppendItem(item);
}

void VJSONArrayWriter::AddReal(double inValue) {
  VString item;
  VReal::RealToXMLString(inValue, item);
  _AppendItem(item);
}

void VJSONArrayWriter::AddLongs(const int32_t* inValues, int32_t inCount) {
  // A null list or a count of 0 or less adds nothing.
  for (int32_t i = 0; inValues != nullptr && i < inCount; ++i) AddLong(inValues[i]);
}

void VJSONArrayWriter::AddWords(const int16_t* inValues, int32_t inCount) {
  for (int32_t i = 0; inValues != nullptr && i < inCount; ++i) AddLong(inValues[i]);
}

void VJSONArrayWriter::AddBools(const char* inValues, int32_t inCount) {
  for (int32_t i = 0; inValues != nullptr && i < inCount; ++i) AddBool(inValues[i] != 0);
}

void VJSONArrayWriter::AddReals(const double* inValues, int32_t inCount) {
  for (int32_t i = 0; inValues != nullptr && i < inCount; ++i) AddReal(inValues[i]);
}

void VJSONArrayWriter::AddStrings(const std::vector<VString>& inStrings, uint32_t inOptions) {
  for (const VString& text : inStrings) AddString(text, inOptions);
}

void VJSONArrayWriter::AddJSONArray(VJSONArrayWriter& ioOther) {
  VString item;
  // Closes the other writer and leaves it empty but usable.
  ioOther.GetArray(item, false);
  _AppendItem(item);
}

void VJSONArrayWriter::Close() {
  if (fClosed) return;
  if (fText.IsEmpty() || fText.IsNull()) {
    fText.FromCString("[]");
  } else {
    // Positions count from 1, so the length is the index of the last unit.
    if (fText.GetLength() > 1 && fText.GetUniChar(fText.GetLength()) == ',') fText.Truncate(fText.GetLength() - 1);
    fText.AppendUniChar(']');
  }
  fClosed = true;
}

void VJSONArrayWriter::GetArray(VString& outText, bool inKeep) {
  Close();
  outText.FromString(fText);
  // "[]" is a closed text and fClosed stays true, so the next item reopens it properly.
  if (!inKeep) fText.FromCString("[]");
}

}  // namespace qorv
