#pragma once
// Log folders that refuse writes for real: a small file system filled up,
// and one mounted read-only.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/TempFolder.h"

namespace qorv::testing {

// Fills the file system of the folder with a file of zeros until it takes
// no more byte.
inline bool FillUp(const std::string& inFolder) {
  const int fd = open((inFolder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const char kZeros[4096] = {};
  // A short write fills the last page; the next one is refused.
  ssize_t written;
  while ((written = write(fd, kZeros, sizeof(kZeros))) > 0) {
  }
  const bool full = written < 0 && errno == ENOSPC;
  close(fd);
  return full;
}

// A tmpfs on a new folder of the name, mounted read-only; false (with the
// reason for the skip) when mounting is refused.
inline bool MountReadOnly(TempFolder& ioTemp, const std::string& inRelative, std::string& outReason) {
  if (!ioTemp.MountTmpfs(inRelative, "64k", &outReason)) return false;
  if (mount(nullptr, (ioTemp / inRelative).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    outReason = std::string("remounting a tmpfs read-only is refused: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qorv::testing
