/*
 * Keeps the nested sessions of one operation as a current level plus a stack of the enclosing
 * ones. Opening a session inside another stacks the current level and refills it; ending one
 * restores the enclosing level and hands a copy of the ended one to the metrics manager. Observers
 * raise a request counter; the working task's next report then builds a snapshot under the level
 * lock and swaps it in under a second, short lock. Openings and endings must pair, since reports
 * act on the innermost session.
 */
#include "runtime/VProgressIndicator.h"

#include <algorithm>
#include <utility>

#include "files/VStream.h"
#include "json/VJSONCloner.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "runtime/VMetricsManager.h"
#include "runtime/VProgressManager.h"
#include "runtime/VTask.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

namespace Keys {
constexpr StPackedDictionaryKey UserInfo = StaticKey("UserInfo");
constexpr StPackedDictionaryKey SessionCount = StaticKey("SessionCount");
constexpr StPackedDictionaryKey Title = StaticKey("Title");
constexpr StPackedDictionaryKey CanInterrupt = StaticKey("CanInterrupt");
constexpr StPackedDictionaryKey SessionInfo = StaticKey("SessionInfo");
constexpr StPackedDictionaryKey uuid = StaticKey("uuid");
constexpr StPackedDictionaryKey version = StaticKey("version");
}  // namespace Keys

// Pointers to the levels, outermost first, the current one last.
std::vector<const VProgressIndicatorInfo*> LevelsOf(const std::deque<VProgressIndicatorInfo>& inStack,
                                                    const VProgressIndicatorInfo& inCurrent) {
  // The pointers lead into the caller's stack and current level, so they are good only until a
  // session opens or ends.
  std::vector<const VProgressIndicatorInfo*> levels;
  levels.reserve(inStack.size() + 1);
  for (const VProgressIndicatorInfo& level : inStack) levels.push_back(&level);
  levels.push_back(&inCurrent);
  return levels;
}

}  // namespace

VProgressIndicator::VProgressIndicator() : VProgressIndicator(VUUID(true), 0) {}

VProgressIndicator::VProgressIndicator(const VUUID& inUUID, uint32_t inSessionVersion)
    : fUUID(inUUID), fSessionVersion(inSessionVersion) {
  VProgressManager::RegisterProgress(this);
}

VProgressIndicator::~VProgressIndicator() {
  // Repeats the call in DoOnRefCountZero to cover an indicator destroyed without its count
  // reaching zero, such as a local variable.
  VProgressManager::UnregisterProgress(this);
  ReleaseRefCountable(&fSessionsInfos);
}

void VProgressIndicator::DoOnRefCountZero() {
  // Out of the registry before anything of it is destroyed.
  VProgressManager::UnregisterProgress(this);
  delete this;
}

void VProgressIndicator::SetTitle(const VString& inTitle) {
  StLocker<VCriticalSection> lock(&fLock);
  fTitle = inTitle;
}

void VProgressIndicator::GetTitle(VString& outTitle) const {
  StLocker<VCriticalSection> lock(&fLock);
  outTitle = fTitle;
}

void VProgressIndicator::SetUserInfo(const VString& inUserInfo) {
  StLocker<VCriticalSection> lock(&fLock);
  fUserInfo = inUserInfo;
}

void VProgressIndicator::GetUserInfo(VString& outUserInfo) const {
  StLocker<VCriticalSection> lock(&fLock);
  outUserInfo = fUserInfo;
}

// ---------------------------------------------------------------- sessions

void VProgressIndicator::BeginSession(int64_t inMax, int64_t inValue, const VString& inMessage, bool inCanInterrupt,
                                      IProgressInfoCollector* inCollector) {
  StLocker<VCriticalSection> lock(&fLock);
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  // Only an outermost opening raises the session version. A nested one saves the enclosing level
  // instead, so the stack holds one level fewer than the session count: count 3 means two stacked
  // levels and fCurrent.
  if (GetSessionCount() == 0)
    fSessionVersion.fetch_add(1, std::memory_order_relaxed);
  else
    fSessionStack.push_back(fCurrent);
  // The level keeps its UUID, task id and attributes.
  fCurrent.fMessage = inMessage;
  fCurrent.fValue = inValue;
  fCurrent.fMax = inMax;
  fCurrent.fCanInterrupt = inCanInterrupt;
  fCurrent._ResetStartTime();
  fCurrent.fCollector = inCollector;
  fCurrent.SetCollectedInfo(nullptr);
  fLevelsVersion.fetch_add(1, std::memory_order_relaxed);
  // Published with release order after the level is filled, so that a task that reads the new
  // count also sees the level's fields. The hook below runs with the lock held.
  const int32_t count = fSessionCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  DoBeginSession(count);
}

