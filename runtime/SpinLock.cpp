#include "runtime/SpinLock.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "files/VFile.h"
#include "files/mac/XMacFile.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "platform/PlatformSystemFolders.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

SpinLock::Pointer SpinLock::Lock(&SpinLock::MaxSpinsThenLoopYields);
SpinLock::Pointer SpinLock::Unlock(&SpinLock::Release);
std::atomic<int32_t> SpinLock::sMaxSpins{1};
std::atomic<bool> SpinLock::sYieldAfterCheckEvent{false};

void SpinLock::MaxSpinsThenLoopYields(SpinLockWord* ioWord) {
  int32_t spins = std::max<int32_t>(1, GetMaxSpins());
  for (int32_t i = 0; i < spins; ++i)
    if (SpinAttempt(ioWord)) return;
  do {
    VTaskMgr::YieldNow();
  } while (!TryLock(ioWord));
}

void SpinLock::LoopMaxSpinsAndYields(SpinLockWord* ioWord) {
  for (;;) {
    int32_t spins = std::max<int32_t>(1, GetMaxSpins());
    for (int32_t i = 0; i < spins; ++i)
      if (SpinAttempt(ioWord)) return;
    VTaskMgr::YieldNow();
    if (TryLock(ioWord)) return;
  }
}

void SpinLock::AlwaysSleep(SpinLockWord* ioWord) {
  if (TryLock(ioWord)) return;
  int32_t yields = std::max<int32_t>(8, VSystem::GetNumberOfLogicalProcessors());
  // The pass number stops counting once the sleeps begin, so a very long
  // wait cannot overflow it.
  for (int32_t pass = 1;; pass = std::min(pass + 1, yields)) {
    VTask::Sleep(pass < yields ? 0 : 1);
    if (TryLock(ioWord)) return;
  }
}

void SpinLock::Release(SpinLockWord* ioWord) {
  // Only the holder changes the lower bits, and a failed attempt rewrites
  // the held bit alone, so a load and a store suffice; the store's release
  // order publishes everything done under the lock.
  ioWord->store(ioWord->load(std::memory_order_relaxed) & ~kHeldBit, std::memory_order_release);
}

void SpinLock::Configure() {
  // The settings change only while no other task can be inside a lock.
  if (VTaskMgr::GetTaskCount(false) != 1) return;

  // "spinlock.prm" next to the executable, read as JSON; a file that is
  // missing or malformed changes nothing and leaves no error behind.
  const std::string folder = platform::GetSystemFolder(platform::SystemFolder::kExecutable, false);
  if (folder.empty()) return;
  VFilePath settingsPath;
  XMacFile::GetFilePathFromPosixPath((folder + "spinlock.prm").c_str(), false, settingsPath);
  VRefPtr<VFile> file = AdoptRef(new VFile(settingsPath));
  if (!file->Exists()) return;
  StErrorContextInstaller silent(false, true);
  VJSONValue settings;
  file->GetContentAsJSON(settings, VTC_UTF_8);
  ApplySettings(settings);
}

void SpinLock::ApplySettings(const VString* inMode, const double* inMaxSpins, const bool* inYieldAfterCheckEvent) {
  if (inMode != nullptr) {
    struct Strategy {
      const char* fName;
      Function fFunction;
    };
    // Compared in this order, ignoring case, accents and width.
    static const Strategy kStrategies[] = {
        {"alwaysSleep", &AlwaysSleep},
        {"loopMaxSpinsAndYields", &LoopMaxSpinsAndYields},
        {"maxSpinsThenLoopYields", &MaxSpinsThenLoopYields},
    };
    for (const Strategy& strategy : kStrategies) {
      if (inMode->EqualToString(VString(strategy.fName), false)) {
        Lock = strategy.fFunction;
        Unlock = &Release;
        break;
      }
    }
  }
  if (inMaxSpins != nullptr && !std::isnan(*inMaxSpins)) {
    double spins = std::trunc(*inMaxSpins);
    int32_t value;
    if (spins >= static_cast<double>(INT32_MAX))
      value = INT32_MAX;
    else if (spins <= static_cast<double>(INT32_MIN))
      value = INT32_MIN;
    else
      value = static_cast<int32_t>(spins);
    sMaxSpins.store(value, std::memory_order_relaxed);
  }
  if (inYieldAfterCheckEvent != nullptr) sYieldAfterCheckEvent.store(*inYieldAfterCheckEvent, std::memory_order_relaxed);
}

void SpinLock::ApplySettings(const VJSONValue& inSettings) {
  const VJSONObject* settings = inSettings.GetObject();
  if (settings == nullptr) return;
  const VJSONValue mode = settings->GetProperty(VString("mode"));
  const VJSONValue maxSpins = settings->GetProperty(VString("maxSpins"));
  const VJSONValue yield = settings->GetProperty(VString("yieldAfterCheckEvent"));
  const VString modeText = mode.GetStringRef();
  const double spins = maxSpins.GetNumber();
  const bool yieldAfterCheckEvent = yield.GetBool();
  ApplySettings(mode.IsString() ? &modeText : nullptr, maxSpins.IsNumber() ? &spins : nullptr,
                yield.IsBool() ? &yieldAfterCheckEvent : nullptr);
}

}  // namespace qorv
