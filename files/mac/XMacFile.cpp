#include "files/mac/XMacFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "files/VFileError.h"
#include "files/VFileKind.h"
#include "files/VFilePath.h"
#include "files/mac/XMacVolumes.h"
#include "memory_strings/VMemory.h"
#include "memory_strings/VSyncEvent.h"
#include "platform/PlatformFileCopy.h"
#include "platform/PlatformFileNames.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"
#include "platform/PlatformReveal.h"
#include "platform/PlatformTrash.h"
#include "platform/PlatformTypeIdentifiers.h"
#include "runtime/VTaskMgr.h"
#include "values/VTime.h"

namespace qorv {

namespace {

VError Posix(int inError) { return inError == 0 ? VE_OK : MakePosixVError(inError); }
VError LastPosix() { return Posix(errno != 0 ? errno : EIO); }

void TimeFromTimespec(const struct timespec& inTime, VTime* outTime) {
  if (outTime == nullptr) return;
  struct tm fields;
  time_t seconds = inTime.tv_sec;
  if (gmtime_r(&seconds, &fields) == nullptr) return;
  outTime->FromUTCTime(static_cast<short>(fields.tm_year + 1900), static_cast<short>(fields.tm_mon + 1),
                       static_cast<short>(fields.tm_mday), static_cast<short>(fields.tm_hour),
                       static_cast<short>(fields.tm_min), static_cast<short>(fields.tm_sec),
                       static_cast<short>(inTime.tv_nsec / 1000 / 1000));
}

struct timespec TimespecFromTime(const VTime& inTime) {
  short year, month, day, hour, minute, second, millisecond;
  inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timespec{timegm(&fields), static_cast<long>(millisecond) * 1000000L};
}

// The last component of a POSIX path, one trailing '/' ignored.
std::string_view LastComponent(std::string_view inPath) {
  if (inPath.size() > 1 && inPath.back() == '/') inPath.remove_suffix(1);
  size_t slash = inPath.rfind('/');
  return slash == std::string_view::npos ? inPath : inPath.substr(slash + 1);
}

bool BeginsWithDot(std::string_view inPath) {
  if (inPath.size() < 2) return false;
  std::string_view leaf = LastComponent(inPath);
  return !leaf.empty() && leaf[0] == '.';
}

// Whether the absolute path needs NormalizePosix: it holds an empty, "."
// or ".." component.
bool HasSteps(std::string_view inPath) {
  for (size_t i = 0; i < inPath.size(); ++i) {
    if (inPath[i] != '/') continue;
    if (i + 1 < inPath.size() && inPath[i + 1] == '/') return true;
    size_t dots = 0;
    while (i + 1 + dots < inPath.size() && inPath[i + 1 + dots] == '.') ++dots;
    if ((dots == 1 || dots == 2) && (i + 1 + dots == inPath.size() || inPath[i + 1 + dots] == '/')) return true;
  }
  return false;
}

// Resolves "." and ".." steps and empty components of an absolute POSIX
// path, keeping whether it names a folder; false when it climbs above "/".
bool NormalizePosix(std::string_view inPath, std::string& outPath) {
  if (inPath.empty() || inPath[0] != '/') return false;
  if (!HasSteps(inPath)) {
    outPath.assign(inPath);
    return true;
  }
  std::vector<std::string_view> names;
  bool folder = inPath.size() == 1 || inPath.back() == '/';
  size_t at = 1;
  while (at <= inPath.size()) {
    size_t end = inPath.find('/', at);
    if (end == std::string_view::npos) end = inPath.size();
    std::string_view name = inPath.substr(at, end - at);
    const bool last = end == inPath.size();
    if (name == "..") {
      if (names.empty()) return false;
      names.pop_back();
      if (last) folder = true;
    } else if (name == ".") {
      if (last) folder = true;
    } else if (!name.empty()) {
      names.push_back(name);
    }
    at = end + 1;
  }
  outPath.assign("/");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) outPath.push_back('/');
    outPath.append(names[i]);
  }
  if (folder && !names.empty()) outPath.push_back('/');
  return true;
}

void SwapSeparators(char16_t* ioUnits, size_t inCount) {
  for (size_t i = 0; i < inCount; ++i) {
    if (ioUnits[i] == '/')
      ioUnits[i] = ':';
    else if (ioUnits[i] == ':')
      ioUnits[i] = '/';
  }
}

}  // namespace

// ---------------------------------------------------------------- paths

XMacFile::XMacFile(const char* inPosixPath) {
  if (inPosixPath != nullptr) {
    fPosixPath = inPosixPath;
    fHasPath = true;
  }
}

void XMacFile::Init(VFile* inOwner) {
  fOwner = inOwner;
  if (fHasPath || inOwner == nullptr) return;
  // A file object names no folder: a folder path leaves it naming nothing.
  fHasPath = inOwner->GetPathRef().IsFile() && GetPosixBytesFromFilePath(inOwner->GetPathRef(), fPosixPath);
}

