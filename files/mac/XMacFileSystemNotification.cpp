/*
 * Turns raw folder events into reports of entries created, modified or deleted, by comparing fresh
 * folder listings with a stored snapshot of the tree. StartWatchingForChanges opens the watch and
 * fills the snapshot; StartReader then starts a task that gathers events for the latency period
 * and passes them to FSEventCallback, which compares the folders concerned and signals the result.
 * The snapshot has no lock here: it is filled before the reader starts and from then on changed on
 * the reader's task. StopWatchingForChanges ends the reader before it closes the watch.
 */
#include "files/mac/XMacFileSystemNotification.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformFolderWatch.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"

namespace qorv {

namespace {

using Change = VFileSystemNotifier::VChangeData::Change;
using Entry = XMacFileSystemNotification::Entry;
using FolderListing = XMacFileSystemNotification::FolderListing;
using Snapshot = XMacFileSystemNotification::Snapshot;

// The entries of a folder, by name; "." and ".." and ".DS_Store" left out,
// and entries that vanish while listed. A folder that cannot be read lists
// empty.
FolderListing ListFolder(const std::string& inFolder) {
  FolderListing listing;
  DIR* dir = opendir(inFolder.c_str());
  if (dir == nullptr) return listing;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".DS_Store") == 0)
      continue;
    struct stat status;
    // Links are not followed, so a link to a folder is listed as a plain entry and Discover never
    // descends through it, which also rules out endless loops.
    if (fstatat(dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    listing.push_back({name,
                       {status.st_mtim.tv_sec, status.st_mtim.tv_nsec, static_cast<int64_t>(status.st_size),
                        S_ISDIR(status.st_mode)}});
  }
  closedir(dir);
  // Compare finds entries by binary search, which needs this order, as readdir promises none.
  std::sort(listing.begin(), listing.end(), [](const Entry& inA, const Entry& inB) { return inA.fName < inB.fName; });
  return listing;
}

// Compares folders of one watch with their listings, keeping the snapshot
// equal to what was reported.
class Comparer {
 public:
  Comparer(Snapshot& ioSnapshot, VFileSystemNotifier::EventKind inKinds) : fSnapshot(ioSnapshot), fKinds(inKinds) {}

  // Entries gone, then entries new or written; nothing for a folder the
  // snapshot does not hold (it is reported with its parent).
  void Compare(const std::string& inFolder, const std::set<std::string>* inWritten) {
    auto known = fSnapshot.find(inFolder);
    if (known == fSnapshot.end()) return;
    // Moved out of the map because _Deleted and _Created erase and add snapshot folders while the
    // loops below still read this listing.
    FolderListing old = std::move(known->second);
    FolderListing fresh = ListFolder(inFolder);
    auto find = [](const FolderListing& inListing, const std::string& inName) -> const Entry* {
      auto it = std::lower_bound(inListing.begin(), inListing.end(), inName,
                                 [](const Entry& inEntry, const std::string& inKey) { return inEntry.fName < inKey; });
      return it != inListing.end() && it->fName == inName ? &*it : nullptr;
    };
    for (const Entry& entry : old) {
      const Entry* now = find(fresh, entry.fName);
      // A name that changed between file and folder counts as gone here and as new in the next
      // loop, so it is reported deleted, then created.
      if (now == nullptr || now->fInfo.fIsFolder != entry.fInfo.fIsFolder) _Deleted(inFolder, entry);
    }
    for (const Entry& entry : fresh) {
      const Entry* before = find(old, entry.fName);
      if (before == nullptr || before->fInfo.fIsFolder != entry.fInfo.fIsFolder) {
        // A folder that stays is never reported modified; what changes inside it is found when
        // that folder itself is compared. For a file, a write event counts even when time and size
        // are the same as before, since a quick rewrite of equal length may leave both unchanged.
        _Created(inFolder, entry);
      } else if (!entry.fInfo.fIsFolder &&
                 (entry.fInfo.fSeconds != before->fInfo.fSeconds ||
                  entry.fInfo.fNanoseconds != before->fInfo.fNanoseconds || entry.fInfo.fSize != before->fInfo.fSize ||
                  (inWritten != nullptr && inWritten->count(entry.fName) != 0))) {
        _Add(inFolder, entry.fName, false, VFileSystemNotifier::kFileModified);
      }
    }
    fSnapshot[inFolder] = std::move(fresh);
  }

