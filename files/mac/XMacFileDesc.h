#pragma once
// The platform half of an open file: a descriptor with a position of its
// own. Reads and writes use pread and pwrite at explicit offsets and go on
// after short and interrupted calls (platform/PlatformFiles.h), so a write
// reports success only once every byte is written; between pieces of a few
// MiB the task yields (VTaskMgr::YieldNow). Failures come back as
// ('POSX', errno); a negative size or offset, refused before any call, is
// VE_INVALID_PARAMETER; a read that meets the end of the file gives
// ('qorv', 200), not raised. The destructor closes the descriptor.

#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class XMacFileDesc : public VObject {
 public:
  explicit XMacFileDesc(int inFD) : fFD(inFD) {}
  XMacFileDesc(const XMacFileDesc&) = delete;
  XMacFileDesc& operator=(const XMacFileDesc&) = delete;
  ~XMacFileDesc() override;

  int GetFD() const { return fFD; }
  // 0 on failure.
  VError GetSize(int64_t* outSize) const;
  VError SetSize(int64_t inSize) const;
  // At inOffset (inFromStart) or at the position plus inOffset, which then
  // advances by the bytes moved; ioCount: bytes asked, then moved.
  VError GetData(void* outData, size_t& ioCount, int64_t inOffset, bool inFromStart) const;
  VError PutData(const void* inData, size_t& ioCount, int64_t inOffset, bool inFromStart) const;
  VError GetPos(int64_t* outPos) const;
  VError SetPos(int64_t inOffset, bool inFromStart) const;
  VError Flush() const;

 private:
  // Reads or writes at the start the offsets give, moving the position.
  template <class Data, class Move>
  VError _Transfer(Data inData, size_t& ioCount, int64_t inOffset, bool inFromStart, Move inMove) const;

  int fFD;
  mutable int64_t fPosition = 0;
};

}  // namespace qorv
QORV_API_END
