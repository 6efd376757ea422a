#include "updater/VUpdateEngineSteps.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/VProcessLauncher.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacFolder.h"
#include "platform/PlatformBundleSwap.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformOpenApplication.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformQuitRequest.h"
#include "platform/PlatformTrash.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "updater/UpdaterTimeSeam.h"
#include "updater/VUpdateEngineTools.h"
#include "values/VValueBag.h"

using namespace qorv;

namespace {

VFilePath FolderPathOf(const std::string& inPosix) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), true, path);
  return path;
}

bool EntryExists(const VFilePath& inPath) {
  struct stat status;
  return lstat(PosixBytesOf(inPath).c_str(), &status) == 0;
}

VFilePath FilePathOf(const std::string& inPosix) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), false, path);
  return path;
}

// Before attempt inAttempt (2 and on) of something that failed with
// inError: tells it, waits the retry delay and lets a test change what the
// next attempt meets. False, after raising, when a quit signal came.
bool WaitToTryAgain(const char* inWhat, const std::string& inPath, int inError, int inAttempt,
                    const VUpdaterTimings& inTimings) {
  const VString path = PosixTextOf(inPath);
  LogInfo("%s %S failed: %s (attempt %d of %d); trying again in %d ms", inWhat, &path, std::strerror(inError),
          inAttempt - 1, kSwapAttempts, static_cast<int>(inTimings.fRetryDelay));
  VTask::Sleep(inTimings.fRetryDelay);
  if (inTimings.fBeforeRetry) inTimings.fBeforeRetry(inAttempt);
  return !StopsOnQuitSignal();
}

// The swap's own failure, raised on the outdated bundle as a failed rename
// to its aside name.
void ThrowSwapFailure(const VFilePath& inOutdated, const VFilePath& inAside, int inError) {
  VString asideName;
  inAside.GetName(asideName);
  ThrowFileError(inOutdated, MakePosixVError(inError), VE_FOLDER_CANNOT_RENAME,
                 [&asideName](VValueBag& ioBag) { ioBag.SetAttribute(StPackedDictionaryKey("newname"), asideName); });
}

}  // namespace

// ------------------------------------------------------------------ clock

VUpdaterTimings VUpdaterTimings::FromEnvironment() {
  VUpdaterTimings timings;
  const long divisor = UpdaterTimeDivisor();
  if (divisor <= 1) return timings;
  const auto divide = [divisor](auto inMilliseconds) {
    return static_cast<decltype(inMilliseconds)>(std::max<long>(1, static_cast<long>(inMilliseconds) / divisor));
  };
  timings.fPollInterval = divide(timings.fPollInterval);
  timings.fMaxWait = divide(timings.fMaxWait);
  timings.fSettleDelay = divide(timings.fSettleDelay);
  timings.fRetryDelay = divide(timings.fRetryDelay);
  timings.fLockPollInterval = divide(timings.fLockPollInterval);
  timings.fAnswerLimit = divide(timings.fAnswerLimit);
  return timings;
}

bool StopsOnQuitSignal() {
  if (!platform::QuitRequested().load()) return false;
  ThrowErrorWithText(VE_UPD_STOPPED_BY_SIGNAL, "signal",
                     VString(platform::SignalName(platform::GetQuitSignal()).c_str()));
  return true;
}

// ------------------------------------------------------------------ wait

bool WaitForProcessToQuit(int32_t inPid, const VUpdaterTimings& inTimings) {
  if (inPid < 0) {
    LogInfo("Skipping process wait (negative pid)");
    return true;
  }
  LogInfo("Waiting for process %d to quit", inPid);
  const uint32_t start = VSystem::GetCurrentTime();
  bool present = true;
  // The unsigned difference stays right when the clock wraps.
  while (present && VSystem::GetCurrentTime() - start < inTimings.fMaxWait) {
    if (StopsOnQuitSignal()) return false;
    std::vector<int> pids;
    VSystem::GetProcessList(pids);
    // A list that could not be read proves nothing; a process that ended
    // but was not collected is gone.
    present =
        pids.empty() || (std::find(pids.begin(), pids.end(), inPid) != pids.end() && platform::IsProcessAlive(inPid));
    if (present) VTask::Sleep(inTimings.fPollInterval);
  }
  if (!present) {
    VTask::Sleep(inTimings.fSettleDelay);
    if (StopsOnQuitSignal()) return false;
    LogInfo("Process %d has quit. Proceeding.", inPid);
    return true;
  }
  if (StopsOnQuitSignal()) return false;
  LogError("Process %d still exists after maximum wait time. Giving up.", inPid);
  _ThrowError(VE_UPD_CALLER_STILL_RUNNING);
  return false;
}

