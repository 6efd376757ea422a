/*
 * Tracks which JSON containers reach each other, so that cycles which plain counting would leak
 * can be freed, and decides which task may use a shared container. Connect, called once the slot
 * holds the child, creates, grows or merges graphs through _Collect and _Absorb. Disconnect,
 * called before the slot's reference goes, lowers the counts and frees a cycle that nothing else
 * holds. Both rest on comparing the number of slots with the members' reference counts.
 * VStorageLocker grants nested use to one task at a time, and VJSONUser ties such a use to a
 * scope.
 */
#include "json/VJSONGraph.h"

#include <algorithm>
#include <chrono>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

VCriticalSection& StGraphLocker::Mutex() {
  // Allocated once and never deleted, so that containers destroyed during static destruction still
  // find the mutex alive.
  static VCriticalSection* const sMutex = new VCriticalSection;
  return *sMutex;
}

// ====================================================================== storage lockers

std::atomic<uint32_t> VStorageLocker::sNextID{1};

// IDs start at 1, which leaves 0 free to mean that a container has no locker.
VStorageLocker::VStorageLocker() : fID(sNextID.fetch_add(1)) {}

VStorageLocker::~VStorageLocker() = default;

namespace {

uint32_t CurrentTaskID() { return static_cast<uint32_t>(VTaskMgr::GetCurrentTaskID()); }

}  // namespace

bool VStorageLocker::IsUsedByCurrentTask() const { return fUseCount >= 1 && fOwnerTaskID == CurrentTaskID(); }

// The negation is unsigned and wraps: ID 5 is reported as 4294967291.
uint32_t VStorageLocker::GetSharedID() const { return (fIsStatic || fIsFresh) ? 0u - fID : fID; }

bool VStorageLocker::TryToUse() {
  const uint32_t caller = CurrentTaskID();
  // Never blocks: it also fails when another thread merely holds the mutex for a moment, even if
  // no task owns the locker.
  if (!fMutex.TryToLock()) return false;
  bool granted = false;
  if (fOwnerTaskID == 0 || fOwnerTaskID == caller) {
    fOwnerTaskID = caller;
    ++fUseCount;
    granted = true;
  }
  fMutex.Unlock();
  return granted;
}

// Uses nest: each success adds 1 to fUseCount and needs its own EndUse. False comes back only to a
// dying task; a thread without a VTask waits until it is granted the use.
bool VStorageLocker::Use() {
  const uint32_t caller = CurrentTaskID();
  VTask* task = VTask::GetCurrent();
  for (;;) {
    uint32_t releases;
    {
      StLocker<VCriticalSection> lock(&fMutex);
      if (fOwnerTaskID == 0 || fOwnerTaskID == caller) {
        fOwnerTaskID = caller;
        ++fUseCount;
        return true;
      }
      if (task != nullptr) fWaitingTasks.insert(task);
      // fReleases is read while fMutex is still held. EndUse needs fMutex too, so any release
      // after the failed test changes the number, and the wait below sees that at once instead of
      // missing it.
      std::lock_guard<std::mutex> wait(fWaitMutex);
      releases = fReleases;
    }
    // The wait is cut in slices, so that a wake-up sent between the test
    // above and the wait costs one slice at most.
    constexpr int32_t kSliceMs = 20;
    if (task != nullptr) {
      bool elapsed = false;
      // fMutex is not held here, so the owner can end its use and the messages run meanwhile may
      // themselves work with this locker.
      VTask::WaitAndExecuteMessages(kSliceMs, &elapsed);
      {
        StLocker<VCriticalSection> lock(&fMutex);
        // Taken out after every slice and before the dying test, so that no pointer to a task that
        // gives up stays in the set. A task that goes on registers again in the next round.
        fWaitingTasks.erase(task);
      }
      if (task->GetState() >= eTaskStateDying) return false;
    } else {
      std::unique_lock<std::mutex> wait(fWaitMutex);
      fWaitCondition.wait_for(wait, std::chrono::milliseconds(kSliceMs), [&] { return fReleases != releases; });
    }
  }
}

