#pragma once
// Graphs of JSON containers and the locking of shared ones.
//
// Objects and arrays are counted and may reference each other, in cycles
// too. A VJSONGraph records the containers that hang together and how many
// references come from inside them, so that a structure whose last outside
// reference goes is taken apart even when it holds cycles. Containers that
// several tasks see share a VStorageLocker: only the task that holds it in
// use (VJSONUser, or Use/EndUse) changes them; other tasks' changes are
// refused. StGraphLocker holds the one process-wide recursive lock that
// guards graph bookkeeping and every container with a locker or in a shared
// graph; it is always taken before a locker's own lock. Containers that are
// neither shared nor in a shared graph take no lock: one task at a time
// uses them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"

QORV_API_BEGIN
namespace qorv {

class VJSONArray;
class VJSONContainer;
class VJSONObject;
class VJSONValue;
class VTask;

// Holds the process-wide graph lock for the life of the scope (or nothing
// when not needed).
class StGraphLocker {
 public:
  explicit StGraphLocker(bool inNeeded = true) : fHeld(inNeeded && Mutex().Lock()) {}
  ~StGraphLocker() {
    if (fHeld) Mutex().Unlock();
  }
  StGraphLocker(const StGraphLocker&) = delete;
  StGraphLocker& operator=(const StGraphLocker&) = delete;

  // Made on first use, whichever task comes first.
  static VCriticalSection& Mutex();

 private:
  bool fHeld;
};

// The lock a shared graph is taken in use by, one task at a time; uses of
// one task nest.
class VStorageLocker : public VObject, public IRefCountable {
 public:
  // A fresh locker with the next identifier.
  VStorageLocker();
  ~VStorageLocker() override;

  // Takes the locker in use for the calling task, waiting while another
  // task has it (messages sent to a waiting task run meanwhile). False when
  // the caller is being stopped while it waits.
  bool Use();
  // The same without waiting.
  bool TryToUse();
  // Gives back one use of the calling task; nothing for another task.
  void EndUse();
  // True when the calling task holds the locker in use.
  bool IsUsedByCurrentTask() const;

  // Makes the container (object or array) that uses inOther use this locker,
  // as it is stored into a container of this locker. Refuses a container
  // without locker (-10721), one of another engaged locker (-10724 object,
  // -10725 array), or one whose fresh locker another task uses (-10753).
  bool Assign(VStorageLocker* inOther, VJSONObject* inObject, VJSONArray* inArray);
  // Assign for the container a value holds; true for other kinds.
  bool AssignValue(const VJSONValue& inValue);

  uint32_t GetID() const { return fID; }
  bool IsStatic() const { return fIsStatic; }
  bool IsFresh() const { return fIsFresh; }
  // The lockers of a class's accessor tables: they accept any container and
  // only containers.
  void MakeStatic() {
    fIsStatic = true;
    fIsFresh = false;
  }
  // The locker has absorbed another container's: it is fresh no more.
  void Engage() { fIsFresh = false; }
  // The id as containers report it: negated while static or fresh.
  uint32_t GetSharedID() const;
  uint32_t GetUseCount() const { return fUseCount; }
  uint32_t GetOwnerTaskID() const { return fOwnerTaskID; }

  VCriticalSection& GetMutex() const { return fMutex; }

  static std::atomic<uint32_t> sNextID;

 private:
  void _WakeWaiters();

