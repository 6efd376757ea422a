#pragma once
// Change notices of a folder tree, over inotify: one inotify watch per
// folder of the tree (symbolic links are not followed below the root),
// added as folders are created or moved in and dropped as they are removed
// or moved out. Each event is reported as the folder whose entries changed,
// with the entry's name; the caller lists the folder to learn what changed.
//
// Guarantees. Once Open returns 0, every change of an entry of a watched
// folder is reported. A folder that comes into the tree is watched before
// its event is reported, so whatever the caller lists after that has been
// reported or will be. When the kernel's queue overflows, events are lost:
// that is reported as a rescan of the whole tree, and the watches are made
// whole again first. The watch limit (fs.inotify.max_user_watches) is never
// a silent partial watch: Open fails with ENOSPC and keeps nothing, and a
// folder that cannot be watched later is reported with ENOSPC.
//
// One thread reads a watch at a time; Wake may be called from any thread.
// Paths are bytes; folder paths end with '/'.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace qorv::platform {

struct FolderEvent {
  enum : uint32_t {
    kRescan = 0x1,       // events were lost: compare the whole tree
    kRootChanged = 0x2,  // the root itself was removed or moved
    kWritten = 0x4,      // the entry's content was written
    kWatchFailed = 0x8   // fFolder could not be watched: fError tells why
  };
  std::string fFolder;  // ends with '/'
  std::string fName;    // the entry, empty when the folder itself is meant
  uint32_t fFlags = 0;
  int fError = 0;
};

class FolderTreeWatch {
 public:
  FolderTreeWatch() = default;
  ~FolderTreeWatch() { Close(); }
  FolderTreeWatch(const FolderTreeWatch&) = delete;
  FolderTreeWatch& operator=(const FolderTreeWatch&) = delete;

  // Watches the folder (ending with '/') and every folder below it. 0, or
  // the errno of the failure (ENOSPC at the watch limit, EMFILE at the limit
  // of inotify instances, ENOENT, ENOTDIR, EACCES for the root), nothing
  // then kept.
  int Open(const std::string& inRoot);
  void Close();
  bool IsOpen() const { return fNotify >= 0; }
  const std::string& GetRoot() const { return fRoot; }

  // Waits at most inTimeoutMs (negative: without limit) for events or a
  // wake-up; true when events wait to be read.
  bool Wait(int inTimeoutMs);
  // Ends the wait in progress, or the next one.
  void Wake();

  // Reads the events waiting, without waiting, and appends them; watches
  // follow the folders that came and went.
  void ReadEvents(std::vector<FolderEvent>& ioEvents);

  size_t CountWatches() const { return fPaths.size(); }

 private:
  // Watches the folder and those below it; the errno of the first folder
  // that could not be watched (ENOSPC first), 0 when all were.
  int _WatchTree(const std::string& inFolder, std::vector<FolderEvent>* ioFailures);
  int _AddWatch(const std::string& inFolder);
  // Drops the watches of the folder and of those below it.
  void _ForgetTree(const std::string& inFolder, bool inRemoveFromKernel);
  void _Forget(int inWatch);
  // Watches every folder of the tree again and forgets the watches of
  // folders no longer there.
  void _Resync(std::vector<FolderEvent>& ioEvents);

  int fNotify = -1;
  int fWake = -1;
  std::string fRoot;
  int fRootWatch = -1;
  std::unordered_map<int, std::string> fPaths;
  // Ordered, so that a folder and the folders below it are neighbours.
  std::map<std::string, int> fWatches;
};

}  // namespace qorv::platform
