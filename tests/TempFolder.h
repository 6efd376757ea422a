#pragma once
// A temporary folder per test, shared by every test program, so that one
// program never meets two folder helpers of the same name.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"

namespace qorv::testing {

// A fresh folder under the temporary folder, removed with everything in it
// (immutable flags cleared, permissions given back, mounts detached).
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-files-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) fPath = pattern;
  }
  ~TempFolder() {
    for (auto it = fMounts.rbegin(); it != fMounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    if (fPath.empty()) return;
    Unlock(fPath);
    std::error_code error;
    std::filesystem::remove_all(fPath, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's POSIX path, without a trailing '/'.
  const std::string& Path() const { return fPath; }
  std::string operator/(const std::string& inName) const { return fPath + "/" + inName; }
  // The native folder path of the folder, or of a POSIX path inside it.
  VFilePath FolderPath(const std::string& inRelative = "") const {
    VFilePath path;
    XMacFile::GetFilePathFromPosixPath((fPath + "/" + inRelative).c_str(), true, path);
    return path;
  }
  VFilePath FilePath(const std::string& inRelative) const {
    VFilePath path;
    XMacFile::GetFilePathFromPosixPath((fPath + "/" + inRelative).c_str(), false, path);
    return path;
  }

  void Write(const std::string& inRelative, const std::string& inBytes) const {
    std::ofstream(*this / inRelative, std::ios::binary) << inBytes;
  }
  static std::string Read(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    // In blocks: a character at a time is slow for files of megabytes.
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // Mounts a tmpfs of the size on a new folder of the name; false (with a
  // reason for the skip) when mounting is refused.
  bool MountTmpfs(const std::string& inRelative, const std::string& inSize, std::string* outReason = nullptr) {
    const std::string point = *this / inRelative;
    std::filesystem::create_directories(point);
    const std::string options = "size=" + inSize;
    if (mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      if (outReason != nullptr) *outReason = std::string("mounting a tmpfs is refused: ") + std::strerror(errno);
      return false;
    }
    fMounts.push_back(point);
    return true;
  }
  // Makes the disk image file inImage (ext4, by mkfs.ext4) holding a copy of
  // the folder inContents with its owners and modes, and mounts it through
  // a loop device on a new folder inRelative with the options given
  // ("nosuid,nodev"...); false (with a reason for the skip) when a tool is
  // missing or the mount is refused.
  bool MountDiskImage(const std::string& inImage, const std::string& inContents, const std::string& inRelative,
                      const std::string& inOptions, std::string* outReason = nullptr) {
    const std::string point = *this / inRelative;
    std::filesystem::create_directories(point);
    const auto run = [](std::vector<std::string> inArgs) {
      std::vector<char*> argv;
      for (std::string& arg : inArgs) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const pid_t child = fork();
      if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      int status = 0;
      while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    if (run({"mkfs.ext4", "-q", "-F", "-d", inContents, inImage, "16M"}) != 0) {
      if (outReason != nullptr) *outReason = "mkfs.ext4 cannot make a disk image here";
      return false;
    }
    if (run({"mount", "-o", "loop," + inOptions, inImage, point}) != 0) {
      if (outReason != nullptr) *outReason = "mounting a disk image through a loop device is refused";
      return false;
    }
    fMounts.push_back(point);
    return true;
  }
  void Unmount(const std::string& inRelative) {
    const std::string point = *this / inRelative;
    umount2(point.c_str(), MNT_DETACH);
    std::erase(fMounts, point);
  }

 private:
  static void Unlock(const std::string& inPath) {
    struct stat status;
    if (lstat(inPath.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return;
    int fd = open(inPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      int flags = 0;
      if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      close(fd);
    }
    if (S_ISDIR(status.st_mode)) {
      chmod(inPath.c_str(), 0700);
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(inPath, error)) Unlock(entry.path().string());
    }
  }

  std::string fPath;
  std::vector<std::string> fMounts;
};

}  // namespace qorv::testing
