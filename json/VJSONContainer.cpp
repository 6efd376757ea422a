#include "json/VJSONContainer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

namespace {

// Set while a Release under the graph lock decrements the count: the
// container whose count reached 0 is destroyed after the lock is given back.
thread_local bool tDeferZero = false;

// Containers that reached 0 while another was being destroyed on this
// thread; the outermost destruction deletes them one after the other.
struct DestructionQueue {
  bool fDestroying = false;
  std::vector<VJSONContainer*> fPending;
};
thread_local DestructionQueue tDestructions;

}  // namespace

// ====================================================================== blocks

namespace {

constexpr size_t kHeader = sizeof(void*);
constexpr size_t kLargestChunk = 65536;
// Blocks above this size get a heap block of their own.
constexpr size_t kLargestArenaBlock = kLargestChunk / 4;
// Counts of a chunk still filled by its arena; the arena gives back what
// it did not hand out when it leaves the chunk, so blocks freed meanwhile
// never bring the count to 0.
constexpr uint32_t kChunkReserve = 1u << 30;

}  // namespace

struct VJSONBlockArena::Chunk {
  std::atomic<uint32_t> fLive;
  uint32_t fSize;
};

namespace {

// Full-size chunks freed on this thread, kept for its next reading: the
// system would give their pages back and fault them in again. The list is
// plain data, so that containers released while the thread ends (statics
// of the main thread included) still find it; its closer frees what it
// holds and shuts it.
struct ChunkList {
  static constexpr uint32_t kMost = 64;
  void* fChunks[kMost];
  uint32_t fCount;
  bool fShut;
};
thread_local ChunkList tChunks{};

struct ChunkListCloser {
  ~ChunkListCloser() {
    for (uint32_t i = 0; i < tChunks.fCount; ++i) std::free(tChunks.fChunks[i]);
    tChunks.fCount = 0;
    tChunks.fShut = true;
  }
  void Open() {}
};
thread_local ChunkListCloser tChunkListCloser;

// A chunk of at least ioSize bytes: a kept one when there is one, which
// saves a request to the system even where a smaller one would do.
void* NewChunk(size_t& ioSize) {
  ChunkList& list = tChunks;
  if (list.fCount > 0) {
    ioSize = kLargestChunk;
    return list.fChunks[--list.fCount];
  }
  return std::malloc(ioSize);
}

void FreeChunk(void* inChunk, size_t inSize) {
  ChunkList& list = tChunks;
  if (inSize == kLargestChunk && !list.fShut && list.fCount < ChunkList::kMost) {
    tChunkListCloser.Open();
    list.fChunks[list.fCount++] = inChunk;
    return;
  }
  std::free(inChunk);
}

}  // namespace

void* VJSONBlockArena::Allocate(size_t inSize) {
  const size_t size = (inSize + kHeader + 7) & ~size_t{7};
  if (size > kLargestArenaBlock) return nullptr;
  if (static_cast<size_t>(fEnd - fNext) < size) {
    _LeaveChunk();
    // The first chunks are small, but each must hold the block asked for.
    size_t chunkSize = std::max(fNextChunkSize, sizeof(Chunk) + size);
    fNextChunkSize = std::min(kLargestChunk, fNextChunkSize * 2);
    auto* chunk = static_cast<Chunk*>(NewChunk(chunkSize));
    if (chunk == nullptr) return nullptr;
    chunk->fLive.store(kChunkReserve, std::memory_order_relaxed);
    chunk->fSize = static_cast<uint32_t>(chunkSize);
    fChunk = chunk;
    fNext = reinterpret_cast<char*>(chunk + 1);
    fEnd = reinterpret_cast<char*>(chunk) + chunkSize;
    fHanded = 0;
  }
  char* block = fNext;
  fNext += size;
  ++fHanded;
  *reinterpret_cast<Chunk**>(block) = fChunk;
  return block + kHeader;
}

void VJSONBlockArena::_LeaveChunk() {
  if (fChunk == nullptr) return;
  const uint32_t unused = kChunkReserve - fHanded;
  if (fChunk->fLive.fetch_sub(unused, std::memory_order_acq_rel) == unused) FreeChunk(fChunk, fChunk->fSize);
  fChunk = nullptr;
  fNext = fEnd = nullptr;
}

void VJSONBlockArena::ReleaseBlock(void* inChunk) { ReleaseBlocks(inChunk, 1); }

