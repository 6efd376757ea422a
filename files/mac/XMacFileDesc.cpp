#include "files/mac/XMacFileDesc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/PlatformFiles.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

namespace {

VError Posix(int inError) { return inError == 0 ? VE_OK : MakePosixVError(inError); }

// Bytes moved by one system call at most; between two such pieces the task
// gives the processor up, so that a long read or write on a fiber lets the
// other fibers run.
constexpr size_t kPieceBytes = size_t{4} << 20;

char* Advance(void* inData, size_t inCount) { return static_cast<char*>(inData) + inCount; }
const char* Advance(const void* inData, size_t inCount) { return static_cast<const char*>(inData) + inCount; }

}  // namespace

XMacFileDesc::~XMacFileDesc() {
  if (fFD >= 0) close(fFD);
}

VError XMacFileDesc::GetSize(int64_t* outSize) const {
  struct stat status;
  if (fstat(fFD, &status) != 0) {
    if (outSize != nullptr) *outSize = 0;
    return Posix(errno);
  }
  if (outSize != nullptr) *outSize = status.st_size;
  return VE_OK;
}

VError XMacFileDesc::SetSize(int64_t inSize) const {
  if (inSize < 0) return VE_INVALID_PARAMETER;
  int result;
  do {
    result = ftruncate(fFD, static_cast<off_t>(inSize));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? VE_OK : Posix(errno);
}

template <class Data, class Move>
VError XMacFileDesc::_Transfer(Data inData, size_t& ioCount, int64_t inOffset, bool inFromStart, Move inMove) const {
  const int64_t start = inFromStart ? inOffset : fPosition + inOffset;
  if (start < 0) {
    ioCount = 0;
    return VE_INVALID_PARAMETER;
  }
  const size_t asked = ioCount;
  size_t moved = 0;
  int error = 0;
  while (error == 0 && moved < asked) {
    if (moved > 0) VTaskMgr::YieldNow();
    const size_t piece = std::min(asked - moved, kPieceBytes);
    size_t done = 0;
    error = inMove(fFD, Advance(inData, moved), piece, start + static_cast<int64_t>(moved), done);
    moved += done;
    // A read short of the piece met the end of the file.
    if (done < piece) break;
  }
  ioCount = moved;
  if (!inFromStart) fPosition = start + static_cast<int64_t>(ioCount);
  return Posix(error);
}

VError XMacFileDesc::GetData(void* outData, size_t& ioCount, int64_t inOffset, bool inFromStart) const {
  const size_t asked = ioCount;
  VError error = _Transfer(outData, ioCount, inOffset, inFromStart, &platform::ReadFullyAt);
  return error == VE_OK && ioCount < asked ? VE_STREAM_EOF : error;
}

VError XMacFileDesc::PutData(const void* inData, size_t& ioCount, int64_t inOffset, bool inFromStart) const {
  return _Transfer(inData, ioCount, inOffset, inFromStart, &platform::WriteFullyAt);
}

VError XMacFileDesc::GetPos(int64_t* outPos) const {
  if (outPos != nullptr) *outPos = fPosition;
  return VE_OK;
}

VError XMacFileDesc::SetPos(int64_t inOffset, bool inFromStart) const {
  const int64_t position = inFromStart ? inOffset : fPosition + inOffset;
  if (position < 0) return VE_INVALID_PARAMETER;
  fPosition = position;
  return VE_OK;
}

VError XMacFileDesc::Flush() const {
  int result;
  do {
    result = fsync(fFD);
  } while (result != 0 && errno == EINTR);
  // Descriptors of what cannot be synced (a pipe, /dev/null) have nothing
  // to write back.
  if (result != 0 && (errno == EINVAL || errno == EROFS)) return VE_OK;
  return result == 0 ? VE_OK : Posix(errno);
}

}  // namespace qorv