// ------------------------------------------------------------------ install

bool ComputeTempFolderPath(const VFilePath& inSource, VFilePath& outResult, const VString* inSuffix) {
  VString name;
  inSource.GetFolderName(name, false);
  const bool withSuffix = inSuffix != nullptr && !inSuffix->IsEmpty();
  for (int n = 1; n <= 9999; ++n) {
    VString tail;
    if (withSuffix)
      tail.AppendPrintf("_%S%04d", inSuffix, n);
    else
      tail.AppendPrintf("%04d", n);
    VString candidate(name);
    candidate.AppendString(tail);
    outResult = inSource;
    outResult.SetFolderName(candidate, false);
    // Too long for the system (a unit is at most 3 bytes): as much of the
    // name as fits.
    VString whole;
    outResult.GetName(whole);
    std::string wholeBytes;
    if (whole.GetLength() * 3 > NAME_MAX && XMacFile::GetPosixBytesFromText(whole, wholeBytes) &&
        wholeBytes.size() > NAME_MAX) {
      std::string bytes;
      XMacFile::GetPosixBytesFromText(name, bytes);
      candidate = PosixTextOf(platform::CutName(bytes, bytes.size() - (wholeBytes.size() - NAME_MAX)));
      candidate.AppendString(tail);
      outResult = inSource;
      outResult.SetFolderName(candidate, false);
    }
    // Any entry of that name is taken, not only a folder: a rename never
    // replaces it.
    if (!EntryExists(outResult)) return true;
  }
  return false;
}

