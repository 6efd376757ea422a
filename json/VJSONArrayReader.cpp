/*
 * Pulls the elements of one flat JSON array out of a text and keeps them as strings.
 * FromJSONString drives the importer's tokens and sets the status; the conversions then turn the
 * stored strings into the wanted type, as often as asked. A new text replaces status and elements,
 * so a reader can be used again.
 */
#include "json/VJSONArrayReader.h"

#include "json/VJSONImporter.h"

namespace qorv {

void VJSONArrayReader::FromJSONString(const VString& inText) {
  fStatus = VE_OK;
  fElements.clear();
  if (inText.IsEmpty() || inText.IsNull()) {
    fStatus = VE_JSON_IMPORT_FAILED;
    return;
  }
  VJSONImporter importer(inText, 0);
  VString text;
  VJSONImporter::JsonToken token;
  // Skips whatever stands before the first "[".
  do {
    token = importer.GetNextJSONToken(text, nullptr);
  } while (token != VJSONImporter::jsonNone && token != VJSONImporter::jsonBeginArray);
  int nested = 0;
  bool closed = false;
  // nested counts the arrays open inside the outer one: for ["a", ["b"], "c"] it goes 0, 1, 0, so
  // "a" and "c" are kept, and the "]" met at 0 ends the reading. Text after it is not looked at.
  while (token != VJSONImporter::jsonNone && !closed) {
    token = importer.GetNextJSONToken(text, nullptr);
    switch (token) {
      case VJSONImporter::jsonBeginArray: ++nested; break;
      case VJSONImporter::jsonEndArray:
        if (nested == 0)
          closed = true;
        else
          --nested;
        break;
      case VJSONImporter::jsonString:
        if (nested == 0) fElements.push_back(text);
        break;
      default: break;
    }
  }
  if (!closed) {
    fStatus = VE_JSON_IMPORT_FAILED;
    // Elements gathered before the text broke off are dropped, so an error goes with a count of 0.
    fElements.clear();
  }
}

size_t VJSONArrayReader::GetCountOfElements(VError* outStatus) const {
  if (outStatus != nullptr) *outStatus = fStatus;
  return fElements.size();
}

template <class T, class Convert>
VError VJSONArrayReader::_Convert(T* outValues, Convert inConvert) const {
  if (fStatus != VE_OK || outValues == nullptr) return fStatus;
  for (size_t i = 0; i < fElements.size(); ++i) outValues[i] = inConvert(fElements[i]);
  return fStatus;
}

VError VJSONArrayReader::ToArrayShort(int16_t* outValues) const {
  return _Convert(outValues, [](const VString& inText) { return static_cast<int16_t>(inText.GetWord()); });
}

VError VJSONArrayReader::ToArrayLong(int32_t* outValues) const {
  return _Convert(outValues, [](const VString& inText) { return inText.GetLong(); });
}

VError VJSONArrayReader::ToArrayReal(double* outValues) const {
  return _Convert(outValues, [](const VString& inText) { return inText.GetReal(); });
}

VError VJSONArrayReader::ToArrayBool(char* outValues) const {
  return _Convert(outValues,
                  [](const VString& inText) { return static_cast<char>(inText.EqualToString(VString("true"), false) ? 1 : 0); });
}

VError VJSONArrayReader::ToArrayString(std::vector<VString>& ioStrings, bool inAppend) const {
  // Without inAppend the vector is emptied even when the reader is in error.
  if (!inAppend) ioStrings.clear();
  if (fStatus == VE_OK) ioStrings.insert(ioStrings.end(), fElements.begin(), fElements.end());
  return fStatus;
}

}  // namespace qorv
