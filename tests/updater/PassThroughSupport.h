/*
 * Start opens the backing folder and hands a static table of callbacks, with this object as their
 * private data, to a FuseServer, whose thread then answers the kernel's calls. Most callbacks work
 * relative to the folder's descriptor; the few that have no such form join the path to fBacking as
 * text. What open, create and opendir obtain travels in the file info's fh to the later calls and
 * is given back in release or releasedir. fOpen counts these handles, and Stop waits on it before
 * it ends the server and closes the folder.
 */
#pragma once
// A file system that cannot exchange two names, for real: a FUSE file
// system of this process that passes every call through to a folder, as
// the user who makes it, but renameat2's RENAME_EXCHANGE, which it refuses
// with EINVAL as file systems without it do (NFS, SMB, many FUSE ones).
// Inode numbers are the folder's own, so that they stay across mounts.
// Needs root, /dev/fuse and libfuse3 (QORV_HAVE_FUSE3); Start says why not.

#include <unistd.h>

#include <string>

#include "tests/WaitSupport.h"

#if QORV_HAVE_FUSE3
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/updater/FuseServeSupport.h"
#endif

namespace qorv::testing {

class NoExchangeFileSystem {
 public:
  NoExchangeFileSystem() = default;
  ~NoExchangeFileSystem() { Stop(); }
  // The server keeps this object's address for its callbacks, so the object must stay in place
  // while it serves.
  NoExchangeFileSystem(const NoExchangeFileSystem&) = delete;
  NoExchangeFileSystem& operator=(const NoExchangeFileSystem&) = delete;

  // Serves the folder inBacking on inPoint (made when missing); false with
  // the reason for a skip.
  bool Start(const std::string& inBacking, const std::string& inPoint, std::string& outReason) {
#if QORV_HAVE_FUSE3
    // outReason must come in empty: MayServe returns whether it is still empty, so an old text
    // would count as a refusal.
    if (!FuseServer::MayServe(outReason)) return false;
    std::filesystem::create_directories(inPoint);
    fBacking = inBacking;
    // O_PATH is enough for a descriptor that only serves as the base of the *at calls and for
    // fstatvfs.
    fFolder = open(inBacking.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fFolder < 0) {
      outReason = "cannot open " + inBacking + ": " + std::strerror(errno);
      return false;
    }
    // With default_permissions the kernel checks owner and mode before a call gets here; this
    // process runs as root, so its own calls on the folder would not be refused by them. If
    // serving fails, fFolder stays open until Stop.
    return fServer.Start(Operations(), this, inPoint, "default_permissions,fsname=qorv-no-exchange", outReason);
#else
    (void)inBacking, (void)inPoint;
    outReason = "built without libfuse3";
    return false;
#endif
  }

  // May be called more than once, or without a Start that succeeded: a server not serving and a
  // folder at -1 are both passed over.
  void Stop() {
#if QORV_HAVE_FUSE3
    // The kernel hands on the last closes after the programs made them.
    if (fServer.IsServing()) Eventually([this] { return fOpen.load() == 0; }, kLastResort);
    // The server goes first: its thread may use fFolder until Stop has joined it.
    fServer.Stop();
    if (fFolder >= 0) close(fFolder);
    fFolder = -1;
#endif
  }

 private:
#if QORV_HAVE_FUSE3
  // Valid only inside a callback, where libfuse has a context for the current call.
  static NoExchangeFileSystem& Self() {
    return *static_cast<NoExchangeFileSystem*>(fuse_get_context()->private_data);
  }
  // The path in the folder served: "." for its root.
  static const char* In(const char* inPath) { return inPath[1] == '\0' ? "." : inPath + 1; }
  // Goes together with In, which drops the leading slash ("/a/b" becomes "a/b"): given an absolute
  // path, the *at calls would ignore this descriptor.
  static int Folder() { return Self().fFolder; }
  // FUSE wants a negative error number where system calls return -1 and set errno. Wrap the call
  // directly, so that nothing changes errno in between.
  static int Answer(int inResult) { return inResult < 0 ? -errno : inResult; }
  // What is made belongs to whoever made it, not to the server.
  static int OwnedByCaller(const char* inPath) {
    const fuse_context* caller = fuse_get_context();
    return Answer(fchownat(Folder(), In(inPath), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW));
  }
  // For calls that take no folder descriptor. FUSE paths start with a slash, so "/b" in a backing
  // folder "/tmp/x" gives "/tmp/x/b".
  static std::string Whole(const char* inPath) { return Self().fBacking + inPath; }