VError XMacFile::_PathError() const { return fHasPath ? VE_OK : VE_INVALID_PARAMETER; }

void XMacFile::GetTextFromPosixBytes(const char* inBytes, size_t inCount, VString& outText) {
  std::u16string units;
  platform::AppendFileNameText(inBytes, inCount, units);
  outText.FromUniString(reinterpret_cast<const UniChar*>(units.data()), static_cast<int>(units.size()));
}

bool XMacFile::GetPosixBytesFromText(const VString& inText, std::string& outBytes) {
  outBytes.clear();
  return platform::AppendFileNameBytes(reinterpret_cast<const char16_t*>(inText.GetCPointer()),
                                       static_cast<size_t>(inText.GetLength()), outBytes);
}

char* XMacFile::AllocatePosixPathFromString(const VString& inText) {
  std::string bytes;
  if (!GetPosixBytesFromText(inText, bytes)) bytes.clear();
  char* block = static_cast<char*>(VMemory::NewPtr(bytes.size() + 1, static_cast<int>(Tag("path"))));
  if (block != nullptr) std::memcpy(block, bytes.c_str(), bytes.size() + 1);
  return block;
}

char* XMacFile::AllocatePosixPathFromFilePath(const VFilePath& inPath) {
  VString posix;
  inPath.GetPosixPath(posix);
  return AllocatePosixPathFromString(posix);
}

bool XMacFile::GetPosixBytesFromFilePath(const VFilePath& inPath, std::string& outBytes) {
  outBytes.clear();
  if (!inPath.IsValid() || inPath.IsEmpty()) return false;
  VString posix;
  inPath.GetPosixPath(posix);
  return !posix.IsEmpty() && GetPosixBytesFromText(posix, outBytes);
}

void XMacFile::GetFilePathFromPosixPath(const char* inPath, bool inIsFolder, VFilePath& outPath) {
  if (inPath == nullptr) {
    outPath.Clear();
    return;
  }
  std::string bytes(inPath);
  if (inIsFolder && (bytes.empty() || bytes.back() != '/')) bytes.push_back('/');
  VString native;
  if (PosixFullPathToHFS(bytes.c_str(), true, native)) {
    outPath.FromFullPath(native, NativePathStyle);
  } else {
    VString text;
    GetTextFromPosixBytes(bytes.data(), bytes.size(), text);
    outPath.FromFullPath(text, PosixPathStyle);
  }
}

bool XMacFile::JoinCurrentFolder(VString& ioText) {
  char* current = getcwd(nullptr, 0);
  if (current == nullptr) return false;
  std::string folder(current);
  free(current);
  // A current folder out of reach of "/" is told as "(unreachable)...".
  if (folder.empty() || folder[0] != '/') return false;
  if (folder.back() != '/') folder.push_back('/');
  VString text;
  GetTextFromPosixBytes(folder.data(), folder.size(), text);
  text.AppendString(ioText);
  ioText = std::move(text);
  return true;
}

bool XMacFile::NamesNothing(int inError) { return inError == ENOENT || inError == ENOTDIR; }

bool XMacFile::PosixNameBeginsWithDot(const char* inPath) { return inPath != nullptr && BeginsWithDot(inPath); }

bool XMacFile::PosixFullPathToHFS(const char* inPosixPath, bool, VString& outPath) {
  std::string path;
  if (inPosixPath == nullptr || !NormalizePosix(inPosixPath, path)) return false;
  VString name;
  size_t rest = 1;
  XMacVolumes::Get().FindVolume(path, name, rest);
  std::u16string units(reinterpret_cast<const char16_t*>(name.GetCPointer()), static_cast<size_t>(name.GetLength()));
  units.push_back(':');
  const size_t start = units.size();
  platform::AppendFileNameText(path.data() + rest, path.size() - rest, units);
  SwapSeparators(units.data() + start, units.size() - start);
  outPath.FromUniString(reinterpret_cast<const UniChar*>(units.data()), static_cast<int>(units.size()));
  return true;
}

bool XMacFile::HFSFullPathToPosix(const VString& inHFSPath, VString& outPath) {
  const UniChar* s = inHFSPath.GetCPointer();
  const int length = inHFSPath.GetLength();
  int colon = 0;
  while (colon < length && s[colon] != ':') ++colon;
  VString name;
  name.FromUniString(s, colon);
  std::string mount;
  std::u16string units;
  const bool known = XMacVolumes::Get().GetMountPoint(name, mount);
  if (known) {
    platform::AppendFileNameText(mount.data(), mount.size(), units);
    if (colon < length && units.back() != '/') units.push_back('/');
  } else if (!name.IsEmpty()) {
    units.push_back('/');
    units.append(reinterpret_cast<const char16_t*>(s), static_cast<size_t>(colon));
    // A name as any other: a '/' in it is no separator.
    SwapSeparators(units.data() + 1, units.size() - 1);
    // A lone name is a file path, which a '/' would make a folder's.
    if (colon < length && units.back() != '/') units.push_back('/');
  }
  if (colon < length) {
    const size_t start = units.size();
    units.append(reinterpret_cast<const char16_t*>(s) + colon + 1, static_cast<size_t>(length - colon - 1));
    SwapSeparators(units.data() + start, units.size() - start);
  }
  outPath.AppendUniChars(reinterpret_cast<const UniChar*>(units.data()), static_cast<int>(units.size()));
  return known;
}

