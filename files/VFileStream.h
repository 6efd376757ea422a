#pragma once
// VFileStream: the buffered stream over one file. Opening the stream opens
// the file (reading: read-only with read-ahead; writing: read and write
// under a shared lock, with the options given at construction) and closing
// it closes the file, so each open starts afresh.
//
// One buffer (32 KiB unless set otherwise; never more than a small file's
// size when reading, never more than 2 GiB - 1) holds either bytes read
// ahead or bytes not yet written, never both, since a stream is open for
// one or the other. Requests at least as large as the buffer go straight to
// the file. Buffered bytes reach the file on Flush (which also syncs the
// file), on CloseWriting, on a write elsewhere in the file, and when the
// stream goes: a stream destroyed open for writing still writes what it
// holds (its errors are then dropped), so no byte handed to it is lost
// silently.
//
// Failures are the open file's file errors (files/VFileDesc.h), recorded as
// the stream's error; reading past the end gives the stream's end of data.
// A stream belongs to one task.

#include <cstddef>
#include <cstdint>

#include "files/FileSystemDefs.h"
#include "files/VStream.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFileDesc;

class VFileStream : public VStream {
 public:
  static constexpr size_t kDefaultBufferSize = 32768;

  // Retains the file; inOpenOptions (FO_ bits) are used when opening for
  // writing.
  explicit VFileStream(const VFile* inFile, uint32_t inOpenOptions = FO_Default);
  ~VFileStream() override;
  VFileStream(const VFileStream&) = delete;
  VFileStream& operator=(const VFileStream&) = delete;

  const VFile* GetVFile() const { return fFile; }
  // The open file while the stream is open, else null.
  const VFileDesc* GetFileDesc() const { return fDesc; }

  // The size wanted for the buffer: buffered bytes are written first, and
  // an open stream takes a new buffer of that size at once.
  void SetBufferSize(size_t inSize);
  // A buffer of min(inSize, the wanted size) (the wanted size for 0) when
  // none is held; a buffer that cannot be had is halved until it can.
  void AllocateBuffer(size_t inSize);
  // Gives the buffer back (writing buffered bytes first).
  void ReleaseBuffer();
  size_t GetBufferSize() const { return fBufferSize; }

 protected:
  VError DoOpenReading() override;
  VError DoOpenWriting() override;
  VError DoCloseReading() override;
  VError DoCloseWriting(bool inSetSize) override;
  VError DoPutData(const void* inData, size_t inCount) override;
  VError DoGetData(void* outData, size_t* ioCount) override;
  int64_t DoGetSize() override { return fLogicalSize; }
  VError DoSetSize(int64_t inSize) override;
  VError DoSetPos(int64_t inPosition) override;
  VError DoFlush() override;

 private:
  // The buffer size the reading or the writing rule gives.
  size_t _BufferSizeFor(bool inReading) const;
  void _Allocate(size_t inSize);
  void _Free();
  // Writes the buffered bytes where they belong; the buffer is then empty.
  VError _WriteBuffer();

  const VFile* fFile;
  VFileDesc* fDesc = nullptr;
  int64_t fLogicalSize = 0;
  int64_t fBufferStart = 0;
  size_t fBufferUsed = 0;
  size_t fBufferSize = 0;
  size_t fWantedBufferSize = kDefaultBufferSize;
  char* fBuffer = nullptr;
  uint32_t fOpenOptions;
};

}  // namespace qorv
QORV_API_END