void VProgressIndicator::BeginSession(int64_t inMax, const VString& inMessage, IProgressInfoCollector* inCollector) {
  BeginSession(inMax, 0, inMessage, GetCanInterrupt(), inCollector);
}

void VProgressIndicator::BeginSession(int64_t inMax, const VString& inMessage, bool inCanInterrupt,
                                      IProgressInfoCollector* inCollector) {
  BeginSession(inMax, 0, inMessage, inCanInterrupt, inCollector);
}

void VProgressIndicator::BeginUndeterminedSession(const VString& inMessage) {
  BeginSession(-1, 0, inMessage, GetCanInterrupt(), nullptr);
}

void VProgressIndicator::BeginUndeterminedSession(const VString& inMessage, bool inCanInterrupt,
                                                  IProgressInfoCollector* inCollector) {
  BeginSession(-1, 0, inMessage, inCanInterrupt, inCollector);
}

void VProgressIndicator::EndSession() {
  // _EndSession takes this lock again while it is held here, so the lock has to be re-entrant.
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  // Mirrored sessions lie above the local ones, so they go first; _EndSession then ends the local
  // one, testing the count again.
  if (IsRemoteSessionActive()) _CloseRemoteSession();
  _EndSession();
}

void VProgressIndicator::_EndSession() {
  StLocker<VCriticalSection> lock(&fLock);
  const int32_t count = GetSessionCount();
  if (count == 0) return;
  // A requested snapshot is built first, while the ending level is still in place. The metrics
  // come last and from a copy, because by then fCurrent holds the enclosing level. After the last
  // session fCurrent keeps its old contents, which is why GetMaxValue and GetMessage test the
  // count.
  _CheckCollectInfo();
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  // The metrics describe the session that ends, not the one it returns to.
  VProgressIndicatorInfo ended(fCurrent);
  if (!fSessionStack.empty()) {
    fCurrent = fSessionStack.back();
    // The level returns as it was, local or mirrored.
    fCurrent.fRemote = fSessionStack.back().fRemote;
    fSessionStack.pop_back();
  }
  DoEndSession(count);
  fLevelsVersion.fetch_add(1, std::memory_order_relaxed);
  fSessionCount.store(count - 1, std::memory_order_release);
  // Starting from 0, an outermost session makes the version 1 on opening and 2 on ending, so a
  // version noted earlier tells whether that same session is still open.
  if (count == 1) fSessionVersion.fetch_add(1, std::memory_order_relaxed);
  _DoMetrics(ended);
}

// ---------------------------------------------------------------- reports

bool VProgressIndicator::DoProgress() {
  VTaskMgr::Yield();
  return !IsUserAborted();
}

bool VProgressIndicator::_GoOn() {
  // A user's stop counts whatever the interrupt flag says; the flag only decides whether the
  // reporting task's state matters too. Code running outside a task goes on.
  const bool goOn = DoProgress();
  if (!goOn || !GetCanInterrupt()) return goOn;
  VTask* task = VTaskMgr::GetCurrentTask();
  return task == nullptr || task->GetState() < eTaskStateDying;
}

bool VProgressIndicator::Progress(int64_t inValue) {
  // Runs before the value is stored, so a requested snapshot shows the previous report: with 40
  // stored, Progress(50) publishes 40 and then stores 50.
  _CheckCollectInfo();
  if (GetSessionCount() == 0) return true;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.SetValue(inValue);
  return _GoOn();
}

bool VProgressIndicator::Increment(int64_t inDelta) {
  _CheckCollectInfo();
  if (GetSessionCount() == 0) return true;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.AddToValue(inDelta);
  return _GoOn();
}

bool VProgressIndicator::Decrement(int64_t inDelta) { return Increment(-inDelta); }

void VProgressIndicator::SetMaxValue(int64_t inMax) {
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.SetMax(inMax);
}

int64_t VProgressIndicator::GetMaxValue() const { return GetSessionCount() == 0 ? 0 : fCurrent.GetMax(); }

void VProgressIndicator::SetMessage(const VString& inMessage) {
  _CheckCollectInfo();
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.fMessage = inMessage;
}

void VProgressIndicator::SetMessageAndValue(const VString& inMessage, int64_t inValue) {
  _CheckCollectInfo();
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.fMessage = inMessage;
  fCurrent.SetValue(inValue);
}

