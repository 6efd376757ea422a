// The indicator's side of remote sessions: the state it ships to a peer and
// the mirroring of a peer's state.

#include "runtime/VProgressIndicator.h"
#include "runtime/VRemoteProgressSessionInfo.h"

namespace qorv {

bool VProgressIndicator::GetProgressInfo(VRemoteProgressSessionInfo& outInfo,
                                         const VRemoteProgressSessionInfo* inPrevious) const {
  if (!fLock.TryToLock()) return false;
  const int32_t count = GetSessionCount();
  const bool aborted = IsUserAborted();
  const bool canInterrupt = GetCanInterrupt();
  const uint32_t levelsVersion = fLevelsVersion.load(std::memory_order_relaxed);
  if (inPrevious != nullptr && inPrevious->fChangesVersion == GetChangesVersion()) {
    fLock.Unlock();
    return false;
  }
  // A state reused from an earlier call must not keep its levels.
  outInfo.Reset();
  bool wholeStack = true;
  if (inPrevious == nullptr) {
    outInfo.fUserAbort = aborted;
    outInfo.fCanInterrupt = canInterrupt;
    outInfo.fFlags = VRemoteProgressSessionInfo::eUserAbort | VRemoteProgressSessionInfo::eCanInterrupt;
  } else {
    if (aborted != inPrevious->fUserAbort) {
      outInfo.fUserAbort = aborted;
      outInfo.fFlags |= VRemoteProgressSessionInfo::eUserAbort;
    }
    if (canInterrupt != inPrevious->fCanInterrupt) {
      outInfo.fCanInterrupt = canInterrupt;
      outInfo.fFlags |= VRemoteProgressSessionInfo::eCanInterrupt;
    }
    // The current level alone suffices while the same sessions stay open:
    // no session opened or ended since (sessions replaced within one
    // millisecond keep the start time), and the current one's start stays.
    if (count == inPrevious->fSessionCount)
      wholeStack = count >= 1 && (inPrevious->fSessionStack.empty() || inPrevious->fLevelsVersion != levelsVersion ||
                                  fCurrent.GetStartTime() != inPrevious->fSessionStack.back().GetStartTime());
  }
  outInfo.FromProgressInfo(&fCurrent, wholeStack ? &fSessionStack : nullptr, count, GetChangesVersion(),
                           GetSessionVersion(), fMasterSessionVersion);
  outInfo.fLevelsVersion = levelsVersion;
  fLock.Unlock();
  return true;
}

void VProgressIndicator::_OpenLevel(const VProgressIndicatorInfo& inLevel) {
  if (GetSessionCount() != 0) fSessionStack.push_back(fCurrent);
  fCurrent = inLevel;
  fCurrent.fRemote = inLevel.fRemote;
  fLevelsVersion.fetch_add(1, std::memory_order_relaxed);
  const int32_t count = fSessionCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  DoBeginSession(count);
}

void VProgressIndicator::_OpenRemoteLevels(const VRemoteProgressSessionInfo& inInfo) {
  for (const VProgressIndicatorInfo& level : inInfo.fSessionStack) _OpenLevel(level);
}

void VProgressIndicator::_EndRemoteSessions() {
  while (GetSessionCount() > fRemoteBaseCount) _EndSession();
}

void VProgressIndicator::_CloseRemoteSession() {
  StLocker<VCriticalSection> lock(&fLock);
  if (!IsRemoteSessionActive()) return;
  _EndRemoteSessions();
  fRemoteSessionActive.store(false, std::memory_order_release);
}

void VProgressIndicator::_CleanRemoteSession() {
  StLocker<VCriticalSection> lock(&fLock);
  if (IsRemoteSessionActive()) _EndRemoteSessions();
}

void VProgressIndicator::UpdateFromRemoteInfo(const VRemoteProgressSessionInfo& inInfo) {
  using Info = VRemoteProgressSessionInfo;
  StLocker<VCriticalSection> lock(&fLock);
  if ((inInfo.fFlags & Info::eUserAbort) && !IsUserAborted())
    fUserAbort.store(inInfo.fUserAbort ? 1 : 0, std::memory_order_release);
  if (inInfo.fFlags & Info::eCanInterrupt) fCanInterrupt.store(inInfo.fCanInterrupt, std::memory_order_relaxed);

  if (!IsRemoteSessionActive()) {
    if (inInfo.fSessionCount == 0 || !(inInfo.fFlags & Info::eWholeStack) || inInfo.fSessionStack.empty()) return;
    fRemoteSessionActive.store(true, std::memory_order_release);
    fRemoteBaseCount = GetSessionCount();
    fMasterSessionVersion = inInfo.fSessionVersion;
    if (fRemoteBaseCount == 0) fSessionVersion.store(inInfo.fSessionVersion, std::memory_order_relaxed);
    fChangesVersion.store(inInfo.fChangesVersion, std::memory_order_relaxed);
    _OpenRemoteLevels(inInfo);
    return;
  }

  // The peer has no session left, or the local session the mirroring began
  // in is not the one open now: the mirroring ends.
  if (inInfo.fSessionCount == 0 ||
      (fRemoteBaseCount != 0 && inInfo.fMasterSessionVersion != GetSessionVersion())) {
    _CloseRemoteSession();
    return;
  }

  if (inInfo.fFlags & Info::eCurrentLevel) {
    if (inInfo.fChangesVersion == GetChangesVersion() || inInfo.fSessionStack.empty()) return;
    fCurrent.UpdateFromRemoteInfo(inInfo.fSessionStack.back(), inInfo.fCurrentUpdateFlags);
  } else if (inInfo.fFlags & Info::eWholeStack) {
    if (inInfo.fSessionStack.empty()) return;
    if (fMasterSessionVersion != inInfo.fSessionVersion) {
      // The peer began another outermost session: mirror it afresh, and
      // remember it, so that later states of it do not restart again.
      _EndRemoteSessions();
      fMasterSessionVersion = inInfo.fSessionVersion;
      if (fRemoteBaseCount == 0) fSessionVersion.store(inInfo.fSessionVersion, std::memory_order_relaxed);
      _OpenRemoteLevels(inInfo);
    } else if (inInfo.fChangesVersion != GetChangesVersion()) {
      // Sessions the peer opened or ended meanwhile are opened or ended
      // here too, so that the counts stay the peer's; then every level
      // takes the peer's.
      const size_t levels = inInfo.fSessionStack.size();
      while (static_cast<size_t>(GetSessionCount() - fRemoteBaseCount) > levels) _EndSession();
      for (size_t i = static_cast<size_t>(GetSessionCount() - fRemoteBaseCount); i < levels; ++i)
        _OpenLevel(inInfo.fSessionStack[i]);
      for (size_t i = 0; i + 1 < levels; ++i) {
        VProgressIndicatorInfo& stacked = fSessionStack[static_cast<size_t>(fRemoteBaseCount) + i];
        stacked = inInfo.fSessionStack[i];
        stacked.fRemote = inInfo.fSessionStack[i].fRemote;
      }
      fCurrent = inInfo.fSessionStack.back();
      fCurrent.fRemote = inInfo.fSessionStack.back().fRemote;
    } else {
      return;
    }
  } else {
    return;
  }
  fChangesVersion.store(inInfo.fChangesVersion, std::memory_order_relaxed);
}

}  // namespace qorv
