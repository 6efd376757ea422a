/*
 * Keeps the list of folder watches and carries their changes from the platform's reader to the
 * handler on the starting task. The platform half queues changes with AddChanges, SignalChange
 * posts a message when none is pending, and EventSignaledCallback empties the queue on the watch's
 * task and calls the handler. Three locks share the work: fLock guards the list, fPendingLock a
 * watch's queue and handler, and fDeliveryLock is held while a handler runs. Stopping takes the
 * watch off the list first, then clears its handler, stops the platform side and waits for a
 * running delivery.
 */
#include "files/VFileSystemNotifier.h"

#include <algorithm>

#include "app/ILogger.h"
#include "app/VProcess.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFileSystemNotification.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTask.h"

namespace qorv {

// ---------------------------------------------------------------- handlers

void VFileSystemNotifier::IEventHandler::OnFileSystemWatchError(const VFilePath& inFolder, VError inError) {
  // Without a process object, or without a logger for warnings, the failure is dropped before any
  // text is built.
  ILogger* logger = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger(EML_Warning) : nullptr;
  if (logger == nullptr) return;
  VString folder;
  inFolder.GetPosixPath(folder);
  VString code;
  AdoptRef(new VErrorBase(inError))->GetErrorString(code);
  VString message;
  message.Printf("The folder %S cannot be watched, its changes go unseen (%S)", &folder, &code);
  logger->LogMessage(EML_Warning, message, VString("fileSystemNotifier"));
}

// ---------------------------------------------------------------- one watch

VFileSystemNotifier::VChangeData::VChangeData(const VFilePath& inFolder, EventKind inKinds,
                                              IEventHandler* inHandler, VTask* inTask,
                                              XMacFileSystemNotification* inPlatform)
    : fFolder(inFolder),
      fKinds(inKinds),
      fTask(inTask),
      fPlatform(inPlatform),
      fStartHandler(inHandler),
      fHandler(inHandler) {
  // The watch keeps its task object alive, so that a delivery can still be posted to it. The
  // destructor gives the reference back.
  if (fTask != nullptr) fTask->Retain();
}

VFileSystemNotifier::VChangeData::~VChangeData() {
  if (fTask != nullptr) fTask->Release();
}

bool VFileSystemNotifier::VChangeData::AddChanges(std::vector<Change>&& inChanges,
                                                  std::vector<Failure>&& inFailures) {
  if (inChanges.empty() && inFailures.empty()) return false;
  std::lock_guard lock(fPendingLock);
  // A stopped watch takes nothing more: what the reader still finds after _Stop cleared the
  // handler is dropped here.
  if (fHandler == nullptr) return false;
  if (fPending.empty()) {
    fPending = std::move(inChanges);
  } else {
    fPending.insert(fPending.end(), std::make_move_iterator(inChanges.begin()),
                    std::make_move_iterator(inChanges.end()));
  }
  fFailures.insert(fFailures.end(), std::make_move_iterator(inFailures.begin()),
                   std::make_move_iterator(inFailures.end()));
  // One delivery takes everything queued until it runs.
  if (fDeliveryPosted) return false;
  // The first batch answers true and the caller posts. A second one that comes before the delivery
  // has run answers false and travels with the first. EventSignaledCallback clears the flag.
  fDeliveryPosted = true;
  return true;
}

// ---------------------------------------------------------------- the notifier

VFileSystemNotifier::VFileSystemNotifier() : fPlatform(new XMacFileSystemNotification(this)) {}

VFileSystemNotifier::~VFileSystemNotifier() {
  // One watch a round, with fLock given back before _Stop: that may wait for a handler, and a
  // handler may itself need fLock to start or stop a watch.
  for (;;) {
    VChangeData* data = nullptr;
    {
      StLocker lock(&fLock);
      if (fWatches.empty()) break;
      data = fWatches.back();
      fWatches.pop_back();
    }
    _Stop(data);
  }
  // _Stop uses the platform object, so it goes after the last watch.
  delete fPlatform;
}

VFileSystemNotifier::VChangeData* VFileSystemNotifier::_Find(const VFolder& inFolder,
                                                             const IEventHandler* inHandler) const {
  const VFilePath path = inFolder.GetPath();
  // The caller must hold fLock, and keep it until it has retained the result or taken it off the
  // list. Handler and exact path must both match, so one folder can have several handlers.
  for (VChangeData* data : fWatches)
    if (data->IsHandledBy(inHandler) && data->GetFolder().GetPath().EqualToStringRaw(path.GetPath())) return data;
  return nullptr;
}

size_t VFileSystemNotifier::CountWatches() const {
  StLocker lock(&fLock);
  return fWatches.size();
}

void VFileSystemNotifier::PushChangeData(VChangeData* inData) {
  // Takes no lock itself: StartWatchingForChanges calls it with fLock held.
  inData->Retain();
  fWatches.push_back(inData);
}

VError VFileSystemNotifier::StartWatchingForChanges(const VFolder& inFolder, EventKind inKinds,
                                                    IEventHandler* inHandler, int32_t inLatencyMs) {
  // The delivery goes to the starting task; the locks want a task too.
  if (inHandler == nullptr || (inKinds & kAllKinds) == 0 || VTask::GetCurrent() == nullptr)
    return VE_INVALID_PARAMETER;
  {
    StLocker lock(&fLock);
    if (_Find(inFolder, inHandler) != nullptr) return VE_FOLDER_ALREADY_WATCHED;
  }
  // The tree is watched and listed without the lock, which the other
  // watches' starts and stops need meanwhile; the reader runs before the
  // watch is listed, so that a stop finds it whole.
  XMacFileSystemNotification::XMacChangeData* data = nullptr;
  if (VError error = fPlatform->StartWatchingForChanges(inFolder, inKinds & kAllKinds, inHandler, inLatencyMs, &data))
    return error;
  if (VError error = fPlatform->StartReader(data)) {
    // A watch that cannot run is no watch.
    data->Release();
    _PushRetainedError(new VFileError(inFolder.GetPath(), error));
    return error;
  }
  bool listed = false;
  {
    StLocker lock(&fLock);
    // Another task may have started the same watch while the lock was free. The one listed first
    // stays, and the newcomer is stopped below.
    if (_Find(inFolder, inHandler) == nullptr) {
      PushChangeData(data);
      listed = true;
    }
  }
  if (!listed) {
    _Stop(data);
    return VE_FOLDER_ALREADY_WATCHED;
  }
  // The list holds its own reference now, so the one from the start is given up.
  data->Release();
  return VE_OK;
}

VError VFileSystemNotifier::StopWatchingForChanges(const VFolder& inFolder, IEventHandler* inHandler) {
  VChangeData* data = nullptr;
  {
    StLocker lock(&fLock);
    data = _Find(inFolder, inHandler);
    if (data == nullptr) return VE_FOLDER_NOT_FOUND;
    // Taken off under the lock, so two stops at once cannot both get the watch. The list's
    // reference passes to _Stop, which releases it.
    fWatches.erase(std::find(fWatches.begin(), fWatches.end(), data));
  }
  _Stop(data);
  return VE_OK;
}

void VFileSystemNotifier::_Stop(VChangeData* inData) {
  {
    std::lock_guard lock(inData->fPendingLock);
    // Cleared first: a delivery in progress reads the handler again before each call, so it makes
    // no new call from here on.
    inData->fHandler = nullptr;
    inData->fPending.clear();
    inData->fFailures.clear();
  }
  fPlatform->StopWatchingForChanges(inData, false);
  // A delivery running on another task ends before the handler may go; on
  // the watch's own task the lock is already ours.
  inData->fDeliveryLock.Lock();
  inData->fDeliveryLock.Unlock();
  inData->Release();
}

// ---------------------------------------------------------------- delivery

void VFileSystemNotifier::SignalChange(VChangeData* inData) {
  if (inData->GetTask() == nullptr) return;
  // The message holds a reference to the watch, which therefore survives a stop that comes before
  // the message runs.
  VChangeMessage* message = new VChangeMessage(inData);
  message->PostTo(inData->GetTask());
  message->Release();
}

void VFileSystemNotifier::EventSignaledCallback(VChangeData* inData) {
  // A handler may stop its own watch, and _Stop then drops a reference in the middle of this
  // method. Declared before the delivery lock, this one outlives it.
  VRefPtr<VChangeData> hold(inData);
  StLocker delivery(&inData->fDeliveryLock);
  std::vector<VChangeData::Change> changes;
  std::vector<VChangeData::Failure> failures;
  {
    std::lock_guard lock(inData->fPendingLock);
    // Reset under the same lock as the swap, so a change that arrives later posts a new delivery
    // instead of waiting in the queue.
    inData->fDeliveryPosted = false;
    if (inData->fHandler == nullptr) return;
    // The queues are emptied by swapping, so that the handler runs without fPendingLock, which
    // AddChanges and _Stop need.
    changes.swap(inData->fPending);
    failures.swap(inData->fFailures);
  }
  // The handler, unless a stop (perhaps by the handler itself) came first.
  auto handler = [inData]() {
    std::lock_guard lock(inData->fPendingLock);
    return inData->fHandler;
  };
  for (const VChangeData::Failure& failure : failures)
    if (IEventHandler* current = handler()) current->OnFileSystemWatchError(failure.fFolder, failure.fError);

  std::vector<VFilePath> batch;
  EventKind kind = 0;
  auto flush = [&]() {
    if (!batch.empty())
      if (IEventHandler* current = handler()) current->OnFileSystemEvents(batch, kind);
    batch.clear();
  };
  for (VChangeData::Change& change : changes) {
    // A change of kind closes the batch. Created a, created b, deleted a, created c gives three
    // calls: a and b, then a, then c. The order of events is kept.
    if (change.fKind != kind) {
      flush();
      kind = change.fKind;
    }
    // Compares with the last path of the batch alone: x, x, y, x is reported as x, y, x.
    if (!batch.empty() && batch.back().GetPath().EqualToStringRaw(change.fPath.GetPath())) continue;
    batch.push_back(std::move(change.fPath));
  }
  flush();
}

}  // namespace qorv
