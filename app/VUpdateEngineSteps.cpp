#include "app/VUpdateEngineSteps.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/VProcessLauncher.h"
#include "app/VUpdateEngineTools.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacFolder.h"
#include "platform/PlatformBundleSwap.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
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

// The swap's own failure, raised on the outdated bundle as a failed rename
// to its aside name.
void ThrowSwapFailure(const VFilePath& inOutdated, const VFilePath& inAside, int inError) {
  VString asideName;
  inAside.GetName(asideName);
  ThrowFileError(inOutdated, MakePosixVError(inError), VE_FOLDER_CANNOT_RENAME,
                 [&asideName](VValueBag& ioBag) { ioBag.SetAttribute(StPackedDictionaryKey("newname"), asideName); });
}

}  // namespace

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
    std::vector<int> pids;
    VSystem::GetProcessList(pids);
    // A list that could not be read proves nothing.
    present = pids.empty() || std::find(pids.begin(), pids.end(), inPid) != pids.end();
    if (present) VTask::Sleep(inTimings.fPollInterval);
  }
  if (!present) {
    VTask::Sleep(inTimings.fSettleDelay);
    LogInfo("Process %d has quit. Proceeding.", inPid);
    return true;
  }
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
    VString candidate(name);
    if (withSuffix)
      candidate.AppendPrintf("_%S%04d", inSuffix, n);
    else
      candidate.AppendPrintf("%04d", n);
    outResult = inSource;
    outResult.SetFolderName(candidate, false);
    // Any entry of that name is taken, not only a folder: a rename never
    // replaces it.
    if (!EntryExists(outResult)) return true;
  }
  return false;
}

VFolder* SwapApplications(const VFolder& inOutdated, const VFolder& inUpToDate, const VFolder& inInstall,
                          const VUpdaterTimings& inTimings) {
  const VFilePath outdatedPath = inOutdated.GetPath();
  const VFilePath upToDatePath = inUpToDate.GetPath();
  const VFilePath installPath = inInstall.GetPath();
  // A bundle inside the other would be copied into itself, or swapped away
  // with the one that holds it.
  if (inOutdated.IsSameFolder(&inUpToDate) || upToDatePath.IsChildOf(outdatedPath) ||
      outdatedPath.IsChildOf(upToDatePath)) {
    ThrowErrorWithPath(VE_UPD_SAME_OR_NESTED_APPS, outdatedPath);
    return nullptr;
  }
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

  // The whole copy, on the disk, before anything is renamed.
  const std::string staged = platform::BundleStagingPath(install);
  platform::TreeFailure copyFailure;
  if (platform::StageBundle(PosixBytesOf(upToDatePath), staged, &copyFailure) != 0) {
    // The copy's entries are named where they were going.
    if (!copyFailure.fInSource) copyFailure.fRoot = install;
    XMacFolder::ThrowTreeFailure(copyFailure, install, VE_FOLDER_CANNOT_COPY_INTO_ITSELF);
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
    for (int attempt = 1; attempt <= kSwapAttempts; ++attempt) {
      if (attempt > 1) {
        VTask::Sleep(inTimings.fRetryDelay);
        if (inTimings.fBeforeRetry) inTimings.fBeforeRetry(attempt);
        // A name taken meanwhile is no reason to fail again.
        if (EntryExists(asidePath)) ComputeTempFolderPath(outdatedPath, asidePath, &old);
      }
      platform::BundleSwapFailure failure;
      const int error = platform::SwapInStagedBundle(staged, install, PosixBytesOf(asidePath), &oldBundle, &failure);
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
  return new VFolder(FolderPathOf(oldBundle));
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
