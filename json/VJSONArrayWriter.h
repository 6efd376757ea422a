#pragma once
// VJSONArrayWriter: builds the text of a JSON array of scalars without
// building values. Open text is "[" and items each followed by ","; Close
// ends it with "]"; adding to a closed text opens it again.
//
//   VJSONArrayWriter writer;
//   writer.AddLong(1);
//   writer.AddBool(false);
//   writer.GetArray(text, false);  // [1,false]

#include <cstdint>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VJSONArrayWriter {
 public:
  VJSONArrayWriter() : fText("[") {}

  // The value's JSON text; nothing when it has none.
  void Add(const VValueSingle& inValue, uint32_t inOptions = 1);
  // Quoted and escaped.
  void AddString(const VString& inString, uint32_t inOptions = 1);
  // UTF-8 text; nothing for null.
  void AddString(const char* inString, uint32_t inOptions = 1);
  void AddBool(bool inValue);
  void AddLong(int32_t inValue);
  void AddReal(double inValue);
  // Nothing for a null pointer or a count below 1.
  void AddLongs(const int32_t* inValues, int32_t inCount);
  void AddWords(const int16_t* inValues, int32_t inCount);
  void AddBools(const char* inValues, int32_t inCount);
  void AddReals(const double* inValues, int32_t inCount);
  void AddStrings(const std::vector<VString>& inStrings, uint32_t inOptions = 1);
  // Takes the other writer's closed text as one item; the other is left
  // "[]".
  void AddJSONArray(VJSONArrayWriter& ioOther);

  void Close();
  bool IsClosed() const { return fClosed; }
  // Closes and copies the text; without inKeep the writer starts again
  // from "[]".
  void GetArray(VString& outText, bool inKeep);

 private:
  void _Open();
  void _AppendItem(const VString& inItem);

  VString fText;
  bool fClosed = false;
};

}  // namespace qorv
QORV_API_END
