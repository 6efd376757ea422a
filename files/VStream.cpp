/*
 * Moves bytes, typed items, values and text between callers and a storage reached through virtual
 * Do methods; streams over constant memory, a growing buffer and a blob follow at the end. A
 * session is opened, used and closed: reads and writes check its flags, let the Do method work at
 * fPosition, then advance fPosition by what was moved. The first error stays in fError and stops
 * later calls until the next open, except that an end of data is taken back where the caller still
 * got what it asked for. Text readers fetch more bytes than they need and hand the surplus back
 * through UngetData.
 */
#include "files/VStream.h"

#include <algorithm>
#include <climits>
#include <string>

#include "memory_strings/StStringConverter.h"
#include "memory_strings/VMemory.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "runtime/VErrorContext.h"
#include "runtime/VProgressIndicator.h"
#include "values/VArrayValue.h"
#include "values/VBlob.h"
#include "values/VValue.h"

namespace qorv {

namespace {

constexpr UniChar kLF = 0x0A;
constexpr UniChar kCR = 0x0D;

// ------------------------------------------------------ UTF-8 automaton
// A validating automaton over byte classes. States: 0 accept, 1 reject,
// 2 one continuation byte due, 3 two due, 4 after E0 (A0-BF, then one),
// 5 after ED (80-9F, then one), 6 after F0 (90-BF, then two), 7 three due,
// 8 after F4 (80-8F, then two). The narrowed ranges refuse overlong forms,
// surrogates and code points above U+10FFFF.
constexpr int kUTF8Accept = 0;
// Row 1 of the table leads only to itself, so a rejection is final and a scan may stop there.
constexpr int kUTF8Reject = 1;

// Classes: 0 ASCII, 1 80-8F, 2 90-9F, 3 A0-BF, 4 C2-DF, 5 E0, 6 E1-EC and
// EE-EF, 7 ED, 8 F0, 9 F1-F3, 10 F4, 11 C0, C1 and F5-FF.
constexpr uint8_t UTF8ClassOf(uint8_t inByte) {
  // The tests run upward and lean on the ones before them: E0 and ED are picked out first, so that
  // the test below F0 is left with E1-EC, EE and EF.
  if (inByte < 0x80) return 0;
  if (inByte < 0x90) return 1;
  if (inByte < 0xA0) return 2;
  if (inByte < 0xC0) return 3;
  if (inByte < 0xC2) return 11;
  if (inByte < 0xE0) return 4;
  if (inByte == 0xE0) return 5;
  if (inByte == 0xED) return 7;
  if (inByte < 0xF0) return 6;
  if (inByte == 0xF0) return 8;
  if (inByte < 0xF4) return 9;
  if (inByte == 0xF4) return 10;
  return 11;
}

// Rows are states, columns are byte classes. E2 82 AC has the classes 6, 1, 3 and goes 0, 3, 2, 0:
// accepted. E0 80 goes from 0 to 4 and then to 1, since state 4 takes class 3 alone.
constexpr uint8_t kUTF8Next[9][12] = {
    // 0    1  2  3  4  5  6  7  8  9  10 11
    {0, 1, 1, 1, 2, 4, 3, 5, 6, 7, 8, 1},  // 0 accept
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // 1 reject
    {1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1},  // 2
    {1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},  // 3
    {1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1},  // 4
    {1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // 5
    {1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},  // 6
    {1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1},  // 7
    {1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // 8
};

// The state after the bytes; stops at the first rejection.
int RunUTF8(const uint8_t* inBytes, size_t inCount) {
  // A final state other than accept or reject means the bytes stop inside a character that was
  // sound so far; GuessCharSetFromLeadingBytes relies on that difference.
  int state = kUTF8Accept;
  for (size_t i = 0; i < inCount && state != kUTF8Reject; ++i) state = kUTF8Next[state][UTF8ClassOf(inBytes[i])];
  return state;
}

// The text of a whole-text read that ends inside a character.
const VString& UnterminatedConversionText() {
  static const VString sText("unterminated unicode conversion.");
  return sText;
}

}  // namespace

// No bytes at all count as UTF-8. Bytes cut in the middle of a character do not, because only the
// accept state passes.
bool DetectUTF8(const uint8_t* inBytes, int32_t inCount) {
  if (inCount < 1) return true;
  return RunUTF8(inBytes, static_cast<size_t>(inCount)) == kUTF8Accept;
}

// ================================================================ VStream

VStream::~VStream() {
  // A session still open is not closed here: once this destructor runs, virtual calls no longer
  // reach the Do methods of the derived class.
  ReleaseRefCountable(&fProgress);
  _ReleaseConverters();
}

// Reverses the bytes of one item in place, whatever its size: 12 34 56 78 becomes 78 56 34 12.
void VStream::_SwapBytes(void* ioItem, size_t inSize) {
  uint8_t* bytes = static_cast<uint8_t*>(ioItem);
  std::reverse(bytes, bytes + inSize);
}

// Throws every error it is given, but keeps only the first in fError. The answer is the kept one,
// so it may differ from inError.
VError VStream::_RaiseError(VError inError, const VString* inP1) {
  if (inError != VE_OK) {
    _ThrowError(inError, inP1);
    if (fError == VE_OK) fError = inError;
  }
  return fError;
}

// Keeps an error without throwing it, for answers of the Do methods: the ones below throw their
// own errors, and throwing again would report them twice.
VError VStream::_RecordError(VError inError) {
  if (fError == VE_OK) fError = inError;
  return fError;
}

// Has to run when the charset changes, since _RetainConverters goes on using a converter that is
// already held.
void VStream::_ReleaseConverters() {
  ReleaseRefCountable(&fToUnicode);
  ReleaseRefCountable(&fFromUnicode);
}

// Retains the converters asked for that are not held; answers
// VE_STREAM_CANNOT_FIND_CONVERTER (not raised) when one of them is not valid.
VError VStream::_RetainConverters(bool inToUnicode, bool inFromUnicode) {
  // A converter that is not valid stays held, so opening again with the same charset fails again
  // until SetCharSet lets it go.
  VError error = VE_OK;
  if (inToUnicode) {
    if (fToUnicode == nullptr) fToUnicode = VTextConverters::Get()->RetainToUnicodeConverter(fCharSet);
    if (!fToUnicode->IsValid()) error = VE_STREAM_CANNOT_FIND_CONVERTER;
  }
  if (inFromUnicode) {
    if (fFromUnicode == nullptr) fFromUnicode = VTextConverters::Get()->RetainFromUnicodeConverter(fCharSet);
    if (!fFromUnicode->IsValid()) error = VE_STREAM_CANNOT_FIND_CONVERTER;
  }
  return error;
}

void VStream::SetProgressIndicator(VProgressIndicator* inIndicator) {
  if (inIndicator == fProgress) return;
  // The new indicator is retained before the old one is released, in case the old one holds the
  // last other reference to it.
  if (inIndicator != nullptr) inIndicator->Retain();
  ReleaseRefCountable(&fProgress);
  fProgress = inIndicator;
}

// Without an indicator the work goes on. When the indicator answers false, GetData and PutData
// raise VE_STREAM_USER_ABORTED.
bool VStream::_ContinueProgress() { return fProgress == nullptr || fProgress->Progress(fPosition); }

// ---------------------------------------------------------------- opening

VError VStream::OpenReading() {
  if (fIsReading || fIsWriting) return vThrowError(VE_STREAM_ALREADY_OPENED);
  if (fIsWriteOnly) return vThrowError(VE_STREAM_NOT_OPENED_FOR_READ);
  if (_RetainConverters(true, false) != VE_OK) return vThrowError(VE_STREAM_CANNOT_FIND_CONVERTER);
  fPosition = 0;
  // The new session forgets the error of the last one. The reading flag goes up only after a
  // successful open, so a failed one leaves the stream closed and free to be opened again.
  fError = DoOpenReading();
  if (fError != VE_OK) return fError;
  fIsReading = true;
  if (fProgress != nullptr) fProgress->BeginSession(DoGetSize(), VString("Reading From Stream"));
  return fError;
}

VError VStream::OpenReading(uint32_t inSignature) {
  OpenReading();
  if (fError != VE_OK) return fError;
  uint32_t bytes = 0;
  size_t read = 0;
  const VError result = GetData(&bytes, sizeof(bytes), &read);
  if (read == sizeof(bytes)) {
    // The four bytes are compared in the present byte order, then mirrored. If 0x11223344 is
    // expected and 0x44332211 is found, the data was written in the other order: fNeedSwap flips,
    // and the typed reads that follow swap their items.
    const uint32_t item = fNeedSwap ? __builtin_bswap32(bytes) : bytes;
    if (item == inSignature) return result;
    if (__builtin_bswap32(item) == inSignature) {
      fNeedSwap = !fNeedSwap;
      return result;
    }
  }
  // Without a match the stream goes back to its start and stays open, so that the caller may read
  // the data in some other way.
  if (result == VE_OK) SetPos(0);
  return vThrowError(VE_STREAM_BAD_SIGNATURE);
}

VError VStream::OpenWriting() {
  if (fIsReading || fIsWriting) return vThrowError(VE_STREAM_ALREADY_OPENED);
  if (fIsReadOnly) return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  // The converter is looked up before DoOpenWriting, so that a charset without one is refused
  // before the storage is touched.
  if (_RetainConverters(false, true) != VE_OK) {
    _ThrowError(VE_STREAM_CANNOT_FIND_CONVERTER);
    fError = VE_STREAM_CANNOT_FIND_CONVERTER;
    return fError;
  }
  fPosition = 0;
  fError = DoOpenWriting();
  if (fError != VE_OK) return fError;
  fIsWriting = true;
  if (fProgress != nullptr) fProgress->BeginSession(-1, VString("Writing to Stream"));
  return fError;
}

VError VStream::CloseReading() {
  if (!fIsReading) return vThrowError(VE_STREAM_NOT_OPENED_FOR_READ);
  // The first error of the session is the answer: if the last read ran past the end, closing
  // answers VE_STREAM_EOF.
  _RecordError(DoCloseReading());
  if (fProgress != nullptr) fProgress->EndSession();
  fIsReading = false;
  return fError;
}

VError VStream::CloseWriting(bool inSetSize) {
  if (!fIsWriting) return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  // After an error nothing more is flushed, but DoCloseWriting still runs, so that the storage
  // gets its close in either case.
  if (fError == VE_OK) fError = DoFlush();
  _RecordError(DoCloseWriting(inSetSize));
  if (fProgress != nullptr) fProgress->EndSession();
  fIsWriting = false;
  return fError;
}

VError VStream::Flush() {
  if (!fIsWriting) return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  // A flush that succeeds after a failed write must not make the stream
  // look sound: the first error stays.
  if (fError != VE_OK) return fError;
  fError = DoFlush();
  return fError;
}

// ------------------------------------------------------------------ state

VError VStream::SetReadOnly(bool inReadOnly) {
  // OpenWriting looks at this flag; a session that is already open goes on unchanged.
  fIsReadOnly = inReadOnly;
  return VE_OK;
}

VError VStream::SetWriteOnly(bool inWriteOnly) {
  fIsWriteOnly = inWriteOnly;
  return VE_OK;
}

VError VStream::SetCharSet(CharSet inCharSet) {
  // A closed stream's error belongs to its last session, which the next
  // open forgets: refusing the change then would keep a stream that was
  // given a charset without converter refused for good.
  const bool open = fIsReading || fIsWriting;
  if (fError != VE_OK && open) return fError;
  _ReleaseConverters();
  fCharSet = inCharSet;
  if (!open) return VE_OK;
  // An open stream needs the new converter at once, because the text readers use fToUnicode
  // without testing it. A closed one gets its converter at the next open.
  if (_RetainConverters(fIsReading, fIsWriting) != VE_OK) return _RaiseError(VE_STREAM_CANNOT_FIND_CONVERTER);
  return fError;
}

// ------------------------------------------------------------ positioning

VError VStream::SetPos(int64_t inPosition) {
  // Any kept error refuses the move, an end of data included, so seeking is no way out of a read
  // that ran past the end.
  if (fError != VE_OK) return fError;
  if (!fIsReading && !fIsWriting) return _RaiseError(VE_STREAM_NOT_OPENED);
  if (inPosition < 0) return _RaiseError(VE_INVALID_PARAMETER);
  const VError error = DoSetPos(inPosition);
  // fPosition changes only after the storage has agreed; a refused move leaves it where it was.
  if (error != VE_OK) return _RecordError(error);
  fPosition = inPosition;
  return VE_OK;
}

VError VStream::SetPosByOffset(int64_t inOffset) {
  if (fError != VE_OK) return fError;
  if (!fIsReading && !fIsWriting) return _RaiseError(VE_STREAM_NOT_OPENED);
  int64_t position = 0;
  // The builtin stores the sum in position while testing it for overflow. At position 10, an
  // offset of -10 gives 0 and -11 is refused by the first test.
  if ((inOffset < 0 && -inOffset > fPosition) || __builtin_add_overflow(fPosition, inOffset, &position))
    return _RaiseError(VE_INVALID_PARAMETER);
  return SetPos(position);
}

VError VStream::SetSize(int64_t inSize) {
  if (fError != VE_OK) return fError;
  if (!fIsWriting) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  if (inSize < 0) return _RaiseError(VE_INVALID_PARAMETER);
  const VError error = DoSetSize(inSize);
  if (error != VE_OK) return _RecordError(error);
  // Cutting the data pulls the position back to the new end: at position 80, a size of 50 gives
  // 50. Growing leaves the position alone.
  fPosition = std::min(fPosition, inSize);
  return VE_OK;
}

// ------------------------------------------------------------------ bytes

VError VStream::GetData(void* outData, size_t inCount, size_t* outRead) {
  // Set before any return, so that a caller can use the count without looking at the error first.
  if (outRead != nullptr) *outRead = 0;
  if (fError != VE_OK) return fError;
  if (!fIsReading) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_READ);
  if (inCount == 0) return VE_OK;
  size_t count = inCount;
  const VError error = DoGetData(outData, &count);
  count = std::min(count, inCount);
  // The position advances even when the read failed, because a short read delivers bytes along
  // with its error: with 10 bytes left and 16 asked, outRead is 10, the position moves by 10 and
  // fError becomes VE_STREAM_EOF.
  fPosition += static_cast<int64_t>(count);
  if (outRead != nullptr) *outRead = count;
  _RecordError(error);
  // An abort is raised only after a read that went well, so that it does not add a second error to
  // a failed one.
  if (!_ContinueProgress() && error == VE_OK) _RaiseError(VE_STREAM_USER_ABORTED);
  return fError;
}

VError VStream::PutData(const void* inData, size_t inCount) {
  if (fError != VE_OK) return fError;
  if (!fIsWriting) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  if (inCount == 0) return VE_OK;
  const VError error = DoPutData(inData, inCount);
  // After a failed write the position stays at the start of the block, and the kept error refuses
  // the writes that follow.
  if (error != VE_OK) return _RecordError(error);
  fPosition += static_cast<int64_t>(inCount);
  if (!_ContinueProgress()) _RaiseError(VE_STREAM_USER_ABORTED);
  return fError;
}

VError VStream::UngetData(const void* inData, size_t inCount) {
  // An end of data does not stand in the way: a reader often finds out that it took too much on
  // the very read that met the end.
  if (fError != VE_OK && fError != VE_STREAM_EOF) return fError;
  if (inCount == 0) return fError;
  // A refused unget replaces an end of data: the caller's idea of where
  // the stream stands is wrong, which is the worse news.
  VError refusal = VE_OK;
  if (!fIsReading)
    refusal = VE_STREAM_NOT_OPENED_FOR_READ;
  else if (inCount > static_cast<uint64_t>(fPosition))
    refusal = VE_STREAM_CANNOT_UNGET;
  // Assigned directly, because _RaiseError would keep the end of data that may already stand in
  // fError.
  if (refusal != VE_OK) {
    _ThrowError(refusal);
    fError = refusal;
    return fError;
  }
  // Success clears an end of data, since there are bytes to read again. A caller that still needs
  // to know about the end must note it before this call.
  fError = DoUngetData(inData, inCount);
  if (fError == VE_OK) fPosition -= static_cast<int64_t>(inCount);
  return fError;
}

// Reads what there is, up to inCount. A short count is the only sign of the end, whose error is
// cleared here; other errors stay in fError.
size_t VStream::_ReadAvailable(void* outData, size_t inCount) {
  StErrorContextInstaller silenceEnd(VE_STREAM_EOF, 0);
  size_t read = 0;
  GetData(outData, inCount, &read);
  if (fError == VE_STREAM_EOF) fError = VE_OK;
  return read;
}

// ------------------------------------------------------------------ items

template <class T>
VError VStream::_GetItems(T* outItems, int32_t* ioCount) {
  // The count is the room on entry and the number of whole items on return; a negative one asks
  // for nothing.
  const size_t asked = static_cast<size_t>(std::max(*ioCount, 0));
  *ioCount = 0;
  if (fError != VE_OK) return fError;
  if (!fIsReading) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_READ);
  size_t read = 0;
  // Bytes of an incomplete last item are consumed but not counted: 7 bytes read as 4-byte items
  // give a count of 1 and move the position by 7.
  GetData(outItems, asked * sizeof(T), &read);
  *ioCount = static_cast<int32_t>(read / sizeof(T));
  if (fNeedSwap) {
    for (int32_t i = 0; i < *ioCount; ++i) _SwapBytes(outItems + i, sizeof(T));
  }
  return fError;
}

template <class T>
VError VStream::_PutItems(const T* inItems, int32_t inCount) {
  // A count of zero or less writes nothing and answers the kept error, even on a stream that is
  // not open.
  if (inCount <= 0) return fError;
  const size_t bytes = static_cast<size_t>(inCount) * sizeof(T);
  if (!fNeedSwap) return PutData(inItems, bytes);
  // PutData makes the same two tests, but here they come before the allocation, so that a refused
  // call takes no memory.
  if (fError != VE_OK) return fError;
  if (!fIsWriting) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  // The items are swapped in a copy, because the caller's array is const and must keep its own
  // byte order.
  T* swapped = static_cast<T*>(VMemory::NewPtr(bytes, static_cast<int>(Tag("stm "))));
  if (swapped == nullptr) return _RaiseError(VE_NOT_ENOUGH_MEMORY);
  std::memcpy(swapped, inItems, bytes);
  for (int32_t i = 0; i < inCount; ++i) _SwapBytes(swapped + i, sizeof(T));
  PutData(swapped, bytes);
  VMemory::DisposePtr(swapped);
  return fError;
}

VError VStream::GetWords(int16_t* outWords, int32_t* ioCount) { return _GetItems(outWords, ioCount); }
VError VStream::GetLongs(int32_t* outLongs, int32_t* ioCount) { return _GetItems(outLongs, ioCount); }
VError VStream::GetLong8s(int64_t* outLong8s, int32_t* ioCount) { return _GetItems(outLong8s, ioCount); }
VError VStream::GetReals(double* outReals, int32_t* ioCount) { return _GetItems(outReals, ioCount); }
VError VStream::PutWords(const int16_t* inWords, int32_t inCount) { return _PutItems(inWords, inCount); }
VError VStream::PutLongs(const int32_t* inLongs, int32_t inCount) { return _PutItems(inLongs, inCount); }
VError VStream::PutLong8s(const int64_t* inLong8s, int32_t inCount) { return _PutItems(inLong8s, inCount); }
VError VStream::PutReals(const double* inReals, int32_t inCount) { return _PutItems(inReals, inCount); }

// Writes two digits for each byte, the high half first, so 0x3F becomes "3F". The digits go out as
// single bytes whatever the charset, since PutText is not involved.
VError VStream::PutHexBytes(const void* inData, size_t inCount) {
  static const char kDigits[] = "0123456789ABCDEF";
  const uint8_t* bytes = static_cast<const uint8_t*>(inData);
  char text[512];
  size_t done = 0;
  while (done < inCount && fError == VE_OK) {
    // Each digit pair needs two places, so the 512 characters take 256 bytes a round.
    const size_t chunk = std::min(inCount - done, sizeof(text) / 2);
    for (size_t i = 0; i < chunk; ++i) {
      text[2 * i] = kDigits[bytes[done + i] >> 4];
      text[2 * i + 1] = kDigits[bytes[done + i] & 0x0F];
    }
    PutData(text, 2 * chunk);
    done += chunk;
  }
  return fError;
}

// ----------------------------------------------------------------- values

VError VStream::PutValue(const VValue& inValue, bool inWithKind) {
  // The 16-bit kind in front is what GetValue needs to create the right value. Without it, the
  // reader has to know the type beforehand.
  if (inWithKind) {
    const VValueInfo* info = inValue.GetValueInfo();
    Put<uint16_t>(info != nullptr ? info->GetKind() : VK_EMPTY);
  }
  return inValue.WriteToStream(this, 0);
}

VValue* VStream::GetValue() {
  uint16_t kind = 0;
  Get(kind);
  if (fError != VE_OK) return nullptr;
  VValue* value = VValue::NewValueFromValueKind(kind);
  // The value is returned whatever ReadFromStream answers, so a pointer that is not null proves
  // only that the kind was read. The caller looks at the stream's error for the rest, and owns the
  // value.
  if (value != nullptr) value->ReadFromStream(this, 0);
  return value;
}

VError VStream::PutContentInto(VStream* inDestination) {
  // This stream must be closed, since it is opened here, while the destination must already be
  // open for writing. A stream cannot be both, as it has one session at a time.
  if (inDestination == nullptr || inDestination == this) return vThrowError(VE_INVALID_PARAMETER);
  const VError opened = OpenReading();
  if (opened != VE_OK) return opened;
  SetPos(0);
  int64_t remaining = GetSize();
  uint8_t chunk[4096];
  // An error on either side ends the copying.
  while (remaining > 0 && fError == VE_OK && inDestination->GetLastError() == VE_OK) {
    size_t read = 0;
    GetData(chunk, static_cast<size_t>(std::min<int64_t>(remaining, sizeof(chunk))), &read);
    if (read > 0) inDestination->PutData(chunk, read);
    remaining -= static_cast<int64_t>(read);
    // A read that gives nothing without an error would otherwise repeat for ever, as remaining no
    // longer shrinks.
    if (read == 0) break;
  }
  CloseReading();
  // Read after the close, so that a failure to close counts too. The source's error goes before
  // the destination's.
  return fError != VE_OK ? fError : inDestination->GetLastError();
}

// ------------------------------------------------------------------- text

VError VStream::WriteBOM() {
  size_t length = 0;
  const uint8_t* mark = VTextConverters::Get()->GetBOMForCharSet(fCharSet, &length);
  // A charset without a mark has length 0: nothing is written, and that is no error.
  if (length > 0) PutData(mark, length);
  return fError;
}

VError VStream::PutText(const VString& inText) {
  if (fError != VE_OK) return fError;
  if (!fIsWriting) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  // The whole text is converted in memory, line ends included, before the first byte goes out, so
  // a failure leaves nothing of it in the stream.
  StStringConverter<char> converted(inText, fCharSet, fCarriageReturnMode);
  // A text that cannot be encoded must not pass for written.
  if (!converted.IsOK()) return _RaiseError(VE_STREAM_TEXT_CONVERSION_FAILURE);
  return PutData(converted.GetCPointer(), converted.GetSize());
}

VError VStream::PutPrintf(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  const VError error = PutVPrintf(inFormat, args);
  va_end(args);
  return error;
}

VError VStream::PutVPrintf(const char* inFormat, va_list inArgs) {
  // The formatted text goes through PutText, so the charset and the line end mode apply to it as
  // well.
  VStr<255> text;
  text.VPrintf(inFormat, inArgs);
  return PutText(text);
}

VError VStream::GetText(VString& ioText) {
  if (fError != VE_OK) return fError;
  if (!fIsReading) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_READ);
  const int64_t size = GetSize();
  uint8_t buffer[4096];
  size_t pending = 0;
  bool failed = false;
  while (fError == VE_OK && fPosition < size) {
    size_t read = 0;
    // Asking for no more than the size leaves keeps the loop from running into an end of data. The
    // bytes pending from the last round take up room at the front of the buffer.
    const int64_t want = std::min<int64_t>(size - fPosition, static_cast<int64_t>(sizeof(buffer) - pending));
    GetData(buffer + pending, static_cast<size_t>(want), &read);
    pending += read;
    size_t consumed = 0;
    failed = !fToUnicode->ConvertString(buffer, pending, &consumed, ioText);
    consumed = std::min(consumed, pending);
    // The start of a character cut by the buffer's end moves to the front and is completed by the
    // next read: if the 4096 bytes end in E2 82, 4094 are consumed and the next read goes to
    // buffer + 2.
    std::memmove(buffer, buffer + consumed, pending - consumed);
    pending -= consumed;
    // A full buffer from which the converter takes nothing makes the next want 0, and so read 0 as
    // well; that ends the loop instead of spinning.
    if (failed || (consumed == 0 && read == 0)) break;
  }
  if (fError == VE_OK) {
    // Bytes that do not decode must not pass for the whole text.
    if (pending > 0)
      _RaiseError(VE_STREAM_TEXT_CONVERSION_FAILURE, &UnterminatedConversionText());
    else if (failed)
      _RaiseError(VE_STREAM_TEXT_CONVERSION_FAILURE);
  }
  return fError;
}