void VStorageLocker::EndUse() {
  const uint32_t caller = CurrentTaskID();
  StLocker<VCriticalSection> lock(&fMutex);
  // An EndUse by a task that is not the owner, or one too many, changes nothing.
  if (fOwnerTaskID != caller || fUseCount == 0) return;
  if (--fUseCount == 0) {
    fOwnerTaskID = 0;
    _WakeWaiters();
  }
}

// Called with fMutex held, as it walks fWaitingTasks. Everyone is woken; the first to get the
// mutex becomes owner and the others wait again.
void VStorageLocker::_WakeWaiters() {
  for (VTask* task : fWaitingTasks) task->SetMessageQueueEvent();
  {
    std::lock_guard<std::mutex> wait(fWaitMutex);
    ++fReleases;
  }
  fWaitCondition.notify_all();
}

// Decides whether a value with locker inOther may be stored in a container of this locker. A fresh
// locker gives way to this one, which then stops being fresh; two engaged lockers never merge. So
// an object of engaged locker 7 is refused by locker 9, unless 9 is static, in which case the
// object keeps locker 7.
bool VStorageLocker::Assign(VStorageLocker* inOther, VJSONObject* inObject, VJSONArray* inArray) {
  if (inOther == nullptr) {
    _ThrowError(VE_JSON_NOT_SHARED);
    return false;
  }
  if (inOther->IsFresh()) {
    if (fIsStatic) return true;
    if (inOther != this) {
      // The other locker's mutex keeps its owner steady during the test. It is skipped when both
      // are the same locker.
      StLocker<VCriticalSection> lock(&inOther->fMutex);
      if (inOther->fOwnerTaskID != 0 && inOther->fOwnerTaskID != CurrentTaskID()) {
        _ThrowError(VE_JSON_LOCKER_IN_USE_ELSEWHERE);
        return false;
      }
    }
    fIsFresh = false;
    if (inObject != nullptr) inObject->_SetStorageLocker(this);
    if (inArray != nullptr) inArray->_SetStorageLocker(this);
    return true;
  }
  if (inOther == this || fIsStatic) return true;
  _ThrowError(inArray != nullptr ? VE_JSON_ARRAY_OF_OTHER_LOCKER : VE_JSON_OBJECT_OF_OTHER_LOCKER);
  return false;
}

bool VStorageLocker::AssignValue(const VJSONValue& inValue) {
  // The temporary reference lives until the end of the full expression, so the old locker survives
  // Assign even when the array's own reference to it is replaced.
  if (VJSONArray* array = inValue.GetArray()) return Assign(array->GetStorageLocker().Get(), nullptr, array);
  if (VJSONObject* object = inValue.GetObject()) {
    VRefPtr<VStorageLocker> locker = object->GetStorageLocker();
    bool join = false;
    if (locker == nullptr && object->GetImplementation() != nullptr &&
        object->GetImplementation()->IJSON_IsSharable(object, join) && !join)
      return true;
    return Assign(locker.Get(), object, nullptr);
  }
  return true;
}

// ====================================================================== users

VJSONUser::VJSONUser(VRefPtr<VStorageLocker>&& inLocker, bool inTryOnly) : fLocker(std::move(inLocker)) {
  _Begin(inTryOnly);
}

VJSONUser::VJSONUser(const VJSONObject* inObject, bool inTryOnly) {
  if (inObject != nullptr) fLocker = inObject->GetStorageLocker();
  _Begin(inTryOnly);
}

VJSONUser::VJSONUser(const VJSONArray* inArray, bool inTryOnly) {
  if (inArray != nullptr) fLocker = inArray->GetStorageLocker();
  _Begin(inTryOnly);
}

