#pragma once
// The platform half of the change notifier: per watch, the inotify watch of
// the tree (the platform layer's folder watch), a reader task that gathers
// its events for the watch's latency, and the snapshot of what was last
// reported, against which the changed folders are listed again.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/VFileSystemNotifier.h"
#include "memory_strings/VObject.h"

namespace qorv::platform {
struct FolderEvent;
class FolderTreeWatch;
}  // namespace qorv::platform

namespace qorv {

class XMacFileSystemNotification : public VObject {
 public:
  using EventKind = VFileSystemNotifier::EventKind;
  using IEventHandler = VFileSystemNotifier::IEventHandler;
  using VChangeData = VFileSystemNotifier::VChangeData;

  struct FileInfo {
    int64_t fSeconds = 0;
    int64_t fNanoseconds = 0;
    int64_t fSize = 0;
    bool fIsFolder = false;
  };
  struct Entry {
    std::string fName;
    FileInfo fInfo;
  };
  // The entries of one folder, by name (bytes).
  using FolderListing = std::vector<Entry>;
  // Folder POSIX paths (ending with '/') to their listings; ordered, so that
  // a folder comes before those below it.
  using Snapshot = std::map<std::string, FolderListing>;

  // What the reader gathered during one latency.
  struct Gathered {
    // Changed folders, with the names of the files written in them.
    std::map<std::string, std::set<std::string>> fFolders;
    bool fRescan = false;
    bool fRootChanged = false;
    std::vector<std::pair<std::string, int>> fFailures;
    bool IsEmpty() const { return fFolders.empty() && !fRescan && !fRootChanged && fFailures.empty(); }
    void Add(const platform::FolderEvent& inEvent);
  };

  class XMacChangeData : public VChangeData {
   public:
    XMacChangeData(const VFilePath& inFolder, EventKind inKinds, IEventHandler* inHandler, VTask* inTask,
                   XMacFileSystemNotification* inPlatform, const std::string& inRoot, int32_t inLatencyMs);
    ~XMacChangeData() override;

    const std::string& GetRoot() const { return fRoot; }
    const Snapshot& GetSnapshot() const { return fSnapshot; }

   private:
    friend class XMacFileSystemNotification;

    const std::string fRoot;
    const int32_t fLatencyMs;
    const std::unique_ptr<platform::FolderTreeWatch> fWatch;
    // Used by the starting task until the reader runs, then by the reader
    // alone.
    Snapshot fSnapshot;
    VTask* fReader = nullptr;
  };

  explicit XMacFileSystemNotification(VFileSystemNotifier* inOwner) : fOwner(inOwner) {}

  // A new watch of the folder (one reference for the caller): its system
  // watch and its snapshot. ('POSX', errno) on failure, pushed as a file
  // error naming the folder.
  VError StartWatchingForChanges(const VFolder& inFolder, EventKind inKinds, IEventHandler* inHandler,
                                 int32_t inLatencyMs, XMacChangeData** outData);
  // Starts the watch's reader task; ('POSX', EAGAIN) when it cannot run.
  VError StartReader(XMacChangeData* inData);
  // Ends the reader and the system watch; waits for the reader's end.
  void StopWatchingForChanges(VChangeData* inData, bool inLastOne);

  // The reader's work on what it gathered: the changed folders compared
  // with their listings, the changes queued and their delivery posted.
  static void FSEventCallback(XMacChangeData* inData, Gathered& ioGathered);
  // Lists the folder (and with inRecursive those below it) into the
  // snapshot, unreported.
  static void CreateDirectorySnapshot(const std::string& inFolder, Snapshot& ioSnapshot, bool inRecursive);
  static void ClearDirectorySnapshot(Snapshot& ioSnapshot) { ioSnapshot.clear(); }

  VFileSystemNotifier* GetOwner() const { return fOwner; }

  // Tests hold the readers back (so that the system's queue overflows)
  // with a hook each reader calls before it reads; null for none.
  static void SetBeforeReadingForTests(void (*inHook)());

 private:
  static void _ReaderProc(XMacChangeData* inData);

  VFileSystemNotifier* fOwner;
};

}  // namespace qorv