VError VStream::GetText(VString& ioText, int32_t inCount, bool inAllowMore) {
  if (inCount < 1 || fError != VE_OK) return fError;
  if (!fIsReading) return _RaiseError(VE_STREAM_NOT_OPENED_FOR_READ);
  // The count is in UTF-16 units, not characters. For the two UTF-16 charsets units and stream
  // match one to one, so the converter and its look-ahead are not needed.
  if (fCharSet == VTC_UTF_16_BIGENDIAN || fCharSet == VTC_UTF_16) return _GetCountedUnits(ioText, inCount);
  return _GetCountedText(ioText, inCount, inAllowMore);
}

// UTF-16 text: the units as they are, read in chunks so that a count beyond
// the data allocates no more than the data holds.
VError VStream::_GetCountedUnits(VString& ioText, int32_t inCount) {
  // True when the stream's order is not the host's: on a little-endian host for the big-endian
  // charset, on a big-endian host for VTC_UTF_16, which is taken as little-endian.
  const bool swap = (fCharSet == VTC_UTF_16_BIGENDIAN) == kLittleEndianHost;
  UniChar chunk[1024];
  int64_t remaining = inCount;
  while (remaining > 0 && fError == VE_OK) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, 1024)) * sizeof(UniChar);
    size_t read = 0;
    GetData(chunk, want, &read);
    const size_t units = read / sizeof(UniChar);
    if (swap) {
      for (size_t i = 0; i < units; ++i) chunk[i] = static_cast<UniChar>(__builtin_bswap16(chunk[i]));
    }
    // Units that came with an end of data are still appended; the loop then stops on the error.
    if (units > 0 && !ioText.AppendUniChars(chunk, static_cast<int>(units))) return _RaiseError(VE_NOT_ENOUGH_MEMORY);
    remaining -= static_cast<int64_t>(units);
    if (read % sizeof(UniChar) != 0) {
      // Half a unit at the end: left for a later read, and the data ended
      // before the count.
      UngetData(chunk + units, 1);
      // Raised anew, because the successful unget has just cleared the end of data.
      return _RaiseError(VE_STREAM_EOF);
    }
  }
  return fError;
}

