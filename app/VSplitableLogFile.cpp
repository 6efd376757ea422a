#include "app/VSplitableLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/StStringConverter.h"
#include "runtime/VErrorContext.h"

namespace qorv {

VSplitableLogFile::VSplitableLogFile(const VFolder& inFolder, const VString& inName, int32_t inNumber, bool inBinary)
    : fFolderPath(inFolder.GetPath()), fName(inName), fNumber(static_cast<uint32_t>(inNumber)), fBinary(inBinary) {}

VSplitableLogFile::~VSplitableLogFile() {
  Close();
  if (fFolder >= 0) ::close(fFolder);
}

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

std::string VSplitableLogFile::_NameOf(uint32_t inNumber) const {
  VString name;
  BuildLogFileName(fName, static_cast<int32_t>(inNumber), name);
  std::string bytes;
  if (!XMacFile::GetPosixBytesFromText(name, bytes) || bytes.find('/') != std::string::npos) return std::string();
  return bytes;
}

bool VSplitableLogFile::_OpenFolder() {
  if (fFolder >= 0) return true;
  if (!fFolderPath.IsValid()) return false;
  {
    // A folder that cannot be made shows in the open's failure.
    StErrorContextInstaller silent(false, true);
    VFolder folder(fFolderPath);
    folder.CreateRecursive(false);
  }
  std::string path;
  if (!XMacFile::GetPosixBytesFromFilePath(fFolderPath, path)) return false;
  // Every file is made relative to this descriptor, so that the series
  // stays in the folder it started in; making files there needs no right
  // to list it.
  fFolder = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fFolder >= 0;
}

bool VSplitableLogFile::Open(bool, bool) {
  if (fFile != nullptr) return true;
  if (!_OpenFolder()) return false;
  int descriptor = -1;
  for (uint32_t taken = 0; descriptor < 0 && taken < kMaxTakenNames && fNumber <= INT32_MAX; ++taken) {
    const std::string name = _NameOf(fNumber);
    if (name.empty()) return false;
    // Only a new file: an entry at the name, whatever it is and whoever
    // put it there, is stepped over. Every write goes to the end, whoever
    // else writes there; the descriptor does not leak into child processes.
    descriptor = ::openat(fFolder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_NOCTTY | O_CLOEXEC, 0644);
    if (descriptor < 0) {
      if (errno != EEXIST) return false;
      ++fNumber;
    }
  }
  if (descriptor < 0) return false;
  fFile = ::fdopen(descriptor, fBinary ? "ab" : "a");
  if (fFile == nullptr) {
    ::close(descriptor);
    return false;
  }
  // Lines reach the file in batches; the stream is flushed after each.
  std::setvbuf(fFile, nullptr, _IOFBF, kBufferSize);
  fSize = 0;
  fOwnNumbers.push_back(fNumber);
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
  ++fNumber;
  if (!Open(true, false)) return 0;
  // The newest files this object made are kept, the one just opened
  // among them; files of others never count.
  const size_t keep = fMaxLogsToKeep >= 1 ? static_cast<size_t>(fMaxLogsToKeep) : 0;
  while (keep != 0 && fOwnNumbers.size() > keep) {
    const std::string name = _NameOf(fOwnNumbers.front());
    if (!name.empty()) ::unlinkat(fFolder, name.c_str(), 0);
    fOwnNumbers.erase(fOwnNumbers.begin());
  }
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
