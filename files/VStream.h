#pragma once
// Byte streams. VStream is the medium-independent front: it keeps the
// position, a sticky first error, an optional byte swap of binary items, the
// charset and line-end mode of text, and an optional progress indicator, and
// leaves the medium to a subclass through the Do… operations.
//
// The first error sticks: once a stream holds one, reads, writes,
// positioning, SetSize, SetCharSet and the text calls return it at once
// without touching the medium, until the stream is opened again (an open
// replaces the error by the medium's open result). UngetData is the one call
// that clears an end of data. Errors the front finds are raised on the
// task's error stack and recorded; a medium raises its own and the front
// records them.
//
// Readers never trust a count they read: every count is held against what
// the medium has left before anything is allocated for it, and bad data ends
// as the stream's error, never as a crash.
//
// A stream has no lock: one task uses it at a time.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VTypes.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VArrayString;
class VBlob;
class VFromUnicodeConverter;
class VProgressIndicator;
class VString;
class VToUnicodeConverter;
class VValue;

// Stream codes beside the common ones of runtime/VError.h (end of data 200,
// not open 201, already open 202, not open for reading 203 or writing 204,
// signature mismatch 207, text that does not decode 210).
constexpr VError VE_STREAM_NO_FILE = MakeVError(kCOMPONENT_QORV, 205);
constexpr VError VE_STREAM_USER_ABORTED = MakeVError(kCOMPONENT_QORV, 206);
constexpr VError VE_STREAM_BAD_SIGNATURE = MakeVError(kCOMPONENT_QORV, 207);
constexpr VError VE_STREAM_CANNOT_FIND_CONVERTER = MakeVError(kCOMPONENT_QORV, 208);
constexpr VError VE_STREAM_TEXT_CONVERSION_FAILURE = MakeVError(kCOMPONENT_QORV, 210);
constexpr VError VE_STREAM_CANNOT_UNGET = MakeVError(kCOMPONENT_QORV, 211);

// What a medium lays bare of its bytes: a memory block and its size, or
// nothing.
struct VStreamUnderlyingData {
  bool fIsMemoryBlock = false;
  const void* fData = nullptr;
  uint64_t fSize = 0;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no character cut at the end); true for a count
// below 1.
bool DetectUTF8(const uint8_t* inBytes, int32_t inCount);

class VStream : public VObject {
 public:
  VStream() = default;
  // Releases the progress indicator and the converters; neither flushes nor
  // closes.
  ~VStream() override;
  VStream(const VStream&) = delete;
  VStream& operator=(const VStream&) = delete;

  // ------------------------------------------------------------ opening
  // A stream is open for reading or for writing, never both; the position
  // restarts at 0 at each open.
  VError OpenReading();
  // Opens and checks the four bytes the data begins with: the signature in
  // the stream's byte order, or in the other one (swapping is then turned
  // on). A mismatch rewinds to 0 and answers VE_STREAM_BAD_SIGNATURE,
  // leaving the stream open.
  VError OpenReading(uint32_t inSignature);
  VError OpenWriting();
  VError CloseReading();
  // With inSetSize a medium may cut its data at the position.
  VError CloseWriting(bool inSetSize = true);
  VError Flush();
  bool IsReading() const { return fIsReading; }
  bool IsWriting() const { return fIsWriting; }

  // ------------------------------------------------------------ state
  VError GetLastError() const { return fError; }
  VError SetReadOnly(bool inReadOnly = true);
  VError SetWriteOnly(bool inWriteOnly = true);
  bool IsReadOnly() const { return fIsReadOnly; }
  bool IsWriteOnly() const { return fIsWriteOnly; }

  // Binary items are in the processor's order unless swapping is on.
  bool NeedSwap() const { return fNeedSwap; }
  void SetNeedSwap(bool inNeedSwap) { fNeedSwap = inNeedSwap; }
  void SetBigEndian() { fNeedSwap = kLittleEndianHost; }
  void SetLittleEndian() { fNeedSwap = !kLittleEndianHost; }

