#pragma once
// What update runs set aside beside an install path, remembered where only
// this process's user makes names and where it outlives a restart of the
// system (the state folder, platform/PlatformOwnFolders.h), so that a later
// run, even after a power cut, can tell an old bundle a killed run left
// from a folder of the user's that only looks like one, and finish it.
// Each mark names a folder set aside by its inode, owner and birth time in
// the install folder's file system: a name alone could be anyone's, and an
// inode number may be given to a later folder. Where the file system tells
// no birth time (FUSE, NFS, SMB), the folder's modification time stands in
// for it: renames leave it as it was, and a folder made later under a
// freed number has a later one. Device numbers are not kept: a disk may get
// another one when the system starts again.
//
// One record per install path, named by a hash of the install folder's path
// as the run was given it and of the bundle's name, which it holds too.
// Only the run that holds the install lock of the bundle reads and writes
// it. It is written whole under a name of its own, written to the disk,
// renamed into place, and the folder written to the disk, so that a kill or
// a power cut leaves the earlier record or the new one, never a part, and a
// record written is there after the system starts again. Where the user has
// no state folder (a system user without a home), the record lives in the
// lock folder, until the system stops.
//
// Calls answer 0 or an errno value.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

// A folder as a mark names it.
struct AsideMark {
  ino_t fInode = 0;
  uid_t fOwner = 0;
  // When the folder was made, as the file system tells it; 0 where it
  // tells none.
  uint64_t fBornSeconds = 0;
  uint32_t fBornNanoseconds = 0;
  // When what it holds last changed; told apart only where the birth time
  // is missing, so that a bundle a user opened stays its own where it is
  // told.
  uint64_t fModifiedSeconds = 0;
  uint32_t fModifiedNanoseconds = 0;
  bool HasBirthTime() const { return fBornSeconds != 0 || fBornNanoseconds != 0; }
  bool operator==(const AsideMark& inOther) const {
    return fInode == inOther.fInode && fOwner == inOther.fOwner && fBornSeconds == inOther.fBornSeconds &&
           fBornNanoseconds == inOther.fBornNanoseconds &&
           (HasBirthTime() || (fModifiedSeconds == inOther.fModifiedSeconds &&
                               fModifiedNanoseconds == inOther.fModifiedNanoseconds));
  }
};

// The mark of the entry inName of the open folder inFolder (a link not
// followed), or of the open folder inFD: nullopt unless it is a folder on
// the same file system as inFolder (inFD: as itself).
std::optional<AsideMark> MarkOfEntry(int inFolder, const std::string& inName);
std::optional<AsideMark> MarkOf(int inFD);

// An install by two renames, noted before the first: the old bundle goes
// from the install path to fAside, then the stage fStaged to the install
// path. Whoever finds it there after a kill or a power cut finishes it.
struct PendingRenames {
  std::string fStaged;
  AsideMark fStagedMark;
  std::string fAside;
  AsideMark fOldMark;
  bool operator==(const PendingRenames&) const = default;
};

struct AsideRecord {
  // The old bundles set aside and not yet trashed.
  std::vector<AsideMark> fAside;
  std::optional<PendingRenames> fRenames;
  bool IsEmpty() const { return fAside.empty() && !fRenames; }
  bool operator==(const AsideRecord&) const = default;
};

// The record's text for the bundle inBundleName in the folder inFolderPath:
//   qorv-updater aside record 1
//   for <folder> <name>
//   aside <inode> <owner> <born seconds> <born nanoseconds>
//         <modified seconds> <modified nanoseconds>          (each mark)
//   renames <stage> <its mark> <aside name> <the old bundle's mark>
//                                                   (at most one, last)
// names as lowercase hexadecimal bytes, marks as the six fields of an
// aside line, fields one space apart, each line ending with '\n'. Marks of
// four fields, as earlier versions wrote them, are read with no
// modification time (one without a birth time then names no folder).
std::string AsideRecordText(const std::string& inFolderPath, const std::string& inBundleName,
                            const AsideRecord& inRecord);
// What a record's text holds. False, with nothing, when any of it is not as
// AsideRecordText writes it (a sign, a number out of its field's range, the
// owner no user has, an empty field, a stray separator, a line cut short, a
// word it does not know), or when it is another bundle's: such a record
// was not written by a run for this bundle, and holds nothing.
bool ParseAsideRecord(std::string_view inText, const std::string& inFolderPath, const std::string& inBundleName,
                      AsideRecord& outRecord);

// The record of the bundle inBundleName in the folder inFolderPath; empty
// when there is none. A record that is no regular file of this user with
// one link, or that does not parse, holds nothing. *outWhere: the record's
// path (or the state folder's candidates, when none could be opened).
int ReadAsideRecord(const std::string& inFolderPath, const std::string& inBundleName, AsideRecord& outRecord,
                    std::string* outWhere = nullptr);

// Replaces the record (an empty one removes it); on the disk when it
// answers 0.
int WriteAsideRecord(const std::string& inFolderPath, const std::string& inBundleName, const AsideRecord& inRecord,
                     std::string* outWhere = nullptr);

}  // namespace qorv::platform
