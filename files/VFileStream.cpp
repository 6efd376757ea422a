/*
 * Moves a stream's bytes to and from an open file through a single buffer, whose contents stand
 * for the file range that starts at fBufferStart and runs for fBufferUsed bytes. Opening takes the
 * file's size before it allocates, because the buffer size for reading depends on it. Reads and
 * writes take their place from GetPos and use the buffer where the ranges meet; the rest goes
 * through a refilled buffer or straight to the open file. When writing, fLogicalSize counts bytes
 * still waiting in the buffer, so it can run ahead of the file's own size until _WriteBuffer
 * succeeds.
 */
#include "files/VFileStream.h"

#include <algorithm>
#include <cstring>

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "memory_strings/VMemory.h"
#include "runtime/VErrorContext.h"

namespace qorv {

namespace {

constexpr size_t kMaxBufferSize = 0x7FFFFFFF;

}  // namespace

VFileStream::VFileStream(const VFile* inFile, uint32_t inOpenOptions) : fFile(inFile), fOpenOptions(inOpenOptions) {
  if (fFile != nullptr) fFile->Retain();
}

VFileStream::~VFileStream() {
  // Must come before _Free and the delete, since the write needs both the buffer and the open
  // file. A destructor cannot return an error, hence the silent context.
  if (fDesc != nullptr && IsWriting() && fBufferUsed > 0) {
    StErrorContextInstaller silent(false, false);
    _WriteBuffer();
  }
  _Free();
  delete fDesc;
  if (fFile != nullptr) fFile->Release();
}

// ---------------------------------------------------------------- buffer

size_t VFileStream::_BufferSizeFor(bool inReading) const {
  // A file of 1000 bytes with 32768 wanted gets a buffer of 1000. An empty file falls through and
  // takes the wanted size.
  if (inReading && fLogicalSize > 0 && static_cast<uint64_t>(fLogicalSize) < fWantedBufferSize)
    return static_cast<size_t>(fLogicalSize);
  return std::min(fWantedBufferSize, kMaxBufferSize);
}

void VFileStream::_Allocate(size_t inSize) {
  _Free();
  size_t size = inSize;
  // Tries 32768, then 16384 and so on down to 1. If even that fails, the size stays 0 and the
  // stream still works, because requests then bypass the buffer.
  while (size > 0) {
    fBuffer = static_cast<char*>(VMemory::NewPtr(size, static_cast<int>(Tag("fmts"))));
    if (fBuffer != nullptr) break;
    size = size > 1 ? size / 2 : 0;
  }
  fBufferSize = fBuffer != nullptr ? size : 0;
  fBufferStart = 0;
  fBufferUsed = 0;
}

void VFileStream::_Free() {
  VMemory::DisposePtr(fBuffer);
  fBuffer = nullptr;
  fBufferSize = 0;
  fBufferStart = 0;
  fBufferUsed = 0;
}

VError VFileStream::_WriteBuffer() {
  if (fBufferUsed == 0) return VE_OK;
  VError error = fDesc->PutData(fBuffer, fBufferUsed, fBufferStart);
  // After a failure the bytes stay counted, so a later call can try them again.
  if (error == VE_OK) fBufferUsed = 0;
  return error;
}

void VFileStream::SetBufferSize(size_t inSize) {
  // Flush has to precede _Free, which discards the buffered bytes. Bytes read ahead may be
  // discarded, since DoGetData can fetch them again by position.
  if (IsWriting()) Flush();
  _Free();
  fWantedBufferSize = inSize;
  if (IsReading() || IsWriting()) _Allocate(_BufferSizeFor(IsReading()));
}

void VFileStream::AllocateBuffer(size_t inSize) {
  if (fBuffer != nullptr) return;
  _Allocate(inSize == 0 ? fWantedBufferSize : std::min(inSize, fWantedBufferSize));
}

void VFileStream::ReleaseBuffer() {
  // Nothing is returned here, so a failed write is kept as the stream's error.
  if (fDesc != nullptr && IsWriting()) _RecordError(_WriteBuffer());
  _Free();
}

// ---------------------------------------------------------------- opening

VError VFileStream::DoOpenReading() {
  if (fFile == nullptr) return vThrowError(VE_STREAM_NO_FILE);
  if (fDesc == nullptr) {
    VError error = fFile->Open(FA_READ, &fDesc, FO_SequentialScan);
    if (error != VE_OK) return error;
  }
  fLogicalSize = fDesc->GetSize();
  _Allocate(_BufferSizeFor(true));
  return VE_OK;
}

VError VFileStream::DoOpenWriting() {
  if (fFile == nullptr) return vThrowError(VE_STREAM_NO_FILE);
  if (fDesc != nullptr) return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  VError error = fFile->Open(FA_SHARED, &fDesc, fOpenOptions);
  if (error != VE_OK) return error;
  fLogicalSize = fDesc->GetSize();
  _Allocate(_BufferSizeFor(false));
  return VE_OK;
}

VError VFileStream::DoCloseReading() {
  _Free();
  delete fDesc;
  fDesc = nullptr;
  return VE_OK;
}

VError VFileStream::DoCloseWriting(bool inSetSize) {
  // The front has written the buffer unless the stream failed before.
  _Free();
  VError error = VE_OK;
  if (fDesc != nullptr && inSetSize) error = fDesc->SetSize(fLogicalSize);
  delete fDesc;
  fDesc = nullptr;
  return error;
}

// ---------------------------------------------------------------- bytes

VError VFileStream::DoGetData(void* outData, size_t* ioCount) {
  const size_t asked = *ioCount;
  *ioCount = 0;
  if (fDesc == nullptr) return vThrowError(VE_STREAM_NOT_OPENED_FOR_READ);
  char* out = static_cast<char*>(outData);
  int64_t position = GetPos();
  size_t delivered = 0;
  // Bytes already read ahead.
  if (position >= fBufferStart && position < fBufferStart + static_cast<int64_t>(fBufferUsed)) {
    // With bytes 0 to 99 buffered, a request for 30 at position 90 takes 10 here, then moves
    // position to 100 and leaves a rest of 20.
    const size_t offset = static_cast<size_t>(position - fBufferStart);
    delivered = std::min(asked, fBufferUsed - offset);
    std::memcpy(out, fBuffer + offset, delivered);
    if (delivered == asked) {
      *ioCount = delivered;
      return VE_OK;
    }
    position += static_cast<int64_t>(delivered);
  }
  const size_t rest = asked - delivered;
  VError error = VE_OK;
  if (rest <= fBufferSize) {
    // Read ahead as much as the buffer holds, up to the end of the file.
    fBufferStart = position;
    // At the end of the file this gives 0, so the file is not asked and the shortfall is reported
    // below as the end of data.
    const int64_t left = std::max<int64_t>(0, fLogicalSize - position);
    fBufferUsed = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(fBufferSize), left));
    size_t read = 0;
    if (fBufferUsed > 0) error = fDesc->GetData(fBuffer, fBufferUsed, position, &read);
    // A short read shrinks the range to what arrived, so later calls do not take stale bytes for
    // file data.
    fBufferUsed = read;
    const size_t taken = std::min(read, rest);
    std::memcpy(out + delivered, fBuffer, taken);
    delivered += taken;
  } else {
    size_t read = 0;
    error = fDesc->GetData(out + delivered, rest, position, &read);
    delivered += read;
  }
  *ioCount = delivered;
  if (delivered < asked) {
    // The open file raised the end it met; an end the stream sees itself
    // (past the file's size) is raised here.
    if (error != VE_STREAM_EOF) {
      if (error != VE_OK) return error;
      _ThrowError(VE_STREAM_EOF);
    }
    return VE_STREAM_EOF;
  }
  // Reading ahead may meet the end of the file although the caller got the full count; that is
  // success here. Another error is still returned, even with the count complete.
  return error == VE_STREAM_EOF ? VE_OK : error;
}