  // The charset of text (VTC_SYSTEM at first). A charset without converter
  // records VE_STREAM_CANNOT_FIND_CONVERTER when the stream is open.
  VError SetCharSet(CharSet inCharSet);
  CharSet GetCharSet() const { return fCharSet; }
  // Line ends of written text (eCRM_LF at first).
  void SetCarriageReturnMode(ECarriageReturnMode inMode) { fCarriageReturnMode = inMode; }
  ECarriageReturnMode GetCarriageReturnMode() const { return fCarriageReturnMode; }

  // Retained while the stream holds it. Each open begins a session (the
  // medium's size as maximum when reading, unknown when writing) and each
  // close ends it; reads and writes report the position, and a refusal to
  // go on records VE_STREAM_USER_ABORTED.
  void SetProgressIndicator(VProgressIndicator* inIndicator);
  VProgressIndicator* GetProgressIndicator() const { return fProgress; }

  // -------------------------------------------------------- positioning
  int64_t GetPos() const { return fPosition; }
  // The medium's size; -1 when it cannot tell.
  int64_t GetSize() { return DoGetSize(); }
  VError SetPos(int64_t inPosition);
  // A negative offset past the start records VE_INVALID_PARAMETER.
  VError SetPosByOffset(int64_t inOffset);
  // A position beyond the new size is pulled back to it.
  VError SetSize(int64_t inSize);

  // -------------------------------------------------------------- bytes
  // A short read records the end of data; outRead gets the bytes read.
  VError GetData(void* outData, size_t inCount, size_t* outRead = nullptr);
  VError PutData(const void* inData, size_t inCount);
  // Moves back over bytes just read, so that they are read again; an end of
  // data is cleared. More bytes than the position records
  // VE_STREAM_CANNOT_UNGET.
  VError UngetData(const void* inData, size_t inCount);

