#pragma once
// Files the XML layer writes are written whole or not at all: the bytes go
// to a hidden sibling (".qrv_" and a new UUID), created empty and
// synced, which then takes the file's place in one rename. Neither a
// failure nor a killed process leaves half a file or the stale tail of a
// longer earlier content; the earlier file stays as it was until the
// rename, and the new one keeps its permissions. The sibling is removed on
// failure.

#include <cstddef>

#include "memory_strings/QorvAPI.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class IFile;

VError WriteWholeFile(const IFile* inFile, const void* inBytes, size_t inSize);

}  // namespace qorv
QORV_API_END