bool XMacFile::GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize) {
  return XMacVolumes::Get().GetVolumeNameFromMountPath(inMountPath, outName, inSize);
}

// ---------------------------------------------------------------- per file

VError XMacFile::Create(uint32_t inOptions) const {
  if (VError error = _PathError()) return error;
  platform::Descriptor folder;
  std::string name;
  if (int error = platform::OpenParentFolder(fPosixPath, folder, name)) return Posix(error);
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if ((inOptions & FCR_Overwrite) != 0 && unlinkat(folder.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    // What cannot be removed is emptied where it is, never through a link.
    flags = O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  }
  // Made here and now: a link put in the old file's place meanwhile is
  // never followed (EEXIST).
  platform::Descriptor file(openat(folder.Get(), name.c_str(), flags, 0644));
  return file.IsOpen() ? VE_OK : LastPosix();
}

VError XMacFile::Open(FileAccess inAccess, uint32_t inOptions, VFileDesc** outDesc) const {
  if (VError error = _PathError()) return error;
  if ((inOptions & FO_OpenResourceFork) != 0) return VE_UNIMPLEMENTED;
  const bool follow = (inOptions & FO_FollowLink) != 0;
  platform::PathWalk how;
  how.fFile = true;
  how.fMode = 0644;
  how.fFollowLastLink = follow;
  const int create = (inOptions & FO_CreateIfNotFound) != 0 ? O_CREAT : 0;
  // Truncation waits for the lock: a file held elsewhere is never emptied.
  // No open waits: a pipe put at the file's name is opened at once.
  auto openFor = [&](FileAccess inMode, platform::Descriptor& outFD) -> int {
    if (inMode == FA_READ) {
      // A read-only open never changes the file: no truncation here.
      how.fFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | create;
      platform::WalkFailure failure;
      int error = platform::WalkPath(fPosixPath, how, outFD, &failure);
      // Without FO_FollowLink a link is opened itself: a descriptor on the
      // link, which tells its status but has no bytes to read.
      if (error == ELOOP && !follow && !failure.fRefusedLink) {
        struct stat status;
        if (platform::OpenEntry(fPosixPath, false, outFD) != 0 || fstat(outFD.Get(), &status) != 0 ||
            !S_ISLNK(status.st_mode)) {
          outFD.Reset();
          return ELOOP;
        }
        error = 0;
      }
      return error;
    }
    how.fFlags = O_RDWR | O_NONBLOCK | O_NOCTTY | create;
    int error = platform::WalkPath(fPosixPath, how, outFD);
    if (error == 0) error = platform::LockDescriptor(outFD.Get(), inMode != FA_SHARED);
    if (error == 0 && (inOptions & FO_Overwrite) != 0 && ftruncate(outFD.Get(), 0) != 0) error = errno;
    if (error != 0) outFD.Reset();
    return error;
  };
  platform::Descriptor fd;
  int error = openFor(inAccess == FA_MAX ? FA_READ_WRITE : inAccess, fd);
  if (error != 0 && inAccess == FA_MAX) error = openFor(FA_READ, fd);
  if (error != 0) return Posix(error);
  // Back to blocking reads and writes; O_NONBLOCK only kept the open itself
  // from waiting.
  int statusFlags = fcntl(fd.Get(), F_GETFL);
  if (statusFlags >= 0 && (statusFlags & O_NONBLOCK) != 0) fcntl(fd.Get(), F_SETFL, statusFlags & ~O_NONBLOCK);
  if ((inOptions & FO_SequentialScan) != 0) platform::AdviseSequential(fd.Get());
  if ((inOptions & (FO_WriteThrough | FO_Unbuffered)) != 0) platform::AdviseNoCache(fd.Get());
  *outDesc = new VFileDesc(fOwner, fd.Release(), inAccess);
  return VE_OK;
}

VFilePath XMacFile::_Destination(const VFilePath& inDestination) const {
  VFilePath destination(inDestination);
  if (!destination.IsFile() && fOwner != nullptr) {
    VString name;
    fOwner->GetName(name);
    destination.SetFileName(name);
  }
  return destination;
}

VError XMacFile::_CopyOrMove(bool inCopy, const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
                             uint32_t inOptions) const {
  if (outFile != nullptr) *outFile = nullptr;
  if (VError error = _PathError()) return error;
  const VFilePath destination = _Destination(inDestination);
  std::string target;
  if (!GetPosixBytesFromFilePath(destination, target)) return VE_INVALID_PARAMETER;
  // The destination's folder, reached once: what is removed and made is
  // there, whatever its path leads to meanwhile.
  platform::HeldEntry to;
  if (int error = platform::HoldEntry(target, to)) return Posix(error);
  // The source too, in its folder reached once.
  platform::HeldEntry from;
  if (int error = platform::HoldEntry(fPosixPath, from)) return Posix(error);
  if ((inOptions & FCP_Overwrite) != 0) {
    // Removing the destination of a copy onto the file itself would lose
    // the file.
    struct stat copied, replaced;
    if (inCopy && fstatat(from.fFolder.Get(), from.fName.c_str(), &copied, 0) == 0 &&
        fstatat(to.fFolder.Get(), to.fName.c_str(), &replaced, 0) == 0 && copied.st_dev == replaced.st_dev &&
        copied.st_ino == replaced.st_ino)
      return VE_INVALID_PARAMETER;
    unlinkat(to.fFolder.Get(), to.fName.c_str(), 0);
  }
  const std::string source = from.Link();
  const std::string there = to.Link();
  int error = RunOffFiber([&] {
    return inCopy ? platform::CopyFileEntry(source.c_str(), there.c_str())
                  : platform::MoveFileEntry(source.c_str(), there.c_str());
  });
  if (error != 0) return Posix(error);
  if (outFile != nullptr) *outFile = new VFile(target.c_str(), destination, inFileSystem);
  return VE_OK;
}

int XMacFile::RunOffFiber(const std::function<int()>& inWork) {
  if (!VTaskMgr::IsCurrentTaskFiber()) return inWork();
  VRefPtr<VSyncEvent> done = AdoptRef(new VSyncEvent);
  int result = 0;
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = inWork();
      done->Unlock();
    });
  } catch (const std::system_error&) {
    return inWork();
  }
  // The other fibers get a turn even when the work ends before the wait
  // begins (a rename), as they would on a scheduler that waits for real.
  VTaskMgr::YieldNow();
  // The result was stored before the unlock that ends the wait.
  done->Lock();
  worker.join();
  return result;
}