bool IsBundleFolder(const VFilePath& inFolder, bool inWithProgram) {
  const std::string bundle = PosixBytesOf(inFolder);
  struct stat status;
  if (bundle.empty() || stat(bundle.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  if (stat((bundle + "/Contents/Info.plist").c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return !inWithProgram || platform::IsExecutableFile(platform::BundleExecutablePath(bundle).c_str());
}

bool TakeInstallLock(const VFilePath& inInstall, const std::optional<platform::EntryIdentity>& inOutdated,
                     uint32_t inBudget, const VUpdaterTimings& inTimings, platform::BundleInstallLock& outLock) {
  const std::string install = PosixBytesOf(inInstall);
  const auto deadline = platform::BundleInstallLock::Clock::now() + std::chrono::milliseconds(inBudget);
  int error = 0;
  for (int attempt = 1; attempt <= kSwapAttempts; ++attempt) {
    if (attempt > 1 && !WaitToTryAgain("Making the install lock", outLock.GetPath(), error, attempt, inTimings))
      return false;
    error = outLock.Take(install, deadline, inTimings.fLockPollInterval, &platform::QuitRequested());
    // Only the making of the file may succeed later.
    if (error == 0 || error == ETIMEDOUT || error == ECANCELED) break;
  }
  if (error == ECANCELED) return !StopsOnQuitSignal();
  const VString path = PosixText(inInstall);
  if (error == ETIMEDOUT) {
    LogError("Another update of %S still runs after the longest wait. Giving up.", &path);
    ThrowErrorWithPath(VE_UPD_INSTALL_BUSY, inInstall);
    return false;
  }
  if (error != 0) {
    ThrowFileError(FilePathOf(outLock.GetPath()), MakePosixVError(error), VE_FILE_CANNOT_CREATE);
    return false;
  }
  // The run that held the lock may have installed meanwhile.
  if (inOutdated && platform::IdentityOfEntry(install) != inOutdated) {
    outLock.Release();
    LogError("%S was replaced while this update waited; it is left as it is.", &path);
    ThrowErrorWithPath(VE_UPD_REPLACED_MEANWHILE, inInstall);
    return false;
  }
  return true;
}

bool CheckBundlesApart(const VFolder& inOutdated, const VFolder& inUpToDate) {
  const VFilePath& outdatedPath = inOutdated.GetPath();
  const VFilePath& upToDatePath = inUpToDate.GetPath();
  // A bundle inside the other would be copied into itself, or swapped away
  // with the one that holds it; whatever path names each. Paths tell only
  // where a folder cannot be opened.
  const platform::FolderRelation relation =
      platform::RelateFolders(PosixBytesOf(outdatedPath), PosixBytesOf(upToDatePath));
  const bool apart = relation == platform::FolderRelation::kApart ||
                     (relation == platform::FolderRelation::kUnknown && !inOutdated.IsSameFolder(&inUpToDate) &&
                      !upToDatePath.IsChildOf(outdatedPath) && !outdatedPath.IsChildOf(upToDatePath));
  if (!apart) ThrowErrorWithPath(VE_UPD_SAME_OR_NESTED_APPS, outdatedPath);
  return apart;
}

VFolder* SwapApplications(const VFolder& inOutdated, const VFolder& inUpToDate, const VFolder& inInstall,
                          const VUpdaterTimings& inTimings) {
  const VFilePath outdatedPath = inOutdated.GetPath();
  const VFilePath upToDatePath = inUpToDate.GetPath();
  const VFilePath installPath = inInstall.GetPath();
  if (!CheckBundlesApart(inOutdated, inUpToDate)) return nullptr;
  const std::string install = PosixBytesOf(installPath);

  std::vector<std::string> stale;
  std::vector<std::string> others;
  platform::RemoveStaleBundleStagings(install, &stale, &others);
  for (const std::string& path : stale) {
    const VString text = PosixTextOf(path);
    LogInfo("Removed the copy of an interrupted install (%S)", &text);
  }
  for (const std::string& path : others) {
    const VString text = PosixTextOf(path);
    LogInfo("Left the copy of an interrupted install that belongs to another user (%S)", &text);
  }

  VFilePath asidePath;
  const VString old("old");
  if (!ComputeTempFolderPath(outdatedPath, asidePath, &old)) {
    ThrowErrorWithPaths(VE_UPD_CANNOT_RENAME_OUTDATED, outdatedPath, asidePath);
    return nullptr;
  }

  VRefPtr<VFolder> parent = AdoptRef(inInstall.RetainParentFolder(false));
  if (!parent || (!parent->Exists() && parent->CreateRecursive(false) != VE_OK)) {
    VFilePath parentPath;
    installPath.GetParent(parentPath);
    ThrowErrorWithPath(VE_UPD_CANNOT_CREATE_PARENT, parent ? parent->GetPath() : parentPath);
    return nullptr;
  }

  // The whole copy, on the disk, before anything is renamed. A folder that
  // refuses the stage itself may take it on a later attempt.
  std::string staged;
  platform::TreeFailure copyFailure;
  int copied = 0;
  for (int attempt = 1; attempt <= kSwapAttempts; ++attempt) {
    if (attempt > 1 && !WaitToTryAgain("Making the copy", staged, copied, attempt, inTimings)) return nullptr;
    staged = platform::BundleStagingPath(install);
    copyFailure = platform::TreeFailure();
    copied = platform::StageBundle(PosixBytesOf(upToDatePath), staged, &copyFailure, &platform::QuitRequested());
    const bool stageRefused =
        copyFailure.fStep == platform::TreeFailure::kMakeFolder && copyFailure.fEntry.empty() && !copyFailure.fInSource;
    if (copied == 0 || copied == ECANCELED || !stageRefused) break;
  }
  if (copied == ECANCELED) {
    // Stopped by a quit signal: the copy is gone, nothing else changed.
    StopsOnQuitSignal();
    return nullptr;
  }
  if (copied != 0) {
    // Named where they are: in the stage, or in the up-to-date bundle.
    XMacFolder::ThrowTreeFailure(copyFailure, staged, VE_FOLDER_CANNOT_COPY_INTO_ITSELF);
    LogInfo("Rolling back up-to-date application install");
    ThrowErrorWithPathPair(VE_UPD_CANNOT_COPY_UPTODATE, "from", upToDatePath, "to", installPath);
    return nullptr;
  }

  // The attempts' errors stay here until it is known whether one of them
  // succeeded.
  std::string oldBundle;
  bool installed = false;
  bool putBackFailed = false;
  bool moved = false;
  {
    StErrorContextInstaller attempts(true, true);
    int error = 0;
    for (int attempt = 1; attempt <= kSwapAttempts; ++attempt) {
      if (attempt == 1 ? StopsOnQuitSignal()
                       : !WaitToTryAgain("Setting aside", PosixBytesOf(outdatedPath), error, attempt, inTimings))
        break;
      // A name taken meanwhile is no reason to fail again.
      if (attempt > 1 && EntryExists(asidePath)) ComputeTempFolderPath(outdatedPath, asidePath, &old);
      platform::BundleSwapFailure failure;
      error = platform::SwapInStagedBundle(staged, install, PosixBytesOf(asidePath), &oldBundle, &failure);
      installed = error == 0 || failure.fInstalled;
      putBackFailed = failure.fStep == platform::BundleSwapFailure::kPutBack;
      moved = moved || failure.fMoved;
      if (error != 0) ThrowSwapFailure(outdatedPath, asidePath, error);
      if (attempt > 1) ThrowErrorWithPaths(VE_UPD_CANNOT_RENAME_OUTDATED, outdatedPath, asidePath);
      if (installed || putBackFailed) break;
    }
    if (installed) {
      // Failed attempts before one that succeeded are told, not held
      // against the run.
      DumpErrorStack(attempts.GetContext(), false);
      if (VErrorContext* context = attempts.GetContext()) context->Flush();
    }
  }
  if (!installed) {
    // As a rename that never succeeded, the outdated bundle that never
    // moved needs no rollback.
    if (moved) LogInfo("Rolling back up-to-date application install");
    if (putBackFailed) {
      // The install path names nothing: the outdated bundle goes back, and
      // the copy stays unless it did.
      if (platform::RenameNoReplace(PosixBytesOf(asidePath).c_str(), install.c_str()) == 0)
        platform::RemoveTree(staged.c_str(), platform::kRemoveForced, nullptr);
    } else {
      platform::RemoveTree(staged.c_str(), platform::kRemoveForced, nullptr);
    }
    return nullptr;
  }
  const VString from = PosixText(upToDatePath);
  const VString at = PosixTextOf(install);
  const VString aside = PosixTextOf(oldBundle);
  LogInfo("Installed %S at %S; the outdated application is now %S", &from, &at, &aside);
  return new VFolder(FolderPathOf(oldBundle));
}

bool MoveOldBundleToTrash(const VFolder& inOld) {
  // Gone already: nothing is left to trash.
  if (!EntryExists(inOld.GetPath())) return true;
  const std::string old = PosixBytesOf(inOld.GetPath());
  std::string trashed;
  std::vector<platform::TrashRefusal> refusals;
  const int error = platform::MoveToTrash(old.c_str(), &trashed, &refusals);
  const VString from = PosixTextOf(old);
  if (error == 0) {
    const VString to = PosixTextOf(trashed);
    LogInfo("Moved %S to the trash: %S", &from, &to);
    return true;
  }
  // Each trash by its path, as the user finds it.
  std::string trashes;
  for (const platform::TrashRefusal& refusal : refusals)
    trashes += (trashes.empty() ? "" : "; ") + refusal.fTrash + " (" + refusal.fReason + ")";
  if (trashes.empty()) trashes = std::strerror(error);
  VErrorBase* refused = new VErrorBase(VE_UPD_TRASH_REFUSED);
  VValueBag* parameters = refused->GetBag();
  parameters->SetAttribute(StPackedDictionaryKey("path"), inOld.GetPath().GetPath());
  parameters->SetAttribute(StPackedDictionaryKey("pathPosix"), from);
  parameters->SetAttribute(StPackedDictionaryKey("trashes"), PosixTextOf(trashes));
  _PushRetainedError(refused, VE_OK);
  return false;
}

// ------------------------------------------------------------------ restart

VString BuildRestartCommandLine(const VFilePath& inApplication, const VFilePath& inParameters, bool inHeadless) {
  VString line("open -a ");
  VProcessLauncher::AppendQuoted(line, PosixText(inApplication));
  VString parameters;
  if (inParameters.IsValid() && !inParameters.IsEmpty()) parameters = PosixText(inParameters);
  if (!parameters.IsEmpty()) {
    line.AppendString(" --args ");
    VProcessLauncher::AppendQuoted(line, parameters);
    if (inHeadless) line.AppendString(" --headless");
  } else if (inHeadless) {
    line.AppendString(" --args --headless");
  }
  return line;
}

bool RunRestartCommand(const VString& inCommandLine, const VString& inHelper) {
  // The helper of our own bundle stands for the command's first word.
  VString line;
  VProcessLauncher::AppendQuotedArgument(line, inHelper);
  const int firstSpace = inCommandLine.FindUniChar(' ');
  if (firstSpace > 0) line.AppendString(inCommandLine.After(firstSpace - 1));
  VProcessLauncher::Buffer output;
  VProcessLauncher::Buffer errors;
  int status = 0;
  const VError error =
      VProcessLauncher::ExecuteCommandLine(line, 0, nullptr, &output, &errors, nullptr, nullptr, &status);
  if (error == VE_OK && status == 0) {
    LogInfo("Updated application restarted, returned %d", status);
    return true;
  }
  LogError("Failed to restart updated application (returned error %d - exit status %d)",
           static_cast<int>(NumberOfVError(error)), status);
  if (errors.GetDataSize() > 0) {
    VString text(static_cast<const char*>(errors.GetDataPtr()), errors.GetDataSize(), VTC_UTF_8);
    text.RemoveWhiteSpaces(true, true);
    LogError("%S", &text);
  }
  _ThrowError(VE_UPD_RESTART_FAILED);
  return false;
}
