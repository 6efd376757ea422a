#pragma once
// What JSON objects and arrays have in common: graph-aware reference
// counting, the storage locker of a shared container, the change stamp
// object, and the locks every operation takes by the rules of the graph.
//
// Counting: a container outside any graph counts atomically like any
// counted object; a member of an unshared graph also keeps the graph's sum
// of counts; a container with a locker or in a shared graph counts under the
// graph lock. Destruction never recurses through a structure: containers
// whose count falls to 0 while another is being destroyed wait their turn,
// so that a deep structure cannot exhaust the stack.

#include <cstdint>
#include <vector>

#include "json/VJSONGraph.h"
#include "memory_strings/QorvAPI.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VJSONValue;

// A change counter that objects and arrays may share; a container with one
// adds 1 at each change of its own members.
class VJSONStamp : public VObject, public IRefCountable {
 public:
  VJSONStamp() = default;
  uint32_t GetCount() const { return fCount.load(std::memory_order_relaxed); }
  void Increment() { fCount.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> fCount{0};
};

// Hands out the blocks of the containers that one reader builds, carved
// from chunks instead of one heap block each. A chunk is freed when its
// last block is, so a container may outlive the reader and die on any
// thread; one container kept alive keeps its chunk (at most 64 KB). One
// task at a time uses an arena.
class VJSONBlockArena {
 public:
  VJSONBlockArena() = default;
  VJSONBlockArena(const VJSONBlockArena&) = delete;
  VJSONBlockArena& operator=(const VJSONBlockArena&) = delete;
  ~VJSONBlockArena() { _LeaveChunk(); }

  // inSize bytes behind a header naming the chunk; null without memory.
  void* Allocate(size_t inSize);
  // Gives back one block of the chunk the header names.
  static void ReleaseBlock(void* inChunk);
  // Gives back inCount blocks of the chunk at once.
  static void ReleaseBlocks(void* inChunk, uint32_t inCount);

 private:
  struct Chunk;
  void _LeaveChunk();

  Chunk* fChunk = nullptr;
  char* fNext = nullptr;
  char* fEnd = nullptr;
  // Blocks handed out from the current chunk.
  uint32_t fHanded = 0;
  size_t fNextChunkSize = 4096;
};

class VJSONContainer : public VObject, public IRefCountable {
 public:
  // Every container lives in a block with one word in front of it: the
  // chunk of an arena it was carved from, or null for a heap block.
  static void* operator new(size_t inSize) { return NewBlock(inSize, nullptr); }
  static void* operator new(size_t, void* inPlace) noexcept { return inPlace; }
  static void operator delete(void* inBlock) noexcept;
  static void operator delete(void*, void*) noexcept {}
  // A block for a container and what follows it (its own slots), from the
  // arena when one is given; std::bad_alloc without memory.
  static void* NewBlock(size_t inSize, VJSONBlockArena* inArena);

  uint32_t Retain(const char* inLabel = nullptr) const override;
  uint32_t Release(const char* inLabel = nullptr) const override;

  bool IsArrayContainer() const { return fIsArray; }

  // True with a storage locker, or in a graph that holds a shared member.
  bool IsSharedGraph() const;
  bool HasStorageLocker() const { return fStorageLocker != nullptr; }
  // The locker, retained (read under the graph lock); null when none.
  VRefPtr<VStorageLocker> GetStorageLocker() const;
  // Replaces the locker (retaining the new one); under the graph lock when
  // the container is shared. The underscore form takes no lock.
  void SetStorageLocker(VStorageLocker* inLocker);
  void _SetStorageLocker(VStorageLocker* inLocker);
  // 0 without locker; else the locker's id, negated while the locker is
  // fresh or static.
  uint32_t GetSharedID() const;

  VJSONStamp* GetJSONStamp() const { return fStamp; }
  VJSONGraph* GetGraph() const { return fGraph; }
  // How many container slots of the graph reference this container.
  uint32_t GetParentCount() const { return fParentCount; }

  // Appends the containers the slots of this one reference, one entry per
  // slot.
  virtual void _CollectChildren(std::vector<VJSONContainer*>& outChildren) const = 0;
  // Destroys every member without graph bookkeeping (the container has left
  // its graph).
  virtual void _DropContents() = 0;
  // Drops the container slots one by one, each disconnected first, so that
  // a part that only they kept alive goes, cycles included.
  virtual void _DropContainerSlots() = 0;
  // An object whose implementation says it may be shared without a locker.
  virtual bool _IsSharable() const { return false; }

 protected:
  VJSONContainer(bool inIsArray, VStorageLocker* inLocker);
  ~VJSONContainer() override;
  void DoOnRefCountZero() override;

  // The first step of a derived destructor, while its members still live:
  // the container's slots stop counting and it leaves its graph.
  void _LeaveGraph();
  // One more slot holds the container, outside any graph.
  static void _CountSlot(VJSONContainer* inChild) { ++inChild->fParentCount; }
  // Lowers the parent count of every container referenced from the slots of
  // inFirst up to the end of the list.
  void _DisconnectSlots(const std::vector<VJSONContainer*>& inChildren);

  bool _NeedsGraphLock() const { return fStorageLocker != nullptr || (fGraph != nullptr && fGraph->IsShared()); }
  // True when the container has no locker or the calling task holds it in
  // use; otherwise raises inError.
  bool _CheckInUse(VError inError) const;

  // Holds, when needed, the graph lock and then the container's locker's
  // own lock, released in reverse order.
  class StLock {
   public:
    StLock(const VJSONContainer* inContainer, bool inNeeded);
    ~StLock();
    StLock(const StLock&) = delete;
    StLock& operator=(const StLock&) = delete;
    bool IsLocked() const { return fGraphLocked; }

   private:
    VStorageLocker* fLocker = nullptr;
    bool fGraphLocked = false;
  };
  // The lock of reads: only for a container with a locker.
  class StReadLock : public StLock {
   public:
    explicit StReadLock(const VJSONContainer* inContainer) : StLock(inContainer, inContainer->fStorageLocker != nullptr) {}
  };
  // The lock of changes: nothing for an unshared container that takes no
  // shared value.
  class StWriteLock : public StLock {
   public:
    StWriteLock(const VJSONContainer* inContainer, bool inValueShared)
        : StLock(inContainer, inValueShared || inContainer->_NeedsGraphLock()) {}
  };

  // A value holding a container with a locker or in a shared graph.
  static bool IsSharedValue(const VJSONValue& inValue);
  // Defined in VJSONObject.h, where both kinds of container are known.
  static inline VJSONContainer* ContainerOf(const VJSONValue& inValue);

  // How many container slots of the graph reference this container. First,
  // so that it fills the room the count of references leaves behind it.
  uint32_t fParentCount = 0;
  VJSONGraph* fGraph = nullptr;
  VStorageLocker* fStorageLocker = nullptr;
  VJSONStamp* fStamp = nullptr;
  // The container's place in its graph's member list.
  uint32_t fGraphIndex = 0;
  const bool fIsArray;

 private:
  friend class VJSONGraph;
  // Deletes the container, or queues it while another is being destroyed
  // on this thread.
  static void _Destroy(VJSONContainer* inContainer);
  class BlockRelease;
  // Destroys the container and gives its block back through inRelease.
  static void _Delete(VJSONContainer* inContainer, BlockRelease& ioRelease);
};

}  // namespace qorv
QORV_API_END