  // One item in the stream's byte order. Reading zeroes it first, so the
  // bytes a short read misses are zero.
  template <class T>
  VError Put(const T& inItem) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "one binary item");
    T item = inItem;
    if (fNeedSwap) _SwapBytes(&item, sizeof(T));
    return PutData(&item, sizeof(T));
  }
  template <class T>
  VError Get(T& outItem) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8, "one binary item");
    std::memset(static_cast<void*>(&outItem), 0, sizeof(T));
    GetData(&outItem, sizeof(T));
    if (fNeedSwap) _SwapBytes(&outItem, sizeof(T));
    return fError;
  }
  VError PutLong(int32_t inValue) { return Put(inValue); }
  VError GetLong(int32_t& outValue) { return Get(outValue); }

  // Arrays of items in the stream's byte order, in one medium call each.
  // ioCount: items asked, then whole items read.
  VError GetWords(int16_t* outWords, int32_t* ioCount);
  VError GetLongs(int32_t* outLongs, int32_t* ioCount);
  VError GetLong8s(int64_t* outLong8s, int32_t* ioCount);
  VError GetReals(double* outReals, int32_t* ioCount);
  // With swapping on, the items are swapped in a block of their own; the
  // caller's array is left as it is.
  VError PutWords(const int16_t* inWords, int32_t inCount);
  VError PutLongs(const int32_t* inLongs, int32_t inCount);
  VError PutLong8s(const int64_t* inLong8s, int32_t inCount);
  VError PutReals(const double* inReals, int32_t inCount);

  // Each byte as two upper-case hexadecimal digits, high nibble first.
  VError PutHexBytes(const void* inData, size_t inCount);

  // A value's stream form, with its 16-bit kind in front when asked.
  VError PutValue(const VValue& inValue, bool inWithKind = true);
  // Reads a kind and a value of that kind, which the caller owns; null when
  // the stream is in error or the kind is unknown. A value whose read failed
  // is still returned: the stream's error tells.
  VValue* GetValue();

  // Copies this stream's whole content into the destination, which is open
  // for writing. This stream must be closed: it is opened for reading and
  // closed again.
  VError PutContentInto(VStream* inDestination);

  // --------------------------------------------------------------- text
  // The charset's byte-order mark (Unicode charsets only).
  VError WriteBOM();
  // The text in the stream's charset, line ends in its mode.
  VError PutText(const VString& inText);
  VError PutPrintf(const char* inFormat, ...);
  VError PutVPrintf(const char* inFormat, va_list inArgs);

  // Appends the rest of the data, decoded, to ioText.
  VError GetText(VString& ioText);
  // Appends inCount units decoded from the stream; the bytes of what lies
  // past them go back to the stream. With inAllowMore, units decoded past
  // the count in the last round are kept instead. The end of data when the
  // data ends first, the units decoded kept.
  VError GetText(VString& ioText, int32_t inCount, bool inAllowMore = false);
  // One line, ended by LF, CR, CR LF or the delimiter's byte (or unit); the
  // end is kept as a CR (or the delimiter) with inKeepLineEnd. End of data
  // only when nothing at all was left to read.
  VError GetTextLine(VString& outLine, bool inKeepLineEnd = false, const UniChar* inDelimiter = nullptr);
  // A line split at its tabs; empty fields are kept.
  VError GetTTRLine(VArrayString& outFields);
  // Sets the charset from a byte-order mark (the position then stands
  // behind it) or from a guess over the leading bytes; with inCheckUTF8 a
  // sample of the data that is well-formed UTF-8 makes it UTF-8.
  VError GuessCharSetFromLeadingBytes(CharSet inDefault, bool inCheckUTF8 = true, bool* outHasBOM = nullptr);

  // ------------------------------------------------------------ medium
  virtual VStreamUnderlyingData GetUnderlyingData() const { return {}; }

 protected:
  // The medium. Each answers an error, which the medium raises itself; the
  // front records it.
  virtual VError DoOpenReading() { return VE_OK; }
  virtual VError DoOpenWriting() { return VE_OK; }
  virtual VError DoCloseReading() { return VE_OK; }
  virtual VError DoCloseWriting(bool /*inSetSize*/) { return VE_OK; }
  // At the position; the front advances it.
  virtual VError DoPutData(const void* inData, size_t inCount) = 0;
  // On return ioCount holds the bytes actually read.
  virtual VError DoGetData(void* outData, size_t* ioCount) = 0;
  // Called before the position moves back over bytes read; the next read
  // fetches the same bytes again from the medium.
  virtual VError DoUngetData(const void* /*inData*/, size_t /*inCount*/) { return VE_OK; }
  virtual int64_t DoGetSize() = 0;
  virtual VError DoSetSize(int64_t inSize) = 0;
  // Called before the position becomes inPosition.
  virtual VError DoSetPos(int64_t /*inPosition*/) { return VE_OK; }
  virtual VError DoFlush() { return VE_OK; }

  // Raises the code (with its text parameter) and records it when the
  // stream has no error yet; answers the stream's error.
  VError _RaiseError(VError inError, const VString* inP1 = nullptr);
  // Records a code that was raised already (a medium's).
  VError _RecordError(VError inError);

 private:
  static constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

  static void _SwapBytes(void* ioItem, size_t inSize);
  template <class T>
  VError _GetItems(T* outItems, int32_t* ioCount);
  template <class T>
  VError _PutItems(const T* inItems, int32_t inCount);
  // Reads up to inCount bytes with the end of data not recorded; answers the
  // bytes read.
  size_t _ReadAvailable(void* outData, size_t inCount);
  bool _ContinueProgress();
  VError _RetainConverters(bool inToUnicode, bool inFromUnicode);
  void _ReleaseConverters();
  template <class T>
  VError _GetTextLine(VString& outLine, bool inKeepLineEnd, const UniChar* inDelimiter, T inLF, T inEnd,
                      bool inLFEnds);
  VError _GetCountedUnits(VString& ioText, int32_t inCount);
  VError _GetCountedText(VString& ioText, int32_t inCount, bool inAllowMore);

  VProgressIndicator* fProgress = nullptr;
  int64_t fPosition = 0;
  bool fIsReading = false;
  bool fIsWriting = false;
  bool fIsReadOnly = false;
  bool fIsWriteOnly = false;
  bool fNeedSwap = false;
  VError fError = VE_OK;
  CharSet fCharSet = -2;  // VTC_SYSTEM
  ECarriageReturnMode fCarriageReturnMode = eCRM_LF;
  VToUnicodeConverter* fToUnicode = nullptr;
  VFromUnicodeConverter* fFromUnicode = nullptr;
};

