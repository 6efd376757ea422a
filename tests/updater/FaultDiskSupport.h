#pragma once
// A disk that fails on demand, for real: an ext4 file system on a loop
// device whose image file a FUSE file system of this process serves. While
// told to, it answers reads, writes or flushes (the fsync the loop device
// turns a cache flush into) with EIO. Like a disk's volatile cache, it
// keeps what is written apart until a flush: a failed flush loses it, and
// so does a remount (a power cut: the image holds only what was flushed).
// Needs root, /dev/fuse and libfuse3 (QORV_HAVE_FUSE3); Start says why not.
// ext4 by default; xfs and btrfs where their tools and the kernel have them.

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "tests/WaitSupport.h"
#include "tests/updater/UpdaterRunSupport.h"

#if QORV_HAVE_FUSE3
#include <sys/sysmacros.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "tests/updater/FuseServeSupport.h"
#endif

namespace qorv::testing {

class FaultDisk {
 public:
  enum Fault { kNone = 0, kRead = 1, kWrite = 2, kFlush = 4 };

  FaultDisk() = default;
  ~FaultDisk() { Stop(); }
  FaultDisk(const FaultDisk&) = delete;
  FaultDisk& operator=(const FaultDisk&) = delete;

  // Makes the image in inWork (a file system of inType, of inMegabytes,
  // holding a copy of inContents), serves it and mounts it on inPoint; false
  // with the reason for a skip. xfs wants 300 MiB at least, btrfs 120.
  bool Start(const std::string& inWork, const std::string& inContents, const std::string& inPoint, int inMegabytes,
             std::string& outReason, const std::string& inType = "ext4") {
#if QORV_HAVE_FUSE3
    if (!FuseServer::MayServe(outReason)) return false;
    std::filesystem::create_directories(inWork + "/served");
    std::filesystem::create_directories(inPoint);
    fImage = inWork + "/image";
    fServed = inWork + "/served";
    fPoint = inPoint;
    const std::string mkfs = "/sbin/mkfs." + inType;
    if (access(mkfs.c_str(), X_OK) != 0) {
      outReason = "no " + mkfs + " here";
      return false;
    }
    // Only mkfs.ext4 copies a tree in; the others get it through a mount.
    RunResult made;
    if (inType == "ext4") {
      made = RunProgram({mkfs, "-q", "-F", "-d", inContents, fImage, std::to_string(inMegabytes) + "M"});
    } else {
      const int image = open(fImage.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
      const bool sized = image >= 0 && ftruncate(image, off_t{inMegabytes} << 20) == 0;
      if (image >= 0) close(image);
      // mkfs.btrfs looks at every mount first, and gives up on a FUSE file
      // system whose server died (another test's, cut short): those are
      // let go of in a mount namespace of its own.
      if (sized)
        made = RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                           "awk '$3 ~ /^fuse/ {print $2}' /proc/self/mounts | while read -r point; do "
                           "stat \"$point\" >/dev/null 2>&1 || umount -l \"$point\"; done; exec \"$0\" -q -f \"$1\"",
                           mkfs, fImage});
    }
    fBacking = open(fImage.c_str(), O_RDWR | O_CLOEXEC);
    if (made.fExit != 0 || fBacking < 0) {
      outReason = mkfs + " cannot make a disk image here: " + made.fError;
      return false;
    }
    struct stat status;
    fstat(fBacking, &status);
    fSize = status.st_size;
    if (!_Serve(outReason) || !_MountDisk(outReason)) return false;
    if (inType == "ext4") return true;
    const RunResult copied = RunProgram({"/bin/cp", "-a", inContents + "/.", fPoint});
    if (copied.fExit != 0 || RunProgram({"/bin/sync", "-f", fPoint}).fExit != 0) {
      outReason = "cannot copy the contents in: " + copied.fError;
      return false;
    }
    return true;
#else
    (void)inWork, (void)inContents, (void)inPoint, (void)inMegabytes;
    outReason = "built without libfuse3";
    return false;
#endif
  }

  void SetFaults(int inFaults) { fFaults.store(inFaults); }

