#pragma once
// A progress indicator follows one long operation made of nested steps.
// Each nesting level is a session: the operation opens it with a maximum
// (-1 when unknown) and a message, reports values, and ends it; a session
// opened inside another stacks the enclosing one, restored at the inner
// one's end. Reports also answer whether to go on: false once the user
// asked to stop, or, for an interruptible indicator, once the reporting
// task is asked to die.
//
// Who calls what: one working task opens, reports and ends sessions. Other
// tasks observe: they ask for a fresh snapshot (the working task builds it
// at its next report, so a report costs two counters and a store while
// nobody watches) and read the last one, a three-level summary of it, or
// the bag form. Observers never wait for the working task and never read
// its levels while it changes them: setters of messages and attributes and
// the session changes hold the indicator's lock; values are relaxed
// atomics.
//
// Every indicator is registered under its UUID with the process's progress
// manager while it lives (see VProgressManager.h); a remote peer's sessions
// can be mirrored into one (see VRemoteProgressSessionInfo.h). Reference
// counted.

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VProgressIndicatorInfo.h"
#include "values/VUUID.h"

QORV_API_BEGIN
namespace qorv {

class VRemoteProgressSessionInfo;
class VStream;
class VValueBag;
class VValueSingle;

// A snapshot of every level of an indicator, outermost first, the current
// level last. Never changed once made, so a retained one stays valid.
class VRefCountedSessionInfo : public VObject, public IRefCountable {
 public:
  explicit VRefCountedSessionInfo(std::vector<VProgressIndicatorInfo>&& inLevels) : fLevels(std::move(inLevels)) {}
  const std::vector<VProgressIndicatorInfo>& GetLevels() const { return fLevels; }
  size_t GetCount() const { return fLevels.size(); }

 private:
  const std::vector<VProgressIndicatorInfo> fLevels;
};

// Up to three levels of an indicator: the outermost, the one below the
// innermost and the innermost (fewer levels fill the first places), with
// the whole count and the fraction done.
struct VProgressSessionInfo {
  VProgressIndicatorInfo fFirst;
  VProgressIndicatorInfo fSecond;
  VProgressIndicatorInfo fThird;
  int32_t fLevelCount = 0;
  int32_t fLevelsShown = 0;
  float fPercentDone = 0.0f;
  uint32_t fChangesVersion = 0;
};

class VProgressIndicator : public VObject, public IRefCountable {
 public:
  // A new UUID, session version 0.
  VProgressIndicator();
  VProgressIndicator(const VUUID& inUUID, uint32_t inSessionVersion);
  ~VProgressIndicator() override;
  VProgressIndicator(const VProgressIndicator&) = delete;
  VProgressIndicator& operator=(const VProgressIndicator&) = delete;

  const VUUID& GetUUID() const { return fUUID; }
  bool Lock() { return fLock.Lock(); }
  bool Unlock() { return fLock.Unlock(); }

  // The operation's title and a free text by which the manager finds the
  // indicator.
  void SetTitle(const VString& inTitle);
  void GetTitle(VString& outTitle) const;
  void SetUserInfo(const VString& inUserInfo);
  void GetUserInfo(VString& outUserInfo) const;

  // ------------------------------------------------------------ sessions
  void BeginSession(int64_t inMax, int64_t inValue, const VString& inMessage, bool inCanInterrupt,
                    IProgressInfoCollector* inCollector);
  // Value 0; interruptible as the indicator is.
  void BeginSession(int64_t inMax, const VString& inMessage, IProgressInfoCollector* inCollector = nullptr);
  void BeginSession(int64_t inMax, const VString& inMessage, bool inCanInterrupt,
                    IProgressInfoCollector* inCollector);
  void BeginUndeterminedSession(const VString& inMessage);
  void BeginUndeterminedSession(const VString& inMessage, bool inCanInterrupt, IProgressInfoCollector* inCollector);
  // Ends the current session (and first the sessions a mirroring opened);
  // nothing when none is open.
  void EndSession();
  int32_t GetSessionCount() const { return fSessionCount.load(std::memory_order_acquire); }
  // Counts outermost sessions: up when the first opens and when the last
  // ends.
  uint32_t GetSessionVersion() const { return fSessionVersion.load(std::memory_order_acquire); }
  // Up at every change of values, messages, attributes or sessions.
  uint32_t GetChangesVersion() const { return fChangesVersion.load(std::memory_order_acquire); }

  // ------------------------------------------------------------ reports
  // True to go on, false to stop. Outside a session: true, nothing
  // recorded.
  bool Progress(int64_t inValue);
  bool Increment(int64_t inDelta = 1);
  bool Decrement(int64_t inDelta = 1);
  void SetMaxValue(int64_t inMax);
  // 0 without a session.
  int64_t GetMaxValue() const;
  int64_t GetCurrentValue() const { return fCurrent.GetValue(); }
  void SetMessage(const VString& inMessage);
  void SetMessageAndValue(const VString& inMessage, int64_t inValue);
  void SetMessageAndIncrementValue(const VString& inMessage, int64_t inDelta);
  // The current level's formatted message; outMessage stays without a
  // session.
  void GetMessage(VString& outMessage) const;
  // With inForCurrentSession the current session's flag, else the
  // indicator's (which decides whether a dying task stops the reports).
  void SetCanInterrupt(bool inCanInterrupt, bool inForCurrentSession);
  bool GetCanInterrupt() const { return fCanInterrupt.load(std::memory_order_relaxed); }
  void SetAttribute(const VString& inName, const VValueSingle& inValue);
  void RemoveAttribute(const VString& inName);
  // Restarts the current session with a new message, maximum and value.
  void Reset(const VString& inMessage, int64_t inMax, int64_t inValue);
  // The current level's collector is stored through outPrevious when given.
  void SetProgressInfoCollector(IProgressInfoCollector* inCollector, IProgressInfoCollector** outPrevious);
  void SetProgressInfo(const VProgressIndicatorInfo& inInfo);
  // The user asked to stop: every later report answers false.
  void UserAbort() { fUserAbort.store(1, std::memory_order_release); }
  bool IsUserAborted() const { return fUserAbort.load(std::memory_order_acquire) != 0; }