  // Lists the folder and those below it into the snapshot, each entry
  // reported created when asked.
  void Discover(const std::string& inFolder, bool inReport) {
    // A list of pending folders takes the place of recursion, so a deep tree does not use up the
    // reader's small stack. Each folder is stored under a path ending in '/', the form that
    // Compare and _Deleted look up.
    std::vector<std::string> pending{inFolder};
    while (!pending.empty()) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      FolderListing listing = ListFolder(folder);
      for (const Entry& entry : listing) {
        if (inReport) _Add(folder, entry.fName, entry.fInfo.fIsFolder, VFileSystemNotifier::kFileCreated);
        if (entry.fInfo.fIsFolder) pending.push_back(folder + entry.fName + "/");
      }
      fSnapshot[folder] = std::move(listing);
    }
  }

  std::vector<Change> TakeChanges() { return std::move(fChanges); }

 private:
  void _Add(const std::string& inFolder, const std::string& inName, bool inIsFolder,
            VFileSystemNotifier::EventKind inKind) {
    // Only the report is filtered: the snapshot is updated for unwanted kinds too, so later
    // comparisons stay right.
    if ((fKinds & inKind) == 0) return;
    std::string posix = inFolder + inName;
    if (inIsFolder) posix += '/';
    Change change{VFilePath(), inKind};
    XMacFile::GetFilePathFromPosixPath(posix.c_str(), inIsFolder, change.fPath);
    fChanges.push_back(std::move(change));
  }

  void _Created(const std::string& inFolder, const Entry& inEntry) {
    _Add(inFolder, inEntry.fName, inEntry.fInfo.fIsFolder, VFileSystemNotifier::kFileCreated);
    // A new folder may already hold entries by the time it is compared, so they are reported as
    // well. It must also enter the snapshot, or Compare would ignore every later event in it.
    if (inEntry.fInfo.fIsFolder) Discover(inFolder + inEntry.fName + "/", true);
  }

  // A folder gone takes with it everything reported in it.
  void _Deleted(const std::string& inFolder, const Entry& inEntry) {
    if (inEntry.fInfo.fIsFolder) {
      // The closing '/' keeps siblings apart: for "b" gone from "/a/", the prefix "/a/b/" takes
      // "/a/b/" and "/a/b/c/" but leaves "/a/bc/". Keys sharing a prefix are neighbours in the
      // ordered map, so the loop can stop at the first mismatch.
      const std::string prefix = inFolder + inEntry.fName + "/";
      auto it = fSnapshot.lower_bound(prefix);
      while (it != fSnapshot.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        for (const Entry& inner : it->second)
          _Add(it->first, inner.fName, inner.fInfo.fIsFolder, VFileSystemNotifier::kFileDeleted);
        it = fSnapshot.erase(it);
      }
    }
    _Add(inFolder, inEntry.fName, inEntry.fInfo.fIsFolder, VFileSystemNotifier::kFileDeleted);
  }

  Snapshot& fSnapshot;
  const VFileSystemNotifier::EventKind fKinds;
  std::vector<Change> fChanges;
};

constexpr size_t kReaderStackSize = 256 * 1024;

// Atomic because it may be set while a reader is running; null means no hook.
std::atomic<void (*)()> sBeforeReading{nullptr};

}  // namespace

// ---------------------------------------------------------------- gathering

