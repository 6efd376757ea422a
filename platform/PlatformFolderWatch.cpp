/*
 * Reports changes in a whole folder tree through inotify, which watches single folders only, so
 * each folder gets a watch of its own. Open watches the tree, Wait blocks until events or a wake
 * arrive, and ReadEvents drains them, adding and dropping watches as folders come and go. Two maps
 * mirror each other throughout: fPaths from watch number to folder, fWatches from folder to watch
 * number. Folder paths end in '/', which joining names and matching prefixes rely on. After a
 * queue overflow the maps are rebuilt from the disk.
 */
#include "platform/PlatformFolderWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qorv::platform {

namespace {

// IN_ONLYDIR makes adding a watch fail if the path has become something other than a folder;
// IN_EXCL_UNLINK stops events for entries already unlinked but still held open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Failures that leave part of the tree unwatched while it is there. A folder
// gone meanwhile, or one nobody may read, is no such failure: there is
// nothing in it to report.
bool IsLimit(int inError) { return inError == ENOSPC || inError == ENOMEM; }

// Some file systems leave d_type as DT_UNKNOWN, so only then is the entry's status asked for. A
// link to a folder does not count, which keeps the walk inside the tree and free of cycles.
bool IsFolderEntry(int inDirFD, const dirent* inEntry) {
  if (inEntry->d_type == DT_DIR) return true;
  if (inEntry->d_type != DT_UNKNOWN) return false;
  struct stat status;
  return fstatat(inDirFD, inEntry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool IsDotName(const char* inName) {
  return inName[0] == '.' && (inName[1] == 0 || (inName[1] == '.' && inName[2] == 0));
}

}  // namespace

int FolderTreeWatch::Open(const std::string& inRoot) {
  Close();
  std::string root = inRoot;
  if (root.empty() || root.back() != '/') root += '/';
  struct stat status;
  if (stat(root.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  fNotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fNotify < 0) return errno;
  fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int error = fWake < 0 ? errno : 0;
  if (error == 0) {
    fRoot = root;
    // With no list to collect failures, the first folder that hits a limit ends the walk, so Open
    // fails whole rather than watching part of the tree.
    error = _WatchTree(root, nullptr);
  }
  if (error != 0) Close();
  return error;
}

void FolderTreeWatch::Close() {
  if (fNotify >= 0) close(fNotify);
  if (fWake >= 0) close(fWake);
  fNotify = fWake = -1;
  fRootWatch = -1;
  fRoot.clear();
  fPaths.clear();
  fWatches.clear();
}

// True only when inotify has events to read; a timeout, an interrupted poll or a wake alone
// answers false.
bool FolderTreeWatch::Wait(int inTimeoutMs) {
  if (fNotify < 0) return false;
  pollfd fds[2] = {{fNotify, POLLIN, 0}, {fWake, POLLIN, 0}};
  const int ready = poll(fds, 2, inTimeoutMs < 0 ? -1 : inTimeoutMs);
  if (ready <= 0) return false;
  if (fds[1].revents != 0) {
    uint64_t count;
    // One read takes the eventfd's whole count and resets it to zero, so several Wake calls before
    // a Wait end just one wait.
    while (read(fWake, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
  }
  return (fds[0].revents & POLLIN) != 0;
}

void FolderTreeWatch::Wake() {
  const uint64_t one = 1;
  while (fWake >= 0 && write(fWake, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

int FolderTreeWatch::_AddWatch(const std::string& inFolder) {
  // The root is followed when it is a link; nothing below it is.
  const uint32_t mask = inFolder == fRoot ? kMask : kMask | IN_DONT_FOLLOW;
  const int watch = inotify_add_watch(fNotify, inFolder.c_str(), mask);
  if (watch < 0) return errno;
  // The same folder watched again keeps its watch; a watch that named
  // another path follows its folder here.
  auto known = fPaths.find(watch);
  // inotify gives one number per inode: if watch 7 named "/r/a/" and now comes back for "/r/b/",
  // the old entry goes, but only while it still holds 7.
  if (known != fPaths.end() && known->second != inFolder) {
    auto other = fWatches.find(known->second);
    if (other != fWatches.end() && other->second == watch) fWatches.erase(other);
  }
  fPaths[watch] = inFolder;
  fWatches[inFolder] = watch;
  if (inFolder == fRoot) fRootWatch = watch;
  return 0;
}

int FolderTreeWatch::_WatchTree(const std::string& inFolder, std::vector<FolderEvent>* ioFailures) {
  int failure = 0;
  std::vector<std::string> pending{inFolder};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    if (int error = _AddWatch(folder); error != 0) {
      // Other errors, such as ENOENT for a folder already removed, skip that folder; for the root
      // every error counts.
      if (!IsLimit(error) && folder != fRoot) continue;
      if (ioFailures == nullptr) return error;
      ioFailures->push_back({folder, std::string(), FolderEvent::kWatchFailed, error});
      if (failure == 0) failure = error;
      continue;
    }
    // Listed once watched: a folder made in it from now on is an event.
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      if (!IsDotName(entry->d_name) && IsFolderEntry(dirfd(dir), entry))
        pending.push_back(folder + entry->d_name + "/");
    }
    closedir(dir);
  }
  return failure;
}

void FolderTreeWatch::_Forget(int inWatch) {
  auto path = fPaths.find(inWatch);
  if (path == fPaths.end()) return;
  auto watch = fWatches.find(path->second);
  if (watch != fWatches.end() && watch->second == inWatch) fWatches.erase(watch);
  fPaths.erase(path);
  if (inWatch == fRootWatch) fRootWatch = -1;
}

// The final '/' keeps the prefix exact: "/r/a/" matches "/r/a/b/" but not "/r/ab/". In the sorted
// map such paths are neighbours, so the loop stops at the first that differs.
void FolderTreeWatch::_ForgetTree(const std::string& inFolder, bool inRemoveFromKernel) {
  auto it = fWatches.lower_bound(inFolder);
  while (it != fWatches.end() && it->first.compare(0, inFolder.size(), inFolder) == 0) {
    if (inRemoveFromKernel) inotify_rm_watch(fNotify, it->second);
    fPaths.erase(it->second);
    if (it->second == fRootWatch) fRootWatch = -1;
    it = fWatches.erase(it);
  }
}

// Watching a folder again returns the number it already had, so numbers in the old map that the
// new walk did not produce belong to folders no longer reached, and are removed.
void FolderTreeWatch::_Resync(std::vector<FolderEvent>& ioEvents) {
  std::unordered_map<int, std::string> old;
  old.swap(fPaths);
  fWatches.clear();
  fRootWatch = -1;
  struct stat status;
  if (stat(fRoot.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    _WatchTree(fRoot, &ioEvents);
  else
    ioEvents.push_back({fRoot, std::string(), FolderEvent::kRootChanged, 0});
  // Watches of folders no longer in the tree.
  for (const auto& [watch, path] : old)
    if (fPaths.find(watch) == fPaths.end()) inotify_rm_watch(fNotify, watch);
}

void FolderTreeWatch::ReadEvents(std::vector<FolderEvent>& ioEvents) {
  if (fNotify < 0) return;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = read(fNotify, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (const char* at = buffer; at < buffer + count;) {
      const inotify_event& event = *reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event.len;
      // Tested before the lookup, because an overflow record carries watch number -1 and would be
      // dropped as unknown.
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        _Resync(ioEvents);
        ioEvents.push_back({fRoot, std::string(), FolderEvent::kRescan, 0});
        continue;
      }
      auto known = fPaths.find(event.wd);
      if (known == fPaths.end()) continue;
      // A copy, since the calls below may erase the map entry it comes from.
      const std::string folder = known->second;
      if ((event.mask & IN_IGNORED) != 0) {
        _Forget(event.wd);
        continue;
      }
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        // A folder below the root is the event of its parent; the root is
        // nobody's, and once moved its events no longer name its path.
        if (folder == fRoot) {
          if ((event.mask & IN_MOVE_SELF) != 0) _ForgetTree(fRoot, true);
          ioEvents.push_back({fRoot, std::string(), FolderEvent::kRootChanged, 0});
        }
        continue;
      }
      const std::string name = event.len > 0 ? std::string(event.name) : std::string();
      if ((event.mask & IN_ISDIR) != 0 && !name.empty()) {
        const std::string child = folder + name + "/";
        // A new folder may already hold sub-folders by now, so its whole tree is walked.
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0)
          _WatchTree(child, &ioEvents);
        else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
          _ForgetTree(child, (event.mask & IN_MOVED_FROM) != 0);
      }
      const uint32_t flags = (event.mask & IN_MODIFY) != 0 ? uint32_t{FolderEvent::kWritten} : 0u;
      // Changes other than writes carry no flags; an empty name means the event concerns the
      // watched folder itself.
      ioEvents.push_back({folder, name, flags, 0});
    }
  }
}

}  // namespace qorv::platform
