#pragma once
// Byte streams: a medium-independent front with a position, a sticky first
// error and an optional byte swap of binary items. For now: the binary
// operations values need, UTF-8 text, and two memory media.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_strings/VObject.h"
#include "runtime/VError.h"

namespace qorv {

class VValue;

class VStream : public VObject {
 public:
  ~VStream() override = default;

  VError OpenReading();
  VError OpenWriting();
  VError CloseReading();
  VError CloseWriting(bool inSetSize = true);
  bool IsReading() const { return fIsReading; }
  bool IsWriting() const { return fIsWriting; }

  VError GetLastError() const { return fError; }
  void ResetLastError() { fError = VE_OK; }

  bool NeedSwap() const { return fNeedSwap; }
  void SetNeedSwap(bool inNeedSwap) { fNeedSwap = inNeedSwap; }

  int64_t GetPos() const { return fPosition; }
  int64_t GetSize() { return DoGetSize(); }
  VError SetPos(int64_t inPosition);
  VError SetPosByOffset(int64_t inOffset);

  VError GetData(void* outData, size_t inCount, size_t* outRead = nullptr);
  VError PutData(const void* inData, size_t inCount);
  // Arrays of items in the stream's byte order. inOutCount: items asked,
  // then whole items read.
  VError GetWords(int16_t* outWords, int32_t* inOutCount);
  VError PutWords(const int16_t* inWords, int32_t inCount);
  VError GetLongs(int32_t* outLongs, int32_t* inOutCount);
  VError PutLongs(const int32_t* inLongs, int32_t inCount);
  VError GetLong8s(int64_t* outLong8s, int32_t* inOutCount);
  VError PutLong8s(const int64_t* inLong8s, int32_t inCount);
  VError GetReals(double* outReals, int32_t* inOutCount);
  VError PutReals(const double* inReals, int32_t inCount);
  VError PutLong(int32_t inValue);
  VError GetLong(int32_t& outValue);
  // The text in UTF-8.
  VError PutText(const VString& inText);
  VError PutValue(const VValue& inValue, bool inWithKind);

 protected:
  virtual VError DoOpenReading() { return VE_OK; }
  virtual VError DoOpenWriting() { return VE_OK; }
  virtual VError DoPutData(const void* inData, size_t inCount) = 0;
  // On return ioCount holds the bytes actually read.
  virtual VError DoGetData(void* outData, size_t* ioCount) = 0;
  virtual int64_t DoGetSize() = 0;
  virtual VError DoSetPos(int64_t) { return VE_OK; }

  // Records the first error, raised on the task's error stack.
  VError _SetError(VError inError);

 private:
  template <class T>
  VError _GetItems(T* outItems, int32_t* inOutCount);
  template <class T>
  VError _PutItems(const T* inItems, int32_t inCount);

  int64_t fPosition = 0;
  bool fIsReading = false;
  bool fIsWriting = false;
  bool fNeedSwap = false;
  VError fError = VE_OK;
};

// Reads a caller's constant block.
class VConstPtrStream : public VStream {
 public:
  VConstPtrStream(const void* inData, size_t inSize) : fData(static_cast<const uint8_t*>(inData)), fSize(inSize) {}

 protected:
  VError DoOpenWriting() override;
  VError DoPutData(const void*, size_t) override;
  VError DoGetData(void* outData, size_t* ioCount) override;
  int64_t DoGetSize() override { return static_cast<int64_t>(fSize); }
  VError DoSetPos(int64_t inPosition) override;

 private:
  const uint8_t* fData;
  size_t fSize;
};

// Owns a growable block.
class VPtrStream : public VStream {
 public:
  const void* GetDataPtr() const { return fData.data(); }
  size_t GetDataSize() const { return fData.size(); }

 protected:
  VError DoOpenWriting() override;
  VError DoPutData(const void* inData, size_t inCount) override;
  VError DoGetData(void* outData, size_t* ioCount) override;
  int64_t DoGetSize() override { return static_cast<int64_t>(fData.size()); }
  VError DoSetPos(int64_t inPosition) override;

 private:
  std::vector<uint8_t> fData;
};

}  // namespace qorv