// Other charsets: decoded in rounds over a small window, so that the bytes
// of the characters past the count go back to the stream.
VError VStream::_GetCountedText(VString& ioText, int32_t inCount, bool inAllowMore) {
  StErrorContextInstaller silenceEnd(VE_STREAM_EOF, 0);
  const int32_t start = ioText.GetLength();
  uint8_t pending[32];
  size_t pendingCount = 0;
  // Counts only what this call has added, as ioText may already hold text.
  auto units = [&] { return ioText.GetLength() - start; };
  auto unget = [&](size_t inUsed) {
    if (pendingCount > inUsed) UngetData(pending + inUsed, pendingCount - inUsed);
    pendingCount = 0;
  };
  for (;;) {
    const size_t missing = static_cast<size_t>(inCount - units());
    size_t read = 0;
    // Asks for two bytes per missing unit and ten more, within the 32-byte window. With 3 units
    // missing and nothing pending that is 16 bytes; with 20 missing it is the full 32.
    GetData(pending + pendingCount, std::min(2 * missing + 10, sizeof(pending) - pendingCount), &read);
    if (fError != VE_OK && fError != VE_STREAM_EOF) return fError;
    // Noted now, because an unget further down may clear the error.
    const bool ended = fError == VE_STREAM_EOF;
    pendingCount += read;
    const int32_t before = ioText.GetLength();
    size_t consumed = 0;
    const bool decoded = fToUnicode->ConvertString(pending, pendingCount, &consumed, ioText);
    consumed = std::min(consumed, pendingCount);
    if (decoded && units() < inCount) {
      // Still short of the count: the undecoded tail stays at the front of the window for the next
      // round.
      std::memmove(pending, pending + consumed, pendingCount - consumed);
      pendingCount -= consumed;
      if (ended) return fError;
      // Nothing was read and nothing consumed, so another round would meet the same bytes: they
      // will never make a character.
      if (consumed == 0 && read == 0) return _RaiseError(VE_STREAM_TEXT_CONVERSION_FAILURE);
      continue;
    }
    if (decoded && units() == inCount) {
      // The count is there: the data did not end before it.
      if (fError == VE_STREAM_EOF) fError = VE_OK;
      unget(consumed);
      return fError;
    }
    if (fError == VE_STREAM_EOF) fError = VE_OK;
    // With inAllowMore the text past the count stays in ioText, and only the bytes not decoded go
    // back.
    if (decoded && inAllowMore) {
      unget(consumed);
      return fError;
    }
    // Too many units, or bytes that do not decode: again one character at a
    // time, up to the count.
    ioText.Truncate(before);
    size_t used = 0;
    bool failed = false;
    VString one;
    while (units() < inCount && used < pendingCount) {
      size_t took = 0;
      // The slice grows by a byte until the converter takes something, which marks one whole
      // character: for E2 82 AC in UTF-8 the lengths 1 and 2 give nothing and 3 takes all.
      for (size_t length = 1; length <= pendingCount - used && took == 0 && !failed; ++length) {
        one.Truncate(0);
        failed = !fToUnicode->ConvertString(pending + used, length, &took, one);
      }
      // A character of two units is never split. With room for one unit, U+1F600 goes back to the
      // stream and the text ends one unit short.
      if (failed || took == 0 || units() + one.GetLength() > inCount) break;
      ioText.AppendString(one);
      used += took;
    }
    unget(used);
    if (failed) return _RaiseError(VE_STREAM_TEXT_CONVERSION_FAILURE);
    // When not even one character was used, the next one does not fit or is incomplete, and
    // reading on would fetch the same bytes for ever.
    if (units() >= inCount || used == 0 || fError != VE_OK) return fError;
  }
}