  // ------------------------------------------------------------ observers
  // The last snapshot, retained, or null.
  VRefCountedSessionInfo* RetainSessionsInfos() const;
  // Asks the working task for a fresh snapshot at its next report.
  void UpdateSessionsInfos();
  // The summary of the last snapshot (asking for a fresher one), or, while
  // a remote session is mirrored, of the live levels; false when there is
  // none or the mirroring holds the lock.
  bool GetProgressInfo(VProgressSessionInfo& outInfo);
  // A copy of the level with that UUID; false when none has it.
  bool GetProgressInfo(const VUUID& inUUID, VProgressIndicatorInfo& outInfo) const;
  // The fraction of the whole operation done, for the working task: each
  // level's value over its maximum, scaled by the levels above. 0 without
  // a session or under a level without a maximum; a current level without
  // one gives its value itself.
  float ComputePercentDone() const;
  // The fraction of a list of levels, outermost first.
  static float ComputePercentDone(const VProgressIndicatorInfo* const* inLevels, size_t inCount);

  // Attributes "UserInfo", "SessionCount", "Title", "CanInterrupt", then
  // one element "SessionInfo" per open level, outermost first.
  virtual VError SaveInfoToBag(VValueBag& ioBag);
  // The identity for a remote peer: the word 1, the UUID's 16 bytes and the
  // session version, 22 bytes in the stream's order; or a bag with "uuid"
  // and "version", kind "VProgressIndicator".
  VError WriteInfoForRemote(VStream& ioStream) const;
  VError WriteInfoForRemote(VValueBag& ioBag, VString& outKind) const;

  // ------------------------------------------------------------ remote sessions
  // The state a peer needs to mirror this indicator: everything without
  // inPrevious, else what changed since it. False when nothing changed or
  // the working task holds the lock (try again later).
  bool GetProgressInfo(VRemoteProgressSessionInfo& outInfo, const VRemoteProgressSessionInfo* inPrevious) const;
  // Mirrors a peer's state: its sessions are opened above the local ones
  // and follow the peer until it has none left, the local outermost session
  // changes, or EndSession is called here.
  void UpdateFromRemoteInfo(const VRemoteProgressSessionInfo& inInfo);
  bool IsRemoteSessionActive() const { return fRemoteSessionActive.load(std::memory_order_acquire); }
  // Ends the mirrored sessions and stops mirroring; _CleanRemoteSession
  // ends them and keeps mirroring.
  void _CloseRemoteSession();
  void _CleanRemoteSession();

  // Hands the current level to the metrics manager when it collects
  // progress sessions.
  void DoMetrics();

 protected:
  virtual bool IsManagerValid() { return true; }
  // Called with the session count after an opening, and before an ending.
  virtual void DoBeginSession(int32_t) {}
  virtual void DoEndSession(int32_t) {}
  // Yields on a fiber; false once the user asked to stop.
  virtual bool DoProgress();

  // Leaves the manager's registry before the memory goes, so that the
  // registry never hands out an indicator on its way out.
  void DoOnRefCountZero() override;

 private:
  friend class VProgressManager;

  void _EndSession();
  // Builds the snapshot an observer asked for.
  void _CheckCollectInfo();
  // The answer of a report once the value is stored.
  bool _GoOn();
  void _DoMetrics(const VProgressIndicatorInfo& inLevel);
  // Opens one session holding the level (under the lock).
  void _OpenLevel(const VProgressIndicatorInfo& inLevel);
  // Every level of a remote state, first to last.
  void _OpenRemoteLevels(const VRemoteProgressSessionInfo& inInfo);
  // Ends the sessions beyond the base count.
  void _EndRemoteSessions();
  // The summary of the levels, outermost first.
  void _FillSummary(const VProgressIndicatorInfo* const* inLevels, size_t inCount, VProgressSessionInfo& outInfo) const;

  const VUUID fUUID;
  mutable VCriticalSection fLock;
  std::deque<VProgressIndicatorInfo> fSessionStack;
  VProgressIndicatorInfo fCurrent;
  std::atomic<int32_t> fSessionCount{0};
  std::atomic<bool> fRemoteSessionActive{false};
  uint32_t fMasterSessionVersion = 0;
  int32_t fRemoteBaseCount = 0;
  std::atomic<bool> fCanInterrupt{true};
  VString fTitle;
  std::atomic<uint32_t> fSessionVersion;
  std::atomic<int32_t> fUserAbort{0};
  std::atomic<uint32_t> fChangesVersion{0};
  // Up at every opening and ending of a session, so that a remote state
  // knows when the levels below the current one may have changed.
  std::atomic<uint32_t> fLevelsVersion{0};
  VString fUserInfo;

  mutable VCriticalSection fSessionsInfosLock;
  VRefCountedSessionInfo* fSessionsInfos = nullptr;
  std::atomic<uint32_t> fCollectedVersion{0xFFFFFFFF};
  std::atomic<uint32_t> fRequestedVersion{0};
};

}  // namespace qorv
QORV_API_END
