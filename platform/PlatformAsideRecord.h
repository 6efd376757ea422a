#pragma once
// What update runs set aside beside an install path, remembered where only
// this process's user makes names (the install lock's folder,
// BundleInstallLock::OpenLockFolder), so that a later run can tell an old
// bundle a killed run left from a folder of the user's that only looks like
// one, and finish it. Each mark names the folder set aside by its device,
// inode and owner: a name alone could be anyone's.
//
// Only the run that holds the install lock of the bundle reads and writes
// its record. The record is written whole under a name of its own and then
// renamed into place, so that a kill leaves the earlier record or the new
// one, never a part. The record lives as long as the lock folder does (on
// /run, until the system stops): what a run set aside before a restart of
// the system is not finished by later runs.
//
// Calls answer 0 or an errno value.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

struct AsideMark {
  dev_t fDevice = 0;
  ino_t fInode = 0;
  uid_t fOwner = 0;
  bool operator==(const AsideMark&) const = default;
};

// The marks of the bundle inBundleName in the open folder inInstallFolder;
// none when there is no record. A record that is no regular file of this
// user with one link holds none, and so does one that holds anything its
// writer never writes (ParseAsideMarks).
int ReadAsideMarks(int inInstallFolder, const std::string& inBundleName, std::vector<AsideMark>& outMarks);

// The marks of a record's text: lines "<device> <inode> <owner>\n", the
// fields one space apart, each a decimal number within its field's range.
// False, with no mark, when any of it is otherwise (a sign, a number out of
// range, the owner no user has, an empty field, a stray separator, a line
// cut short): such a record was not written by a run.
bool ParseAsideMarks(std::string_view inText, std::vector<AsideMark>& outMarks);

// Replaces the record with the marks; none removes it.
int WriteAsideMarks(int inInstallFolder, const std::string& inBundleName, const std::vector<AsideMark>& inMarks);

}  // namespace qorv::platform