VError VStream::GetTextLine(VString& outLine, bool inKeepLineEnd, const UniChar* inDelimiter) {
  outLine.Clear();
  if (fError != VE_OK) return fError;
  StErrorContextInstaller silenceEnd(VE_STREAM_EOF, 0);
  if (fCharSet == VTC_UTF_16_BIGENDIAN || fCharSet == VTC_UTF_16) {
    // Units compared as they lie in the stream; LF ends a line whatever the
    // delimiter.
    const bool swap = (fCharSet == VTC_UTF_16_BIGENDIAN) == kLittleEndianHost;
    auto inStreamOrder = [swap](UniChar inUnit) { return swap ? static_cast<UniChar>(__builtin_bswap16(inUnit)) : inUnit; };
    // The line ends are brought into stream order once, so that the search need not swap every
    // unit: on a little-endian host, CR in big-endian text is looked for as 0x0D00.
    return _GetTextLine<UniChar>(outLine, inKeepLineEnd, inDelimiter, inStreamOrder(kLF),
                                 inStreamOrder(inDelimiter != nullptr ? *inDelimiter : kCR), true);
  }
  // Bytes: a delimiter's low byte alone ends a line.
  return _GetTextLine<uint8_t>(outLine, inKeepLineEnd, inDelimiter, kLF,
                               static_cast<uint8_t>(inDelimiter != nullptr ? *inDelimiter & 0xFF : kCR),
                               inDelimiter == nullptr);
}

