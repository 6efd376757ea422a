#pragma once
// VJSONWriter: JSON text of a value, compact or indented. Text written with
// option 0x1 (and without 0x10 and 0x4000) reads back through VJSONImporter
// as an equal value: names and strings are escaped alike (a lone surrogate
// as a "\u" escape, so that the text stays valid UTF-8), numbers are the
// shortest text that reads back as the same double, dates come back as
// dates with the matching importer option. Undefined and non-finite numbers
// are written "null".
//
// Options:
//   0x1      strings, names and dates within double quotes
//   0x8      indented: one member a line after "\n" and a tab per level
//   0x10     strings and names not escaped
//   0x80     a date as midnight local time of its day (else midnight UTC)
//   0x100    an object whose implementation has a binary form: ('qorv', 911)
//   0x200    a date at midnight as the date alone
//   0x400    "&" and "'" escaped too
//   0x1000   dates within "!!" markers
//   0x2000   an object met again inside itself writes "[circular]" instead
//            of ('qorv', 900)
//   0x4000   output cut after the item that makes the items' texts
//            (without their commas) pass 512 units, then "..." once
//   0x8000   an object that is not generic: ('qorv', 914)
//   0x10000  an object met a second time anywhere: ('qorv', 916)
// Containers nested deeper than kJSONMaxNestingDepth give ('qorv', 108).
// A failing call leaves its output string as it was. Each call starts
// afresh (objects met, the count of 0x4000), so that a writer used again,
// after a success or a failure, writes the same; a call that an
// implementation makes from inside a call (IJSON_Stringify) goes on with
// that call's. One task at a time uses a writer.

#include <cstdint>
#include <set>
#include <vector>

#include "json/IJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class IFile;

class VJSONWriter : public VObject {
 public:
  explicit VJSONWriter(uint32_t inOptions = 1) : VJSONWriter(nullptr, inOptions) {}
  VJSONWriter(VDBLanguageContext* inContext, uint32_t inOptions);
  ~VJSONWriter() override;

  // Each replaces outString with the text.
  VError StringifyValue(const VJSONValue& inValue, VString& outString);
  VError StringifyObject(const VJSONObject* inObject, VString& outString);
  VError StringifyArray(const VJSONArray* inArray, VString& outString);

  // For implementations that write their own text.
  void IncrementLevel() { ++fLevel; }
  void DecrementLevel() {
    if (fLevel > 0) --fLevel;
  }
  // With 0x8, the indent ("\n" and a tab per level) before or after the text.
  void InsertIndentString(VString& ioText) const;
  void AppendIndentString(VString& ioText) const;

  uint32_t GetOptions() const { return fOptions; }
  int32_t GetLevel() const { return fLevel; }

  // Writes the value and stores the text as the file's whole content in
  // UTF-8; a failure leaves the file as it was. A null file: 0.
  static VError StringifyValueToFile(IFile* inFile, const VJSONValue& inValue, uint32_t inOptions);

  // The shortest text of a number that reads back as the same double:
  // integers up to 2^53 - 1 plain, other values with at most the digits
  // they need ("1E+21", "0.1"); "null" for NaN and infinities.
  static int FormatNumber(double inNumber, char* outText);

  class Output;

 private:
  VError _Write(const VJSONValue& inValue, Output& ioOutput);
  VError _WriteObject(const VJSONObject* inObject, Output& ioOutput);
  VError _WriteMembers(const VJSONObject* inObject, Output& ioOutput);
  VError _WriteArray(const VJSONArray* inArray, Output& ioOutput);
  void _WriteText(const UniChar* inUnits, int32_t inCount, Output& ioOutput) const;
  void _WriteNumber(double inNumber, Output& ioOutput) const;
  void _WriteDate(const VJSONValue& inValue, Output& ioOutput) const;
  void _WriteIndent(Output& ioOutput) const;
  // Appends one member's text and, with 0x4000, counts it: false once the
  // container has to be cut.
  bool _CountItem(size_t inStart, const Output& ioOutput);
  bool _IsOnStack(const void* inContainer) const;
  // Ends the text of a container begun at inStart.
  VError _Close(VError inError, bool inCut, size_t inStart, UniChar inClose, Output& ioOutput);
  void _Begin();
  VError _Publish(VError inError, Output& ioOutput, VString& outString);

  VDBLanguageContext* fContext;
  uint32_t fOptions;
  int32_t fLevel = 0;
  // The containers being written, outermost first.
  std::vector<const void*> fStack;
  std::set<const VJSONObject*> fWritten;
  uint32_t fItemCounter = 0;
  bool fEllipsisWritten = false;
};

}  // namespace qorv
QORV_API_END
