/*
 * Reads, writes and positions an open file through the platform half, fMac, and raises failures as
 * file errors that name the VFile it came from. Reads and writes come in two forms, one with an
 * offset from the start of the file and one relative to the current position. Both send their
 * results through _Throw, which adds count, offset and size to the report.
 */
#include "files/VFileDesc.h"

#include "files/VFile.h"
#include "files/VFileError.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

constexpr StPackedDictionaryKey kCount = StaticKey("count");
constexpr StPackedDictionaryKey kOffset = StaticKey("offset");
constexpr StPackedDictionaryKey kSize = StaticKey("size");

}  // namespace

// Holds a reference on the file while the descriptor lives, so its path is there for error
// reports. inFile may be null; errors then carry an empty path.
VFileDesc::VFileDesc(const VFile* inFile, int inDescriptor, FileAccess inAccess)
    : fAccess(inAccess), fFile(inFile), fMac(inDescriptor) {
  if (fFile != nullptr) fFile->Retain();
}

VFileDesc::~VFileDesc() {
  if (fFile != nullptr) fFile->Release();
}

// Success returns at once, without the cost of asking for the size. On failure the size is a hint
// for the report: -1 marks it as unknown and leaves it out, while 0, an empty file, is included.
VError VFileDesc::_Throw(VError inResult, VError inCode, size_t inCount, int64_t inOffset) const {
  if (inResult == VE_OK) return VE_OK;
  int64_t size = -1;
  if (fMac.GetSize(&size) != VE_OK) size = -1;
  auto parameters = [&](VValueBag& ioBag) {
    ioBag.SetAttribute(kCount, VLong(static_cast<int32_t>(inCount)));
    ioBag.SetAttribute(kOffset, VLong8(inOffset));
    if (size >= 0) ioBag.SetAttribute(kSize, VLong8(size));
  };
  const VFilePath path = fFile != nullptr ? fFile->GetPath() : VFilePath();
  // End of data keeps its own code and is raised with the read's
  // parameters.
  if (inResult == VE_STREAM_EOF) return RaiseFileError(path, VE_STREAM_EOF, parameters);
  return ThrowFileError(path, inResult, inCode, parameters);
}

// A failure is raised but returned as 0, the same value as for an empty file; the error stack
// tells them apart.
int64_t VFileDesc::GetSize() const {
  int64_t size = 0;
  VError error = fMac.GetSize(&size);
  if (error != VE_OK) {
    ThrowFileError(fFile != nullptr ? fFile->GetPath() : VFilePath(), error, VE_FILE_CANNOT_GET_SIZE);
    return 0;
  }
  return size;
}

VError VFileDesc::SetSize(int64_t inSize) const {
  VError error = fMac.SetSize(inSize);
  if (error == VE_OK) return VE_OK;
  return ThrowFileError(fFile != nullptr ? fFile->GetPath() : VFilePath(), error, VE_FILE_CANNOT_SET_SIZE,
                        [inSize](VValueBag& ioBag) { ioBag.SetAttribute(kSize, VLong8(inSize)); });
}

VError VFileDesc::GetData(void* outData, size_t inCount, int64_t inOffset, size_t* outCount) const {
  // count goes in as the number wanted and comes back as the number read. inCount is kept apart so
  // that the error reports the request, and outCount is filled in even on failure.
  size_t count = inCount;
  VError error = fMac.GetData(outData, count, inOffset, true);
  if (outCount != nullptr) *outCount = count;
  return _Throw(error, VE_FILE_CANNOT_READ, inCount, inOffset);
}

VError VFileDesc::GetDataAtPos(void* outData, size_t inCount, int64_t inOffset, size_t* outCount) const {
  int64_t position = 0;
  // The position is taken before the read, so the report can give an offset from the start:
  // position 100 and inOffset 20 are reported as 120.
  fMac.GetPos(&position);
  size_t count = inCount;
  VError error = fMac.GetData(outData, count, inOffset, false);
  if (outCount != nullptr) *outCount = count;
  // Running out of data is returned without being raised, unlike in GetData, so a loop reading to
  // the end leaves no error behind.
  if (error == VE_STREAM_EOF) return error;
  return _Throw(error, VE_FILE_CANNOT_READ, inCount, position + inOffset);
}

VError VFileDesc::PutData(const void* inData, size_t inCount, int64_t inOffset, size_t* outCount) const {
  size_t count = inCount;
  VError error = fMac.PutData(inData, count, inOffset, true);
  if (outCount != nullptr) *outCount = count;
  return _Throw(error, VE_FILE_CANNOT_WRITE, inCount, inOffset);
}

VError VFileDesc::PutDataAtPos(const void* inData, size_t inCount, int64_t inOffset, size_t* outCount) const {
  int64_t position = 0;
  // As in GetDataAtPos, the starting position is noted before the transfer for the sake of the
  // error's offset.
  fMac.GetPos(&position);
  size_t count = inCount;
  VError error = fMac.PutData(inData, count, inOffset, false);
  if (outCount != nullptr) *outCount = count;
  return _Throw(error, VE_FILE_CANNOT_WRITE, inCount, position + inOffset);
}

int64_t VFileDesc::GetPos() const {
  int64_t position = 0;
  VError error = fMac.GetPos(&position);
  if (error != VE_OK) ThrowFileError(fFile != nullptr ? fFile->GetPath() : VFilePath(), error, VE_FILE_CANNOT_GET_POS);
  return position;
}

VError VFileDesc::SetPos(int64_t inOffset, bool inFromStart) const {
  VError error = fMac.SetPos(inOffset, inFromStart);
  if (error == VE_OK) return VE_OK;
  // The size is added so that the report shows the offset next to the file's length. The offset is
  // given as passed in, whether or not it counts from the start.
  int64_t size = -1;
  if (fMac.GetSize(&size) != VE_OK) size = -1;
  return ThrowFileError(fFile != nullptr ? fFile->GetPath() : VFilePath(), error, VE_FILE_CANNOT_SET_POS,
                        [&](VValueBag& ioBag) {
                          ioBag.SetAttribute(kOffset, VLong8(inOffset));
                          if (size >= 0) ioBag.SetAttribute(kSize, VLong8(size));
                        });
}

VError VFileDesc::Flush() const {
  return ThrowFileError(fFile != nullptr ? fFile->GetPath() : VFilePath(), fMac.Flush(), VE_FILE_CANNOT_FLUSH);
}

}  // namespace qorv