// Reads blocks of 256 units (bytes or UTF-16 units) up to the first inEnd,
// or inLF when inLFEnds; what follows the line end goes back to the stream.
// Without a delimiter, inEnd is CR, and a LF right behind it is part of the
// line end.
template <class T>
VError VStream::_GetTextLine(VString& outLine, bool inKeepLineEnd, const UniChar* inDelimiter, T inLF, T inEnd,
                             bool inLFEnds) {
  // The raw bytes of all blocks are gathered and decoded once at the end, so that a character
  // lying across two blocks is not torn.
  std::string bytes;
  T block[256];
  // Tells an empty line from the end of the data: a lone line end counts as something read, while
  // a read of nothing answers VE_STREAM_EOF.
  bool anyRead = false;
  UniChar lineEnd = 0;
  for (;;) {
    size_t read = 0;
    GetData(block, sizeof(block), &read);
    if (fError != VE_OK && fError != VE_STREAM_EOF) return fError;
    anyRead = anyRead || read > 0;
    const size_t units = read / sizeof(T);
    const T* end = std::find_if(block, block + units, [&](T u) { return u == inEnd || (inLFEnds && u == inLF); });
    const size_t at = static_cast<size_t>(end - block);
    if (at == units) {
      // Half a unit at the very end of the data belongs to the line too.
      bytes.append(reinterpret_cast<const char*>(block), read);
      // The data ended without a line end. What was gathered is the last line, and with
      // inKeepLineEnd it gets a CR like the others.
      if (fError == VE_STREAM_EOF || read == 0) {
        if (inKeepLineEnd && anyRead) lineEnd = kCR;
        break;
      }
      continue;
    }
    bytes.append(reinterpret_cast<const char*>(block), at * sizeof(T));
    const T found = block[at];
    const T* next = block + at + 1;
    // The bytes of the block behind the line end. For the bytes "ab", CR, LF, "cd" at is 2 and
    // after is 3; skipping the LF leaves 2, and "cd" goes back.
    size_t after = read - (at + 1) * sizeof(T);
    if (inDelimiter == nullptr && found == inEnd) {
      if (after == 0 && read == sizeof(block)) {
        // The CR ends the block but not the data: a LF behind it belongs to
        // this line end.
        T following = 0;
        // Looks one unit ahead in the stream. Anything but a LF is the start of the next line and
        // goes back; at the end of the data there is nothing to return.
        if (_ReadAvailable(&following, sizeof(T)) == sizeof(T) && following != inLF) UngetData(&following, sizeof(T));
      } else if (after >= sizeof(T) && *next == inLF) {
        ++next;
        after -= sizeof(T);
      }
    }
    if (after > 0) UngetData(next, after);
    // Without a delimiter CR, LF and the pair are all kept as one CR, so callers see a single
    // form. A given delimiter is kept as itself.
    if (inKeepLineEnd) lineEnd = found == inEnd && inDelimiter != nullptr ? *inDelimiter : kCR;
    break;
  }
  if (!anyRead) return fError;
  // A line was found, so the end of the data is left for the next call to report.
  if (fError == VE_STREAM_EOF) fError = VE_OK;
  size_t consumed = 0;
  fToUnicode->ConvertString(bytes.data(), bytes.size(), &consumed, outLine);
  // Added after the decoding, because lineEnd is already a unit in host order and must not pass
  // through the converter.
  if (lineEnd != 0) outLine.AppendUniChar(lineEnd);
  return fError;
}