void VProgressIndicator::SetMessageAndIncrementValue(const VString& inMessage, int64_t inDelta) {
  _CheckCollectInfo();
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.fMessage = inMessage;
  fCurrent.AddToValue(inDelta);
}

void VProgressIndicator::GetMessage(VString& outMessage) const {
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() != 0) fCurrent.GetMessage(outMessage);
}

void VProgressIndicator::SetCanInterrupt(bool inCanInterrupt, bool inForCurrentSession) {
  if (!inForCurrentSession) {
    // Read by _GoOn and used as the default for sessions opened later; levels already open keep
    // their own flag, which _GoOn does not read.
    fCanInterrupt.store(inCanInterrupt, std::memory_order_relaxed);
    return;
  }
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.fCanInterrupt = inCanInterrupt;
}

void VProgressIndicator::SetAttribute(const VString& inName, const VValueSingle& inValue) {
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.SetAttribute(inName, inValue);
}

void VProgressIndicator::RemoveAttribute(const VString& inName) {
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent.RemoveAttribute(inName);
}

void VProgressIndicator::Reset(const VString& inMessage, int64_t inMax, int64_t inValue) {
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fCurrent.fMessage = inMessage;
  fCurrent.SetValue(inValue);
  fCurrent.SetMax(inMax);
  // Whatever the session was opened with, it becomes interruptible and has no collector until
  // SetProgressInfoCollector gives it one. The count, the stack and the session version stay, as
  // it is still the same session.
  fCurrent.fCanInterrupt = true;
  fCurrent._ResetStartTime();
  fCurrent.fCollector = nullptr;
  fCurrent.SetCollectedInfo(nullptr);
}

void VProgressIndicator::SetProgressInfoCollector(IProgressInfoCollector* inCollector,
                                                  IProgressInfoCollector** outPrevious) {
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  if (outPrevious != nullptr) *outPrevious = fCurrent.fCollector;
  fCurrent.fCollector = inCollector;
}

void VProgressIndicator::SetProgressInfo(const VProgressIndicatorInfo& inInfo) {
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  fChangesVersion.fetch_add(1, std::memory_order_relaxed);
  fCurrent = inInfo;
}

// ---------------------------------------------------------------- snapshots

void VProgressIndicator::_CheckCollectInfo() {
  // Equal versions are the cheap path while nobody asks. They start apart (0 and 0xFFFFFFFF), so
  // the first report in a session builds a snapshot unasked. If a request raises 5 to 6 during the
  // collection, 5 is stored as collected and the next report builds again.
  const uint32_t requested = fRequestedVersion.load(std::memory_order_acquire);
  if (requested == fCollectedVersion.load(std::memory_order_acquire) || GetSessionCount() == 0) return;
  StLocker<VCriticalSection> lock(&fLock);
  if (GetSessionCount() == 0) return;
  // Marked first, so that a collector that reports to the indicator does
  // not start the collection again.
  fCollectedVersion.store(requested, std::memory_order_release);
  std::vector<VProgressIndicatorInfo> levels;
  levels.reserve(fSessionStack.size() + 1);
  auto collect = [this, &levels](VProgressIndicatorInfo& ioLevel) {
    if (IProgressInfoCollector* collector = ioLevel.fCollector) {
      // levels is empty only while the outermost level is handled, so the second argument marks
      // that level for the collector.
      VJSONObject* info = collector->CollectInfo(this, levels.empty());
      // A null answer clears what the level had collected before. Otherwise CollectInfo hands over
      // a reference, given up once the level has the info.
      ioLevel.SetCollectedInfo(info);
      if (info != nullptr) info->Release();
    }
    levels.push_back(ioLevel);
  };
  for (VProgressIndicatorInfo& level : fSessionStack) collect(level);
  collect(fCurrent);
  VRefCountedSessionInfo* snapshot = new VRefCountedSessionInfo(std::move(levels));
  VRefCountedSessionInfo* old;
  {
    // RetainSessionsInfos takes only this lock, so it waits for the exchange at most, not for the
    // collectors above. The order is fLock first, then this one.
    StLocker<VCriticalSection> infosLock(&fSessionsInfosLock);
    old = std::exchange(fSessionsInfos, snapshot);
  }
  // Released outside the inner lock, since dropping the last reference destroys all the copied
  // levels.
  if (old != nullptr) old->Release();
}

