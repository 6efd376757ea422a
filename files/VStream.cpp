#include "files/VStream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "memory_strings/VMemory.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "values/VValue.h"

namespace qorv {

namespace {

template <class T>
void SwapItems(T* ioItems, int32_t inCount) {
  for (int32_t i = 0; i < inCount; ++i) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(ioItems + i);
    std::reverse(bytes, bytes + sizeof(T));
  }
}

}  // namespace

VError VStream::_SetError(VError inError) {
  if (inError != VE_OK) {
    _ThrowError(inError);
    if (fError == VE_OK) fError = inError;
  }
  return fError;
}

VError VStream::OpenReading() {
  if (fIsReading || fIsWriting) return VE_STREAM_ALREADY_OPENED;
  fPosition = 0;
  fError = DoOpenReading();
  if (fError == VE_OK) fIsReading = true;
  return fError;
}

VError VStream::OpenWriting() {
  if (fIsReading || fIsWriting) return VE_STREAM_ALREADY_OPENED;
  fPosition = 0;
  fError = DoOpenWriting();
  if (fError == VE_OK) fIsWriting = true;
  return fError;
}

VError VStream::CloseReading() {
  if (!fIsReading) return VE_STREAM_NOT_OPENED_FOR_READ;
  fIsReading = false;
  return fError;
}

VError VStream::CloseWriting(bool) {
  if (!fIsWriting) return VE_STREAM_NOT_OPENED_FOR_WRITE;
  fIsWriting = false;
  return fError;
}

VError VStream::SetPos(int64_t inPosition) {
  if (fError != VE_OK) return fError;
  if (!fIsReading && !fIsWriting) return _SetError(VE_STREAM_NOT_OPENED);
  VError error = DoSetPos(inPosition);
  if (error != VE_OK) return _SetError(error);
  fPosition = inPosition;
  return VE_OK;
}

VError VStream::SetPosByOffset(int64_t inOffset) {
  if (fError != VE_OK) return fError;
  if (!fIsReading && !fIsWriting) return _SetError(VE_STREAM_NOT_OPENED);
  if (inOffset < 0 && -inOffset > fPosition) return _SetError(VE_INVALID_PARAMETER);
  return SetPos(fPosition + inOffset);
}

VError VStream::GetData(void* outData, size_t inCount, size_t* outRead) {
  if (outRead) *outRead = 0;
  if (fError != VE_OK) return fError;
  if (!fIsReading) return _SetError(VE_STREAM_NOT_OPENED_FOR_READ);
  size_t count = inCount;
  VError error = DoGetData(outData, &count);
  fPosition += static_cast<int64_t>(count);
  if (outRead) *outRead = count;
  return _SetError(error);
}

VError VStream::PutData(const void* inData, size_t inCount) {
  if (fError != VE_OK) return fError;
  if (!fIsWriting) return _SetError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  VError error = DoPutData(inData, inCount);
  if (error == VE_OK) fPosition += static_cast<int64_t>(inCount);
  return _SetError(error);
}

template <class T>
VError VStream::_GetItems(T* outItems, int32_t* inOutCount) {
  if (fError != VE_OK || !fIsReading) {
    *inOutCount = 0;
    return fError != VE_OK ? fError : _SetError(VE_STREAM_NOT_OPENED_FOR_READ);
  }
  size_t read = 0;
  GetData(outItems, static_cast<size_t>(std::max(*inOutCount, 0)) * sizeof(T), &read);
  *inOutCount = static_cast<int32_t>(read / sizeof(T));
  if (fNeedSwap) SwapItems(outItems, *inOutCount);
  return fError;
}

template <class T>
VError VStream::_PutItems(const T* inItems, int32_t inCount) {
  if (inCount <= 0) return fError;
  const size_t bytes = static_cast<size_t>(inCount) * sizeof(T);
  if (!fNeedSwap) return PutData(inItems, bytes);
  if (fError != VE_OK) return fError;
  T* swapped = static_cast<T*>(VMemory::NewPtr(bytes, Tag("stm ")));
  if (swapped == nullptr) return _SetError(VE_NOT_ENOUGH_MEMORY);
  std::memcpy(swapped, inItems, bytes);
  SwapItems(swapped, inCount);
  PutData(swapped, bytes);
  VMemory::DisposePtr(swapped);
  return fError;
}