  // Cuts the power (what no flush wrote is lost, and the unmount writes
  // nothing more), mends the disk and mounts it again; false with the
  // reason.
  bool Remount(std::string& outReason) {
#if QORV_HAVE_FUSE3
    fFaults.store(kWrite | kFlush);
    if (!_UnmountDisk(outReason)) return false;
    {
      std::lock_guard lock(fLock);
      fCache.clear();
    }
    fFaults.store(kNone);
    return _MountDisk(outReason);
#else
    outReason = "built without libfuse3";
    return false;
#endif
  }

  // Cuts the power now: what no flush wrote is lost, the disk mounted again.
  bool CutPower(std::string& outReason) { return Remount(outReason); }

  // Unmounts everything; nothing when not started.
  void Stop() {
#if QORV_HAVE_FUSE3
    std::string ignored;
    fFaults.store(kNone);
    if (fMounted) _UnmountDisk(ignored);
    fServer.Stop();
    if (fBacking >= 0) close(fBacking);
    fBacking = -1;
#endif
  }

 private:
#if QORV_HAVE_FUSE3
  static constexpr off_t kSector = 4096;
  static constexpr const char* kName = "/disk.img";

  static FaultDisk& Self() { return *static_cast<FaultDisk*>(fuse_get_context()->private_data); }

  bool _MountDisk(std::string& outReason) {
    const RunResult mounted = RunProgram({"/bin/mount", "-o", "loop", fServed + kName, fPoint});
    fMounted = mounted.fExit == 0;
    if (!fMounted) outReason = "mounting the served image through a loop device is refused: " + mounted.fError;
    return fMounted;
  }
  bool _UnmountDisk(std::string& outReason) {
    fMounted = false;
    struct stat point;
    const dev_t device = stat(fPoint.c_str(), &point) == 0 ? point.st_dev : 0;
    // A program that ran from the disk may still be letting go of it.
    int error = 0;
    Eventually(
        [&] {
          error = umount2(fPoint.c_str(), 0) == 0 ? 0 : errno;
          return error != EBUSY;
        },
        kLastResort);
    if (error != 0) {
      outReason = std::string("cannot unmount the disk: ") + std::strerror(error);
      umount2(fPoint.c_str(), MNT_DETACH);
    }
    // The loop device lets go of the image once the file system is gone
    // from every mount namespace: one another program made meanwhile keeps
    // its copy of the mount until its last process ends.
    std::unique_lock lock(fOpenLock);
    if (!fReleased.wait_for(lock, kLastResort, [this] { return fOpen == 0; })) {
      outReason += (outReason.empty() ? "" : "; ") + std::string("the loop device still holds the image") +
                   MountedIn(device);
      return false;
    }
    return outReason.empty();
  }

  // The processes, a few, in whose mount namespace the device is still
  // mounted, as " (still mounted for ...)"; empty for none.
  static std::string MountedIn(dev_t inDevice) {
    if (inDevice == 0) return std::string();
    const std::string field = " " + std::to_string(major(inDevice)) + ":" + std::to_string(minor(inDevice)) + " ";
    std::string holders;
    int found = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (ReadWhole("/proc/" + pid + "/mountinfo").find(field) == std::string::npos) continue;
      if (++found > 5) break;
      std::string name = ReadWhole("/proc/" + pid + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      holders += (holders.empty() ? "" : ", ") + pid + " " + name;
    }
    return holders.empty() ? std::string() : " (still mounted for the processes " + holders + ")";
  }