void XMacFileSystemNotification::Gathered::Add(const platform::FolderEvent& inEvent) {
  using platform::FolderEvent;
  if ((inEvent.fFlags & FolderEvent::kRescan) != 0) fRescan = true;
  if ((inEvent.fFlags & FolderEvent::kRootChanged) != 0) fRootChanged = true;
  if ((inEvent.fFlags & FolderEvent::kWatchFailed) != 0) {
    fFailures.emplace_back(inEvent.fFolder, inEvent.fError);
    return;
  }
  // Neither of these asks for one folder to be compared: a rescan covers the whole snapshot, and
  // FSEventCallback adds the root itself.
  if ((inEvent.fFlags & (FolderEvent::kRescan | FolderEvent::kRootChanged)) != 0) return;
  // The lookup adds the folder even when nothing was written, since an entry made or removed also
  // calls for a comparison.
  std::set<std::string>& written = fFolders[inEvent.fFolder];
  if ((inEvent.fFlags & FolderEvent::kWritten) != 0) written.insert(inEvent.fName);
}

// ---------------------------------------------------------------- watches

XMacFileSystemNotification::XMacChangeData::XMacChangeData(const VFilePath& inFolder, EventKind inKinds,
                                                           IEventHandler* inHandler, VTask* inTask,
                                                           XMacFileSystemNotification* inPlatform,
                                                           const std::string& inRoot, int32_t inLatencyMs)
    : VChangeData(inFolder, inKinds, inHandler, inTask, inPlatform),
      fRoot(inRoot),
      fLatencyMs(std::max<int32_t>(inLatencyMs, 0)),
      fWatch(std::make_unique<platform::FolderTreeWatch>()) {}

// The reader holds its own reference until _ReaderProc ends, so this cannot run while its loop
// still uses the data.
XMacFileSystemNotification::XMacChangeData::~XMacChangeData() {
  if (fReader != nullptr) fReader->Release();
}

VError XMacFileSystemNotification::StartWatchingForChanges(const VFolder& inFolder, EventKind inKinds,
                                                          IEventHandler* inHandler, int32_t inLatencyMs,
                                                          XMacChangeData** outData) {
  *outData = nullptr;
  const VFilePath path = inFolder.GetPath();
  std::string root;
  int error = 0;
  // A path that is no folder or has no byte form is reported as ENOENT, without asking the system.
  if (!path.IsFolder() || !XMacFile::GetPosixBytesFromFilePath(path, root) || root.empty()) error = ENOENT;
  if (error == 0 && root.back() != '/') root += '/';
  XMacChangeData* data = nullptr;
  if (error == 0) {
    data = new XMacChangeData(path, inKinds, inHandler, VTask::GetCurrent(), this, root, inLatencyMs);
    // Watched before it is listed: a change meanwhile is an event to come.
    error = data->fWatch->Open(root);
  }
  if (error != 0) {
    if (data != nullptr) data->Release();
    const VError native = MakePosixVError(error);
    _PushRetainedError(new VFileError(path, native));
    return native;
  }
  CreateDirectorySnapshot(root, data->fSnapshot, true);
  *outData = data;
  return VE_OK;
}

VError XMacFileSystemNotification::StartReader(XMacChangeData* inData) {
  // Taken before the task exists, so the data cannot vanish under it; _ReaderProc gives it back,
  // or the failure branch does when the task cannot run.
  inData->Retain();
  VTask* reader = new VTask(kReaderStackSize, eTaskStylePreemptive, [inData] { _ReaderProc(inData); });
  reader->SetName(VString("File-system notifier"));
  if (!reader->Run()) {
    reader->Release();
    inData->Release();
    return MakePosixVError(EAGAIN);
  }
  inData->fReader = reader;
  return VE_OK;
}

void XMacFileSystemNotification::StopWatchingForChanges(VChangeData* inData, bool) {
  auto* data = static_cast<XMacChangeData*>(inData);
  if (VTask* reader = data->fReader) {
    // The order matters: marked as dying first, the reader sees it as soon as Wake ends a wait
    // that may have no time limit. The watch is closed only after the reader's death, as the
    // reader uses it until then.
    reader->Kill();
    data->fWatch->Wake();
    while (!reader->WaitForDeath(1000)) {
    }
  }
  data->fWatch->Close();
}

// ---------------------------------------------------------------- the reader

