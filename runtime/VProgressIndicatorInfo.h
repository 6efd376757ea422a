#pragma once
// The information of one level of a progress indicator: message, value,
// maximum, start time, interruptibility, free attributes and the JSON
// information a collector supplies. An indicator keeps one for its current
// session and one per enclosing session; snapshots, summaries and remote
// states carry copies. Copies clone the attribute bag and share the
// collected JSON object.
//
// Forms: the message formatted with the level's figures, a JSON object (for
// reports) and a bag, full or holding only what differs from a previous
// information (for remote peers).
//
// Value and maximum may be read by one task while the task that reports
// stores them; every other field belongs to whoever holds the information
// (for an indicator's levels, under the indicator's lock).

#include <atomic>
#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VTaskMgr.h"
#include "values/VUUID.h"

QORV_API_BEGIN
namespace qorv {

class VJSONObject;
class VProgressIndicator;
class VValueBag;
class VValueSingle;

// A number that one task stores while others read it: relaxed atomic loads
// and stores (plain moves on common processors), copied by value.
template <class T>
class VRelaxedNumber {
 public:
  VRelaxedNumber(T inValue = T()) : fValue(inValue) {}
  VRelaxedNumber(const VRelaxedNumber& inOther) : fValue(inOther.Load()) {}
  VRelaxedNumber& operator=(const VRelaxedNumber& inOther) {
    Store(inOther.Load());
    return *this;
  }
  VRelaxedNumber& operator=(T inValue) {
    Store(inValue);
    return *this;
  }
  operator T() const { return Load(); }
  T Load() const { return fValue.load(std::memory_order_relaxed); }
  void Store(T inValue) { fValue.store(inValue, std::memory_order_relaxed); }
  // Only the storing task adds, so a load and a store suffice.
  void Add(T inDelta) { Store(static_cast<T>(Load() + inDelta)); }

 private:
  std::atomic<T> fValue;
};

// Supplies the JSON information of a level, asked when an observer wants a
// fresh snapshot. No implementation is part of the toolbox.
class IProgressInfoCollector {
 public:
  virtual ~IProgressInfoCollector() = default;
  // A retained object, or null. inIsFirst: the outermost level.
  virtual VJSONObject* CollectInfo(VProgressIndicator* inIndicator, bool inIsFirst) = 0;
};

class VProgressIndicatorInfo : public VObject {
 public:
  // Bits of "fUpdateFlags": which keys a bag carries.
  enum EUpdateFlags : uint32_t {
    eUpdateMessage = 0x1,
    eUpdateValue = 0x2,
    eUpdateMax = 0x4,
    eUpdateStartTime = 0x8,
    eUpdateCanInterrupt = 0x10,
    eUpdateExtraVersion = 0x20,
    eUpdateExtraBag = 0x40,
    eUpdateAll = 0x400
  };

  // The current task's id (0 without a task), a new UUID, nothing done,
  // starting now, interruptible, local.
  VProgressIndicatorInfo();
  // Everything, the attribute bag cloned.
  VProgressIndicatorInfo(const VProgressIndicatorInfo& inOther);
  // Everything but the remote mark, which stays.
  VProgressIndicatorInfo& operator=(const VProgressIndicatorInfo& inOther);
  // The same from a non-null information; null clears all but the UUID and
  // the task id (value, maximum and start time 0, interruptible, extra
  // version 0).
  VProgressIndicatorInfo& operator=(const VProgressIndicatorInfo* inOther);
  ~VProgressIndicatorInfo() override;

  // Value and maximum 0, no message, starting now, no attributes (their
  // version moves on), no collector and no collected information. UUID,
  // task id, interruptibility and remote mark stay.
  void Reset();
  void _ResetStartTime();