VError VStream::GetTTRLine(VArrayString& outFields) {
  outFields.Destroy();
  VString line;
  const VError error = GetTextLine(line, false, nullptr);
  // An end of data is not a reason to stop here: the line is then empty, and the error is answered
  // together with the fields.
  if (error != VE_OK && error != VE_STREAM_EOF) return error;
  const UniChar* units = line.GetCPointer();
  int begin = 0;
  // The loop goes one step past the last unit to close the last field. "a", tab, tab, "b" gives
  // three fields, the middle one empty, and an empty line gives one empty field.
  for (int i = 0; i <= line.GetLength(); ++i) {
    if (i == line.GetLength() || units[i] == '\t') {
      VString field;
      field.FromUniString(units + begin, i - begin);
      outFields.AppendString(field);
      begin = i + 1;
    }
  }
  return error;
}

VError VStream::GuessCharSetFromLeadingBytes(CharSet inDefault, bool inCheckUTF8, bool* outHasBOM) {
  if (outHasBOM != nullptr) *outHasBOM = false;
  uint8_t lead[4] = {0, 0, 0, 0};
  size_t n = 0;
  {
    // Data shorter than four bytes is nothing unusual here, so the short read is kept quiet and
    // its end of data cleared below.
    StErrorContextInstaller silence(false);
    GetData(lead, sizeof(lead), &n);
  }
  if (fError == VE_STREAM_EOF) fError = VE_OK;
  if (fError != VE_OK) return fError;

  auto has = [&](std::initializer_list<uint8_t> inMark) {
    return n >= inMark.size() && std::equal(inMark.begin(), inMark.end(), lead);
  };
  CharSet guess = inDefault;
  size_t markLength = 0;
  // The four-byte marks are tested before the two-byte ones: FF FE 00 00 also begins with FF FE
  // and would otherwise be taken for UTF-16.
  if (has({0xEF, 0xBB, 0xBF})) {
    guess = VTC_UTF_8, markLength = 3;
  } else if (has({0x00, 0x00, 0xFE, 0xFF})) {
    guess = VTC_UTF_32_BIGENDIAN, markLength = 4;
  } else if (has({0xFF, 0xFE, 0x00, 0x00})) {
    guess = VTC_UTF_32, markLength = 4;
  } else if (has({0xFE, 0xFF})) {
    guess = VTC_UTF_16_BIGENDIAN, markLength = 2;
  } else if (has({0xFF, 0xFE})) {
    guess = VTC_UTF_16, markLength = 2;
  } else if (n == 4) {
    // Without a mark, zeros in every other byte hint at UTF-16: 00 41 00 42 is big-endian, 41 00
    // 42 00 little-endian. Four ASCII bytes without a zero speak against a UTF-16 default, so
    // UTF-8 replaces it.
    if (lead[0] == 0 && lead[1] != 0 && lead[2] == 0 && lead[3] != 0)
      guess = VTC_UTF_16_BIGENDIAN;
    else if (lead[0] != 0 && lead[1] == 0 && lead[2] != 0 && lead[3] == 0)
      guess = VTC_UTF_16;
    else if ((inDefault == VTC_UTF_16_BIGENDIAN || inDefault == VTC_UTF_16) &&
             std::all_of(lead, lead + 4, [](uint8_t b) { return b >= 0x01 && b <= 0x7F; }))
      guess = VTC_UTF_8;
  }
  // Only the mark stays consumed; the text that follows begins at the stream's position.
  if (n > markLength) UngetData(lead + markLength, n - markLength);
  if (markLength > 0 && outHasBOM != nullptr) *outHasBOM = true;

  // A mark is certain: the sample only decides between guesses.
  if (inCheckUTF8 && markLength == 0 && fError == VE_OK) {
    uint8_t sample[2048];
    const size_t taken = _ReadAvailable(sample, sizeof(sample));
    const int state = RunUTF8(sample, taken);
    // A full sample may end inside a character that the data completes.
    const bool cut = taken == sizeof(sample) && GetSize() > fPosition;
    if (taken == 0 || state == kUTF8Accept || (cut && state != kUTF8Reject)) guess = VTC_UTF_8;
    // Returned only after the cut test, which needs the position behind the sample: with exactly
    // 2048 bytes left the sample is full, yet nothing follows that could complete a character.
    if (taken > 0) UngetData(sample, taken);
  }
  // The stream is open, so this also changes the converter, and the next text read already uses
  // the guess.
  return SetCharSet(guess);
}