VJSONUser::VJSONUser(const VJSONValue& inValue, bool inTryOnly) {
  if (const VJSONObject* object = inValue.GetObject())
    fLocker = object->GetStorageLocker();
  else if (const VJSONArray* array = inValue.GetArray())
    fLocker = array->GetStorageLocker();
  _Begin(inTryOnly);
}

// A value without a locker needs no permission and counts as in use at once.
void VJSONUser::_Begin(bool inTryOnly) {
  if (fLocker == nullptr) {
    fInUse = true;
    return;
  }
  fInUse = inTryOnly ? fLocker->TryToUse() : fLocker->Use();
}

VJSONUser::~VJSONUser() {
  // The user keeps its own reference to the locker, so the use ends on the one it began on, even
  // if the container was given another since. A refused use is not ended.
  if (fLocker != nullptr && fInUse) fLocker->EndUse();
}

// ====================================================================== graphs

namespace {

bool IsSharedMember(const VJSONContainer* inContainer) {
  return inContainer->GetStorageLocker() != nullptr || inContainer->_IsSharable();
}

}  // namespace

// Each member holds one reference to its graph, so the graph lives as long as it has members.
// fIsShared is only ever raised here; RemoveMember does not lower it.
void VJSONGraph::_AddMember(VJSONContainer* inMember) {
  inMember->fGraph = this;
  inMember->fGraphIndex = static_cast<uint32_t>(fMembers.size());
  fMembers.push_back(inMember);
  Retain();
  if (IsSharedMember(inMember)) fIsShared = true;
}

void VJSONGraph::RemoveMember(VJSONContainer* inMember) {
  const uint32_t index = inMember->fGraphIndex;
  if (index >= fMembers.size() || fMembers[index] != inMember) return;
  VJSONContainer* last = fMembers.back();
  // The last member fills the gap, which avoids searching or shifting: removing A from A, B, C
  // leaves C, B, with C's index now 0. The order of members therefore means nothing.
  fMembers[index] = last;
  last->fGraphIndex = index;
  fMembers.pop_back();
}

namespace {

// Scratch lists of the graph walks, kept by each thread so that a walk
// allocates nothing once they have grown.
struct WalkLists {
  std::vector<VJSONContainer*> fPending;
  std::vector<VJSONContainer*> fChildren;
};
thread_local WalkLists tWalkLists;

}  // namespace

void VJSONGraph::_Collect(VJSONContainer* inRoot, uint32_t inExpectedMeetings) {
  // Walked with a stack of its own: a deep structure does not recurse.
  std::vector<VJSONContainer*>& pending = tWalkLists.fPending;
  std::vector<VJSONContainer*>& children = tWalkLists.fChildren;
  // The lists belong to the thread, not to this call: the walk consumes only entries above base,
  // leaving those of an outer walk alone.
  const size_t base = pending.size();
  uint32_t meetings = 0;
  pending.push_back(inRoot);
  while (pending.size() > base) {
    VJSONContainer* container = pending.back();
    pending.pop_back();
    if (container->fGraph == this) {
      // A member met again: a second path to it, or a cycle.
      ++meetings;
      continue;
    }
    if (container->fGraph != nullptr) {
      // A container read or built outside any graph leads into another
      // graph: both become one, as what a member reaches is a member.
      _Absorb(container->fGraph);
      continue;
    }
    // Joining comes before the children are listed, so that a path leading back finds fGraph set
    // and stops instead of looping.
    _AddMember(container);
    VStorageLocker* locker = container->fStorageLocker;
    StLocker<VCriticalSection> lock(locker != nullptr ? &locker->GetMutex() : nullptr);
    fRefSum.fetch_add(container->GetRefCount(), std::memory_order_relaxed);
    const size_t first = children.size();
    container->_CollectChildren(children);
    fInternalRefs += static_cast<uint32_t>(children.size() - first);
    pending.insert(pending.end(), children.begin() + static_cast<ptrdiff_t>(first), children.end());
    children.resize(first);
  }
  // More meetings than expected may be just a second path to a member, so the flag means that a
  // cycle is possible, not proven.
  if (meetings > inExpectedMeetings) fHasCycle = true;
}