VError XMacFile::Copy(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
                      uint32_t inOptions) const {
  return _CopyOrMove(true, inDestination, inFileSystem, outFile, inOptions);
}

VError XMacFile::Move(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
                      uint32_t inOptions) const {
  if (outFile != nullptr) *outFile = nullptr;
  if (VError error = _PathError()) return error;
  VFilePath destinationFolder;
  inDestination.GetFolder(destinationFolder);
  VFilePath ownFolder;
  if (fOwner != nullptr) fOwner->GetPathRef().GetFolder(ownFolder);
  if (destinationFolder.IsValid() && destinationFolder.GetPath().EqualToStringRaw(ownFolder.GetPath())) {
    const VFilePath destination = _Destination(inDestination);
    std::string target;
    platform::HeldEntry to;
    platform::HeldEntry from;
    if (GetPosixBytesFromFilePath(destination, target) && platform::HoldEntry(target, to) == 0 &&
        platform::HoldEntry(fPosixPath, from) == 0 &&
        renameat(from.fFolder.Get(), from.fName.c_str(), to.fFolder.Get(), to.fName.c_str()) == 0) {
      if (outFile != nullptr) *outFile = new VFile(target.c_str(), destination, inFileSystem);
      return VE_OK;
    }
  }
  return _CopyOrMove(false, inDestination, inFileSystem, outFile, inOptions);
}

VError XMacFile::Rename(const VString& inName, VFile** outFile) const {
  if (outFile != nullptr) *outFile = nullptr;
  if (VError error = _PathError()) return error;
  VFilePath target = fOwner != nullptr ? fOwner->GetPathRef() : VFilePath();
  if (!target.SetName(inName)) return VE_FILE_BAD_NAME;
  VError error = RenamePath(fPosixPath.c_str(), target);
  if (error == VE_OK && outFile != nullptr)
    *outFile = new VFile(target, fOwner != nullptr ? fOwner->GetFileSystem() : nullptr);
  return error;
}

VError XMacFile::RenamePath(const char* inFrom, const VFilePath& inTo) {
  std::string target;
  if (!GetPosixBytesFromFilePath(inTo, target)) return VE_INVALID_PARAMETER;
  // Each name in its folder opened once; the entry itself moves (a
  // folder's final '/' is not part of its name).
  platform::Descriptor fromFolder;
  platform::Descriptor toFolder;
  std::string fromName;
  std::string toName;
  if (int error = platform::OpenParentFolder(inFrom, fromFolder, fromName)) return Posix(error);
  if (int error = platform::OpenParentFolder(target, toFolder, toName)) return Posix(error);
  return Posix(platform::RenameNoReplaceAt(fromFolder.Get(), fromName.c_str(), toFolder.Get(), toName.c_str()));
}