void XMacFileSystemNotification::SetBeforeReadingForTests(void (*inHook)()) { sBeforeReading.store(inHook); }

void XMacFileSystemNotification::_ReaderProc(XMacChangeData* inData) {
  // The reader alone does not keep the process busy.
  VTask::ReleaseCurrentActivityToken();
  VTask* self = VTask::GetCurrent();
  Gathered gathered;
  std::vector<platform::FolderEvent> events;
  bool gathering = false;
  uint32_t deadline = 0;
  while (self != nullptr && !self->IsDying()) {
    int32_t timeout = -1;
    // The unsigned difference survives a wrap of the clock: with the deadline at 5 and the time at
    // 4294967290, it gives 11. A deadline already passed gives a negative number, raised to 0.
    if (gathering) timeout = std::max<int32_t>(static_cast<int32_t>(deadline - VSystem::GetCurrentTime()), 0);
    if (inData->fWatch->Wait(timeout)) {
      if (void (*hook)() = sBeforeReading.load()) hook();
      events.clear();
      inData->fWatch->ReadEvents(events);
      for (const platform::FolderEvent& event : events) gathered.Add(event);
      // The first event fixes the deadline and later ones do not move it, so a steady stream
      // cannot put off the report: with a latency of 300, events at 1000 and 1200 are both
      // reported at about 1300.
      if (!gathering && !gathered.IsEmpty()) {
        gathering = true;
        deadline = VSystem::GetCurrentTime() + static_cast<uint32_t>(inData->fLatencyMs);
      }
    }
    // Events gathered but not yet compared are dropped when the task is told to die.
    if (self->IsDying()) break;
    if (gathering && static_cast<int32_t>(VSystem::GetCurrentTime() - deadline) >= 0) {
      FSEventCallback(inData, gathered);
      gathered = Gathered();
      gathering = false;
    }
  }
  // This may be the last reference, so the data must not be touched after it.
  inData->Release();
}

void XMacFileSystemNotification::FSEventCallback(XMacChangeData* inData, Gathered& ioGathered) {
  Comparer comparer(inData->fSnapshot, inData->GetKinds());
  const std::string& root = inData->fRoot;
  struct stat status;
  // The lookup is there for its effect: it adds the root to the folders to compare, provided
  // something still exists at its path.
  if (ioGathered.fRootChanged && stat(root.c_str(), &status) == 0) ioGathered.fFolders[root];
  if (ioGathered.fRescan) {
    // Events were lost: every folder is compared, parents first, those
    // found meanwhile included.
    for (auto it = inData->fSnapshot.begin(); it != inData->fSnapshot.end();) {
      const std::string folder = it->first;
      auto written = ioGathered.fFolders.find(folder);
      comparer.Compare(folder, written != ioGathered.fFolders.end() ? &written->second : nullptr);
      // Searched anew by name because Compare may have erased or added folders below this one; an
      // iterator to the next folder, saved beforehand, could point to an erased one.
      it = inData->fSnapshot.upper_bound(folder);
    }
  } else {
    for (const auto& [folder, written] : ioGathered.fFolders) comparer.Compare(folder, &written);
  }

  std::vector<VChangeData::Failure> failures;
  for (const auto& [folder, error] : ioGathered.fFailures) {
    VChangeData::Failure failure{VFilePath(), MakePosixVError(error)};
    XMacFile::GetFilePathFromPosixPath(folder.c_str(), true, failure.fFolder);
    failures.push_back(std::move(failure));
  }
  if (inData->AddChanges(comparer.TakeChanges(), std::move(failures))) VFileSystemNotifier::SignalChange(inData);
}

void XMacFileSystemNotification::CreateDirectorySnapshot(const std::string& inFolder, Snapshot& ioSnapshot,
                                                         bool inRecursive) {
  if (inRecursive) {
    // With no kinds wanted and no report asked, Discover only fills the snapshot.
    Comparer(ioSnapshot, 0).Discover(inFolder, false);
  } else {
    ioSnapshot[inFolder] = ListFolder(inFolder);
  }
}

}  // namespace qorv