// Reads a caller's constant block, which is neither copied nor freed and
// must outlive the stream. Every write answers
// VE_STREAM_NOT_OPENED_FOR_WRITE.
class VConstPtrStream : public VStream {
 public:
  VConstPtrStream(const void* inData, size_t inSize) : fData(static_cast<const uint8_t*>(inData)), fSize(inSize) {}

  VStreamUnderlyingData GetUnderlyingData() const override { return {true, fData, fSize}; }

 protected:
  VError DoOpenWriting() override;
  VError DoPutData(const void* inData, size_t inCount) override;
  VError DoGetData(void* outData, size_t* ioCount) override;
  int64_t DoGetSize() override { return static_cast<int64_t>(fSize); }
  VError DoSetSize(int64_t inSize) override;
  // Refuses a position beyond the end with the end of data.
  VError DoSetPos(int64_t inPosition) override;

 private:
  const uint8_t* fData;
  size_t fSize;
};

// Owns a growable block. Bytes the data grows by (a position or size set
// beyond its end) are zero. A write at position 0 of a stream that held
// data overwrites it in place: the size never shrinks but by SetSize.
class VPtrStream : public VStream {
 public:
  VPtrStream() = default;

  const void* GetDataPtr() const { return fBuffer.GetDataPtr(); }
  size_t GetDataSize() const { return fBuffer.GetDataSize(); }

  VStreamUnderlyingData GetUnderlyingData() const override {
    return {true, fBuffer.GetDataPtr(), fBuffer.GetDataSize()};
  }

 protected:
  VError DoPutData(const void* inData, size_t inCount) override;
  VError DoGetData(void* outData, size_t* ioCount) override;
  int64_t DoGetSize() override { return static_cast<int64_t>(fBuffer.GetDataSize()); }
  VError DoSetSize(int64_t inSize) override;
  // A position beyond the end grows the data to it.
  VError DoSetPos(int64_t inPosition) override;

 private:
  VMemoryBuffer<1024, 2, 1048576> fBuffer;
};

// Reads and writes a blob value. The blob addresses its bytes with 32-bit
// signed offsets: positions and sizes past 0x7FFFFFFF are refused with
// VE_INVALID_PARAMETER instead of wrapping onto the blob's first bytes.
class VBlobStream : public VStream {
 public:
  // With a blob, uses it and leaves it to the caller; with null, makes and
  // owns an empty one.
  explicit VBlobStream(VBlob* inBlob = nullptr);
  ~VBlobStream() override;

  VBlob* GetBlob() const { return fBlob; }

 protected:
  VError DoPutData(const void* inData, size_t inCount) override;
  VError DoGetData(void* outData, size_t* ioCount) override;
  int64_t DoGetSize() override;
  VError DoSetSize(int64_t inSize) override;
  // A position beyond the blob's end grows the blob to it.
  VError DoSetPos(int64_t inPosition) override;

 private:
  VBlob* fBlob;
  bool fOwnsBlob;
};

}  // namespace qorv
QORV_API_END
