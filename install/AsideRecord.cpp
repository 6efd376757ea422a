#include "install/BundleInstall.h"

#include <fcntl.h>
#include <stdio.h>  // renameat
#include <sys/stat.h>
#include <linux/magic.h>  // OVERLAYFS_SUPER_MAGIC
#include <sys/sysmacros.h>
#include <sys/vfs.h>  // fstatfs
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformOwnFolders.h"
#include "platform/PlatformText.h"

namespace qorv::install {

// The platform layer's services, which the engine is built on.
using namespace qorv::platform;

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

// Far more marks than runs are ever killed in a row.
constexpr size_t kMaxRecordBytes = 64 * 1024;

constexpr std::string_view kFirstLine = "qorv-updater aside record 1";

std::string RecordName(const std::string& inFolderPath, const std::string& inBundleName) {
  char name[48];
  std::snprintf(name, sizeof(name), "aside-%016llx.record",
                static_cast<unsigned long long>(HashOfName(inFolderPath + '\0' + inBundleName)));
  return name;
}

std::string Hexadecimal(std::string_view inBytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(inBytes.size() * 2);
  for (const char c : inBytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

bool FromHexadecimal(std::string_view inText, std::string& outBytes) {
  const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  if (inText.empty() || inText.size() % 2 != 0) return false;
  outBytes.clear();
  for (size_t i = 0; i < inText.size(); i += 2) {
    const int high = digit(inText[i]);
    const int low = digit(inText[i + 1]);
    if (high < 0 || low < 0) return false;
    outBytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

// The line's fields, one space apart; false for an empty one.
bool Fields(std::string_view inLine, std::vector<std::string_view>& outFields) {
  outFields.clear();
  for (;;) {
    const size_t space = inLine.find(' ');
    outFields.push_back(inLine.substr(0, space));
    if (outFields.back().empty()) return false;
    if (space == std::string_view::npos) return true;
    inLine.remove_prefix(space + 1);
  }
}

std::string MarkText(const AsideMark& inMark) {
  return std::to_string(inMark.fInode) + " " + std::to_string(inMark.fOwner) + " " +
         std::to_string(inMark.fBornSeconds) + " " + std::to_string(inMark.fBornNanoseconds) + " " +
         std::to_string(inMark.fModifiedSeconds) + " " + std::to_string(inMark.fModifiedNanoseconds);
}

// Fields of a mark as this version writes it, and as earlier ones did.
constexpr size_t kMarkFields = 6;
constexpr size_t kEarlierMarkFields = 4;

// inWidth fields (kMarkFields or kEarlierMarkFields) from inAt on.
bool ParseMark(const std::vector<std::string_view>& inFields, size_t inAt, size_t inWidth, AsideMark& outMark) {
  outMark = AsideMark();
  return inAt + inWidth <= inFields.size() && ParseDecimal(inFields[inAt], outMark.fInode) &&
         ParseDecimal(inFields[inAt + 1], outMark.fOwner) && outMark.fOwner != static_cast<uid_t>(-1) &&
         ParseDecimal(inFields[inAt + 2], outMark.fBornSeconds) &&
         ParseDecimal(inFields[inAt + 3], outMark.fBornNanoseconds) && outMark.fBornNanoseconds < 1000000000 &&
         (inWidth == kEarlierMarkFields ||
          (ParseDecimal(inFields[inAt + 4], outMark.fModifiedSeconds) &&
           ParseDecimal(inFields[inAt + 5], outMark.fModifiedNanoseconds) &&
           outMark.fModifiedNanoseconds < 1000000000));
}

// Whether the birth time the file system of the open entry tells lasts as
// long as the folder: an overlay tells the lower layer's until the folder is
// copied up (the first name made in it, its rename), and the upper one's
// from then on; its inode number and times stay.
bool BirthTimeLasts(int inFD) {
  struct statfs fileSystem;
  return fstatfs(inFD, &fileSystem) != 0 || fileSystem.f_type != OVERLAYFS_SUPER_MAGIC;
}

std::optional<AsideMark> MarkOfStatus(const struct statx& inStatus, bool inBirthTimeLasts) {
  if (!S_ISDIR(inStatus.stx_mode)) return std::nullopt;
  AsideMark mark;
  mark.fInode = inStatus.stx_ino;
  mark.fOwner = inStatus.stx_uid;
  if (inBirthTimeLasts && (inStatus.stx_mask & STATX_BTIME) != 0 && inStatus.stx_btime.tv_sec >= 0) {
    mark.fBornSeconds = static_cast<uint64_t>(inStatus.stx_btime.tv_sec);
    mark.fBornNanoseconds = inStatus.stx_btime.tv_nsec;
  }
  if (inStatus.stx_mtime.tv_sec >= 0) {
    mark.fModifiedSeconds = static_cast<uint64_t>(inStatus.stx_mtime.tv_sec);
    mark.fModifiedNanoseconds = inStatus.stx_mtime.tv_nsec;
  }
  return mark;
}

}  // namespace

std::optional<AsideMark> MarkOfEntry(int inFolder, const std::string& inName) {
  struct statx status;
  struct stat folder;
  if (statx(inFolder, inName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0 ||
      fstat(inFolder, &folder) != 0 || makedev(status.stx_dev_major, status.stx_dev_minor) != folder.st_dev)
    return std::nullopt;
  return MarkOfStatus(status, BirthTimeLasts(inFolder));
}

std::optional<AsideMark> MarkOf(int inFD) {
  struct statx status;
  if (statx(inFD, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return std::nullopt;
  return MarkOfStatus(status, BirthTimeLasts(inFD));
}

std::string AsideRecordText(const std::string& inFolderPath, const std::string& inBundleName,
                            const AsideRecord& inRecord) {
  std::string text = std::string(kFirstLine) + "\nfor " + Hexadecimal(inFolderPath) + " " + Hexadecimal(inBundleName) +
                     "\n";
  for (const AsideMark& mark : inRecord.fAside) text += "aside " + MarkText(mark) + "\n";
  if (const std::optional<PendingRenames>& renames = inRecord.fRenames) {
    text += "renames " + Hexadecimal(renames->fStaged) + " " + MarkText(renames->fStagedMark) + " " +
            Hexadecimal(renames->fAside) + " " + MarkText(renames->fOldMark) + "\n";
  }
  return text;
}

namespace {

// Whether the folder the record names (its FolderKey, or an earlier
// version's path) is inFolder: a key taken where the file system told no
// birth time, or told where this one tells none, by its inode alone.
bool SameFolder(const std::string& inNamed, const std::string& inFolder) {
  if (inNamed == inFolder) return true;
  constexpr std::string_view kInode = "inode ", kBorn = " born ";
  const auto inode = [&](const std::string& inKey) {
    return inKey.rfind(kInode, 0) == 0 ? std::string_view(inKey).substr(0, inKey.find(kBorn)) : std::string_view();
  };
  const std::string_view named = inode(inNamed);
  return !named.empty() && named == inode(inFolder) && (named.size() == inNamed.size() || named.size() == inFolder.size());
}

}  // namespace

bool ParseAsideRecord(std::string_view inText, const std::string& inFolderPath, const std::string& inBundleName,
                      AsideRecord& outRecord) {
  outRecord = AsideRecord();
  AsideRecord record;
  std::vector<std::string_view> fields;
  size_t line = 0;
  for (; !inText.empty(); ++line) {
    const size_t end = inText.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view text = inText.substr(0, end);
    inText.remove_prefix(end + 1);
    if (line == 0) {
      if (text != kFirstLine) return false;
      continue;
    }
    if (!Fields(text, fields)) return false;
    std::string folder, name;
    AsideMark mark;
    if (line == 1) {
      // Another bundle's, whose name has the same hash.
      if (fields.size() != 3 || fields[0] != "for" || !FromHexadecimal(fields[1], folder) ||
          !FromHexadecimal(fields[2], name) || !SameFolder(folder, inFolderPath) || name != inBundleName)
        return false;
      continue;
    }
    // The same width for every mark of a line.
    const size_t width = fields[0] == "aside" ? fields.size() - 1 : (fields.size() - 3) / 2;
    if (width != kMarkFields && width != kEarlierMarkFields) return false;
    if (fields.size() == 1 + width && fields[0] == "aside" && !record.fRenames && ParseMark(fields, 1, width, mark)) {
      record.fAside.push_back(mark);
    } else if (PendingRenames renames;
               fields.size() == 3 + 2 * width && fields[0] == "renames" && !record.fRenames &&
               FromHexadecimal(fields[1], renames.fStaged) && ParseMark(fields, 2, width, renames.fStagedMark) &&
               FromHexadecimal(fields[2 + width], renames.fAside) &&
               ParseMark(fields, 3 + width, width, renames.fOldMark) && IsStagingName(renames.fStaged, inBundleName) &&
               IsAsideName(renames.fAside, inBundleName)) {
      record.fRenames = std::move(renames);
    } else {
      return false;
    }
  }
  if (line < 2) return false;
  outRecord = std::move(record);
  return true;
}

namespace {

constexpr std::string_view kRecordMark = ".aside-record";
constexpr std::string_view kNextMark = ".next-";

// ".<label>.aside-record", the name a record of the bundle takes when it is
// free.
std::string BesideName(const std::string& inBundleName) {
  return "." + BundleLabel(inBundleName) + std::string(kRecordMark);
}

// The entry of the folder, opened without following a link (O_PATH), when
// the descriptor shows a regular file of this user: only what this user
// wrote is read, replaced or removed. Its links may be more than one (the
// user's backup of the folder made with hard links): it is never written
// through, only replaced by a new file or its name removed, so that the
// other names keep what they hold. 0 with nothing open for anything else,
// or nothing; an errno value when it cannot be looked at.
int OpenOwnRecordFile(int inFolder, const std::string& inName, Descriptor& outEntry) {
  outEntry.Reset(openat(inFolder, inName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!outEntry.IsOpen()) return errno == ENOENT ? 0 : Errno();
  struct stat status;
  if (fstat(outEntry.Get(), &status) != 0) return Errno();
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) outEntry.Reset();
  return 0;
}
bool IsOwnRecordFile(int inFolder, const std::string& inName) {
  Descriptor entry;
  return OpenOwnRecordFile(inFolder, inName, entry) == 0 && entry.IsOpen();
}

// The text of the record file of the folder when it is this user's own
// (OpenOwnRecordFile), read through the descriptor checked; else empty.
int ReadOwnRecordFile(int inFolder, const std::string& inName, std::string& outText) {
  outText.clear();
  Descriptor entry;
  if (const int error = OpenOwnRecordFile(inFolder, inName, entry); error != 0 || !entry.IsOpen()) return error;
  Descriptor file;
  if (const int error = OpenRegularFileForReading(entry.Get(), file)) return error;
  return ReadToEnd(file.Get(), kMaxRecordBytes, outText);
}

// The record's name (BesideName, or it and "-" and a random part where
// another's entry took it), and what a killed writer left, of this user's
// own: found by listing the folder, each checked through its descriptor.
// A folder this user may only search shows the plain name alone.
struct RecordNames {
  std::string fRecord;
  std::vector<std::string> fLeft;
};
RecordNames FindRecordNames(int inFolder, const std::string& inBundleName) {
  RecordNames names;
  const std::string plain = BesideName(inBundleName);
  if (IsOwnRecordFile(inFolder, plain)) names.fRecord = plain;
  ForEachName(inFolder, [&](const char* inEntry) {
    const std::string_view name = inEntry;
    if (name.size() <= plain.size() || name.compare(0, plain.size(), plain) != 0) return true;
    const std::string_view tail = name.substr(plain.size());
    const bool random = tail.size() == 9 && tail[0] == '-';
    const bool next = tail.size() == kNextMark.size() + 8 && tail.compare(0, kNextMark.size(), kNextMark) == 0;
    if ((!random && !next) || !IsOwnRecordFile(inFolder, inEntry)) return true;
    if (random && names.fRecord.empty())
      names.fRecord = inEntry;
    else if (next)
      names.fLeft.emplace_back(inEntry);
    return true;
  });
  return names;
}

// The record an earlier version kept in the state folder, named by a hash
// of the install folder's path: read while none lies beside the bundle,
// removed once one does.
int ReadEarlierRecord(const std::string& inFolderPath, const std::string& inBundleName, AsideRecord& outRecord) {
  OwnFolder folder;
  if (OpenStateFolder(folder) != 0) return 0;
  std::string text;
  if (const int error = ReadOwnRecordFile(folder.fFolder.Get(), RecordName(inFolderPath, inBundleName), text))
    return error;
  if (!text.empty()) ParseAsideRecord(text, inFolderPath, inBundleName, outRecord);
  return 0;
}
void ForgetEarlierRecord(const std::string& inFolderPath, const std::string& inBundleName) {
  OwnFolder folder;
  if (OpenStateFolder(folder) == 0)
    unlinkat(folder.fFolder.Get(), RecordName(inFolderPath, inBundleName).c_str(), 0);
}

}  // namespace

std::string FolderKey(int inFolder) {
  struct statx status;
  if (statx(inFolder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0) return std::string();
  std::string key = "inode " + std::to_string(status.stx_ino);
  if ((status.stx_mask & STATX_BTIME) != 0 && BirthTimeLasts(inFolder))
    key += " born " + std::to_string(status.stx_btime.tv_sec) + "." + std::to_string(status.stx_btime.tv_nsec);
  return key;
}

bool HoldsLeftoversOf(int inFolder, const std::string& inBundleName, uid_t inUser) {
  const std::string record = BesideName(inBundleName);
  bool found = false;
  ForEachName(inFolder, [&](const char* inEntry) {
    const std::string name = inEntry;
    if (name.compare(0, record.size(), record) != 0 && !IsAsideName(name, inBundleName) &&
        !IsStagingName(name, inBundleName))
      return true;
    struct stat status;
    found = fstatat(inFolder, inEntry, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid == inUser;
    return !found;
  });
  return found;
}

int ReadAsideRecord(int inFolder, const std::string& inFolderPath, const std::string& inBundleName,
                    AsideRecord& outRecord, std::string* outWhere, bool* outUnfollowed) {
  outRecord = AsideRecord();
  if (outUnfollowed != nullptr) *outUnfollowed = false;
  const RecordNames names = FindRecordNames(inFolder, inBundleName);
  const std::string name = names.fRecord.empty() ? BesideName(inBundleName) : names.fRecord;
  if (outWhere != nullptr) *outWhere = (inFolderPath == "/" ? "" : inFolderPath) + "/" + name;
  if (names.fRecord.empty()) return ReadEarlierRecord(inFolderPath, inBundleName, outRecord);
  // Looked at again on the descriptor read: what another user swapped in
  // since the listing holds nothing.
  std::string text;
  if (const int error = ReadOwnRecordFile(inFolder, name, text)) return error;
  const bool followed = text.empty() || ParseAsideRecord(text, FolderKey(inFolder), inBundleName, outRecord);
  if (!followed && outUnfollowed != nullptr) *outUnfollowed = true;
  return 0;
}

int WriteAsideRecord(int inFolder, const std::string& inFolderPath, const std::string& inBundleName,
                     const AsideRecord& inRecord, std::string* outWhere) {
  const RecordNames names = FindRecordNames(inFolder, inBundleName);
  std::string name = names.fRecord.empty() ? BesideName(inBundleName) : names.fRecord;
  const auto where = [&] {
    if (outWhere != nullptr) *outWhere = (inFolderPath == "/" ? "" : inFolderPath) + "/" + name;
  };
  where();
  // What a killed writer left goes.
  for (const std::string& left : names.fLeft) unlinkat(inFolder, left.c_str(), 0);
  if (inRecord.IsEmpty()) {
    if (names.fRecord.empty()) {
      ForgetEarlierRecord(inFolderPath, inBundleName);
      return 0;
    }
    // Nothing to keep: a removal a power cut undoes leaves marks of
    // folders that went, which the next run drops.
    if (unlinkat(inFolder, name.c_str(), 0) != 0 && errno != ENOENT) return Errno();
    return SyncInstallFolder(inFolder, inBundleName.c_str());
  }
  const std::string key = FolderKey(inFolder);
  if (key.empty()) return Errno();
  const std::string text = AsideRecordText(key, inBundleName, inRecord);
  std::string next;
  int file = -1;
  for (int planted = 0; file < 0 && planted < 16; ++planted) {
    next = BesideName(inBundleName) + std::string(kNextMark) + RandomTag();
    file = openat(inFolder, next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) return Errno();
  }
  if (file < 0) return EEXIST;
  size_t written = 0;
  int error = WriteFullyAt(file, text.data(), text.size(), 0, written);
  while (error == 0 && fsync(file) != 0)
    if (errno != EINTR) error = Errno();
  if (close(file) != 0 && error == 0) error = Errno();
  if (error == 0 && !names.fRecord.empty()) {
    // Its own record, replaced whole.
    if (renameat(inFolder, next.c_str(), inFolder, name.c_str()) != 0) error = Errno();
  } else if (error == 0) {
    // A name another's entry took is never replaced.
    for (int planted = 0;; ++planted) {
      error = RenameNoReplaceAt(inFolder, next.c_str(), inFolder, name.c_str());
      if (error != EEXIST || planted == 16) break;
      name = BesideName(inBundleName) + "-" + RandomTag();
    }
    where();
  }
  if (error == 0) error = SyncInstallFolder(inFolder, inBundleName.c_str());
  if (error != 0) unlinkat(inFolder, next.c_str(), 0);
  if (error == 0) ForgetEarlierRecord(inFolderPath, inBundleName);
  return error;
}

}  // namespace qorv::install