VError XMacFile::Delete() const {
  if (VError error = _PathError()) return error;
  platform::Descriptor folder;
  std::string name;
  if (int error = platform::OpenParentFolder(fPosixPath, folder, name)) return Posix(error);
  return unlinkat(folder.Get(), name.c_str(), 0) == 0 ? VE_OK : LastPosix();
}

VError XMacFile::MoveToTrash() const {
  if (VError error = _PathError()) return error;
  // Nothing of a file's kind at the name is nothing to trash, nor is a path
  // that names nothing (through a file: ENOTDIR), as for the deletion; a
  // walk that fails otherwise is the trash's failure.
  struct stat status;
  if (int error = platform::GetEntryStatus(fPosixPath, false, status))
    return NamesNothing(error) ? VE_OK : Posix(error);
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return VE_OK;
  return Posix(platform::MoveToTrash(fPosixPath.c_str()));
}

bool XMacFile::Exists() const {
  struct stat status;
  return fHasPath && platform::GetEntryStatus(fPosixPath, false, status) == 0 &&
         (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode));
}

// ---------------------------------------------------------------- attributes

VError XMacFile::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const {
  if (VError error = _PathError()) return error;
  return GetTimeAttributes(fPosixPath.c_str(), false, outModified, outCreated, outAccessed);
}

VError XMacFile::GetTimeAttributes(const char* inPath, bool inFollow, VTime* outModified, VTime* outCreated,
                                   VTime* outAccessed) {
  platform::Descriptor entry;
  if (int error = platform::OpenEntry(inPath, inFollow, entry)) return Posix(error);
  platform::FileTimes times;
  if (int error = platform::GetFileTimes("", false, times, entry.Get())) return Posix(error);
  TimeFromTimespec(times.fModified, outModified);
  TimeFromTimespec(times.fCreated, outCreated);
  TimeFromTimespec(times.fAccessed, outAccessed);
  return VE_OK;
}

VError XMacFile::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const {
  if (VError error = _PathError()) return error;
  return SetTimeAttributes(fPosixPath.c_str(), inModified, inCreated, inAccessed);
}

VError XMacFile::SetTimeAttributes(const char* inPath, const VTime* inModified, const VTime*, const VTime* inAccessed) {
  struct timespec modified;
  struct timespec accessed;
  if (inModified != nullptr) modified = TimespecFromTime(*inModified);
  if (inAccessed != nullptr) accessed = TimespecFromTime(*inAccessed);
  platform::Descriptor folder;
  std::string name;
  if (int error = platform::OpenParentFolder(inPath, folder, name)) return Posix(error);
  return Posix(platform::SetFileTimes(name.c_str(), inModified != nullptr ? &modified : nullptr,
                                      inAccessed != nullptr ? &accessed : nullptr, folder.Get()));
}

VError XMacFile::GetFileAttributes(uint32_t& outAttributes) const {
  outAttributes = 0;
  if (VError error = _PathError()) return error;
  return GetPathAttributes(fPosixPath.c_str(), false, outAttributes);
}

VError XMacFile::SetFileAttributes(uint32_t inAttributes) const {
  if (VError error = _PathError()) return error;
  return SetPathAttributes(fPosixPath.c_str(), false, inAttributes);
}

VError XMacFile::GetPathAttributes(const char* inPath, bool inFollow, uint32_t& outAttributes) {
  outAttributes = 0;
  platform::Descriptor entry;
  if (int error = platform::OpenEntry(inPath, inFollow, entry)) return Posix(error);
  bool immutable = false;
  if (int error = platform::GetImmutable(entry.Get(), immutable)) return Posix(error);
  if (immutable) outAttributes |= FATT_LockedFile;
  if (BeginsWithDot(inPath)) outAttributes |= FATT_HiddenFile;
  return VE_OK;
}

VError XMacFile::SetPathAttributes(const char* inPath, bool inFollow, uint32_t inAttributes) {
  platform::Descriptor entry;
  if (int error = platform::OpenEntry(inPath, inFollow, entry)) return Posix(error);
  const bool dotName = BeginsWithDot(inPath) || std::strlen(inPath) < 2;
  if ((inAttributes & FATT_HiddenFile) != 0 && !dotName) return VE_UNIMPLEMENTED;
  const bool lock = (inAttributes & FATT_LockedFile) != 0;
  struct stat status;
  if (fstat(entry.Get(), &status) != 0) return LastPosix();
  // A link keeps no flags: never locked, and not to be locked.
  if (S_ISLNK(status.st_mode)) return lock ? VE_UNIMPLEMENTED : VE_OK;
  return Posix(platform::SetImmutable(entry.Get(), lock));
}

