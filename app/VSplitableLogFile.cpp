#include "app/VSplitableLogFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/StStringConverter.h"
#include "platform/PlatformActingUser.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"

namespace qorv {

namespace {

constexpr uint32_t kLastNumber = INT32_MAX;
// Names of their own tried before giving up; each is new and unforeseeable,
// so a second try is already a rare event.
constexpr int kOwnNamedTries = 16;

int Errno() { return errno != 0 ? errno : EIO; }

// Ten letters or digits nobody can foresee.
std::string RandomPart() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[10] = {};
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t size = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (size > 0) {
      got += static_cast<size_t>(size);
    } else if (errno != EINTR) {
      break;
    }
  }
  std::string part;
  for (unsigned char byte : bytes) part.push_back(kAlphabet[byte % (sizeof(kAlphabet) - 1)]);
  return part;
}

// What a later run of a series' second adds to its name: "_run02" to
// "_run99", which sort in the order the runs took them, then a random part.
std::string RunSuffix(int inRun) {
  if (inRun > VSplitableLogFile::kNamedRuns) return "_run-" + RandomPart();
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "_run%02d", inRun);
  return suffix;
}

}  // namespace

VSplitableLogFile::VSplitableLogFile(const VFolder& inFolder, const VString& inName, int32_t inNumber, bool inBinary)
    : fFolderPath(inFolder.GetPath()), fName(inName), fNumber(static_cast<uint32_t>(inNumber)), fBinary(inBinary),
      fFolder(std::make_unique<platform::Descriptor>()) {}

VSplitableLogFile::~VSplitableLogFile() { Close(); }

void VSplitableLogFile::SetMaker(uid_t inUser, gid_t inGroup, const std::vector<gid_t>& inGroups) {
  fMaker = std::make_unique<platform::ProcessIdentity>(platform::ProcessIdentity{inUser, inGroup, inGroups});
}