// ========================================================= VConstPtrStream

VError VConstPtrStream::DoOpenWriting() { return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE); }

VError VConstPtrStream::DoPutData(const void*, size_t) { return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE); }

VError VConstPtrStream::DoSetSize(int64_t) { return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE); }

VError VConstPtrStream::DoGetData(void* outData, size_t* ioCount) {
  const uint64_t position = static_cast<uint64_t>(GetPos());
  // A position at or past the end leaves 0 bytes; a bare subtraction would wrap to a huge count.
  const size_t left = position < fSize ? fSize - static_cast<size_t>(position) : 0;
  const size_t count = std::min(*ioCount, left);
  if (count > 0) std::memcpy(outData, fData + position, count);
  // Compared before the count is overwritten. With 10 bytes, position 8 and 4 asked, 2 are
  // delivered together with VE_STREAM_EOF.
  const bool shortRead = count < *ioCount;
  *ioCount = count;
  return shortRead ? vThrowError(VE_STREAM_EOF) : VE_OK;
}

VError VConstPtrStream::DoSetPos(int64_t inPosition) {
  // The position right behind the last byte is allowed; a read there gives the end of data. This
  // stream cannot grow, so anything further is refused.
  return static_cast<uint64_t>(inPosition) > fSize ? vThrowError(VE_STREAM_EOF) : VE_OK;
}