void VJSONBlockArena::ReleaseBlocks(void* inChunk, uint32_t inCount) {
  Chunk* chunk = static_cast<Chunk*>(inChunk);
  if (chunk->fLive.fetch_sub(inCount, std::memory_order_acq_rel) == inCount) FreeChunk(chunk, chunk->fSize);
}

void* VJSONContainer::NewBlock(size_t inSize, VJSONBlockArena* inArena) {
  if (inArena != nullptr) {
    if (void* block = inArena->Allocate(inSize)) return block;
  }
  void** block = static_cast<void**>(std::malloc(inSize + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *block = nullptr;
  return block + 1;
}

void VJSONContainer::operator delete(void* inBlock) noexcept {
  if (inBlock == nullptr) return;
  void** header = static_cast<void**>(inBlock) - 1;
  if (*header == nullptr)
    std::free(header);
  else
    VJSONBlockArena::ReleaseBlock(*header);
}

// ====================================================================== lifetime

VJSONContainer::VJSONContainer(bool inIsArray, VStorageLocker* inLocker) : fStorageLocker(inLocker), fIsArray(inIsArray) {
  if (fStorageLocker != nullptr) fStorageLocker->Retain();
}

VJSONContainer::~VJSONContainer() {
  ReleaseRefCountable(&fStorageLocker);
  ReleaseRefCountable(&fStamp);
}

// The blocks of containers destroyed one after the other: neighbours carved
// from one chunk give it back at once, in one locked subtraction.
class VJSONContainer::BlockRelease {
 public:
  BlockRelease() = default;
  BlockRelease(const BlockRelease&) = delete;
  BlockRelease& operator=(const BlockRelease&) = delete;
  ~BlockRelease() { Flush(); }
  void Add(void* inChunk) {
    if (inChunk != fChunk) {
      Flush();
      fChunk = inChunk;
    }
    ++fCount;
  }
  void Flush() {
    if (fCount != 0) VJSONBlockArena::ReleaseBlocks(fChunk, fCount);
    fChunk = nullptr;
    fCount = 0;
  }

 private:
  void* fChunk = nullptr;
  uint32_t fCount = 0;
};

void VJSONContainer::_Delete(VJSONContainer* inContainer, BlockRelease& ioRelease) {
  void** header = static_cast<void**>(dynamic_cast<void*>(inContainer)) - 1;
  inContainer->~VJSONContainer();
  if (*header == nullptr)
    std::free(header);
  else
    ioRelease.Add(*header);
}

void VJSONContainer::_Destroy(VJSONContainer* inContainer) {
  DestructionQueue& queue = tDestructions;
  if (queue.fDestroying) {
    queue.fPending.push_back(inContainer);
    return;
  }
  queue.fDestroying = true;
  {
    BlockRelease release;
    _Delete(inContainer, release);
    while (!queue.fPending.empty()) {
      VJSONContainer* next = queue.fPending.back();
      queue.fPending.pop_back();
      _Delete(next, release);
    }
  }
  queue.fDestroying = false;
}

void VJSONContainer::DoOnRefCountZero() {
  if (tDeferZero) return;
  _Destroy(this);
}

// ====================================================================== counting

uint32_t VJSONContainer::Retain(const char*) const {
  if (fStorageLocker == nullptr && fGraph == nullptr) return IRefCountable::Retain();
  if (fStorageLocker == nullptr && !fGraph->IsShared()) {
    fGraph->AddToRefSum(1);
    return IRefCountable::Retain();
  }
  StGraphLocker lock;
  if (fGraph != nullptr) fGraph->AddToRefSum(1);
  return IRefCountable::Retain();
}

uint32_t VJSONContainer::Release(const char*) const {
  if (fStorageLocker == nullptr && fGraph == nullptr) {
    // The only reference: no other holder can retain meanwhile, so the
    // container goes without a locked subtraction.
    if (GetRefCount() == 1) {
      const_cast<VJSONContainer*>(this)->DoOnRefCountZero();
      return 0;
    }
    return IRefCountable::Release();
  }
  auto release = [this]() {
    if (fGraph != nullptr && fGraph->HasCycle()) fGraph->ReleaseGraphDependenciesIfNecessary();
    if (fGraph != nullptr) fGraph->SubtractFromRefSum(1);
  };
  if (fStorageLocker == nullptr && !fGraph->IsShared()) {
    release();
    return IRefCountable::Release();
  }
  uint32_t count;
  {
    StGraphLocker lock;
    release();
    tDeferZero = true;
    count = IRefCountable::Release();
    tDeferZero = false;
  }
  if (count == 0) _Destroy(const_cast<VJSONContainer*>(this));
  return count;
}

// ====================================================================== sharing

bool VJSONContainer::IsSharedGraph() const {
  return fStorageLocker != nullptr || (fGraph != nullptr && fGraph->IsShared());
}

VRefPtr<VStorageLocker> VJSONContainer::GetStorageLocker() const {
  if (fStorageLocker == nullptr) return nullptr;
  StGraphLocker lock;
  return VRefPtr<VStorageLocker>(fStorageLocker);
}

void VJSONContainer::SetStorageLocker(VStorageLocker* inLocker) {
  StGraphLocker lock(_NeedsGraphLock());
  _SetStorageLocker(inLocker);
}

void VJSONContainer::_SetStorageLocker(VStorageLocker* inLocker) {
  if (inLocker == fStorageLocker) return;
  if (inLocker != nullptr) inLocker->Retain();
  VStorageLocker* old = fStorageLocker;
  fStorageLocker = inLocker;
  if (old != nullptr) old->Release();
}

uint32_t VJSONContainer::GetSharedID() const {
  if (fStorageLocker == nullptr) return 0;
  StGraphLocker lock;
  VStorageLocker* locker = fStorageLocker;
  if (locker == nullptr) return 0;
  StLocker<VCriticalSection> own(&locker->GetMutex());
  return locker->GetSharedID();
}

bool VJSONContainer::_CheckInUse(VError inError) const {
  if (fStorageLocker == nullptr || fStorageLocker->IsUsedByCurrentTask()) return true;
  _ThrowError(inError);
  return false;
}

bool VJSONContainer::IsSharedValue(const VJSONValue& inValue) {
  const VJSONContainer* container = ContainerOf(inValue);
  return container != nullptr && container->IsSharedGraph();
}

// ====================================================================== graph

void VJSONContainer::_DisconnectSlots(const std::vector<VJSONContainer*>& inChildren) {
  for (VJSONContainer* child : inChildren)
    if (child->fParentCount > 0) --child->fParentCount;
  if (fGraph != nullptr) fGraph->_LowerInternalRefs(static_cast<uint32_t>(inChildren.size()));
}

void VJSONContainer::_LeaveGraph() {
  if (fGraph == nullptr) {
    // A child's parent count and its reference go together, so that a
    // large container touches each child once.
    // A child that only this slot holds joins the destruction under way
    // straight away, as its release would make it.
    DestructionQueue& queue = tDestructions;
    auto leave = [&queue](VJSONValue& ioValue) {
      if (VJSONContainer* child = ContainerOf(ioValue)) {
        if (child->fParentCount > 0) --child->fParentCount;
        if (queue.fDestroying && child->fStorageLocker == nullptr && child->fGraph == nullptr &&
            child->GetRefCount() == 1) {
          ioValue.fType = JSON_undefined;
          ioValue._ClearPayload();
          queue.fPending.push_back(child);
        } else {
          ioValue.SetUndefined();
        }
      }
    };
    if (fIsArray) {
      for (VJSONValue& value : static_cast<VJSONArray*>(this)->fValues) leave(value);
    } else {
      for (VJSONObject::Property& property : static_cast<VJSONObject*>(this)->fProperties) leave(property.fValue);
    }
    return;
  }
  StGraphLocker lock(_NeedsGraphLock());
  VJSONGraph* graph = fGraph;
  if (graph == nullptr) return;
  _DropContainerSlots();
  graph->RemoveMember(this);
  fGraph = nullptr;
  graph->Release();
}

// ====================================================================== locks

VJSONContainer::StLock::StLock(const VJSONContainer* inContainer, bool inNeeded) {
  if (!inNeeded) return;
  fGraphLocked = StGraphLocker::Mutex().Lock();
  fLocker = inContainer->fStorageLocker;
  if (fLocker != nullptr && !fLocker->GetMutex().Lock()) fLocker = nullptr;
}

VJSONContainer::StLock::~StLock() {
  if (fLocker != nullptr) fLocker->GetMutex().Unlock();
  if (fGraphLocked) StGraphLocker::Mutex().Unlock();
}

}  // namespace qorv
