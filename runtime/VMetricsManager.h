#pragma once
// Collects records of finished activities while a metrics session runs. A
// producer asks for a bind (a JSON object naming the kind and the duration
// of one activity), which it gets only when the kind is being collected and
// the activity lasted long enough; it fills the bind with the activity's
// data and hands it back. A consumer takes a deep copy of what was
// collected as one JSON array before the session ends.
//
// One instance, sMetricsSingleton, for the life of the program. Any task
// may call it; its lock is the last one a producer takes (the end of a
// progress session holds its indicator's lock meanwhile). A bind asked for
// while a session starts or ends follows either the old or the new
// settings.

#include <atomic>
#include <cstdint>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"

QORV_API_BEGIN
namespace qorv {

class VJSONArray;
class VJSONObject;

// The kind of an activity, as a bit index.
enum EMetricsKindBit : uint32_t {
  eMetricsKind0 = 0,
  eMetricsKind1 = 1,
  eMetricsKindProgress = 2  // a progress session
};

class VMetricsManager : public VObject {
 public:
  static VMetricsManager sMetricsSingleton;

  VMetricsManager() = default;
  ~VMetricsManager() override;
  VMetricsManager(const VMetricsManager&) = delete;
  VMetricsManager& operator=(const VMetricsManager&) = delete;

  // Collects the chosen kinds of activities lasting inMinDurationMs or
  // more; binds already collected stay.
  void StartSession(uint64_t inMinDurationMs, bool inCollectProgresses, bool inCollectKind0, bool inCollectKind1);
  // A new bind with "activityKind" (1 << kind) and "activityDuration"
  // (seconds) for the caller, or null when the activity is not collected.
  VJSONObject* CreateBind(EMetricsKindBit inKind, uint64_t inDurationMs) const;
  // Sets the bind's "activityData" to the data (shared) and keeps the bind.
  // The caller keeps its own references.
  void BindDatas(VJSONObject* inBind, VJSONObject* inData);
  // Stops collecting and drops what was collected.
  void EndSession();
  // A new array holding a deep copy of each bind, in the order they came.
  VJSONArray* CreateCollection() const;
  bool IsProgressesCollected() const;

 private:
  void _ReleaseBinds();

  mutable VCriticalSection fLock;
  std::vector<VJSONObject*> fBinds;
  std::atomic<uint64_t> fMinDuration{0};
  std::atomic<uint32_t> fKindMask{0};
};

}  // namespace qorv
QORV_API_END
