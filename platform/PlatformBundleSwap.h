#pragma once
// The swap of an installed bundle for a new one such that the install path
// always names a whole bundle, old or new, whenever the process is killed:
// the new bundle is first copied whole under a stage name beside the
// install path (CopyTree of platform/PlatformFileTree.h) and written to the
// disk; then one renameat2(RENAME_EXCHANGE) puts
// it at the install path and the old bundle under the stage name, and the
// old bundle takes its aside name; the parent folder is written to the disk
// last. Where the file system refuses the exchange, the old bundle takes
// its aside name and the stage its install name by two renames back to
// back (the install path names nothing between the two).
//
// A stage name tells which process made it: "." + the bundle's name +
// ".staging-<pid>-<start>" beside it, <start> being the process's start
// time in clock ticks since boot, so that a later run knows a stage whose
// maker is gone (killed) from one still being made, even when the process
// id was taken again.
//
// Paths are bytes without a trailing '/'. Calls answer 0 or an errno value;
// any thread may call them.

#include <string>
#include <vector>

#include "platform/PlatformFileTree.h"

namespace qorv::platform {

// The stage path of this process for the bundle at inInstallPath.
std::string BundleStagingPath(const std::string& inInstallPath);

// Whether the name is a stage name of the bundle named inBundleName made
// by a process that no longer runs.
bool IsStaleStagingName(const std::string& inName, const std::string& inBundleName);

// Copies the bundle at inFrom to the new path inStaged and writes the
// copy's file system to the disk (one syncfs, far cheaper than an fsync per
// file; each file's writeback starts as soon as it is copied, so that the
// syncfs finds little left to write); a failure removes the copy and tells
// where it happened (a failed write to the disk is kPlace on inStaged).
int StageBundle(const std::string& inFrom, const std::string& inStaged, TreeFailure* outFailure);

// Removes (forced) every stale stage of the bundle at inInstallPath beside
// it that belongs to this process's user, appending each path removed; a
// stage of another user is left, its path appended to *outLeft. 0, or the
// first failure (the others are still tried).
int RemoveStaleBundleStagings(const std::string& inInstallPath, std::vector<std::string>* outRemoved,
                              std::vector<std::string>* outLeft = nullptr);

// Where a failed swap left the bundles.
struct BundleSwapFailure {
  enum Step { kNone, kExchange, kSetAside, kPlace, kPutBack, kSync };
  Step fStep = kNone;
  // The stage took the install path; the old bundle is then at *outAside
  // of the call. False: the install path still names the old bundle (or,
  // after kPutBack only, nothing).
  bool fInstalled = false;
  // The old bundle left the install path before the failure (and was put
  // back, unless kPutBack).
  bool fMoved = false;
};

// Puts the staged bundle at inInstall and the bundle there at inAside
// (which must be free). On success the old bundle is at inAside, or at
// inStaged when it could not be set aside after an exchange that could not
// be undone either; *outAside tells which. A failure leaves the bundles as
// they were (kExchange, kSetAside, kPlace), except kPutBack: the old bundle
// stays at inAside and the install path names nothing, and kSync: the swap
// is made but may not have reached the disk (fInstalled true).
int SwapInStagedBundle(const std::string& inStaged, const std::string& inInstall, const std::string& inAside,
                       std::string* outAside, BundleSwapFailure* outFailure);

}  // namespace qorv::platform
