#include "platform/PlatformBundleSwap.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/PlatformFiles.h"
#include "platform/PlatformProcessorLoad.h"

namespace qorv::platform {

namespace {

constexpr std::string_view kStagingMark = ".staging-";

int Errno() { return errno != 0 ? errno : EIO; }

// When the process started, in clock ticks since boot; nullopt when there
// is no such process.
std::optional<uint64_t> ProcessStartTicks(pid_t inPid) {
  uint64_t ticks = 0;
  if (!ReadProcessStartTicks(ticks, inPid)) return std::nullopt;
  return ticks;
}

bool ParseDecimal(std::string_view inText, uint64_t& outValue) {
  if (inText.empty() || inText.size() > 20) return false;
  uint64_t value = 0;
  for (char c : inText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  outValue = value;
  return true;
}

bool IsUnsupportedFlag(int inError) { return inError == EINVAL || inError == ENOSYS || inError == ENOTSUP; }

}  // namespace

std::string BundleStagingPath(const std::string& inInstallPath) {
  const pid_t self = getpid();
  return ParentPath(inInstallPath) + "/." + LastName(inInstallPath) + std::string(kStagingMark) + std::to_string(self) +
         "-" + std::to_string(ProcessStartTicks(self).value_or(0));
}

bool IsStaleStagingName(const std::string& inName, const std::string& inBundleName) {
  const std::string prefix = "." + inBundleName + std::string(kStagingMark);
  if (inName.size() <= prefix.size() || inName.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view rest = std::string_view(inName).substr(prefix.size());
  const size_t dash = rest.find('-');
  uint64_t pid = 0;
  uint64_t start = 0;
  if (dash == std::string_view::npos || !ParseDecimal(rest.substr(0, dash), pid) ||
      !ParseDecimal(rest.substr(dash + 1), start) || pid == 0 || pid > INT32_MAX)
    return false;
  const std::optional<uint64_t> running = ProcessStartTicks(static_cast<pid_t>(pid));
  return !running || *running != start;
}

int StageBundle(const std::string& inFrom, const std::string& inStaged, TreeFailure* outFailure) {
  // syncfs tells only of write failures met since its descriptor was
  // opened, and the copy's writeback starts during the copy.
  int fd = open(ParentPath(inStaged).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  TreeCopyOptions options;
  options.fStartWriteback = true;
  if (const int error = CopyTree(inFrom.c_str(), inStaged.c_str(), options, outFailure)) {
    if (fd >= 0) close(fd);
    return error;
  }
  // A parent this process may not read: the stage itself, late.
  if (fd < 0) fd = open(inStaged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = 0;
  if (fd < 0 || syncfs(fd) != 0) error = Errno();
  if (fd >= 0) close(fd);
  if (error == 0) return 0;
  RemoveTree(inStaged.c_str(), kRemoveForced, nullptr);
  if (outFailure != nullptr) {
    *outFailure = TreeFailure();
    outFailure->fError = error;
    outFailure->fStep = TreeFailure::kPlace;
    outFailure->fRoot = inStaged;
  }
  return error;
}

int RemoveStaleBundleStagings(const std::string& inInstallPath, std::vector<std::string>* outRemoved,
                              std::vector<std::string>* outLeft) {
  const std::string folder = ParentPath(inInstallPath);
  const std::string bundleName = LastName(inInstallPath);
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return Errno();
  std::vector<std::string> stale;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    if (IsStaleStagingName(entry->d_name, bundleName)) stale.push_back(folder + "/" + entry->d_name);
    errno = 0;
  }
  int result = errno;
  closedir(listing);
  for (const std::string& path : stale) {
    // Another user may name a folder like a stage of ours: only our own go.
    const int removed = RemoveTree(path.c_str(), kRemoveForced | kRemoveOnlyOwn, nullptr);
    if (removed == 0 || removed == ENOENT) {
      if (outRemoved != nullptr) outRemoved->push_back(path);
    } else if (removed == EPERM) {
      if (outLeft != nullptr) outLeft->push_back(path);
    } else if (result == 0) {
      result = removed;
    }
  }
  return result;
}

int SwapInStagedBundle(const std::string& inStaged, const std::string& inInstall, const std::string& inAside,
                       std::string* outAside, BundleSwapFailure* outFailure) {
  auto fail = [outFailure](int inError, BundleSwapFailure::Step inStep, bool inInstalled, bool inMoved) {
    if (outFailure != nullptr) {
      outFailure->fStep = inStep;
      outFailure->fInstalled = inInstalled;
      outFailure->fMoved = inMoved;
    }
    return inError;
  };
  std::string aside = inAside;
  if (renameat2(AT_FDCWD, inStaged.c_str(), AT_FDCWD, inInstall.c_str(), RENAME_EXCHANGE) == 0) {
    // The new bundle is in place; the old one, under the stage name, goes
    // aside, or back when it cannot.
    if (const int error = RenameNoReplace(inStaged.c_str(), inAside.c_str())) {
      if (renameat2(AT_FDCWD, inStaged.c_str(), AT_FDCWD, inInstall.c_str(), RENAME_EXCHANGE) == 0)
        return fail(error, BundleSwapFailure::kSetAside, false, true);
      aside = inStaged;
    }
  } else {
    const int exchange = Errno();
    if (!IsUnsupportedFlag(exchange)) return fail(exchange, BundleSwapFailure::kExchange, false, false);
    if (const int error = RenameNoReplace(inInstall.c_str(), inAside.c_str()))
      return fail(error, BundleSwapFailure::kSetAside, false, false);
    if (const int error = RenameNoReplace(inStaged.c_str(), inInstall.c_str())) {
      if (RenameNoReplace(inAside.c_str(), inInstall.c_str()) == 0) return fail(error, BundleSwapFailure::kPlace, false, true);
      return fail(error, BundleSwapFailure::kPutBack, false, true);
    }
  }
  if (outAside != nullptr) *outAside = aside;
  if (const int error = SyncFolder(ParentPath(inInstall).c_str())) return fail(error, BundleSwapFailure::kSync, true, true);
  return 0;
}

}  // namespace qorv::platform