void VJSONGraph::_Absorb(VJSONGraph* inOther) {
  if (inOther == this) return;
  fHasCycle = fHasCycle || inOther->fHasCycle;
  fIsShared = fIsShared || inOther->fIsShared;
  // The sums move along with the members, whose own counts do not change. Emptying the other
  // graph's sums keeps nothing from being counted twice.
  fRefSum.fetch_add(inOther->fRefSum.exchange(0));
  fInternalRefs += inOther->fInternalRefs;
  inOther->fInternalRefs = 0;
  std::vector<VJSONContainer*> members;
  members.swap(inOther->fMembers);
  // The absorbed graph lives until its last member switched away.
  inOther->Retain();
  for (VJSONContainer* member : members) {
    member->fGraph = this;
    member->fGraphIndex = static_cast<uint32_t>(fMembers.size());
    fMembers.push_back(member);
    Retain();
    inOther->Release();
  }
  inOther->Release();
}

// The slot must already hold the child: without a graph on either side, _Collect finds the child
// only through the parent's slots.
void VJSONGraph::Connect(VJSONContainer* inParent, VJSONContainer* inChild) {
  if (inParent == nullptr || inChild == nullptr) return;
  ++inChild->fParentCount;
  VJSONGraph* parentGraph = inParent->fGraph;
  VJSONGraph* childGraph = inChild->fGraph;
  if (parentGraph == nullptr && childGraph == nullptr) {
    // The members hold the graph; the creation reference goes.
    auto* graph = new VJSONGraph;
    graph->_Collect(inParent, 0);
    graph->Release();
    return;
  }
  if (parentGraph == nullptr) {
    // The parent's slots, this one included, now count in the child's
    // graph; the new slot meets the child.
    childGraph->_Collect(inParent, 1);
    return;
  }
  if (childGraph == nullptr) {
    // The parent is already a member and is not walked again, so the new slot is counted by hand;
    // _Collect adds the slots further down.
    ++parentGraph->fInternalRefs;
    parentGraph->_Collect(inChild, 0);
    return;
  }
  if (parentGraph == childGraph) {
    parentGraph->fHasCycle = true;
    ++parentGraph->fInternalRefs;
    return;
  }
  // The larger graph takes the smaller one's members over.
  VJSONGraph* survivor = parentGraph->fMembers.size() >= childGraph->fMembers.size() ? parentGraph : childGraph;
  survivor->_Absorb(survivor == parentGraph ? childGraph : parentGraph);
  // Only the new slot is added. It cannot close a cycle, since a path from child back to parent
  // would have put both in one graph already.
  ++survivor->fInternalRefs;
}

void VJSONGraph::Connect(VJSONContainer* inParent, const VJSONValue& inChild) {
  if (VJSONObject* object = inChild.GetObject())
    Connect(inParent, object);
  else if (VJSONArray* array = inChild.GetArray())
    Connect(inParent, array);
}

// The child's reference count still includes the slot being dropped, while its parent count no
// longer does. ReleaseDependenciesIfNecessary relies on that difference of 1.
void VJSONGraph::Disconnect(VJSONGraph* inGraph, VJSONContainer* inChild) {
  if (inChild == nullptr) return;
  if (inChild->fParentCount > 0) --inChild->fParentCount;
  if (inGraph == nullptr) return;
  inGraph->_LowerInternalRefs(1);
  ReleaseDependenciesIfNecessary(inChild);
}

void VJSONGraph::Disconnect(VJSONGraph* inGraph, const VJSONValue& inChild) {
  if (VJSONObject* object = inChild.GetObject())
    Disconnect(inGraph, object);
  else if (VJSONArray* array = inChild.GetArray())
    Disconnect(inGraph, array);
}

