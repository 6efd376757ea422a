#pragma once
// Helpers of the stream tests: a stream's bytes, streams over bytes, a
// medium that counts what it is asked, and a progress indicator that records
// its sessions and can refuse to go on.

#include <cstdint>
#include <string>
#include <vector>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "runtime/VProgressIndicator.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/values/ValueTestSupport.h"

namespace qorv::testing {

inline Bytes BytesOf(const std::string& inText) { return Bytes(inText.begin(), inText.end()); }

inline Bytes Contents(const VPtrStream& inStream) {
  const uint8_t* data = static_cast<const uint8_t*>(inStream.GetDataPtr());
  return Bytes(data, data + inStream.GetDataSize());
}

// What a writing call leaves in a fresh memory stream, with swapping and a
// charset of the caller's choosing.
template <class Write>
Bytes Written(Write inWrite, bool inSwap = false, CharSet inCharSet = -2) {
  VPtrStream stream;
  stream.SetNeedSwap(inSwap);
  stream.SetCharSet(inCharSet);
  stream.OpenWriting();
  inWrite(stream);
  stream.CloseWriting();
  return Contents(stream);
}

// A memory stream that counts the medium's reads and writes, so that a test
// can tell whether a call reached the medium.
class VCountingStream : public VPtrStream {
 public:
  int fGets = 0;
  int fPuts = 0;
  int fSetPos = 0;

 protected:
  VError DoGetData(void* outData, size_t* ioCount) override {
    ++fGets;
    return VPtrStream::DoGetData(outData, ioCount);
  }
  VError DoPutData(const void* inData, size_t inCount) override {
    ++fPuts;
    return VPtrStream::DoPutData(inData, inCount);
  }
  VError DoSetPos(int64_t inPosition) override {
    ++fSetPos;
    return VPtrStream::DoSetPos(inPosition);
  }
};

// A memory stream opened for reading over the bytes.
class VFilledStream : public VCountingStream {
 public:
  explicit VFilledStream(const Bytes& inBytes, CharSet inCharSet = -2) {
    SetCharSet(inCharSet);
    OpenWriting();
    PutData(inBytes.data(), inBytes.size());
    CloseWriting();
    fPuts = 0;
    OpenReading();
  }
};

// Records sessions and progress; answers false from the given call on.
class VRecordingIndicator : public VProgressIndicator {
 public:
  struct Session {
    int64_t fMaximum;
    std::string fTitle;
  };
  std::vector<Session> fSessions;
  std::vector<int64_t> fValues;
  int fEnded = 0;
  int fRefuseFromCall = -1;

 protected:
  void DoBeginSession(int32_t) override {
    VString title;
    GetMessage(title);
    fSessions.push_back({GetMaxValue(), Show(title)});
  }
  bool DoProgress() override {
    fValues.push_back(GetCurrentValue());
    return fRefuseFromCall < 0 || static_cast<int>(fValues.size()) < fRefuseFromCall;
  }
  void DoEndSession(int32_t) override { ++fEnded; }
};

}  // namespace qorv::testing
