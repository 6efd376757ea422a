#include "json/VJSONFileAccess.h"

namespace qorv {

// Seam: files come with their own change. Until IFile is there, a file can
// be neither read nor written here, and a class's definition file is held
// as a plain pointer that is never read.

VError ReadJSONFileText(IFile*, VString&, VString&) { return vThrowError(VE_UNIMPLEMENTED); }

VError WriteJSONFileText(IFile*, const VString&) { return vThrowError(VE_UNIMPLEMENTED); }

void RetainJSONFile(IFile*) {}

void ReleaseJSONFile(IFile*) {}

VError GetJSONFileTime(IFile*, VTime&) { return VE_UNIMPLEMENTED; }

bool JSONFileExists(IFile*) { return false; }

VString GetJSONFilePathWithFileSystem(IFile*) { return VString(); }

}  // namespace qorv