VRefCountedSessionInfo* VProgressIndicator::RetainSessionsInfos() const {
  StLocker<VCriticalSection> lock(&fSessionsInfosLock);
  // Read and retained under one lock; otherwise _CheckCollectInfo could release the snapshot
  // between the two steps.
  if (fSessionsInfos != nullptr) fSessionsInfos->Retain();
  return fSessionsInfos;
}

void VProgressIndicator::UpdateSessionsInfos() {
  if (GetSessionCount() != 0) fRequestedVersion.fetch_add(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------- observers

float VProgressIndicator::ComputePercentDone(const VProgressIndicatorInfo* const* inLevels, size_t inCount) {
  if (inCount == 0) return 0.0f;
  const VProgressIndicatorInfo& current = *inLevels[inCount - 1];
  const int64_t currentMax = current.GetMax();
  // Without a maximum there is no fraction: a value of 7 gives 7.0, so callers can't take 1 as the
  // upper bound.
  if (currentMax <= 0) return static_cast<float>(current.GetValue());
  float scale = 1.0f;
  float sum = 0.0f;
  // A level is worth one unit of the level above, so its share shrinks by the product of the
  // maxima so far. For 1 of 4 with 5 of 10 inside it, scale becomes 4 and sum 0.25, then 5 / (4 *
  // 10) adds 0.125, giving 0.375.
  for (size_t i = 0; i + 1 < inCount; ++i) {
    const int64_t max = inLevels[i]->GetMax();
    if (max < 1) return 0.0f;
    scale *= static_cast<float>(max);
    sum += static_cast<float>(inLevels[i]->GetValue()) / scale;
  }
  return sum + static_cast<float>(current.GetValue()) / (scale * static_cast<float>(currentMax));
}

float VProgressIndicator::ComputePercentDone() const {
  if (GetSessionCount() == 0) return 0.0f;
  // Reads the live levels without the lock, which is right only for the task that opens and ends
  // the sessions.
  const std::vector<const VProgressIndicatorInfo*> levels = LevelsOf(fSessionStack, fCurrent);
  return ComputePercentDone(levels.data(), levels.size());
}

void VProgressIndicator::_FillSummary(const VProgressIndicatorInfo* const* inLevels, size_t inCount,
                                      VProgressSessionInfo& outInfo) const {
  // A missing place is cleared; a level shown keeps its remote mark.
  auto show = [](VProgressIndicatorInfo& outPlace, const VProgressIndicatorInfo* inLevel) {
    outPlace = inLevel;
    outPlace.fRemote = inLevel != nullptr && inLevel->fRemote;
  };
  // With five levels the places show indexes 0, 3 and 4; with two, 0 and 1 and a cleared third.
  // The count and the fraction still cover all five or two.
  show(outInfo.fFirst, inCount >= 1 ? inLevels[0] : nullptr);
  show(outInfo.fSecond, inCount >= 3 ? inLevels[inCount - 2] : inCount == 2 ? inLevels[1] : nullptr);
  show(outInfo.fThird, inCount >= 3 ? inLevels[inCount - 1] : nullptr);
  outInfo.fLevelCount = static_cast<int32_t>(inCount);
  outInfo.fLevelsShown = static_cast<int32_t>(std::min<size_t>(inCount, 3));
  outInfo.fPercentDone = ComputePercentDone(inLevels, inCount);
  outInfo.fChangesVersion = GetChangesVersion();
}

bool VProgressIndicator::GetProgressInfo(VProgressSessionInfo& outInfo) {
  if (!IsRemoteSessionActive()) {
    // A later report serves this request, so the answer normally comes from the snapshot already
    // there; an observer that polls gets the fresher one next time.
    UpdateSessionsInfos();
    VRefPtr<VRefCountedSessionInfo> snapshot = AdoptRef(RetainSessionsInfos());
    if (!snapshot) return false;
    std::vector<const VProgressIndicatorInfo*> levels;
    for (const VProgressIndicatorInfo& level : snapshot->GetLevels()) levels.push_back(&level);
    _FillSummary(levels.data(), levels.size(), outInfo);
    return true;
  }
  // The mirrored levels change only under the lock; an observer never waits
  // for it.
  if (!fLock.TryToLock()) return false;
  const bool open = GetSessionCount() != 0;
  if (open) {
    const std::vector<const VProgressIndicatorInfo*> levels = LevelsOf(fSessionStack, fCurrent);
    _FillSummary(levels.data(), levels.size(), outInfo);
  }
  fLock.Unlock();
  return open;
}

bool VProgressIndicator::GetProgressInfo(const VUUID& inUUID, VProgressIndicatorInfo& outInfo) const {
  StLocker<VCriticalSection> lock(&fLock);
  // A nested session keeps the UUID of the level it was opened over, so several levels can match.
  // The current one wins, then the innermost stacked one, as the loop overwrites earlier matches.
  if (fCurrent.GetUUID() == inUUID) {
    outInfo = fCurrent;
    return true;
  }
  bool found = false;
  for (const VProgressIndicatorInfo& level : fSessionStack) {
    if (level.GetUUID() == inUUID) {
      outInfo = level;
      found = true;
    }
  }
  return found;
}

VError VProgressIndicator::SaveInfoToBag(VValueBag& ioBag) {
  // Held throughout so that SessionCount agrees with the elements: count 3 gives two stacked
  // levels and then fCurrent.
  StLocker<VCriticalSection> lock(&fLock);
  ioBag.SetAttribute(Keys::UserInfo, fUserInfo);
  ioBag.SetAttribute(Keys::SessionCount, VLong(GetSessionCount()));
  ioBag.SetAttribute(Keys::Title, fTitle);
  ioBag.SetAttribute(Keys::CanInterrupt, VBoolean(GetCanInterrupt()));
  auto add = [&ioBag](const VProgressIndicatorInfo& inLevel) {
    VRefPtr<VValueBag> element = AdoptRef(new VValueBag);
    VString kind;
    inLevel.SaveToBag(*element, kind, nullptr);
    ioBag.AddElement(Keys::SessionInfo, element.Get());
  };
  for (const VProgressIndicatorInfo& level : fSessionStack) add(level);
  if (GetSessionCount() != 0) add(fCurrent);
  return VE_OK;
}

VError VProgressIndicator::WriteInfoForRemote(VStream& ioStream) const {
  ioStream.Put<uint16_t>(1);
  ioStream.PutValue(fUUID, false);
  ioStream.Put<uint32_t>(GetSessionVersion());
  return ioStream.GetLastError();
}

VError VProgressIndicator::WriteInfoForRemote(VValueBag& ioBag, VString& outKind) const {
  ioBag.SetAttribute(Keys::uuid, fUUID);
  // The unsigned version goes in as a signed number with the same 32 bits: 4294967295 is stored as
  // -1, and a reader has to cast it back.
  ioBag.SetAttribute(Keys::version, VLong(static_cast<int32_t>(GetSessionVersion())));
  outKind = VString("VProgressIndicator");
  return VE_OK;
}

// ---------------------------------------------------------------- metrics

void VProgressIndicator::DoMetrics() {
  StLocker<VCriticalSection> lock(&fLock);
  _DoMetrics(fCurrent);
}

void VProgressIndicator::_DoMetrics(const VProgressIndicatorInfo& inLevel) {
  // Both callers hold fLock, which covers fTitle and the level. The bind is asked for first
  // because a null one, for a kind not collected or a session too short, spares building the JSON.
  VRefPtr<VJSONObject> bind =
      AdoptRef(VMetricsManager::sMetricsSingleton.CreateBind(eMetricsKindProgress, inLevel.GetElapsedMilliseconds()));
  if (!bind) return;
  VRefPtr<VJSONObject> data = AdoptRef(new VJSONObject);
  inLevel.GetJSONObject(*data);
  data->SetProperty(VString("title"), VJSONValue(fTitle));
  VString message;
  inLevel.GetMessage(message);
  data->SetProperty(VString("infoMessage"), VJSONValue(message));
  if (VRefPtr<VValueBag> extra = AdoptRef(inLevel.RetainExtraInfoBag())) {
    VError error = VE_OK;
    VRefPtr<VJSONObject> extraObject = AdoptRef(extra->BuildJSONObject(error));
    // A bag that fails to convert costs only this property, and a failed clone below only its own;
    // the record is still delivered.
    if (extraObject && error == VE_OK) data->SetProperty(VString("extraInfo"), VJSONValue(extraObject.Get()));
  }
  if (VJSONObject* collected = inLevel.GetCollectedInfo()) {
    VJSONValue copy;
    VJSONCloner cloner;
    if (cloner.CloneObject(collected, copy) == VE_OK) data->SetProperty(VString("subOperations"), copy);
  }
  // Takes the manager's lock while fLock is held, so code holding the manager's lock must not call
  // into an indicator.
  VMetricsManager::sMetricsSingleton.BindDatas(bind.Get(), data.Get());
}

}  // namespace qorv
