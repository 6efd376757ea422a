#pragma once
// A FUSE file system served by a thread of this process on a folder: what
// the tests' own file systems share (FaultDiskSupport.h,
// PassThroughSupport.h). Needs root, /dev/fuse and libfuse3
// (QORV_HAVE_FUSE3).

#if QORV_HAVE_FUSE3
#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 31
#endif
#include <fuse3/fuse.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace qorv::testing {

class FuseServer {
 public:
  FuseServer() = default;
  ~FuseServer() { Stop(); }
  FuseServer(const FuseServer&) = delete;
  FuseServer& operator=(const FuseServer&) = delete;

  // Whether this process may serve one here; false with the reason.
  static bool MayServe(std::string& outReason) {
    if (geteuid() != 0)
      outReason = "a file system of its own needs root";
    else if (access("/dev/fuse", R_OK | W_OK) != 0)
      outReason = "no /dev/fuse here";
    return outReason.empty();
  }

  // Serves the calls on inPoint, mounted with the options (nullptr: none),
  // each call given inSelf as its private data; false with the reason.
  bool Start(const fuse_operations& inOperations, void* inSelf, const std::string& inPoint, const char* inOptions,
             std::string& outReason) {
    const char* argv[] = {"qorv-test-fs", "-o", inOptions, nullptr};
    fuse_args args = FUSE_ARGS_INIT(inOptions != nullptr ? 3 : 1, const_cast<char**>(argv));
    fFuse = fuse_new(&args, &inOperations, sizeof(inOperations), inSelf);
    fuse_opt_free_args(&args);
    if (fFuse == nullptr || fuse_mount(fFuse, inPoint.c_str()) != 0) {
      outReason = "cannot serve a FUSE file system here";
      if (fFuse != nullptr) fuse_destroy(fFuse);
      fFuse = nullptr;
      return false;
    }
    fPoint = inPoint;
    fLoop = std::thread([this] { fuse_loop(fFuse); });
    return true;
  }
  bool IsServing() const { return fFuse != nullptr; }

  // Unmounts it and ends the thread; nothing when not serving.
  void Stop() {
    if (fFuse == nullptr) return;
    fuse_exit(fFuse);
    // The thread waits for the next call: the unmount ends its wait.
    umount2(fPoint.c_str(), MNT_DETACH);
    if (fLoop.joinable()) fLoop.join();
    fuse_unmount(fFuse);
    fuse_destroy(fFuse);
    fFuse = nullptr;
  }

 private:
  fuse* fFuse = nullptr;
  std::string fPoint;
  std::thread fLoop;
};

}  // namespace qorv::testing
#endif