  bool _Serve(std::string& outReason) {
    static const fuse_operations operations = [] {
      fuse_operations o = {};
      o.init = [](fuse_conn_info*, fuse_config* ioConfig) -> void* {
        ioConfig->direct_io = 1;
        ioConfig->kernel_cache = 0;
        return fuse_get_context()->private_data;
      };
      o.getattr = [](const char* inPath, struct stat* outStatus, fuse_file_info*) -> int {
        *outStatus = {};
        if (std::strcmp(inPath, "/") == 0) {
          outStatus->st_mode = S_IFDIR | 0700;
          outStatus->st_nlink = 2;
          return 0;
        }
        if (std::strcmp(inPath, kName) != 0) return -ENOENT;
        outStatus->st_mode = S_IFREG | 0600;
        outStatus->st_nlink = 1;
        outStatus->st_size = Self().fSize;
        return 0;
      };
      o.open = [](const char* inPath, fuse_file_info* ioFile) -> int {
        if (std::strcmp(inPath, kName) != 0) return -ENOENT;
        ioFile->direct_io = 1;
        std::lock_guard lock(Self().fOpenLock);
        ++Self().fOpen;
        return 0;
      };
      o.release = [](const char*, fuse_file_info*) -> int {
        std::lock_guard lock(Self().fOpenLock);
        --Self().fOpen;
        Self().fReleased.notify_all();
        return 0;
      };
      o.read = [](const char*, char* outBytes, size_t inSize, off_t inOffset, fuse_file_info*) -> int {
        return Self()._Read(outBytes, inSize, inOffset);
      };
      o.write = [](const char*, const char* inBytes, size_t inSize, off_t inOffset, fuse_file_info*) -> int {
        return Self()._Write(inBytes, inSize, inOffset);
      };
      o.fsync = [](const char*, int, fuse_file_info*) -> int { return Self()._Flush(); };
      return o;
    }();
    return fServer.Start(operations, this, fServed, nullptr, outReason);
  }

  // The sector as the disk shows it: what waits in the cache, else the image.
  std::string _Sector(off_t inIndex) {
    if (const auto cached = fCache.find(inIndex); cached != fCache.end()) return cached->second;
    std::string bytes(kSector, '\0');
    const ssize_t got = pread(fBacking, bytes.data(), kSector, inIndex * kSector);
    if (got < 0) bytes.clear();
    return bytes;
  }
  int _Read(char* outBytes, size_t inSize, off_t inOffset) {
    if ((fFaults.load() & kRead) != 0) return -EIO;
    std::lock_guard lock(fLock);
    size_t done = 0;
    while (done < inSize && inOffset + static_cast<off_t>(done) < fSize) {
      const off_t at = inOffset + static_cast<off_t>(done);
      const std::string sector = _Sector(at / kSector);
      if (sector.empty()) return -EIO;
      const size_t from = static_cast<size_t>(at % kSector);
      const size_t count = std::min(inSize - done, static_cast<size_t>(kSector) - from);
      std::memcpy(outBytes + done, sector.data() + from, count);
      done += count;
    }
    return static_cast<int>(done);
  }
  int _Write(const char* inBytes, size_t inSize, off_t inOffset) {
    if ((fFaults.load() & kWrite) != 0) return -EIO;
    std::lock_guard lock(fLock);
    size_t done = 0;
    while (done < inSize) {
      const off_t at = inOffset + static_cast<off_t>(done);
      if (at >= fSize) return -ENOSPC;
      std::string sector = _Sector(at / kSector);
      if (sector.empty()) return -EIO;
      const size_t from = static_cast<size_t>(at % kSector);
      const size_t count = std::min(inSize - done, static_cast<size_t>(kSector) - from);
      std::memcpy(sector.data() + from, inBytes + done, count);
      fCache[at / kSector] = std::move(sector);
      done += count;
    }
    return static_cast<int>(done);
  }
  int _Flush() {
    std::lock_guard lock(fLock);
    if ((fFaults.load() & kFlush) != 0) {
      fCache.clear();
      return -EIO;
    }
    for (const auto& [index, sector] : fCache) {
      if (pwrite(fBacking, sector.data(), kSector, index * kSector) != kSector) return -EIO;
    }
    fCache.clear();
    return 0;
  }

  std::string fImage;
  std::string fServed;
  std::string fPoint;
  int fBacking = -1;
  off_t fSize = 0;
  FuseServer fServer;
  std::mutex fLock;
  std::map<off_t, std::string> fCache;
  // The opens of the image not yet released, which the unmount waits for.
  std::mutex fOpenLock;
  std::condition_variable fReleased;
  int fOpen = 0;
  bool fMounted = false;
#endif
  std::atomic<int> fFaults{kNone};
};

}  // namespace qorv::testing
