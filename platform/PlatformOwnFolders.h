#pragma once
// The folders where only this process's user makes names, for what update
// runs keep outside the install folder: the lock folder, which a restart of
// the system empties (the install lock), and the state folder, where
// earlier versions kept what runs set aside and the note of an install
// between its two renames (now beside the install path), still read for
// what they left there. Nobody else can plant, change, rename or remove an
// entry there.
//
// Each is the first of its candidates that is this user's own and nobody
// else's to write (owner, mode, access list), reached from a folder of
// root's or of this user's through folders of root's or of this user's that
// others may not write unless they are sticky (so that nobody else can
// rename a folder on the way); what is missing below that first folder is
// made 0700 for the lock folder, and never made for the state folder (a
// candidate that does not exist is passed over), which is only looked in.
//
// The lock folder: /run/qorv-updater for root; for another user
// $XDG_RUNTIME_DIR/qorv-updater (when the variable names an absolute path)
// and /run/user/<uid>/qorv-updater; then ~/.cache/qorv-updater (the home of
// the password database); then, for another user, /tmp/qorv-updater-<uid>.
//
// The state folder: /var/lib/qorv-updater for root; for another user
// $XDG_STATE_HOME/qorv-updater (when the variable names an absolute path
// that exists), then ~/.local/state/qorv-updater; when none fits or exists
// (a system user without a home), the lock folder, where earlier versions
// kept it then (fLasting false).
//
// A candidate that lies inside a folder the process keeps them out of (the
// bundles a run replaces: KeepOwnFoldersOutOf) is refused with EXDEV
// before anything is made in it, so that neither the application nor its
// copy ever holds what runs keep.
//
// A failure names every candidate tried and why it was refused. Any thread
// may call.

#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformDescriptor.h"

namespace qorv::platform {

// A candidate not taken, and why (an errno value; EPERM: it, or a folder
// on the way, is another's, or others may write it).
struct FolderRefusal {
  std::string fPath;
  int fError = 0;
};

struct OwnFolder {
  // Opened O_PATH.
  Descriptor fFolder;
  std::string fPath;
  // Whether it outlives a restart of the system.
  bool fLasting = false;
  // The candidates refused before it (all of them on a failure).
  std::vector<FolderRefusal> fRefusals;
};

// 0, or the last candidate's refusal (outFolder.fRefusals names them all).
int OpenLockFolder(OwnFolder& outFolder);
int OpenStateFolder(OwnFolder& outFolder);

// From now on, no own folder lies inside the open folder inFolder (nor is
// it); added to those given before.
void KeepOwnFoldersOutOf(int inFolder);

// "<path> (<reason>)" for each refusal, "; " apart.
std::string RefusalsText(const std::vector<FolderRefusal>& inRefusals);

// Tests put the folders where they like (each a path, checked as any
// candidate and, for the lock folder, made when missing); nullopt: the
// candidates above.
void SetOwnFoldersForTests(std::optional<std::string> inLockFolder, std::optional<std::string> inStateFolder);

}  // namespace qorv::platform