// ============================================================= VPtrStream

VError VPtrStream::DoPutData(const void* inData, size_t inCount) {
  const uint64_t position = static_cast<uint64_t>(GetPos());
  if (position > fBuffer.GetDataSize()) {
    // When the position lies behind the data, the gap is first filled with zeros, so that the
    // write starts right at the end.
    const VError error = DoSetSize(GetPos());
    if (error != VE_OK) return error;
  }
  // The first test keeps position plus count within size_t before the buffer is asked to take
  // them.
  if (position > SIZE_MAX - inCount || !fBuffer.PutData(static_cast<size_t>(position), inData, inCount))
    return vThrowError(VE_NOT_ENOUGH_MEMORY);
  return VE_OK;
}

VError VPtrStream::DoGetData(void* outData, size_t* ioCount) {
  const uint64_t position = static_cast<uint64_t>(GetPos());
  const size_t size = fBuffer.GetDataSize();
  const size_t left = position < size ? size - static_cast<size_t>(position) : 0;
  const size_t count = std::min(*ioCount, left);
  if (count > 0) std::memcpy(outData, static_cast<const uint8_t*>(fBuffer.GetDataPtr()) + position, count);
  const bool shortRead = count < *ioCount;
  *ioCount = count;
  return shortRead ? vThrowError(VE_STREAM_EOF) : VE_OK;
}

VError VPtrStream::DoSetSize(int64_t inSize) {
  // Matters where size_t is narrower than 64 bits: the cast below would cut the size.
  if (static_cast<uint64_t>(inSize) > SIZE_MAX) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  const size_t size = static_cast<size_t>(inSize);
  const size_t old = fBuffer.GetDataSize();
  // The block is made exactly as large as the data, and left alone when it already is.
  if (size != fBuffer.GetAllocatedSize() && !fBuffer.SetAllocatedSize(size)) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  fBuffer.SetDataSize(size);
  // The bytes the data grows by are zero, never what the block held.
  if (size > old) std::memset(static_cast<uint8_t*>(fBuffer.GetDataPtr()) + old, 0, size - old);
  return VE_OK;
}

VError VPtrStream::DoSetPos(int64_t inPosition) {
  if (static_cast<uint64_t>(inPosition) <= fBuffer.GetDataSize()) return VE_OK;
  // Moving past the end makes the data grow to the new position at once, with zeros, even if
  // nothing is written there.
  return DoSetSize(inPosition);
}

// ============================================================ VBlobStream

namespace {

// The largest position a blob's 32-bit offsets address.
constexpr int64_t kMaxBlobPosition = INT32_MAX;

// Turns an error code answered by the blob into a thrown one, as the base class expects of the Do
// methods: it records their errors without throwing them.
VError RaisedBlobError(VError inError) { return inError == VE_OK ? VE_OK : vThrowError(inError); }

}  // namespace

// A blob passed in stays the caller's and must outlive the stream; with null the stream makes its
// own and deletes it in the destructor.
VBlobStream::VBlobStream(VBlob* inBlob) : fBlob(inBlob != nullptr ? inBlob : new VBlobWithPtr), fOwnsBlob(inBlob == nullptr) {}

VBlobStream::~VBlobStream() {
  if (fOwnsBlob) delete fBlob;
}

VError VBlobStream::DoPutData(const void* inData, size_t inCount) {
  const int64_t position = GetPos();
  // Subtracting from the limit avoids an overflow in the sum. At position 2147483640, 7 bytes
  // still fit and 8 are refused. The test also makes the narrowing cast below lossless.
  if (position > kMaxBlobPosition || inCount > static_cast<uint64_t>(kMaxBlobPosition - position))
    return vThrowError(VE_INVALID_PARAMETER);
  return RaisedBlobError(fBlob->PutData(inData, inCount, static_cast<int32_t>(position)));
}

VError VBlobStream::DoGetData(void* outData, size_t* ioCount) {
  const int64_t position = GetPos();
  if (position > kMaxBlobPosition) {
    *ioCount = 0;
    return vThrowError(VE_INVALID_PARAMETER);
  }
  size_t read = 0;
  const VError error = fBlob->GetData(outData, *ioCount, static_cast<int32_t>(position), &read);
  *ioCount = read;
  // The count was passed on first, so bytes read before the error still reach the caller.
  return RaisedBlobError(error);
}

int64_t VBlobStream::DoGetSize() { return static_cast<int64_t>(fBlob->GetSize()); }

VError VBlobStream::DoSetSize(int64_t inSize) {
  if (inSize > kMaxBlobPosition) return vThrowError(VE_INVALID_PARAMETER);
  return RaisedBlobError(fBlob->SetSize(static_cast<size_t>(inSize)));
}

VError VBlobStream::DoSetPos(int64_t inPosition) {
  if (inPosition > kMaxBlobPosition) return vThrowError(VE_INVALID_PARAMETER);
  if (static_cast<uint64_t>(inPosition) <= fBlob->GetSize()) return VE_OK;
  // As in the buffer stream, a position behind the end makes the blob grow to it; the limit test
  // above has kept the size within the 32-bit offsets.
  return RaisedBlobError(fBlob->SetSize(static_cast<size_t>(inPosition)));
}

}  // namespace qorv