bool VSplitableLogFile::_IsOwnFile(const struct stat& inStatus) const {
  const uid_t own = fMaker ? fMaker->fUser : geteuid();
  return S_ISREG(inStatus.st_mode) && inStatus.st_uid == own && inStatus.st_nlink == 1;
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
  if (fFile != nullptr)
    XMacFile::GetTextFromPosixBytes(fOpenName.data(), fOpenName.size(), outName);
  else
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

void VSplitableLogFile::_Fail(int inError, const std::string& inPath) {
  if (fFailure) return;
  fFailure.fError = inError;
  fFailure.fPath = inPath;
}

bool VSplitableLogFile::_OpenFolder() {
  if (fFolder->IsOpen()) return true;
  std::string path;
  if (!fFolderPath.IsValid() || !XMacFile::GetPosixBytesFromFilePath(fFolderPath, path) || path.empty()) {
    _Fail(EINVAL, path);
    return false;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  fFolderBytes = path;
  // Every file is made relative to this descriptor, so that the series
  // stays in the folder it started in; making files there needs no right
  // to list it.
  platform::PathWalk how;
  how.fFlags = O_PATH;
  how.fMakeFolders = true;
  how.fMode = 0755;
  platform::WalkFailure failure;
  const platform::ActingAs maker(fMaker.get());
  if (maker.Error() != 0) {
    _Fail(maker.Error(), path);
    return false;
  }
  if (const int error = platform::WalkPath(path, how, *fFolder, &failure)) {
    if (!fFailure) {
      _Fail(error, failure.fPath.empty() ? path : failure.fPath);
      fFailure.fRefusedLink = failure.fRefusedLink;
      fFailure.fLinkOwner = failure.fLinkOwner;
    }
    return false;
  }
  return true;
}

bool VSplitableLogFile::_IsTaken(uint32_t inNumber) const {
  const std::string name = _NameOf(inNumber);
  struct stat status;
  const platform::ActingAs maker(fMaker.get());
  // What cannot be looked at is left to the open to tell.
  return !name.empty() && maker.Error() == 0 && fstatat(fFolder->Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

uint32_t VSplitableLogFile::_FirstFreeFrom(uint32_t inNumber) const {
  if (inNumber >= kLastNumber || !_IsTaken(inNumber)) return std::min(inNumber, kLastNumber);
  // Steps of 1, 2, 4... until a free name, then halving between the last
  // taken and the free one.
  uint64_t taken = inNumber;
  uint64_t step = 1;
  uint64_t free;
  for (;;) {
    if (taken >= kLastNumber) return kLastNumber;
    const uint64_t next = std::min<uint64_t>(taken + step, kLastNumber);
    if (!_IsTaken(static_cast<uint32_t>(next))) {
      free = next;
      break;
    }
    taken = next;
    step *= 2;
  }
  while (free - taken > 1) {
    const uint64_t middle = taken + (free - taken) / 2;
    if (_IsTaken(static_cast<uint32_t>(middle)))
      taken = middle;
    else
      free = middle;
  }
  return static_cast<uint32_t>(free);
}

int32_t VSplitableLogFile::FindLastNumber() {
  if (!_OpenFolder()) return 1;
  const uint32_t free = _FirstFreeFrom(1);
  return static_cast<int32_t>(free > 1 ? free - 1 : 1);
}

VSplitableLogFile::EEntry VSplitableLogFile::_OpenNamed(const std::string& inName, bool inTruncate,
                                                        bool inUseExisting, int& outFD) {
  const int folder = fFolder->Get();
  const platform::ActingAs maker(fMaker.get());
  if (maker.Error() != 0) {
    _FailAt(maker.Error(), inName);
    return EEntry::kFailed;
  }
  if (inUseExisting) {
    // Looked at first without opening it for anything, so that a FIFO, a
    // device or a link is never opened for writing.
    platform::Descriptor entry(openat(folder, inName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.IsOpen()) {
      struct stat seen;
      if (fstat(entry.Get(), &seen) != 0 || !_IsOwnFile(seen)) return EEntry::kTaken;
      // Then opened by its name again (read too, for its end to be mended)
      // and used only when it is still the file looked at: whatever took its
      // place meanwhile is at most opened, never written.
      platform::Descriptor file(
          openat(folder, inName.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat opened;
      if (!file.IsOpen() || fstat(file.Get(), &opened) != 0 || !_IsOwnFile(opened) || opened.st_dev != seen.st_dev ||
          opened.st_ino != seen.st_ino)
        return EEntry::kTaken;
      if (inTruncate && ftruncate(file.Get(), 0) != 0) {
        _FailAt(Errno(), inName);
        return EEntry::kFailed;
      }
      fcntl(file.Get(), F_SETFL, fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
      if (!inTruncate) _MendEnd(file.Get(), inName);
      outFD = file.Release();
      return EEntry::kOpened;
    }
    if (errno != ENOENT) {
      _FailAt(Errno(), inName);
      return EEntry::kFailed;
    }
  }
  // Every write goes to the end, whoever else writes there; the descriptor
  // does not leak into child processes.
  const int fd = openat(folder, inName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    outFD = fd;
    return EEntry::kOpened;
  }
  if (errno == EEXIST) return EEntry::kTaken;
  _FailAt(Errno(), inName);
  return EEntry::kFailed;
}

VSplitableLogFile::EEntry VSplitableLogFile::_MakeOwnNamed(int& outFD, std::string& outName) {
  std::string numbered = _NameOf(fNumber);
  for (int tries = 0; tries < kOwnNamedTries; ++tries) {
    std::string name = numbered;
    name.insert(name.size() - 4, "." + RandomPart());
    const EEntry entry = _OpenNamed(name, false, false, outFD);
    if (entry == EEntry::kTaken) continue;
    if (entry == EEntry::kOpened) {
      outName = std::move(name);
      // A series of its own keeps every file it made in fMade.
      if (!fOwnSeries) fOwnNamed.emplace_back(fNumber, outName);
    }
    return entry;
  }
  _FailAt(EEXIST, numbered);
  return EEntry::kFailed;
}

bool VSplitableLogFile::Open(bool inTruncate, bool inFindFreeNumber) {
  if (fFile != nullptr) return true;
  if (!_OpenFolder()) return false;
  if (inFindFreeNumber) fNumber = _FirstFreeFrom(fNumber);
  int descriptor = -1;
  std::string name;
  for (int tries = 0;;) {
    name = _NameOf(fNumber);
    if (name.empty()) {
      _Fail(EINVAL, fFolderBytes);
      return false;
    }
    const EEntry entry = _OpenNamed(name, inTruncate, !inFindFreeNumber, descriptor);
    if (entry == EEntry::kFailed) return false;
    if (entry == EEntry::kOpened) break;
    // Taken: the next number, or after a few of them a name nobody could
    // take ahead.
    if (++tries == kNumberedTries || fNumber >= kLastNumber) {
      if (_MakeOwnNamed(descriptor, name) != EEntry::kOpened) return false;
      break;
    }
    ++fNumber;
  }
  return _Adopt(descriptor, std::move(name));
}

bool VSplitableLogFile::OpenOwnSeries() {
  if (fFile != nullptr) return true;
  if (!_OpenFolder()) return false;
  const VString given = fName;
  fNumber = 1;
  for (int run = 1; run <= kNamedRuns + kOwnNamedTries; ++run) {
    fName = given;
    if (run > 1) fName.AppendCString(RunSuffix(run).c_str());
    const std::string name = _NameOf(fNumber);
    if (name.empty()) break;
    int descriptor = -1;
    const EEntry entry = _OpenNamed(name, false, false, descriptor);
    if (entry == EEntry::kFailed) return false;
    if (entry == EEntry::kOpened) {
      fOwnSeries = true;
      fMade.assign(1, name);
      return fMadeOwn = _Adopt(descriptor, name);
    }
  }
  fName = given;
  _FailAt(EEXIST, _NameOf(fNumber));
  return false;
}

bool VSplitableLogFile::_Adopt(int inFD, std::string inName) {
  fFile = ::fdopen(inFD, fBinary ? "ab" : "a");
  if (fFile == nullptr) {
    _FailAt(Errno(), inName);
    ::close(inFD);
    return false;
  }
  // Lines reach the file in batches; the stream is flushed after each.
  std::setvbuf(fFile, nullptr, _IOFBF, kBufferSize);
  struct stat info {};
  fSize = ::fstat(inFD, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  fWrittenOut = fSize;
  fNameDurable = false;
  fOpenName = std::move(inName);
  return true;
}

void VSplitableLogFile::_MendEnd(int inFD, const std::string& inName) {
  struct stat status;
  if (fstat(inFD, &status) != 0) {
    _FailAt(Errno(), inName);
    return;
  }
  // Full: the next append starts the next number, and this file is left as
  // it is.
  if (status.st_size > kMaxLogSize) return;
  // Back from the end to the last byte that is no NUL.
  char block[4096];
  int64_t end = status.st_size;
  char last = 0;
  while (end > 0 && last == 0) {
    const int64_t from = std::max<int64_t>(end - static_cast<int64_t>(sizeof(block)), 0);
    const ssize_t got = pread(inFD, block, static_cast<size_t>(end - from), from);
    if (got != end - from) {
      _FailAt(got < 0 ? Errno() : EIO, inName);
      return;
    }
    while (end > from && block[end - from - 1] == 0) --end;
    if (end > from) last = block[end - from - 1];
  }
  if (end < status.st_size && ftruncate(inFD, end) != 0) {
    _FailAt(Errno(), inName);
    return;
  }
  if (fEndsCutLine && end > 0 && last != '\n' && write(inFD, "\n", 1) != 1) _FailAt(Errno(), inName);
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
  if (fFile != stdout && std::fclose(fFile) != 0) _FailAt(Errno(), fOpenName);
  fFile = nullptr;
  fOpenName.clear();
  fMadeOwn = false;
}

bool VSplitableLogFile::CloseRemovingIfEmpty() {
  if (fFile == nullptr || fFile == stdout) return false;
  const std::string name = fOpenName;
  // Held past the close, which may still write what was buffered.
  const int held = fMadeOwn ? fcntl(::fileno(fFile), F_DUPFD_CLOEXEC, 0) : -1;
  Close();
  if (held < 0) return false;
  struct stat file {};
  struct stat entry {};
  // Others may write in the folder: the name is deleted only while it
  // still names the empty file of one link this object made.
  const platform::ActingAs maker(fMaker.get());
  const bool empty = maker.Error() == 0 && fstat(held, &file) == 0 && file.st_size == 0 && file.st_nlink == 1 &&
                     fstatat(fFolder->Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                     entry.st_dev == file.st_dev && entry.st_ino == file.st_ino;
  const bool removed = empty && unlinkat(fFolder->Get(), name.c_str(), 0) == 0;
  ::close(held);
  return removed;
}

void VSplitableLogFile::Flush() {
  if (fFile == nullptr) return;
  if (std::fflush(fFile) != 0) {
    _FailAt(Errno(), fOpenName);
    std::clearerr(fFile);
  }
  const int fd = ::fileno(fFile);
  // Written out from the page the last write-out ended in, waiting for a
  // write of it still under way, so that its new bytes go too.
  constexpr int64_t kPage = 4096;
  if (fWriteOut && sync_file_range(fd, fWrittenOut / kPage * kPage, 0,
                                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    _FailAt(Errno(), fOpenName);
  // Others may append to the file too: the size is the file's again. A
  // file without a name (removed, or its folder removed) keeps nothing.
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    fSize = static_cast<int64_t>(info.st_size);
    fWrittenOut = fSize;
    if (info.st_nlink == 0) _FailAt(ENOENT, fOpenName);
  }
}

bool VSplitableLogFile::MakeDurable() {
  if (fFile == nullptr) return false;
  Flush();
  if (::fdatasync(::fileno(fFile)) != 0) {
    _FailAt(Errno(), fOpenName);
  } else if (!fNameDurable) {
    const int error = platform::SyncFolderAt(fFolder->Get());
    fNameDurable = error == 0;
    if (error != 0) _Fail(error, fFolderBytes);
  }
  // Lines lost on the way are not on the disk either.
  return !fFailure;
}

void VSplitableLogFile::_DeleteNumbers(int64_t inFirst, int64_t inLast) {
  const platform::ActingAs maker(fMaker.get());
  if (maker.Error() != 0) return;
  for (int64_t number = std::max<int64_t>(inFirst, 1); number <= inLast; ++number) {
    const std::string name = _NameOf(static_cast<uint32_t>(number));
    struct stat status;
    // Only a file of one's own. Where others may not remove it (a sticky
    // folder) it is still the same file when removed; where they may, they
    // could remove it themselves.
    if (!name.empty() && name != fOpenName &&
        fstatat(fFolder->Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && _IsOwnFile(status))
      unlinkat(fFolder->Get(), name.c_str(), 0);
  }
  std::erase_if(fOwnNamed, [&](const std::pair<uint32_t, std::string>& inFile) {
    if (static_cast<int64_t>(inFile.first) > inLast || inFile.second == fOpenName) return false;
    unlinkat(fFolder->Get(), inFile.second.c_str(), 0);
    return true;
  });
}

void VSplitableLogFile::_DeleteOwnSeriesBeyond() {
  fMade.push_back(fOpenName);
  if (fMaxLogsToKeep < 1) return;
  const platform::ActingAs maker(fMaker.get());
  if (maker.Error() != 0) return;
  while (fMade.size() > static_cast<size_t>(fMaxLogsToKeep)) {
    const std::string& name = fMade.front();
    struct stat status;
    // As _DeleteNumbers: only while the name holds a file of its own.
    if (name != fOpenName && fstatat(fFolder->Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        _IsOwnFile(status))
      unlinkat(fFolder->Get(), name.c_str(), 0);
    fMade.erase(fMade.begin());
  }
}

uint32_t VSplitableLogFile::CheckLogSize() {
  if (fFile == nullptr || fSize <= kMaxLogSize) return 0;
  Close();
  const uint32_t previous = fNumber;
  if (fNumber < kLastNumber) {
    ++fNumber;
    // A series of its own goes on only in a file it makes, past whatever
    // stands at its numbers (an earlier run's files of the same name).
    if (!(fOwnSeries ? Open(false, true) : Open(true, false))) return 0;
  } else {
    // No number left: only names of their own.
    int descriptor = -1;
    std::string name;
    if (_MakeOwnNamed(descriptor, name) != EEntry::kOpened || !_Adopt(descriptor, std::move(name))) return 0;
  }
  if (fOwnSeries) {
    _DeleteOwnSeriesBeyond();
    return fNumber;
  }
  // The newest numbers are kept, the one just opened among them.
  if (fMaxLogsToKeep >= 1)
    _DeleteNumbers(static_cast<int64_t>(previous) + 1 - fMaxLogsToKeep,
                   static_cast<int64_t>(fNumber) - fMaxLogsToKeep);
  return fNumber;
}

void VSplitableLogFile::AppendFormattedString(const char* inFormat, ...) {
  CheckLogSize();
  if (fFile == nullptr) return;
  va_list args;
  va_start(args, inFormat);
  const int written = std::vfprintf(fFile, inFormat, args);
  va_end(args);
  if (written > 0) {
    fSize += written;
  } else if (written < 0) {
    _FailAt(Errno(), fOpenName);
    std::clearerr(fFile);
  }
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
  errno = 0;
  const size_t written = std::fwrite(inBytes, 1, inSize, fFile);
  fSize += static_cast<int64_t>(written);
  if (written < inSize) {
    _FailAt(Errno(), fOpenName);
    std::clearerr(fFile);
  }
}

}  // namespace qorv