VError VStream::GetWords(int16_t* outWords, int32_t* inOutCount) { return _GetItems(outWords, inOutCount); }
VError VStream::PutWords(const int16_t* inWords, int32_t inCount) { return _PutItems(inWords, inCount); }
VError VStream::GetLongs(int32_t* outLongs, int32_t* inOutCount) { return _GetItems(outLongs, inOutCount); }
VError VStream::PutLongs(const int32_t* inLongs, int32_t inCount) { return _PutItems(inLongs, inCount); }
VError VStream::GetLong8s(int64_t* outLong8s, int32_t* inOutCount) { return _GetItems(outLong8s, inOutCount); }
VError VStream::PutLong8s(const int64_t* inLong8s, int32_t inCount) { return _PutItems(inLong8s, inCount); }
VError VStream::GetReals(double* outReals, int32_t* inOutCount) { return _GetItems(outReals, inOutCount); }
VError VStream::PutReals(const double* inReals, int32_t inCount) { return _PutItems(inReals, inCount); }

VError VStream::PutLong(int32_t inValue) {
  uint32_t bits = static_cast<uint32_t>(inValue);
  if (fNeedSwap) bits = __builtin_bswap32(bits);
  return PutData(&bits, 4);
}

VError VStream::GetLong(int32_t& outValue) {
  uint32_t bits = 0;
  size_t read = 0;
  GetData(&bits, 4, &read);
  if (read < 4 && fError == VE_OK) _SetError(VE_STREAM_EOF);
  if (fNeedSwap) bits = __builtin_bswap32(bits);
  outValue = static_cast<int32_t>(bits);
  return fError;
}

VError VStream::PutText(const VString& inText) {
  std::string bytes(static_cast<size_t>(inText.GetLength()) * 3, '\0');
  int consumed = 0;
  size_t produced = 0;
  VTextConverters::Get()->GetStdLibFromUnicodeConverter()->Convert(
      inText.GetCPointer(), inText.GetLength(), &consumed, bytes.data(), bytes.size(), &produced);
  return PutData(bytes.data(), produced);
}

VError VStream::PutValue(const VValue& inValue, bool inWithKind) {
  if (inWithKind) {
    uint16_t kind = inValue.GetValueInfo()->GetKind();
    if (fNeedSwap) kind = __builtin_bswap16(kind);
    PutData(&kind, 2);
  }
  return inValue.WriteToStream(this, 0);
}

// ------------------------------------------------------------ const block

VError VConstPtrStream::DoOpenWriting() { return VE_STREAM_NOT_OPENED_FOR_WRITE; }

VError VConstPtrStream::DoPutData(const void*, size_t) { return VE_STREAM_NOT_OPENED_FOR_WRITE; }

VError VConstPtrStream::DoGetData(void* outData, size_t* ioCount) {
  size_t pos = static_cast<size_t>(GetPos());
  size_t left = pos < fSize ? fSize - pos : 0;
  size_t count = std::min(*ioCount, left);
  if (count > 0) std::memcpy(outData, fData + pos, count);
  bool shortRead = count < *ioCount;
  *ioCount = count;
  return shortRead ? VE_STREAM_EOF : VE_OK;
}

VError VConstPtrStream::DoSetPos(int64_t inPosition) {
  return inPosition < 0 || static_cast<uint64_t>(inPosition) > fSize ? VE_STREAM_EOF : VE_OK;
}

// ------------------------------------------------------------- own block

VError VPtrStream::DoOpenWriting() {
  fData.clear();
  return VE_OK;
}

VError VPtrStream::DoPutData(const void* inData, size_t inCount) {
  size_t pos = static_cast<size_t>(GetPos());
  if (pos + inCount > fData.size()) fData.resize(pos + inCount);
  if (inCount > 0) std::memcpy(fData.data() + pos, inData, inCount);
  return VE_OK;
}

VError VPtrStream::DoGetData(void* outData, size_t* ioCount) {
  size_t pos = static_cast<size_t>(GetPos());
  size_t left = pos < fData.size() ? fData.size() - pos : 0;
  size_t count = std::min(*ioCount, left);
  if (count > 0) std::memcpy(outData, fData.data() + pos, count);
  bool shortRead = count < *ioCount;
  *ioCount = count;
  return shortRead ? VE_STREAM_EOF : VE_OK;
}

VError VPtrStream::DoSetPos(int64_t inPosition) {
  return inPosition < 0 || static_cast<uint64_t>(inPosition) > fData.size() ? VE_STREAM_EOF : VE_OK;
}

}  // namespace qorv