VError VFileStream::DoPutData(const void* inData, size_t inCount) {
  if (fDesc == nullptr) return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  const char* data = static_cast<const char*>(inData);
  const int64_t position = GetPos();
  const int64_t end = position + static_cast<int64_t>(inCount);
  size_t copied = 0;
  const bool wasEmpty = fBufferUsed == 0;
  // Within or right after the buffered bytes: as much as the buffer holds.
  if (!wasEmpty && position >= fBufferStart && position <= fBufferStart + static_cast<int64_t>(fBufferUsed)) {
    const size_t offset = static_cast<size_t>(position - fBufferStart);
    // With a buffer of 100 holding 90 bytes from position 0, a put of 30 at 90 copies 10 here; the
    // full buffer is then written and the other 20 start a new range at 100. The offset is at most
    // fBufferUsed, so the subtraction cannot wrap.
    copied = std::min(inCount, fBufferSize - offset);
    std::memcpy(fBuffer + offset, data, copied);
    // Overwriting bytes in the middle must not shorten the buffered range.
    fBufferUsed = std::max(fBufferUsed, offset + copied);
    if (copied == inCount) {
      fLogicalSize = std::max(fLogicalSize, end);
      return VE_OK;
    }
  }
  if (!wasEmpty) {
    // The old range has to reach the file before the buffer can stand for another one.
    VError error = _WriteBuffer();
    if (error != VE_OK) return error;
  } else if (inCount < fBufferSize) {
    std::memcpy(fBuffer, data, inCount);
    fBufferStart = position;
    fBufferUsed = inCount;
    fLogicalSize = std::max(fLogicalSize, end);
    return VE_OK;
  }
  const size_t rest = inCount - copied;
  const int64_t restPosition = position + static_cast<int64_t>(copied);
  if (rest >= fBufferSize) {
    fBufferUsed = 0;
    VError error = fDesc->PutData(data + copied, rest, restPosition);
    if (error != VE_OK) return error;
  } else {
    std::memcpy(fBuffer, data + copied, rest);
    fBufferStart = restPosition;
    fBufferUsed = rest;
  }
  fLogicalSize = std::max(fLogicalSize, end);
  return VE_OK;
}