  std::set<VTask*> fWaitingTasks;
  mutable VCriticalSection fMutex;
  uint32_t fOwnerTaskID = 0;
  uint32_t fUseCount = 0;
  uint32_t fID;
  bool fIsStatic = false;
  bool fIsFresh = true;
  // Threads that are no task wait here instead of in their message loop.
  std::mutex fWaitMutex;
  std::condition_variable fWaitCondition;
  uint32_t fReleases = 0;
};

// Scope that takes a container's storage locker in use; a container without
// locker is in use at once.
class VJSONUser : public VObject {
 public:
  VJSONUser(VRefPtr<VStorageLocker>&& inLocker, bool inTryOnly = false);
  explicit VJSONUser(const VJSONObject* inObject, bool inTryOnly = false);
  explicit VJSONUser(const VJSONArray* inArray, bool inTryOnly = false);
  explicit VJSONUser(const VJSONValue& inValue, bool inTryOnly = false);
  ~VJSONUser() override;
  VJSONUser(const VJSONUser&) = delete;
  VJSONUser& operator=(const VJSONUser&) = delete;

  bool IsInUse() const { return fInUse; }

 private:
  void _Begin(bool inTryOnly);

  VRefPtr<VStorageLocker> fLocker;
  bool fInUse = true;
};

// The containers that reference each other. Members keep the graph alive;
// the graph keeps no reference to them. What a member reaches is a member;
// containers that were never connected (those the importer builds, until
// one of them is stored elsewhere) belong to no graph, and only count how
// many slots hold them. Called under the graph lock when the containers
// concerned are shared.
class VJSONGraph : public VObject, public IRefCountable {
 public:
  VJSONGraph() = default;

  // Records that a slot of inParent now references inChild (already stored):
  // the child's parent count grows and the two graphs become one.
  static void Connect(VJSONContainer* inParent, VJSONContainer* inChild);
  static void Connect(VJSONContainer* inParent, const VJSONValue& inChild);
  // Records that one slot of a container of inGraph no longer references
  // the container inChild holds, and frees what only that slot kept alive.
  static void Disconnect(VJSONGraph* inGraph, const VJSONValue& inChild);
  static void Disconnect(VJSONGraph* inGraph, VJSONContainer* inChild);

  // When inContainer is held only by its parents and by the reference about
  // to go, and what it reaches holds a cycle referenced from nowhere else,
  // that part is taken apart.
  static void ReleaseDependenciesIfNecessary(VJSONContainer* inContainer);
  // From Release when the graph has a cycle: when the reference released is
  // the last from outside, every member is emptied and the graph dies.
  bool ReleaseGraphDependenciesIfNecessary();

  bool HasCycle() const { return fHasCycle; }
  bool IsShared() const { return fIsShared; }
  uint32_t GetInternalRefs() const { return fInternalRefs; }
  uint32_t GetRefSum() const { return fRefSum.load(std::memory_order_relaxed); }
  size_t GetMemberCount() const { return fMembers.size(); }

  // A member's count changes.
  void AddToRefSum(uint32_t inDelta) { fRefSum.fetch_add(inDelta, std::memory_order_relaxed); }
  void SubtractFromRefSum(uint32_t inDelta) { fRefSum.fetch_sub(inDelta, std::memory_order_relaxed); }
  // A member goes (its destruction): it leaves the member list. The caller
  // disconnected its slots and releases the graph.
  void RemoveMember(VJSONContainer* inMember);
  // Slots of members that stop referencing members.
  void _LowerInternalRefs(uint32_t inCount);

 private:
  // Makes the container a member (one reference to this graph), and every
  // container it reaches, counting their references and container slots;
  // graphs met on the way are absorbed. Members met more often than
  // inExpectedMeetings mean a second path or a cycle.
  void _Collect(VJSONContainer* inRoot, uint32_t inExpectedMeetings);
  void _AddMember(VJSONContainer* inMember);
  // Takes the other graph's members and counts over.
  void _Absorb(VJSONGraph* inOther);
  // The container leaves the graph: its slots stop counting, its count
  // leaves the sum, its reference to the graph goes.
  void _Leave(VJSONContainer* inMember);

  std::atomic<uint32_t> fRefSum{0};
  uint32_t fInternalRefs = 0;
  bool fHasCycle = false;
  bool fIsShared = false;
  std::vector<VJSONContainer*> fMembers;
};

}  // namespace qorv
QORV_API_END