// Held at 0, since an unsigned subtraction would wrap to a huge count.
void VJSONGraph::_LowerInternalRefs(uint32_t inCount) { fInternalRefs = fInternalRefs >= inCount ? fInternalRefs - inCount : 0; }

void VJSONGraph::_Leave(VJSONContainer* inMember) {
  std::vector<VJSONContainer*> children;
  inMember->_CollectChildren(children);
  for (VJSONContainer* child : children)
    if (child->fParentCount > 0) --child->fParentCount;
  _LowerInternalRefs(static_cast<uint32_t>(children.size()));
  const uint32_t count = inMember->GetRefCount();
  fRefSum.fetch_sub(std::min(count, fRefSum.load()));
  RemoveMember(inMember);
  inMember->fGraph = nullptr;
  // May drop the last reference to the graph, so callers that remove several members retain it
  // first.
  Release();
}

// Goes on only if all references to the container come from slots, save the one about to go. Say A
// and B hold each other and a third container drops A: A has count 2 and parent count 1, so 1 + 1
// = 2 passes. The walk visits A, B and A again, 3 visits, and the counts are 2 + 1 = 3: the pair
// is freed. One outside reference to B would make 4, and both stay.
void VJSONGraph::ReleaseDependenciesIfNecessary(VJSONContainer* inContainer) {
  VJSONGraph* graph = inContainer->fGraph;
  if (graph == nullptr || inContainer->fParentCount == 0 ||
      inContainer->fParentCount + 1 != inContainer->GetRefCount())
    return;
  // Walks what the container reaches, counting every slot met.
  std::vector<VJSONContainer*> reached;
  std::vector<VJSONContainer*> pending{inContainer};
  std::vector<VJSONContainer*> children;
  uint64_t visits = 0;
  bool cycle = false;
  while (!pending.empty()) {
    VJSONContainer* container = pending.back();
    pending.pop_back();
    ++visits;
    if (std::find(reached.begin(), reached.end(), container) != reached.end()) {
      cycle = true;
      continue;
    }
    reached.push_back(container);
    children.clear();
    container->_CollectChildren(children);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  if (!cycle) return;
  uint64_t counts = 0;
  for (VJSONContainer* container : reached) counts += container->GetRefCount();
  // Every reference to the part comes from inside it, but the one about to
  // go: nothing outside can reach it any more.
  if (counts != visits) return;
  graph->Retain();
  for (VJSONContainer* container : reached) {
    // The extra reference keeps each container alive while the others drop their slots. All must
    // leave before any drops its contents, as _Leave reads the slots to lower the children's
    // parent counts.
    container->Retain();
    graph->_Leave(container);
  }
  for (VJSONContainer* container : reached) container->_DropContents();
  // The starting container still has the reference its caller is about to release, so it is not
  // destroyed here; the rest of the part goes.
  for (VJSONContainer* container : reached) container->Release();
  graph->Release();
}

bool VJSONGraph::ReleaseGraphDependenciesIfNecessary() {
  // True when a single reference comes from outside the graph's slots. For two containers holding
  // each other and one outside holder, 2 slots + 1 equals the sum of 3.
  if (fInternalRefs + 1 != fRefSum.load()) return false;
  Retain();
  // A member whose count already reached zero waits in the destruction
  // queue: retained and released again here, it would be queued twice.
  // Its own destruction drops its slots.
  std::vector<VJSONContainer*> members;
  members.reserve(fMembers.size());
  for (VJSONContainer* member : fMembers)
    if (member->GetRefCount() != 0) members.push_back(member);
  // Works on the copied list because _Leave reorders and shortens fMembers.
  for (VJSONContainer* member : members) {
    member->Retain();
    _Leave(member);
  }
  for (VJSONContainer* member : members) member->_DropContents();
  for (VJSONContainer* member : members) member->Release();
  Release();
  return true;
}

}  // namespace qorv