VError VFileStream::DoFlush() {
  if (fDesc == nullptr) return VE_OK;
  VError error = _WriteBuffer();
  // The sync is tried even after a failed write; the write's error is the one returned.
  VError synced = fDesc->Flush();
  fBufferStart = GetPos();
  fBufferUsed = 0;
  return error != VE_OK ? error : synced;
}

VError VFileStream::DoSetPos(int64_t inPosition) {
  if (!IsWriting()) {
    // A position equal to the size is accepted. The buffer is left alone, as DoGetData itself
    // checks whether the position falls in its range.
    if (inPosition > fLogicalSize) return vThrowError(VE_STREAM_EOF);
    return VE_OK;
  }
  VError written = VE_OK;
  // A position inside the buffered range or right after it keeps the bytes waiting, so adjoining
  // puts go on gathering in one buffer.
  if (inPosition > fBufferStart + static_cast<int64_t>(fBufferUsed)) written = _WriteBuffer();
  VError sized = VE_OK;
  if (inPosition > fLogicalSize && fDesc != nullptr) {
    sized = fDesc->SetSize(inPosition);
    if (sized == VE_OK) fLogicalSize = inPosition;
  }
  return written != VE_OK ? written : sized;
}

VError VFileStream::DoSetSize(int64_t inSize) {
  if (fDesc == nullptr) return vThrowError(VE_STREAM_NOT_OPENED_FOR_WRITE);
  // Bytes past the new end are dropped first, or writing them later would grow the file again.
  // With 50 bytes buffered from 100, a new size of 120 keeps 20 and a size of 100 keeps none.
  if (fBufferStart >= inSize)
    fBufferUsed = 0;
  else if (fBufferStart + static_cast<int64_t>(fBufferUsed) > inSize)
    fBufferUsed = static_cast<size_t>(inSize - fBufferStart);
  VError error = fDesc->SetSize(inSize);
  if (error == VE_OK) fLogicalSize = inSize;
  return error;
}

}  // namespace qorv
