#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <string>

#include "install/BundleInstall.h"
#include "platform/PlatformActingUser.h"
#include "platform/PlatformBundle.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"

namespace qorv::install {

namespace {

// Info.plist is small; a larger one is no bundle's.
constexpr size_t kMaxInformationBytes = size_t{1} << 20;

// The entry inName of the open folder, opened without following a link.
platform::Descriptor OpenEntry(int inFolder, const char* inName, int inFlags) {
  return platform::Descriptor(openat(inFolder, inName, inFlags | O_NOFOLLOW | O_CLOEXEC));
}

// The whole regular file inName of the open folder, read from the
// descriptor that showed it regular: no link is followed, and nothing else
// (a pipe, a device) is opened for reading.
// Answers 0 or an errno value.
int ReadSmallFile(int inFolder, const char* inName, std::string& outBytes) {
  const platform::Descriptor entry = OpenEntry(inFolder, inName, O_PATH);
  platform::Descriptor file;
  outBytes.clear();
  if (!entry.IsOpen()) return errno != 0 ? errno : EIO;
  if (const int error = platform::OpenRegularFileForReading(entry.Get(), file)) return error;
  return platform::ReadToEnd(file.Get(), kMaxInformationBytes, outBytes);
}

// Answers of the system, not of what a path holds: a disk that fails, too
// many open files, too little memory. A bundle looked at through them is
// told with that reason, never with a defect it may not have.
bool IsSystemFailure(int inError) {
  switch (inError) {
    case EIO:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case ESTALE:
    case ETIMEDOUT:
    case EUCLEAN:
    case ENOLINK:
      return true;
  }
  return false;
}

// Whether the path's last name is an entry in the folder above it that is
// neither a folder nor a link: a file given where a folder was wanted.
bool IsEntryNoFolder(const std::string& inPath) {
  platform::Descriptor above;
  struct stat status;
  return OpenFolder(platform::ParentPath(inPath), above) == 0 &&
         fstatat(above.Get(), platform::LastName(inPath).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode);
}

// The strings of the information of the bundle whose "Contents" is open as
// inContents; outError: the system's failure that stopped the look
// (IsSystemFailure).
std::optional<std::map<std::string, std::string>> ReadInformation(const platform::Descriptor& inContents,
                                                                  int& outError) {
  std::string information;
  const int read = inContents.IsOpen() ? ReadSmallFile(inContents.Get(), "Info.plist", information) : errno;
  if (!inContents.IsOpen() || read != 0) {
    if (IsSystemFailure(read)) outError = read;
    return std::nullopt;
  }
  return platform::ParseInfoPlistStrings(information);
}

// The bundle's defect and the program its information names.
// outError: the system's failure that stopped the look (IsSystemFailure).
BundleDefect CheckBundle(int inFolder, bool inWithProgram, std::string& outProgram, int& outError) {
  outError = 0;
  const platform::Descriptor contents = OpenEntry(inFolder, "Contents", O_PATH | O_DIRECTORY);
  const auto strings = ReadInformation(contents, outError);
  if (!strings) return BundleDefect::kNoInformation;
  if (!inWithProgram) return BundleDefect::kNone;
  const auto named = strings->find("CFBundleExecutable");
  if (named == strings->end() || named->second.empty() || named->second.find('/') != std::string::npos ||
      named->second == "." || named->second == "..")
    return BundleDefect::kNoProgramNamed;
  outProgram = named->second;
  const platform::Descriptor programs = OpenEntry(contents.Get(), "MacOS", O_PATH | O_DIRECTORY);
  struct stat status;
  // The program may be a link within the bundle: only looked at here, run
  // later by the restart.
  if (!programs.IsOpen() || fstatat(programs.Get(), outProgram.c_str(), &status, 0) != 0 ||
      !S_ISREG(status.st_mode)) {
    if (IsSystemFailure(errno)) outError = errno;
    return BundleDefect::kNoProgram;
  }
  if (faccessat(programs.Get(), outProgram.c_str(), X_OK, AT_EACCESS) != 0) {
    if (IsSystemFailure(errno)) outError = errno;
    return BundleDefect::kProgramNotExecutable;
  }
  return BundleDefect::kNone;
}

// Whether the entry inName of the open folder is a folder of this
// process's user, once an administrator made it its own (*outFormer: the
// owner it had then).
bool MakeOwnFolder(int inFolder, const std::string& inName, std::optional<uid_t>* outFormer) {
  const platform::Descriptor entry(openat(inFolder, inName.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  struct stat status;
  if (!entry.IsOpen() || fstat(entry.Get(), &status) != 0) return false;
  if (status.st_uid == geteuid()) return true;
  if (geteuid() != 0 || fchownat(entry.Get(), "", 0, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0) return false;
  *outFormer = status.st_uid;
  return true;
}

// The outdated bundle's mark: what the run checked at the install path.
std::optional<AsideMark> MarkOfOutdated(const InstallTarget& inTarget) {
  if (!inTarget.fOutdatedChecked) return std::nullopt;
  return MarkOf(inTarget.fOutdatedFolder);
}

// Swaps by two renames, noted first where the next run looks (so that a
// run cut off between them is finished), the note dropped once they are
// made or undone. Nothing is renamed unless the note is on the disk; a note
// that cannot be made is told with its place and cause (ioResult's
// fUnnoted), the bundles untouched.
int MoveByTwoRenames(const InstallTarget& inTarget, const std::string& inStaged, const std::string& inAside,
                     BundleSwapFailure& outFailure, ExchangeResult& ioResult, InstallObserver& ioObserver) {
  const int folder = inTarget.fInstallFolder;
  const std::optional<AsideMark> stagedMark = MarkOfEntry(folder, inStaged);
  const std::optional<AsideMark> oldMark = MarkOfOutdated(inTarget);
  if (!stagedMark || !oldMark) {
    outFailure.fStep = BundleSwapFailure::kSetAside;
    return ENOENT;
  }
  AsideRecord record;
  std::string where;
  bool writing = false;
  int error = ReadAsideRecord(folder, inTarget.fInstallFolderPath, inTarget.fInstallName, record, &where);
  if (error == 0) {
    writing = true;
    record.fRenames = PendingRenames{inStaged, *stagedMark, inAside, *oldMark};
    error = WriteAsideRecord(folder, inTarget.fInstallFolderPath, inTarget.fInstallName, record, &where);
    if (error != 0) ioObserver.RecordFailed(true, where, error);
  }
  if (error != 0) {
    ioResult.fUnnoted = error;
    ioResult.fUnnotedWriting = writing;
    ioResult.fUnnotedAt = where;
    outFailure.fStep = BundleSwapFailure::kSetAside;
    return error;
  }
  error = MoveInStagedBundle(folder, inStaged, inTarget.fInstallName, inAside, &outFailure,
                             [&ioObserver] { ioObserver.BetweenRenames(); });
  // Kept where the disk may not hold what the install path names (the
  // next run finishes whatever it finds there).
  using Step = BundleSwapFailure::Step;
  const bool settled = error == 0 || outFailure.fStep == Step::kSetAside ||
                       (outFailure.fStep == Step::kPlace &&
                        SyncInstallFolder(folder, inTarget.fInstallName.c_str()) == 0);
  if (settled) {
    record.fRenames.reset();
    (void)WriteMarks(folder, inTarget.fInstallFolderPath, inTarget.fInstallName, record, ioObserver);
  }
  return error;
}

}  // namespace

int OpenFolder(const std::string& inPath, platform::Descriptor& outFolder) {
  platform::PathWalk how;
  how.fFlags = O_RDONLY;
  int error = platform::WalkPath(inPath, how, outFolder);
  if (error == EACCES) {
    how.fFlags = O_PATH;
    error = platform::WalkPath(inPath, how, outFolder);
  }
  return error;
}

BundleDefect CheckBundleAt(int inFolder, bool inWithProgram) {
  std::string program;
  int error = 0;
  return CheckBundle(inFolder, inWithProgram, program, error);
}

BundleCheck OpenBundle(const std::string& inPath, bool inWithProgram, platform::Descriptor& outFolder,
                       bool inLookInside) {
  BundleCheck check;
  check.fDefect = BundleDefect::kNoFolder;
  const int error = inPath.empty() ? ENOENT : OpenFolder(inPath, outFolder);
  check.fSystemError = IsSystemFailure(error) ? error : 0;
  if (error == 0)
    check = inLookInside ? CheckOpenBundle(outFolder.Get(), inWithProgram) : BundleCheck();
  else if (check.fSystemError == 0 && !inPath.empty() && IsEntryNoFolder(inPath))
    check.fDefect = BundleDefect::kNotAFolder;
  return check;
}

BundleCheck CheckOpenBundle(int inFolder, bool inWithProgram) {
  BundleCheck check;
  check.fDefect = CheckBundle(inFolder, inWithProgram, check.fProgram, check.fSystemError);
  return check;
}

std::optional<std::map<std::string, std::string>> ReadBundleInformation(int inFolder) {
  int error = 0;
  return ReadInformation(OpenEntry(inFolder, "Contents", O_PATH | O_DIRECTORY), error);
}

int UserMayReach(const std::string& inPath, const platform::ProcessIdentity& inUser) {
  const platform::ActingAs user(&inUser);
  if (user.Error() != 0) return user.Error();
  // The entry itself, whatever it is: only the folders on the way need the
  // user's search right. A link there is followed, as the run opening the
  // bundle follows it: the folders it leads through are on the way too.
  platform::PathWalk how;
  how.fFlags = O_PATH;
  how.fFile = true;
  platform::Descriptor entry;
  return platform::WalkPath(inPath, how, entry);
}

std::string AsideName(const std::string& inName, const std::string& inSuffix, const std::string& inTail) {
  const size_t dot = inName.rfind('.');
  const bool withExtension = dot != std::string::npos && dot + 1 < inName.size();
  const std::string stem = withExtension ? inName.substr(0, dot) : inName;
  const std::string extension = withExtension ? inName.substr(dot) : std::string();
  const std::string tail = (inSuffix.empty() ? std::string() : "_" + inSuffix) + inTail + extension;
  // Too long for the system: as much of the stem as fits.
  if (stem.size() + tail.size() > NAME_MAX)
    return CutName(stem, NAME_MAX > tail.size() ? NAME_MAX - tail.size() : 0) + tail;
  return stem + tail;
}

std::string FreeAsideName(int inFolder, const std::string& inName) {
  for (int n = 1; n <= 9999; ++n) {
    char tail[16];
    std::snprintf(tail, sizeof(tail), "%04d", n);
    const std::string name = AsideName(inName, "old", tail);
    if (!IdentityOfEntry(inFolder, name)) return name;
  }
  return AsideName(inName, "old", "-" + RandomTag());
}

bool ReadMarks(int inFolder, const std::string& inFolderPath, const std::string& inName, AsideRecord& outRecord,
               InstallObserver& ioObserver, bool* outUnfollowed, std::string* outWhere) {
  std::string where;
  const int error = ReadAsideRecord(inFolder, inFolderPath, inName, outRecord, &where, outUnfollowed);
  if (outWhere != nullptr) *outWhere = where;
  if (error == 0) return true;
  ioObserver.RecordFailed(false, where, error);
  return false;
}

int WriteMarks(int inFolder, const std::string& inFolderPath, const std::string& inName, const AsideRecord& inRecord,
               InstallObserver& ioObserver) {
  std::string where;
  const int error = WriteAsideRecord(inFolder, inFolderPath, inName, inRecord, &where);
  if (error != 0) ioObserver.RecordFailed(true, where, error);
  return error;
}

StageResult StageUpToDate(const InstallTarget& inTarget, const StageRules& inRules, int inAttempts,
                          InstallObserver& ioObserver, const std::atomic<bool>* inCancel) {
  StageResult result;
  int planted = 0;
  for (int attempt = 1; attempt <= inAttempts; ++attempt) {
    if (attempt > 1 &&
        !ioObserver.BeforeRetry(InstallObserver::Attempt::kCopy, result.fStaged, result.fError, attempt)) {
      result.fStopped = true;
      return result;
    }
    for (;;) {
      result.fStaged = BundleStagingName(inTarget.fInstallName, planted > 0);
      result.fFailure = platform::TreeFailure();
      result.fError = StageBundle(inTarget.fUpToDateFolder, inTarget.fUpToDatePath, inTarget.fInstallFolder,
                                  result.fStaged, inRules, &result.fFailure, inCancel);
      const bool taken = result.fError == EEXIST && result.fFailure.fStep == platform::TreeFailure::kMakeFolder &&
                         result.fFailure.fEntry.empty() && !result.fFailure.fInSource;
      if (!taken || ++planted > 16) break;
      ioObserver.StageNameTaken(result.fStaged);
    }
    const bool stageRefused = result.fFailure.fStep == platform::TreeFailure::kMakeFolder &&
                              result.fFailure.fEntry.empty() && !result.fFailure.fInSource;
    if (result.fError == 0 || result.fError == ECANCELED || !stageRefused) break;
  }
  return result;
}

ExchangeResult ExchangeWithStage(const InstallTarget& inTarget, const std::string& inStaged, int inAttempts,
                                 InstallObserver& ioObserver, const std::atomic<bool>* inCancel) {
  const int folder = inTarget.fInstallFolder;
  ExchangeResult result;
  std::string& aside = result.fAside;
  aside = FreeAsideName(folder, inTarget.fInstallName);
  BundleSwapFailure failure;
  const auto swap = [&] {
    failure = BundleSwapFailure();
    if (!result.fByRenames) {
      const int error =
          SwapInStagedBundle(folder, inStaged, inTarget.fInstallName, aside, &result.fOldBundle, &failure);
      if (failure.fStep != BundleSwapFailure::kExchange || !ExchangeUnsupported(error)) return error;
      // Whoever else may write the folder now could take the install path
      // between the two renames.
      struct stat status;
      if (fstat(folder, &status) != 0 || platform::OthersMayWrite(folder, status, geteuid())) {
        result.fRenamesRefused = error;
        return error;
      }
      result.fByRenames = true;
      ioObserver.ExchangeUnsupported(error);
      failure = BundleSwapFailure();
    }
    result.fOldBundle = aside;
    return MoveByTwoRenames(inTarget, inStaged, aside, failure, result, ioObserver);
  };
  int error = 0;
  for (int attempt = 1; attempt <= inAttempts; ++attempt) {
    const bool stop = attempt == 1 ? inCancel != nullptr && inCancel->load()
                                   : !ioObserver.BeforeRetry(InstallObserver::Attempt::kSetAside,
                                                             inTarget.fInstallName, error, attempt);
    if (stop) {
      result.fStopped = true;
      break;
    }
    // A name taken meanwhile is no reason to fail again.
    if (attempt > 1 && IdentityOfEntry(folder, aside)) aside = FreeAsideName(folder, inTarget.fInstallName);
    error = swap();
    // Taken between the look and the swap (the bundles are as they were
    // then): a name with a random part, at once.
    for (int planted = 0;
         error == EEXIST && result.fUnnoted == 0 && failure.fStep == BundleSwapFailure::kSetAside && planted < 16;
         ++planted) {
      result.fMoved = result.fMoved || failure.fMoved;
      aside = AsideName(inTarget.fInstallName, "old", "-" + RandomTag());
      error = swap();
    }
    result.fInstalled = error == 0 || failure.fInstalled;
    result.fMoved = result.fMoved || failure.fMoved;
    result.fRefusedHere =
        result.fUnnoted == 0 &&
                (failure.fStep == BundleSwapFailure::kExchange || failure.fStep == BundleSwapFailure::kSetAside) &&
                CannotRenameHere(error)
            ? error
            : 0;
    result.fLeftBetween = failure.fStep == BundleSwapFailure::kPutBack;
    if (result.fRenamesRefused != 0) break;
    // A note that could not be made is no rename to tell, and the state
    // folder's disk is no better a moment later.
    if (result.fUnnoted != 0) break;
    // Made, and set aside: no failed rename to tell.
    const bool unconfirmed = failure.fStep == BundleSwapFailure::kSync;
    if (unconfirmed) result.fUnconfirmed = error;
    result.fAttempts.push_back({attempt, unconfirmed ? 0 : error, aside});
    // No later attempt can do better.
    if (result.fInstalled || result.fRefusedHere != 0 || result.fLeftBetween) break;
  }
  // Both are whole where they are when left between two renames, and noted.
  if (!result.fInstalled && !result.fLeftBetween) {
    result.fStageLeft = inCancel != nullptr && inCancel->load();
    if (!result.fStageLeft) platform::RemoveTreeAt(folder, inStaged.c_str(), platform::kRemoveForced, nullptr);
  }
  return result;
}

bool IsAsideName(const std::string& inName, const std::string& inBundleName) {
  const size_t dot = inBundleName.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot + 1 < inBundleName.size() ? inBundleName.substr(dot) : std::string();
  if (inName.size() <= extension.size() || inName.compare(inName.size() - extension.size(), extension.size(),
                                                          extension) != 0)
    return false;
  const std::string_view rest(inName.data(), inName.size() - extension.size());
  const auto digits = [](std::string_view inText, bool inHexadecimal) {
    return std::all_of(inText.begin(), inText.end(), [inHexadecimal](char c) {
      return (c >= '0' && c <= '9') || (inHexadecimal && c >= 'a' && c <= 'f');
    });
  };
  // "0001", or "-" and a random tag.
  for (const size_t length : {size_t{4}, size_t{9}}) {
    if (rest.size() < length) continue;
    const std::string_view tail = rest.substr(rest.size() - length);
    const bool shaped = length == 4 ? digits(tail, false) : tail[0] == '-' && digits(tail.substr(1), true);
    if (shaped && AsideName(inBundleName, "old", std::string(tail)) == inName) return true;
  }
  return false;
}

namespace {

// Calls inEach with each name of the open folder that is an aside name of
// the bundle inName.
void ForEachAsideName(int inFolder, const std::string& inName, const std::function<void(const char*)>& inEach) {
  platform::ForEachName(inFolder, [&](const char* inEntry) {
    if (IsAsideName(inEntry, inName)) inEach(inEntry);
    return true;
  });
}

bool Marked(const std::optional<AsideMark>& inMark, const std::vector<AsideMark>& inMarks) {
  return inMark && std::find(inMarks.begin(), inMarks.end(), *inMark) != inMarks.end();
}

}  // namespace

std::vector<std::pair<std::string, AsideMark>> FindSetAside(int inFolder, const std::string& inName,
                                                            const std::vector<AsideMark>& inMarks) {
  const std::optional<AsideMark> installed = MarkOfEntry(inFolder, inName);
  std::vector<std::pair<std::string, AsideMark>> found;
  ForEachAsideName(inFolder, inName, [&](const char* inEntry) {
    const std::optional<AsideMark> mark = MarkOfEntry(inFolder, inEntry);
    if (Marked(mark, inMarks) && mark != installed) found.emplace_back(inEntry, *mark);
  });
  return found;
}

std::vector<LeftAside> FindLeftAside(int inFolder, const std::string& inName, const std::vector<AsideMark>& inMarks) {
  std::vector<LeftAside> left;
  ForEachAsideName(inFolder, inName, [&](const char* inEntry) {
    struct stat status;
    if (inEntry == inName || fstatat(inFolder, inEntry, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        Marked(MarkOfEntry(inFolder, inEntry), inMarks))
      return;
    left.push_back({inEntry, status.st_uid});
  });
  return left;
}

RemovalResult RemoveSetAside(int inFolder, const std::string& inAside, const std::string& inBundleName,
                             const std::atomic<bool>* inCancel) {
  // Under a stage name first: what a kill or a quit signal leaves of it is
  // the next run's to remove. That run removes only stages of its user's
  // own: another user's bundle that cannot be made ours stays under its
  // aside name, in sight.
  RemovalResult result;
  std::string& doomed = result.fLeftAt;
  doomed = inAside;
  std::optional<uid_t> formerOwner;
  const int tries = MakeOwnFolder(inFolder, inAside, &formerOwner) ? 16 : 0;
  for (int planted = 0; planted < tries; ++planted) {
    const std::string name = BundleStagingName(inBundleName, planted > 0);
    const int error = platform::RenameNoReplaceAt(inFolder, inAside.c_str(), inFolder, name.c_str());
    if (error == 0) {
      doomed = name;
      break;
    }
    if (error != EEXIST) break;
  }
  result.fError = platform::RemoveTreeAt(inFolder, doomed.c_str(), platform::kRemoveForced, &result.fFailure, inCancel);
  if (result.fError == 0 || result.fError == ENOENT || result.fError == ECANCELED) return result;
  // What no run can remove goes back to the name the run told, where its
  // user finds it.
  if (doomed != inAside && platform::RenameNoReplaceAt(inFolder, doomed.c_str(), inFolder, inAside.c_str()) == 0)
    doomed = inAside;
  if (formerOwner) fchownat(inFolder, doomed.c_str(), *formerOwner, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW);
  return result;
}

TrashResult TrashSetAside(int inFolder, const std::string& inAside, const std::string& inPath,
                          const platform::TrashedIdentity* inExpected) {
  TrashResult result;
  result.fGone = !IdentityOfEntry(inFolder, inAside);
  if (!result.fGone) result.fError = platform::MoveToTrash(inPath.c_str(), &result.fTrashed, &result.fRefusals, inExpected);
  return result;
}

namespace {

// Visits the open folder inFolder, then each folder above it up to the
// root, climbing through ".." descriptors, with the status of the folder
// below (none for inFolder), until inVisit answers false: 0, or the errno
// value of a climb or look that failed.
int VisitFoldersUp(int inFolder,
                   const std::function<bool(int, const struct stat&, const struct stat*)>& inVisit) {
  platform::Descriptor folder(fcntl(inFolder, F_DUPFD_CLOEXEC, 0));
  struct stat below = {};
  for (bool first = true; folder.IsOpen(); first = false) {
    struct stat status;
    if (fstat(folder.Get(), &status) != 0) break;
    if (!first && status.st_dev == below.st_dev && status.st_ino == below.st_ino) return 0;  // the root
    if (!inVisit(folder.Get(), status, first ? nullptr : &below)) return 0;
    below = status;
    folder.Reset(openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return errno != 0 ? errno : EIO;
}

}  // namespace

ChangeCheck WhoElseMayChange(int inFolder) {
  ChangeCheck check;
  check.fError = VisitFoldersUp(inFolder, [&](int inAt, const struct stat& inStatus, const struct stat* inBelow) {
    const platform::OtherWriter writer = platform::OtherWriterOf(inAt, inStatus, 0);
    // Others may write a sticky folder of root's without renaming what
    // belongs to root in it.
    const bool guarded =
        inBelow != nullptr && inStatus.st_uid == 0 && (inStatus.st_mode & S_ISVTX) != 0 && inBelow->st_uid == 0;
    if (!writer || guarded) return true;
    check.fWriter = writer;
    check.fMode = inStatus.st_mode;
    if (inBelow != nullptr && platform::GetDescriptorPath(inAt, check.fPath) != 0) check.fPath.clear();
    return false;
  });
  return check;
}

OwnerCheck FolderOfAnotherUser(int inFolder, uid_t inUser) {
  OwnerCheck check;
  check.fError = VisitFoldersUp(inFolder, [&](int inAt, const struct stat& inStatus, const struct stat* inBelow) {
    if (inStatus.st_uid == 0 || inStatus.st_uid == inUser) return true;
    check.fFound = true;
    check.fOwner = inStatus.st_uid;
    check.fAbove = inBelow != nullptr;
    if (check.fAbove && platform::GetDescriptorPath(inAt, check.fPath) != 0) check.fPath.clear();
    return false;
  });
  return check;
}

namespace {

// The first entry under the open folder inFolder (which the caller may read)
// that the thread's user may not read, relative to it, into ioCheck; false
// once one is found or a look failed.
bool AllReadable(int inFolder, const std::string& inPrefix, int inDepth, ReadCheck& ioCheck) {
  const auto deniedAt = [&](const std::string& inPath, uid_t inOwner, int inReason) {
    ioCheck.fDenied = true;
    ioCheck.fPath = inPath;
    ioCheck.fOwner = inOwner;
    ioCheck.fReason = inReason;
    return false;
  };
  const auto denied = [&](const std::string& inName, uid_t inOwner, int inReason) {
    return deniedAt(inPrefix + inName, inOwner, inReason);
  };
  // No bundle is this deep; one that is cannot be told readable.
  if (inDepth > 256) return denied("", 0, ELOOP);
  // A folder listed but not searched hides what is in it: the folder is
  // what the user may not read.
  struct stat self;
  if (fstat(inFolder, &self) != 0) {
    ioCheck.fError = errno;
    return false;
  }
  if (faccessat(inFolder, ".", X_OK, AT_EACCESS) != 0) {
    const int reason = errno;
    return deniedAt(inPrefix.substr(0, inPrefix.empty() ? 0 : inPrefix.size() - 1), self.st_uid, reason);
  }
  DIR* listing = fdopendir(fcntl(inFolder, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) {
    ioCheck.fError = errno;
    return false;
  }
  bool readable = true;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    if (fstatat(dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      readable = denied(name, 0, errno);
      break;
    }
    if (S_ISLNK(status.st_mode)) continue;
    if (S_ISDIR(status.st_mode)) {
      const platform::Descriptor folder(
          openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder.IsOpen()) {
        readable = denied(name, status.st_uid, errno);
        break;
      }
      if (!AllReadable(folder.Get(), inPrefix + name + "/", inDepth + 1, ioCheck)) {
        readable = false;
        break;
      }
    } else if (faccessat(dirfd(listing), name.c_str(), R_OK, AT_EACCESS) != 0) {
      readable = denied(name, status.st_uid, errno);
      break;
    }
    errno = 0;
  }
  if (readable && errno != 0) {
    ioCheck.fError = errno;
    readable = false;
  }
  closedir(listing);
  return readable;
}

}  // namespace

ReadCheck WhatUserCannotRead(int inFolder, const platform::ProcessIdentity& inUser) {
  ReadCheck check;
  const platform::ActingAs user(&inUser);
  if (user.Error() != 0) {
    check.fError = user.Error();
    return check;
  }
  // Every folder above, searched as the user would search it.
  check.fError = VisitFoldersUp(inFolder, [&](int inAt, const struct stat& inStatus, const struct stat* inBelow) {
    if (inBelow == nullptr || faccessat(inAt, ".", X_OK, AT_EACCESS) == 0) return true;
    check.fDenied = true;
    check.fAbove = true;
    check.fOwner = inStatus.st_uid;
    check.fReason = errno;
    if (platform::GetDescriptorPath(inAt, check.fPath) != 0) check.fPath.clear();
    return false;
  });
  if (check.fError != 0 || check.fDenied) return check;
  // The folder itself, opened again as the user.
  struct stat status;
  const platform::Descriptor folder(openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen()) {
    check.fDenied = true;
    check.fReason = errno;
    check.fOwner = fstat(inFolder, &status) == 0 ? status.st_uid : 0;
    return check;
  }
  AllReadable(folder.Get(), std::string(), 0, check);
  return check;
}

std::string FolderPathNow(int inFolder, const std::string& inGiven) {
  struct stat named;
  struct stat held;
  std::string now;
  if (inFolder >= 0 && fstat(inFolder, &held) == 0 &&
      (stat(inGiven.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) &&
      platform::GetDescriptorPath(inFolder, now) == 0)
    return now;
  return inGiven;
}

int PlaceAt(int inFolder, const std::string& inFrom, const std::string& inName) {
  int error = platform::RenameNoReplaceAt(inFolder, inFrom.c_str(), inFolder, inName.c_str());
  if (error == 0) error = SyncInstallFolder(inFolder, inName.c_str());
  return error;
}

bool CompleteTrashOf(const std::string& inFolderPath, const platform::TrashedIdentity& inTrashed,
                     std::string* outTrashed) {
  bool made = false;
  platform::CompleteTrashInformation(inFolderPath.c_str(), inTrashed, outTrashed, &made);
  return made;
}

}  // namespace qorv::install