  VTaskID GetTaskID() const { return fTaskID; }
  const VUUID& GetUUID() const { return fUUID; }
  const VString& GetRawMessage() const { return fMessage; }
  void SetRawMessage(const VString& inMessage) { fMessage = inMessage; }
  int64_t GetValue() const { return fValue; }
  void SetValue(int64_t inValue) { fValue = inValue; }
  void AddToValue(int64_t inDelta) { fValue.Add(inDelta); }
  // -1 for an undetermined session; 0 or less: no maximum.
  int64_t GetMax() const { return fMax; }
  void SetMax(int64_t inMax) { fMax = inMax; }
  // Milliseconds of VSystem::GetCurrentTime.
  uint32_t GetStartTime() const { return fStartTime; }
  void SetStartTime(uint32_t inStartTime) { fStartTime = inStartTime; }
  // Milliseconds since the start, as the 32-bit clock counts them.
  uint32_t GetElapsedMilliseconds() const;
  bool GetCanInterrupt() const { return fCanInterrupt; }
  void SetCanInterrupt(bool inCanInterrupt) { fCanInterrupt = inCanInterrupt; }
  bool IsRemote() const { return fRemote; }
  void SetRemote(bool inRemote) { fRemote = inRemote; }
  uint32_t GetExtraInfoBagVersion() const { return fExtraInfoBagVersion; }
  IProgressInfoCollector* GetCollector() const { return fCollector; }
  void SetCollector(IProgressInfoCollector* inCollector) { fCollector = inCollector; }
  // Not retained; null when there is none.
  VJSONObject* GetCollectedInfo() const { return fCollectedInfo; }
  // Retains the new one and releases the old one.
  void SetCollectedInfo(VJSONObject* inInfo);

  // Sets or removes a free attribute; the bag is made when needed and its
  // version moves on.
  void SetAttribute(const VString& inName, const VValueSingle& inValue);
  void RemoveAttribute(const VString& inName);
  // Retained, or null.
  VValueBag* RetainExtraInfoBag() const;

  // The message with "{curValue}", "{maxValue}", "{rateValue}" (percent
  // done, 0 without a maximum), "{startTime}" (when the session began) and
  // "{duration}" (how long it has run) filled in, other braced names
  // removed. outMessage is left as it is when the message is empty.
  void GetMessage(VString& outMessage) const;
  // Whole percent done: 0 without a maximum or below 0.
  int64_t GetRateValue() const;

  // Clears the object and fills "message", "maxValue", "currentValue",
  // "interruptible", "remote", "uuid", "taskId", "startTime" (local time)
  // and "duration" (milliseconds), then merges a copy of the collected
  // information over them.
  void GetJSONObject(VJSONObject& outObject) const;

  // Without inPrevious every key, "fUpdateFlags" 0x400; with it only the
  // keys whose fields differ, their bits in "fUpdateFlags". outKind is
  // "VProgressIndicatorInfo".
  VError SaveToBag(VValueBag& ioBag, VString& outKind, const VProgressIndicatorInfo* inPrevious) const;
  // Reads the keys "fUpdateFlags" names (all of them without it or with
  // 0x400). A missing message clears it; a missing number or boolean stays.
  VError LoadFromBag(const VValueBag& inBag);
  // Takes the fields of the bits from the other (0x400: all; the start time
  // never).
  void UpdateFromRemoteInfo(const VProgressIndicatorInfo& inOther, uint32_t inUpdateFlags);

 private:
  friend class VProgressIndicator;

  void _CopyFrom(const VProgressIndicatorInfo& inOther);
  void _SetExtraInfoBag(VValueBag* inBag);

  VTaskID fTaskID = 0;
  VUUID fUUID;
  VString fMessage;
  VRelaxedNumber<int64_t> fValue = 0;
  VRelaxedNumber<int64_t> fMax = 0;
  uint32_t fStartTime = 0;
  bool fCanInterrupt = true;
  bool fRemote = false;
  VValueBag* fExtraInfoBag = nullptr;
  uint32_t fExtraInfoBagVersion = 0;
  IProgressInfoCollector* fCollector = nullptr;
  VJSONObject* fCollectedInfo = nullptr;
};

}  // namespace qorv
QORV_API_END