  static const fuse_operations& Operations() {
    // The lambdas capture nothing, as they must to become C function pointers; they reach the
    // object through Self.
    static const fuse_operations operations = [] {
      fuse_operations o = {};
      o.init = [](fuse_conn_info*, fuse_config* ioConfig) -> void* {
        // use_ino passes on the inode numbers the callbacks fill in, instead of ones libfuse makes
        // up. With the timeouts at 0 the kernel asks again each time, so a change made directly in
        // the backing folder shows at once.
        ioConfig->use_ino = 1;
        ioConfig->entry_timeout = 0;
        ioConfig->attr_timeout = 0;
        ioConfig->negative_timeout = 0;
        // What init returns replaces the private data, so the same pointer is handed back for Self
        // to find.
        return fuse_get_context()->private_data;
      };
      o.getattr = [](const char* inPath, struct stat* outStatus, fuse_file_info*) -> int {
        return Answer(fstatat(Folder(), In(inPath), outStatus, AT_SYMLINK_NOFOLLOW));
      };
      o.readlink = [](const char* inPath, char* outText, size_t inSize) -> int {
        // readlinkat adds no terminator, so one byte is kept for it: a size of 100 takes at most
        // 99 characters of the target.
        const ssize_t got = readlinkat(Folder(), In(inPath), outText, inSize - 1);
        if (got < 0) return -errno;
        outText[got] = '\0';
        return 0;
      };
      o.mkdir = [](const char* inPath, mode_t inMode) -> int {
        const int made = Answer(mkdirat(Folder(), In(inPath), inMode));
        return made != 0 ? made : OwnedByCaller(inPath);
      };
      o.unlink = [](const char* inPath) -> int { return Answer(unlinkat(Folder(), In(inPath), 0)); };
      o.rmdir = [](const char* inPath) -> int { return Answer(unlinkat(Folder(), In(inPath), AT_REMOVEDIR)); };
      o.symlink = [](const char* inTarget, const char* inPath) -> int {
        const int made = Answer(symlinkat(inTarget, Folder(), In(inPath)));
        return made != 0 ? made : OwnedByCaller(inPath);
      };
      o.rename = [](const char* inFrom, const char* inTo, unsigned int inFlags) -> int {
        // Refused before anything is touched, so both names stay as they were. Other flags, such
        // as RENAME_NOREPLACE, go on to the folder's own file system.
        if ((inFlags & RENAME_EXCHANGE) != 0) return -EINVAL;
        return Answer(renameat2(Folder(), In(inFrom), Folder(), In(inTo), inFlags));
      };
      o.link = [](const char* inFrom, const char* inTo) -> int {
        return Answer(linkat(Folder(), In(inFrom), Folder(), In(inTo), 0));
      };
      o.chmod = [](const char* inPath, mode_t inMode, fuse_file_info*) -> int {
        return Answer(fchmodat(Folder(), In(inPath), inMode, 0));
      };
      o.chown = [](const char* inPath, uid_t inUser, gid_t inGroup, fuse_file_info*) -> int {
        // An id of -1 means "leave unchanged" to fchownat, so a change of only the user or only
        // the group passes through as it is.
        return Answer(fchownat(Folder(), In(inPath), inUser, inGroup, AT_SYMLINK_NOFOLLOW));
      };
      o.truncate = [](const char* inPath, off_t inSize, fuse_file_info* inFile) -> int {
        // An open file is cut through its descriptor, which does not depend on the name still
        // being there.
        if (inFile != nullptr) return Answer(ftruncate(static_cast<int>(inFile->fh), inSize));
        return Answer(truncate(Whole(inPath).c_str(), inSize));
      };
      o.utimens = [](const char* inPath, const timespec inTimes[2], fuse_file_info*) -> int {
        return Answer(utimensat(Folder(), In(inPath), inTimes, AT_SYMLINK_NOFOLLOW));
      };
      o.open = [](const char* inPath, fuse_file_info* ioFile) -> int {
        const int fd = openat(Folder(), In(inPath), ioFile->flags | O_CLOEXEC);
        if (fd < 0) return -errno;
        ioFile->fh = static_cast<uint64_t>(fd);
        // Counted only once the open has succeeded, since a failed one gets no release to count it
        // down.
        ++Self().fOpen;
        return 0;
      };
      o.create = [](const char* inPath, mode_t inMode, fuse_file_info* ioFile) -> int {
        const int fd = openat(Folder(), In(inPath), ioFile->flags | O_CREAT | O_CLOEXEC, inMode);
        if (fd < 0) return -errno;
        if (const int owned = OwnedByCaller(inPath)) {
          // A create that fails gets no release, so the descriptor is closed here and never
          // counted.
          close(fd);
          return owned;
        }
        ioFile->fh = static_cast<uint64_t>(fd);
        ++Self().fOpen;
        return 0;
      };
      o.read = [](const char*, char* outBytes, size_t inSize, off_t inOffset, fuse_file_info* inFile) -> int {
        const ssize_t got = pread(static_cast<int>(inFile->fh), outBytes, inSize, inOffset);
        return got < 0 ? -errno : static_cast<int>(got);
      };
      o.write = [](const char*, const char* inBytes, size_t inSize, off_t inOffset, fuse_file_info* inFile) -> int {
        const ssize_t put = pwrite(static_cast<int>(inFile->fh), inBytes, inSize, inOffset);
        return put < 0 ? -errno : static_cast<int>(put);
      };
      o.statfs = [](const char*, struct statvfs* outStatus) -> int { return Answer(fstatvfs(Folder(), outStatus)); };
      o.release = [](const char*, fuse_file_info* inFile) -> int {
        // The count may reach 0 before the close below is done; Stop still joins the thread before
        // it closes the folder.
        --Self().fOpen;
        return Answer(close(static_cast<int>(inFile->fh)));
      };
      o.fsync = [](const char*, int inDataOnly, fuse_file_info* inFile) -> int {
        const int fd = static_cast<int>(inFile->fh);
        return Answer(inDataOnly != 0 ? fdatasync(fd) : fsync(fd));
      };
      o.setxattr = [](const char* inPath, const char* inName, const char* inValue, size_t inSize, int inFlags) -> int {
        return Answer(lsetxattr(Whole(inPath).c_str(), inName, inValue, inSize, inFlags));
      };
      o.getxattr = [](const char* inPath, const char* inName, char* outValue, size_t inSize) -> int {
        // A size of 0 asks only for the length needed, and lgetxattr answers that in the same way.
        const ssize_t got = lgetxattr(Whole(inPath).c_str(), inName, outValue, inSize);
        return got < 0 ? -errno : static_cast<int>(got);
      };
      o.listxattr = [](const char* inPath, char* outNames, size_t inSize) -> int {
        const ssize_t got = llistxattr(Whole(inPath).c_str(), outNames, inSize);
        return got < 0 ? -errno : static_cast<int>(got);
      };
      o.removexattr = [](const char* inPath, const char* inName) -> int {
        return Answer(lremovexattr(Whole(inPath).c_str(), inName));
      };
      o.opendir = [](const char* inPath, fuse_file_info* ioFile) -> int {
        const int fd = openat(Folder(), In(inPath), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
        if (listing == nullptr) {
          // Kept because close may overwrite errno.
          const int error = errno;
          if (fd >= 0) close(fd);
          return -error;
        }
        ioFile->fh = reinterpret_cast<uint64_t>(listing);
        ++Self().fOpen;
        return 0;
      };
      o.readdir = [](const char*, void* ioBuffer, fuse_fill_dir_t inFill, off_t, fuse_file_info* inFile,
                     fuse_readdir_flags) -> int {
        DIR* listing = reinterpret_cast<DIR*>(inFile->fh);
        // Each call lists the folder from the start, as the offset is ignored. Passing 0 as the
        // offset to inFill tells libfuse that the whole listing comes in one go.
        rewinddir(listing);
        while (const dirent* entry = readdir(listing)) {
          struct stat status = {};
          status.st_ino = entry->d_ino;
          // DTTOIF turns the entry's type into mode bits, DT_DIR into S_IFDIR for example; the
          // permissions stay 0.
          status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
          if (inFill(ioBuffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
        }
        return 0;
      };
      o.releasedir = [](const char*, fuse_file_info* inFile) -> int {
        --Self().fOpen;
        // closedir also closes the descriptor that fdopendir took over in opendir.
        return Answer(closedir(reinterpret_cast<DIR*>(inFile->fh)));
      };
      o.fsyncdir = [](const char*, int, fuse_file_info* inFile) -> int {
        return Answer(fsync(dirfd(reinterpret_cast<DIR*>(inFile->fh))));
      };
      return o;
    }();
    return operations;
  }

  std::string fBacking;
  int fFolder = -1;
  FuseServer fServer;
  // Files and folders open through it.
  std::atomic<int> fOpen{0};
#endif
};

}  // namespace qorv::testing
