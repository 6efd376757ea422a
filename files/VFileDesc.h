#pragma once
// VFileDesc: an open file, made by VFile::Open. It keeps the file it came
// from (retained) and the access it was opened with, and closes the
// descriptor when it goes, which also gives up the file's lock.
//
// Reads and writes at absolute offsets (GetData, PutData) leave the
// descriptor's own position alone; the ...AtPos forms work at the position
// plus the offset and advance it. Failures are VFileErrors naming the file
// (215 read, 216 write with "count", "offset" and "size"; 213 position, 214
// setting it, 217 flush, 218 size, 219 setting it). A read that meets the
// end of the file gives ('qorv', 200): raised by GetData, only returned by
// GetDataAtPos.
//
// An open file belongs to one task.

#include <cstddef>
#include <cstdint>

#include "files/FileSystemDefs.h"
#include "files/mac/XMacFileDesc.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VFile;

class VFileDesc : public VObject {
 public:
  // Takes over the descriptor.
  VFileDesc(const VFile* inFile, int inDescriptor, FileAccess inAccess);
  ~VFileDesc() override;
  VFileDesc(const VFileDesc&) = delete;
  VFileDesc& operator=(const VFileDesc&) = delete;

  FileAccess GetMode() const { return fAccess; }
  const VFile* GetParentVFile() const { return fFile; }
  const XMacFileDesc& GetMacDesc() const { return fMac; }

  // 0 with 218 raised on failure.
  int64_t GetSize() const;
  VError SetSize(int64_t inSize) const;
  VError GetData(void* outData, size_t inCount, int64_t inOffset, size_t* outCount = nullptr) const;
  VError GetDataAtPos(void* outData, size_t inCount, int64_t inOffset = 0, size_t* outCount = nullptr) const;
  VError PutData(const void* inData, size_t inCount, int64_t inOffset, size_t* outCount = nullptr) const;
  VError PutDataAtPos(const void* inData, size_t inCount, int64_t inOffset = 0, size_t* outCount = nullptr) const;
  int64_t GetPos() const;
  VError SetPos(int64_t inOffset, bool inFromStart = true) const;
  VError Flush() const;

 private:
  VError _Throw(VError inResult, VError inCode, size_t inCount, int64_t inOffset) const;

  FileAccess fAccess;
  const VFile* fFile;
  XMacFileDesc fMac;
};

}  // namespace qorv
QORV_API_END
