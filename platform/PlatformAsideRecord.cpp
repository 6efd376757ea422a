#include "platform/PlatformAsideRecord.h"

#include <fcntl.h>
#include <stdio.h>  // renameat
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/PlatformBundleSwap.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

// Far more marks than runs are ever killed in a row.
constexpr size_t kMaxRecordBytes = 64 * 1024;

// The record's name beside the bundle's lock file.
std::string RecordName(int inInstallFolder, const std::string& inBundleName) {
  std::string name = BundleInstallLock::FileName(inInstallFolder, inBundleName);
  const size_t dot = name.rfind('.');
  return name.substr(0, dot) + ".aside";
}

}  // namespace

int ReadAsideMarks(int inInstallFolder, const std::string& inBundleName, std::vector<AsideMark>& outMarks) {
  outMarks.clear();
  std::string folderPath;
  const Descriptor folder(BundleInstallLock::OpenLockFolder(folderPath));
  if (!folder.IsOpen()) return Errno();
  const Descriptor entry(
      openat(folder.Get(), RecordName(inInstallFolder, inBundleName).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.IsOpen()) return errno == ENOENT ? 0 : Errno();
  struct stat status;
  if (fstat(entry.Get(), &status) != 0) return Errno();
  // Only what this user wrote here is read.
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1) return 0;
  Descriptor file;
  std::string text;
  if (const int error = OpenRegularFileForReading(entry.Get(), file)) return error;
  if (const int error = ReadToEnd(file.Get(), kMaxRecordBytes, text)) return error;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    unsigned long long device = 0, inode = 0, owner = 0;
    if (!(fields >> device >> inode >> owner)) continue;
    outMarks.push_back({static_cast<dev_t>(device), static_cast<ino_t>(inode), static_cast<uid_t>(owner)});
  }
  return 0;
}

int WriteAsideMarks(int inInstallFolder, const std::string& inBundleName, const std::vector<AsideMark>& inMarks) {
  std::string folderPath;
  const Descriptor folder(BundleInstallLock::OpenLockFolder(folderPath));
  if (!folder.IsOpen()) return Errno();
  const std::string name = RecordName(inInstallFolder, inBundleName);
  if (inMarks.empty()) return unlinkat(folder.Get(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : Errno();
  std::string text;
  for (const AsideMark& mark : inMarks)
    text += std::to_string(mark.fDevice) + " " + std::to_string(mark.fInode) + " " + std::to_string(mark.fOwner) + "\n";
  // Only this user makes names in the folder, and only the lock's holder
  // this one: what a killed writer left there is written over.
  const std::string next = name + ".next";
  const int fd = openat(folder.Get(), next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Errno();
  size_t written = 0;
  int error = WriteFullyAt(fd, text.data(), text.size(), 0, written);
  if (close(fd) != 0 && error == 0) error = Errno();
  if (error == 0 && renameat(folder.Get(), next.c_str(), folder.Get(), name.c_str()) != 0) error = Errno();
  if (error != 0) unlinkat(folder.Get(), next.c_str(), 0);
  return error;
}

}  // namespace qorv::platform
