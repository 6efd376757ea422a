#pragma once
// The file services of the JSON readers, writers and classes, in one place:
// a file's whole content as it is, the path
// shown in the errors of its text, and what the class system asks of a
// class's definition file.

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class IFile;
class VTime;

// The file's bytes and its POSIX path; a read failure is returned.
VError ReadJSONFileBytes(IFile* inFile, VMemoryBuffer<1024, 2, 1048576>& outBytes, VString& outPath);
// Stores the text as the file's whole content.
VError WriteJSONFileText(IFile* inFile, const VString& inText);
// A class keeps its definition file.
void RetainJSONFile(IFile* inFile);
void ReleaseJSONFile(IFile* inFile);
// The file's modification time; non-zero when it cannot be read.
VError GetJSONFileTime(IFile* inFile, VTime& outTime);
bool JSONFileExists(IFile* inFile);
// The path with its named file system, as a class shows it in "__file".
VString GetJSONFilePathWithFileSystem(IFile* inFile);

}  // namespace qorv
QORV_API_END
