/*
 * Keeps a small text record of set-aside folders for each bundle, in the folder that also holds
 * the install locks. Writing turns the marks into lines of decimal numbers and renames a finished
 * file over the old record; reading checks the file's type, owner and link count before parsing
 * it. Both calls work relative to the opened lock folder, and the caller must hold the bundle's
 * install lock, since the temporary name is shared by its writers.
 */
#include "platform/PlatformAsideRecord.h"

#include <fcntl.h>
#include <stdio.h>  // renameat
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/PlatformBundleSwap.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformText.h"

namespace qorv::platform {

namespace {

// Falls back to EIO so that a failure is never answered as 0, which callers take for success.
int Errno() { return errno != 0 ? errno : EIO; }

// Far more marks than runs are ever killed in a row.
constexpr size_t kMaxRecordBytes = 64 * 1024;

// The record's name beside the bundle's lock file.
std::string RecordName(int inInstallFolder, const std::string& inBundleName) {
  std::string name = BundleInstallLock::FileName(inInstallFolder, inBundleName);
  const size_t dot = name.rfind('.');
  // Swaps the last extension for ".aside", so a lock file "x.lock" would give "x.aside"; a name
  // without a dot just gains the suffix.
  return name.substr(0, dot) + ".aside";
}

}  // namespace

// All or nothing: marks reach the output only once every line has parsed, and a last line without
// its newline fails the whole text. Empty text is a valid record of no marks.
bool ParseAsideMarks(std::string_view inText, std::vector<AsideMark>& outMarks) {
  outMarks.clear();
  std::vector<AsideMark> marks;
  while (!inText.empty()) {
    const size_t end = inText.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = inText.substr(0, end);
    inText.remove_prefix(end + 1);
    // "<device> <inode> <owner>", one space apart.
    std::string_view fields[3];
    for (size_t i = 0; i < 3; ++i) {
      // The third field takes the rest of the line: "2049 77 1000" gives "2049", "77" and "1000".
      const size_t space = i < 2 ? line.find(' ') : line.size();
      if (space == std::string_view::npos) return false;
      fields[i] = line.substr(0, space);
      // No space follows the last field, so the cut is capped at what is left; remove_prefix past
      // the end is undefined.
      line.remove_prefix(std::min(space + 1, line.size()));
    }
    AsideMark mark;
    if (!ParseDecimal(fields[0], mark.fDevice) || !ParseDecimal(fields[1], mark.fInode) ||
        !ParseDecimal(fields[2], mark.fOwner) || mark.fOwner == static_cast<uid_t>(-1))
      return false;
    marks.push_back(mark);
  }
  outMarks = std::move(marks);
  return true;
}

int ReadAsideMarks(int inInstallFolder, const std::string& inBundleName, std::vector<AsideMark>& outMarks) {
  outMarks.clear();
  std::string folderPath;
  const Descriptor folder(BundleInstallLock::OpenLockFolder(folderPath));
  if (!folder.IsOpen()) return Errno();
  // O_PATH gets hold of the entry without opening its content, so a FIFO or device there is
  // checked before anything is read from it.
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
  // The result is ignored on purpose: a record that does not parse leaves no marks and counts as
  // none.
  ParseAsideMarks(text, outMarks);
  return 0;
}

int WriteAsideMarks(int inInstallFolder, const std::string& inBundleName, const std::vector<AsideMark>& inMarks) {
  std::string folderPath;
  const Descriptor folder(BundleInstallLock::OpenLockFolder(folderPath));
  if (!folder.IsOpen()) return Errno();
  const std::string name = RecordName(inInstallFolder, inBundleName);
  // No marks means no file; one already gone is success.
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
  // Some file systems report a failed write only at close, so its error also stops the rename.
  if (close(fd) != 0 && error == 0) error = Errno();
  if (error == 0 && renameat(folder.Get(), next.c_str(), folder.Get(), name.c_str()) != 0) error = Errno();
  if (error != 0) unlinkat(folder.Get(), next.c_str(), 0);
  return error;
}

}  // namespace qorv::platform