VError XMacFile::GetEffectivePermission(const char* inPath, uint32_t& outPermission) {
  outPermission = 0;
  platform::Descriptor entry;
  if (int error = platform::OpenEntry(inPath, false, entry)) return Posix(error);
  struct stat status;
  if (fstat(entry.Get(), &status) != 0) return LastPosix();
  if (geteuid() == 0 || S_ISLNK(status.st_mode)) {
    outPermission = 7;
    return VE_OK;
  }
  bool immutable = false;
  platform::GetImmutable(entry.Get(), immutable);
  if (immutable) return VE_OK;
  // The kernel answers with this process's own credentials, every group it
  // holds included, however many.
  constexpr struct {
    int fMode;
    uint32_t fBit;
  } kChecks[] = {{R_OK, 4}, {W_OK, 2}, {X_OK, 1}};
  for (const auto& check : kChecks) {
    if (faccessat(entry.Get(), "", check.fMode, AT_EACCESS | AT_EMPTY_PATH) == 0) {
      outPermission |= check.fBit;
    } else if (errno != EACCES && errno != EPERM && errno != EROFS && errno != ETXTBSY) {
      return LastPosix();
    }
  }
  return VE_OK;
}

VError XMacFile::Unlock() const {
  if (VError error = _PathError()) return error;
  return UnlockPath(fPosixPath.c_str());
}

VError XMacFile::UnlockPath(const char* inPath) {
  platform::Descriptor entry;
  if (int error = platform::OpenEntry(inPath, false, entry)) return Posix(error);
  struct stat status;
  if (fstat(entry.Get(), &status) != 0) return LastPosix();
  if (S_ISLNK(status.st_mode)) return VE_OK;
  bool immutable = false;
  platform::GetImmutable(entry.Get(), immutable);
  if (immutable) {
    if (int error = platform::SetImmutable(entry.Get(), false)) return Posix(error);
  }
  const uid_t user = geteuid();
  if (user != 0 && user != status.st_uid) return VE_OK;
  const mode_t wanted = S_ISDIR(status.st_mode) ? 0700 : 0600;
  if ((status.st_mode & wanted) == wanted) return VE_OK;
  return Posix(platform::ChangeMode(entry.Get(), (status.st_mode & 07777) | wanted));
}

VError XMacFile::GetVolumeFreeSpace(int64_t* outFree, int64_t* outTotal, bool inWithQuotas,
                                    const VFileDesc* inOpenFile) const {
  if (inOpenFile == nullptr) {
    if (VError error = _PathError()) return error;
  }
  return GetVolumeFreeSpace(fPosixPath.c_str(), outFree, outTotal, inWithQuotas, inOpenFile);
}

VError XMacFile::GetVolumeFreeSpace(const char* inPath, int64_t* outFree, int64_t* outTotal, bool inWithQuotas,
                                    const VFileDesc* inOpenFile) {
  struct statvfs volume;
  if (inOpenFile != nullptr) {
    if (fstatvfs(inOpenFile->GetMacDesc().GetFD(), &volume) != 0) return LastPosix();
  } else {
    // The entry the walk reaches, or for a file not made yet, its folder.
    platform::Descriptor entry;
    int error = platform::OpenEntry(inPath, true, entry);
    if (error == ENOENT)
      error = platform::OpenEntry(platform::ParentPath(platform::WithoutTrailingSlashes(inPath)), true, entry);
    if (error != 0) return Posix(error);
    if (fstatvfs(entry.Get(), &volume) != 0) return LastPosix();
  }
  const int64_t block = static_cast<int64_t>(volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize);
  if (outFree != nullptr) *outFree = static_cast<int64_t>(inWithQuotas ? volume.f_bavail : volume.f_bfree) * block;
  if (outTotal != nullptr) *outTotal = static_cast<int64_t>(volume.f_blocks) * block;
  return VE_OK;
}

VError XMacFile::RevealInFinder() const {
  if (VError error = _PathError()) return error;
  return Posix(platform::RevealInFileManager(fPosixPath.c_str()));
}

// ---------------------------------------------------------------- links

bool XMacFile::IsSymbolicLink() const {
  struct stat status;
  return fHasPath && platform::GetEntryStatus(fPosixPath, false, status) == 0 && S_ISLNK(status.st_mode);
}

bool XMacFile::IsAliasFile() const { return IsSymbolicLink(); }

VError XMacFile::ReadSymbolicLink(VString& outTarget) const {
  if (VError error = _PathError()) return error;
  platform::Descriptor link;
  if (int error = platform::OpenEntry(fPosixPath, false, link)) return Posix(error);
  struct stat status;
  if (fstat(link.Get(), &status) != 0) return LastPosix();
  std::vector<char> text(static_cast<size_t>(status.st_size) * 2 + 10);
  for (;;) {
    // An empty name reads the link the descriptor holds.
    ssize_t length = readlinkat(link.Get(), "", text.data(), text.size());
    if (length < 0) return LastPosix();
    if (static_cast<size_t>(length) < text.size()) {
      GetTextFromPosixBytes(text.data(), static_cast<size_t>(length), outTarget);
      return VE_OK;
    }
    text.resize(text.size() * 2);
  }
}

