#include "app/VSplitableLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/StStringConverter.h"
#include "runtime/VErrorContext.h"

namespace qorv {

VSplitableLogFile::VSplitableLogFile(const VFolder& inFolder, const VString& inName, int32_t inNumber, bool inBinary)
    : fFolderPath(inFolder.GetPath()), fName(inName), fNumber(static_cast<uint32_t>(inNumber)), fBinary(inBinary) {}

VSplitableLogFile::~VSplitableLogFile() { Close(); }

void VSplitableLogFile::BuildLogFileNameWithExt(const VString& inName, int32_t inNumber, const VString& inExtension,
                                                VString& outName) {
  outName = inName;
  outName.AppendUniChar('_');
  outName.AppendLong(inNumber);
  if (inExtension.IsEmpty())
    outName.AppendCString(".txt");
  else
    outName.AppendString(inExtension);
}

void VSplitableLogFile::BuildLogFileName(const VString& inName, int32_t inNumber, VString& outName) {
  BuildLogFileNameWithExt(inName, inNumber, VString(), outName);
}

void VSplitableLogFile::GetCurrentFileName(VString& outName) const {
  BuildLogFileName(fName, static_cast<int32_t>(fNumber), outName);
}

void VSplitableLogFile::GetCurrentFilePath(VFilePath& outPath) const {
  VString name;
  GetCurrentFileName(name);
  outPath = fFolderPath;
  outPath.ToSubFile(name);
}

std::string VSplitableLogFile::_PosixPathOf(uint32_t inNumber) const {
  if (!fFolderPath.IsValid()) return std::string();
  VString name;
  BuildLogFileName(fName, static_cast<int32_t>(inNumber), name);
  VFilePath path(fFolderPath);
  path.ToSubFile(name);
  std::string bytes;
  XMacFile::GetPosixBytesFromFilePath(path, bytes);
  return bytes;
}

bool VSplitableLogFile::_Exists(uint32_t inNumber) const {
  const std::string path = _PosixPathOf(inNumber);
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool VSplitableLogFile::Open(bool inTruncate, bool inFindFreeNumber) {
  if (fFile != nullptr) return true;
  if (!fFolderPath.IsValid()) return false;
  if (inFindFreeNumber) {
    while (_Exists(fNumber)) ++fNumber;
  }
  {
    // A folder that cannot be made shows in the open's failure.
    StErrorContextInstaller silent(false, true);
    VFolder folder(fFolderPath);
    folder.CreateRecursive(false);
  }
  const std::string path = _PosixPathOf(fNumber);
  // A free number was just looked for: no need to look again.
  struct stat info {};
  const bool existed = !inFindFreeNumber && !path.empty() && ::stat(path.c_str(), &info) == 0;
  // Every write goes to the end, whoever else writes there; the descriptor
  // does not leak into child processes.
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (inTruncate ? O_TRUNC : 0), 0644);
  if (descriptor < 0) return false;
  fFile = ::fdopen(descriptor, fBinary ? "ab" : "a");
  if (fFile == nullptr) {
    ::close(descriptor);
    return false;
  }
  // Lines reach the file in batches; the stream is flushed after each.
  std::setvbuf(fFile, nullptr, _IOFBF, kBufferSize);
  fSize = ::fstat(descriptor, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  if (!existed && (fFirstOwnNumber == 0 || fNumber < fFirstOwnNumber)) fFirstOwnNumber = fNumber;
  return true;
}

bool VSplitableLogFile::Open(int32_t inNumber, bool inTruncate) {
  fNumber = static_cast<uint32_t>(inNumber);
  return Open(inTruncate, false);
}

bool VSplitableLogFile::SetLogNumber(int32_t inNumber, bool inTruncate) {
  fNumber = static_cast<uint32_t>(inNumber);
  if (fFile == nullptr) return false;
  Close();
  return Open(inTruncate, false);
}

void VSplitableLogFile::Close() {
  if (fFile == nullptr) return;
  if (fFile != stdout) std::fclose(fFile);
  fFile = nullptr;
}

void VSplitableLogFile::Flush() {
  if (fFile == nullptr) return;
  std::fflush(fFile);
  // Others may append to the file too: the size is the file's again.
  struct stat info {};
  if (::fstat(::fileno(fFile), &info) == 0) fSize = static_cast<int64_t>(info.st_size);
}

uint32_t VSplitableLogFile::CheckLogSize() {
  if (fFile == nullptr || fSize <= kMaxLogSize) return 0;
  Close();
  // Numbers taken by existing files are stepped over: they are not ours to
  // empty.
  while (_Exists(++fNumber)) fForeignNumbers.push_back(fNumber);
  const int64_t keep = fMaxLogsToKeep;
  if (keep >= 1 && keep < static_cast<int64_t>(fNumber)) {
    const uint32_t oldest = fNumber - static_cast<uint32_t>(keep);
    if (fFirstOwnNumber != 0 && oldest >= fFirstOwnNumber &&
        std::find(fForeignNumbers.begin(), fForeignNumbers.end(), oldest) == fForeignNumbers.end()) {
      const std::string path = _PosixPathOf(oldest);
      if (!path.empty()) std::remove(path.c_str());
    }
  }
  Open(true, false);
  return fNumber;
}

void VSplitableLogFile::AppendFormattedString(const char* inFormat, ...) {
  CheckLogSize();
  if (fFile == nullptr) return;
  va_list args;
  va_start(args, inFormat);
  const int written = std::vfprintf(fFile, inFormat, args);
  va_end(args);
  if (written > 0) fSize += written;
}

void VSplitableLogFile::AppendString(const char* inText) {
  CheckLogSize();
  if (fFile != nullptr && inText != nullptr) _Write(inText, std::strlen(inText));
}

void VSplitableLogFile::AppendString(const VString& inText) {
  CheckLogSize();
  if (fFile == nullptr) return;
  StStringConverter<char> bytes(inText, fCharSet, eCRM_NATIVE);
  _Write(bytes.GetCPointer(), bytes.GetSize());
}

void VSplitableLogFile::AppendBytes(const char* inBytes, size_t inSize) {
  CheckLogSize();
  if (fFile != nullptr) _Write(inBytes, inSize);
}

void VSplitableLogFile::_Write(const char* inBytes, size_t inSize) {
  fSize += static_cast<int64_t>(std::fwrite(inBytes, 1, inSize, fFile));
}

}  // namespace qorv
