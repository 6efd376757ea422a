#pragma once
// The state of an indicator's sessions as one process ships it to another:
// made by VProgressIndicator::GetProgressInfo, carried as a value bag,
// applied by VProgressIndicator::UpdateFromRemoteInfo on the mirroring
// side. fFlags tells which fields are meaningful; the levels are the whole
// stack (current last) or the current level alone. Plain data, owned by
// value.

#include <cstdint>
#include <deque>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"
#include "runtime/VProgressIndicatorInfo.h"

QORV_API_BEGIN
namespace qorv {

class VValueBag;

class VRemoteProgressSessionInfo : public VObject {
 public:
  // Bits of fFlags.
  enum EFlags : uint32_t {
    eSessionCount = 0x01,
    eChangesVersion = 0x02,
    eSessionVersion = 0x04,
    eMasterSessionVersion = 0x08,
    eUserAbort = 0x10,
    eCanInterrupt = 0x20,
    eCurrentLevel = 0x40,  // only the current level
    eWholeStack = 0x80
  };

  VRemoteProgressSessionInfo() = default;
  // Every field but fCurrentUpdateFlags; null gives the empty state.
  explicit VRemoteProgressSessionInfo(const VRemoteProgressSessionInfo* inOther);
  VRemoteProgressSessionInfo(const VRemoteProgressSessionInfo& inOther) : VRemoteProgressSessionInfo(&inOther) {}
  VRemoteProgressSessionInfo& operator=(const VRemoteProgressSessionInfo& inOther);

  void Reset();
  // Sets the counts and versions; with inStack the whole stack and the
  // current level, else (with sessions open) the current level alone.
  void FromProgressInfo(const VProgressIndicatorInfo* inCurrent, const std::deque<VProgressIndicatorInfo>* inStack,
                        int32_t inSessionCount, uint32_t inChangesVersion, uint32_t inSessionVersion,
                        uint32_t inMasterSessionVersion);

  // "fFlags", the fields of its bits, then the element "fCurrent" (written
  // against inPrevious's current level when both have the same session
  // count) or the elements "fSessionStack". outKind is
  // "DistantSessionInfo".
  VError SaveToBag(VValueBag& ioBag, VString& outKind, const VRemoteProgressSessionInfo* inPrevious) const;
  // The levels of a bag from the whole stack are marked remote. A bag whose
  // "fCurrent" element is not single leaves no level.
  VError LoadFromBag(const VValueBag& inBag);

  int32_t fSessionCount = 0;
  std::deque<VProgressIndicatorInfo> fSessionStack;
  uint32_t fChangesVersion = 0;
  uint32_t fMasterSessionVersion = 0;
  uint32_t fSessionVersion = 0;
  bool fUserAbort = false;
  bool fCanInterrupt = false;
  uint32_t fFlags = 0;
  // The "fUpdateFlags" of the loaded current level.
  uint32_t fCurrentUpdateFlags = 0;
  // The producer's count of session openings and endings, kept on its side
  // only (not in the bag form) to tell when the whole stack must go again.
  uint32_t fLevelsVersion = 0;
};

}  // namespace qorv
QORV_API_END