VError XMacFile::ResolveAlias(VFilePath& outTarget) const {
  if (VError error = _PathError()) return error;
  platform::Descriptor entry;
  if (int error = platform::OpenEntry(fPosixPath, false, entry)) return Posix(error);
  struct stat status;
  if (fstat(entry.Get(), &status) != 0) return LastPosix();
  if (!S_ISLNK(status.st_mode)) {
    return RaiseFileError(fOwner != nullptr ? fOwner->GetPathRef() : VFilePath(), VE_FILE_CANNOT_RESOLVE_ALIAS);
  }
  // Followed as the walk allows; the answer is a path, read again by
  // whoever uses it.
  if (int error = platform::OpenEntry(fPosixPath, true, entry)) return Posix(error);
  std::string real;
  struct stat target;
  int error = platform::GetDescriptorPath(entry.Get(), real);
  if (error == 0 && fstat(entry.Get(), &target) != 0) error = errno;
  if (error != 0) return Posix(error);
  GetFilePathFromPosixPath(real.c_str(), S_ISDIR(target.st_mode), outTarget);
  return VE_OK;
}

VError XMacFile::CreateSymbolicLink(const VFilePath& inTarget, bool inAbsolute) const {
  if (VError error = _PathError()) return error;
  VString text;
  if (!inAbsolute && fOwner != nullptr) {
    VFilePath base;
    fOwner->GetPathRef().GetParent(base);
    VString prefix;
    VString relative;
    while (base.IsValid() && !inTarget.GetRelativePosixPath(base, relative)) {
      base.ToParent();
      prefix.AppendCString("../");
      relative.Clear();
    }
    if (!base.IsValid()) relative.Clear();
    if (!relative.IsEmpty()) {
      text = prefix;
      text.AppendString(relative);
    }
  }
  if (text.IsEmpty()) inTarget.GetPosixPath(text);
  std::string bytes;
  if (!GetPosixBytesFromText(text, bytes) || bytes.empty()) return VE_INVALID_PARAMETER;
  platform::Descriptor folder;
  std::string name;
  if (int error = platform::OpenParentFolder(fPosixPath, folder, name)) return Posix(error);
  unlinkat(folder.Get(), name.c_str(), 0);
  return symlinkat(bytes.c_str(), folder.Get(), name.c_str()) == 0 ? VE_OK : LastPosix();
}

VError XMacFile::CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const {
  return CreateSymbolicLink(inTarget, inRelativeTo == nullptr);
}

// ---------------------------------------------------------------- sizes and owners

VError XMacFile::GetSize(int64_t* outSize) const {
  if (outSize != nullptr) *outSize = 0;
  if (VError error = _PathError()) return error;
  struct stat status;
  if (int error = platform::GetEntryStatus(fPosixPath, false, status)) return Posix(error);
  if (outSize != nullptr) *outSize = status.st_size;
  return VE_OK;
}

VError XMacFile::GetResourceForkSize(int64_t* outSize) const {
  if (outSize != nullptr) *outSize = 0;
  return VE_OK;
}

VError XMacFile::GetKind(uint32_t* outKind) const {
  if (outKind != nullptr) *outKind = 0;
  return VE_OK;
}

VError XMacFile::GetCreator(uint32_t* outCreator) const {
  if (outCreator != nullptr) *outCreator = 0;
  return VE_OK;
}

VError XMacFile::SetExtensionVisible(bool inVisible) const { return inVisible ? VE_OK : VE_UNIMPLEMENTED; }

VError XMacFile::GetOwner(uint32_t& outUser, uint32_t& outGroup) const {
  if (VError error = _PathError()) return error;
  return GetPathOwner(fPosixPath.c_str(), outUser, outGroup);
}

VError XMacFile::GetPathOwner(const char* inPath, uint32_t& outUser, uint32_t& outGroup) {
  struct stat status;
  if (int error = platform::GetEntryStatus(inPath, true, status)) return Posix(error);
  outUser = status.st_uid;
  outGroup = status.st_gid;
  return VE_OK;
}

VError XMacFile::MakeWritableByAll() const {
  return _ChangeMode([](mode_t inMode) { return static_cast<mode_t>((inMode | 0666) & 0777); });
}

VError XMacFile::_ChangeMode(const std::function<mode_t(mode_t)>& inNewMode) const {
  if (VError error = _PathError()) return error;
  platform::Descriptor entry;
  if (int error = platform::OpenEntry(fPosixPath, false, entry)) return Posix(error);
  struct stat status;
  if (fstat(entry.Get(), &status) != 0) return LastPosix();
  // A symbolic link has no permissions of its own here.
  if (S_ISLNK(status.st_mode)) return VE_OK;
  return Posix(platform::ChangeMode(entry.Get(), inNewMode(status.st_mode)));
}

bool XMacFile::IsWritableByAll() const { return fHasPath && IsPathWritableByAll(fPosixPath.c_str(), false); }

