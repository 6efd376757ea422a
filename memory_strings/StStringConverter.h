#pragma once
// Scope objects that hand a string to calls taking 8-bit text: the text
// converted into a charset, with the line ends of a mode, in a buffer the
// object owns and terminates. Short texts stay in the object's own buffer;
// longer ones take a block that the object frees when it goes.

#include <cstddef>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VTypes.h"

QORV_API_BEGIN
namespace qorv {

class VFromUnicodeConverter;

class StStringConverterBase : public VObject {
 public:
  StStringConverterBase(CharSet inCharSet, ECarriageReturnMode inMode);
  // The copy holds the converted bytes in storage of its own.
  StStringConverterBase(const StStringConverterBase& inOther);
  // A heap block passes to the new object; the source is left empty.
  StStringConverterBase(StStringConverterBase&& inOther) noexcept;
  ~StStringConverterBase() override;
  StStringConverterBase& operator=(const StStringConverterBase&) = delete;
  StStringConverterBase& operator=(StStringConverterBase&&) = delete;

  // The converted bytes, followed by the terminator; valid until the object
  // converts again or goes.
  const char* GetCPointer() const { return fBuffer; }
  // Bytes of the converted text, the terminator not counted.
  size_t GetSize() const { return fSize; }
  // Whether the last conversion succeeded. A failed one leaves an empty,
  // terminated text.
  bool IsOK() const { return fOK; }
  ECarriageReturnMode GetCarriageReturnMode() const { return fMode; }

  // Converts inCount units and writes inTerminatorSize zero bytes after them.
  bool _ConvertString(const UniChar* inText, int inCount, size_t inTerminatorSize);

 protected:
  static constexpr size_t kInlineSize = 512;

  void _ResetToInline();

  char* fBuffer;
  size_t fSize = 0;
  ECarriageReturnMode fMode;
  bool fOK = false;
  // Room of the buffer, terminator included.
  size_t fCapacity = kInlineSize;
  void* fHeapBuffer = nullptr;
  VFromUnicodeConverter* fConverter;
  char fInlineBuffer[kInlineSize];

 private:
  struct SharedPart {};
  // What a copy and a move both take over: the settings, the converter
  // (retained) and inline bytes. A heap block is left to them.
  StStringConverterBase(const StStringConverterBase& inOther, SharedPart);
};

template <class T>
class StStringConverter;

template <>
class StStringConverter<char> : public StStringConverterBase {
 public:
  StStringConverter(const VString& inText, CharSet inCharSet, ECarriageReturnMode inMode);

  // Converts the text with one terminating zero byte; returns the buffer.
  const char* ConvertString(const VString& inText);
};

}  // namespace qorv
QORV_API_END
