#pragma once
// A point of a walk chosen by its work rather than by time: every open of a
// file (or of a folder) on one mount waits at the kernel's fanotify gate
// until the test's listener has counted it, and the n-th runs a step of the
// test before it is let through. The walk cannot get past that open, nor
// end, before the step is done, however the threads are scheduled.
//
// Listening so needs root; a kernel without permission events is a reason
// to skip. The step must not open anything on the watched mount.

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace qorv::testing {

// A tree for a walk to be stopped in: inFolders folders ("folder N") in the
// folder inRoot, each of inFiles small files ("file N"); false when one
// could not be made.
inline bool MakeFoldersOfFiles(const std::string& inRoot, int inFolders, int inFiles) {
  for (int folder = 0; folder < inFolders; ++folder) {
    const std::string path = inRoot + "/folder " + std::to_string(folder);
    if (mkdir(path.c_str(), 0755) != 0) return false;
    for (int file = 0; file < inFiles; ++file)
      if (!(std::ofstream(path + "/file " + std::to_string(file)) << "bytes")) return false;
  }
  return true;
}

class OpenGate {
 public:
  OpenGate() = default;
  ~OpenGate() { Stop(); }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  // Watches the mount at inMountPoint: the inAt-th open (from 1) of a
  // regular file, or of a folder with inFolders, runs inStep with the path
  // of what is being opened. False, with the reason, when it cannot watch.
  bool Start(const std::string& inMountPoint, bool inFolders, int inAt,
             std::function<void(const std::string&)> inStep, std::string& outReason) {
    if (geteuid() != 0) {
      outReason = "needs root, to hold opens at the fanotify gate";
      return false;
    }
    fGroup = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const uint64_t events = FAN_OPEN_PERM | (inFolders ? FAN_ONDIR : 0);
    if (fGroup < 0 ||
        fanotify_mark(fGroup, FAN_MARK_ADD | FAN_MARK_MOUNT, events, AT_FDCWD, inMountPoint.c_str()) != 0 ||
        pipe2(fStop, O_CLOEXEC) != 0) {
      outReason = std::string("no fanotify permission events here: ") + std::strerror(errno);
      Stop();
      return false;
    }
    fFolders = inFolders;
    fAt = inAt;
    fStep = std::move(inStep);
    fListener = std::thread([this] { _Listen(); });
    return true;
  }

  // Lets every open through from now on.
  void Stop() {
    if (fListener.joinable()) {
      const char stop = 0;
      while (write(fStop[1], &stop, 1) < 0 && errno == EINTR) {
      }
      fListener.join();
    }
    for (int* fd : {&fGroup, &fStop[0], &fStop[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // The opens counted so far.
  int Counted() const { return fCounted.load(); }

 private:
  void _Listen() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      struct pollfd watched[2] = {{fGroup, POLLIN, 0}, {fStop[0], POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      const ssize_t length = read(fGroup, buffer, sizeof(buffer));
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        struct stat status;
        const bool counts = fstat(event->fd, &status) == 0 &&
                            (S_ISREG(status.st_mode) || (fFolders && S_ISDIR(status.st_mode)));
        if (counts && fCounted.fetch_add(1) + 1 == fAt) fStep(PathOf(event->fd));
        const struct fanotify_response allow = {event->fd, FAN_ALLOW};
        while (write(fGroup, &allow, sizeof(allow)) < 0 && errno == EINTR) {
        }
        close(event->fd);
      }
    }
  }

  static std::string PathOf(int inFD) {
    char path[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(inFD)).c_str(), path, sizeof(path));
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
  }

  int fGroup = -1;
  int fStop[2] = {-1, -1};
  bool fFolders = false;
  int fAt = 0;
  std::function<void(const std::string&)> fStep;
  std::atomic<int> fCounted{0};
  std::thread fListener;
};

}  // namespace qorv::testing