bool XMacFile::IsPathWritableByAll(const char* inPath, bool inFollow) {
  struct stat status;
  return platform::GetEntryStatus(inPath, inFollow, status) == 0 && (status.st_mode & 0002) != 0;
}

VError XMacFile::SetPermissions(uint16_t inMode) const {
  return _ChangeMode([inMode](mode_t) { return static_cast<mode_t>(inMode & 0777); });
}

VError XMacFile::GetPermissions(uint16_t* outMode) const {
  if (outMode != nullptr) *outMode = 0;
  if (VError error = _PathError()) return error;
  return GetPathPermissions(fPosixPath.c_str(), false, outMode);
}

VError XMacFile::GetPathPermissions(const char* inPath, bool inFollow, uint16_t* outMode) {
  if (outMode != nullptr) *outMode = 0;
  struct stat status;
  if (int error = platform::GetEntryStatus(inPath, inFollow, status)) return Posix(error);
  if (outMode != nullptr) *outMode = static_cast<uint16_t>(status.st_mode & 0777);
  return VE_OK;
}

VError XMacFile::GetPosixPath(VString& outPath) const {
  GetTextFromPosixBytes(fPosixPath.data(), fPosixPath.size(), outPath);
  return VE_OK;
}

// ---------------------------------------------------------------- kinds

namespace {

VString TextOf(std::string_view inText) {
  VString text;
  text.FromBlock(inText.data(), inText.size(), VTC_UTF_8);
  return text;
}

VFileKind* KindOfDeclaration(const platform::TypeDeclaration* inDeclaration) {
  if (inDeclaration == nullptr) return nullptr;
  std::vector<VString> extensions;
  for (std::string_view extension : inDeclaration->fExtensions) extensions.push_back(TextOf(extension));
  std::vector<VString> parents;
  for (std::string_view parent : inDeclaration->fParents) parents.push_back(TextOf(parent));
  return VFileKind::Create(TextOf(inDeclaration->fIdentifier), std::vector<VString>(),
                           TextOf(inDeclaration->fDescription), extensions, parents, true);
}

std::string BytesOf(const VString& inText) {
  std::string bytes;
  XMacFile::GetPosixBytesFromText(inText, bytes);
  return bytes;
}

}  // namespace

VError XMacFile::GetUTIString(VString& outIdentifier) const {
  outIdentifier.Clear();
  if (VError error = _PathError()) return error;
  int error = 0;
  const std::string identifier = platform::TypeIdentifierOfPath(fPosixPath.c_str(), error);
  if (error != 0) return Posix(error);
  outIdentifier = TextOf(identifier);
  return VE_OK;
}

VError XMacFile::ConformsTo(const VFileKind& inKind, bool* outConforms) const {
  VString extension;
  if (fOwner != nullptr) fOwner->GetPathRef().GetExtension(extension);
  if (inKind.IsPublic()) {
    VString identifier;
    if (VError error = GetUTIString(identifier)) return error;
    VRefPtr<VFileKind> own = AdoptRef(CreatePublicFileKind(identifier));
    if (own && IsFileKindConformsTo(*own, inKind)) {
      if (outConforms != nullptr) *outConforms = true;
      return VE_OK;
    }
  }
  if (outConforms != nullptr) *outConforms = !extension.IsEmpty() && inKind.MatchExtension(extension);
  return VE_OK;
}

VFileKind* XMacFile::CreatePublicFileKind(const VString& inIdentifier) {
  return KindOfDeclaration(platform::FindTypeDeclaration(BytesOf(inIdentifier)));
}

VFileKind* XMacFile::CreatePublicFileKindFromExtension(const VString& inExtension) {
  return KindOfDeclaration(platform::FindTypeDeclarationForExtension(BytesOf(inExtension)));
}

VFileKind* XMacFile::CreatePublicFileKindFromOsKind(const VString&) { return nullptr; }

bool XMacFile::IsFileKindConformsTo(const VFileKind& inA, const VFileKind& inB) {
  const VString& target = inB.GetID();
  if (target.IsEmpty()) return false;
  std::vector<VString> pending{inA.GetID()};
  std::vector<VString> seen;
  while (!pending.empty()) {
    const VString id = pending.back();
    pending.pop_back();
    if (id.EqualToString(target, false)) return true;
    bool known = false;
    for (const VString& done : seen) known = known || done.EqualToString(id, false);
    if (known) continue;
    seen.push_back(id);
    std::vector<VString> parents;
    VFileKindManager* manager = VFileKindManager::Get();
    if (id.EqualToString(inA.GetID(), false)) {
      inA.GetParentIDs(parents);
    } else if (manager == nullptr || !manager->GetRegisteredParentIDs(id, parents)) {
      if (const platform::TypeDeclaration* declaration = platform::FindTypeDeclaration(BytesOf(id)))
        for (std::string_view parent : declaration->fParents) parents.push_back(TextOf(parent));
    }
    pending.insert(pending.end(), parents.begin(), parents.end());
  }
  return false;
}

}  // namespace qorv
