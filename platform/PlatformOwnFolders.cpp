#include "platform/PlatformOwnFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

std::mutex sTestsLock;
std::optional<std::string> sLockFolderForTests;
std::optional<std::string> sStateFolderForTests;

// A folder that must exist and be root's or this user's, and the names made
// below it.
struct Candidate {
  std::string fBase;
  std::string fMade;
  std::string Path() const { return (fBase == "/" ? std::string() : fBase) + "/" + fMade; }
};

std::string HomeFromPasswords() {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::string();
  return found->pw_dir;
}

std::mutex sKeptOutLock;
std::vector<EntryIdentity> sKeptOutOf;

// Whether the open folder lies inside a folder own folders are kept out of
// (or is one); one whose folders above cannot be told is taken to.
bool InsideKeptOut(int inFolder) {
  std::vector<EntryIdentity> keptOut;
  {
    std::lock_guard lock(sKeptOutLock);
    keptOut = sKeptOutOf;
  }
  if (keptOut.empty()) return false;
  const std::vector<EntryIdentity> chain = IdentityChain(inFolder);
  if (chain.empty()) return true;
  for (const EntryIdentity& folder : keptOut)
    if (std::find(chain.begin(), chain.end(), folder) != chain.end()) return true;
  return false;
}

std::optional<std::string> ForTests(const std::optional<std::string>& inFolder) {
  std::lock_guard lock(sTestsLock);
  return inFolder;
}

// A test's folder: every folder from the root on is checked, the missing
// ones made.
Candidate CandidateOf(const std::string& inPath) {
  if (!inPath.empty() && inPath[0] == '/') return {"/", inPath.substr(1)};
  return {".", inPath};
}

// Whether nobody else may rename what lies in the open folder: it is root's
// or this user's, and others may not write it unless it is sticky; the last
// folder must be this user's and nobody else's to write.
int CheckOnTheWay(int inFolder, bool inLast) {
  struct stat status;
  if (fstat(inFolder, &status) != 0) return Errno();
  const uid_t self = geteuid();
  if (inLast) return status.st_uid == self && !OthersMayWrite(inFolder, status, self) ? 0 : EPERM;
  if (status.st_uid != 0 && status.st_uid != self) return EPERM;
  return !OthersMayWrite(inFolder, status, self) || (status.st_mode & S_ISVTX) != 0 ? 0 : EPERM;
}

// Opens the candidate; with inMake, what is missing below its base is made,
// else it is not there (ENOENT).
int OpenCandidate(const Candidate& inCandidate, bool inMake, Descriptor& outFolder) {
  PathWalk how;
  how.fFlags = O_PATH;
  Descriptor folder;
  if (const int error = WalkPath(inCandidate.fBase, how, folder)) return error;
  if (const int error = CheckOnTheWay(folder.Get(), false)) return error;
  std::string_view rest = inCandidate.fMade;
  // Each folder before anything is made in it or below it.
  if (InsideKeptOut(folder.Get())) return EXDEV;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;
    Descriptor next(openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.IsOpen() && errno == ENOENT && inMake) {
      if (mkdirat(folder.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) return Errno();
      next.Reset(openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.IsOpen()) return Errno();
    if (const int error = CheckOnTheWay(next.Get(), rest.empty())) return error;
    if (InsideKeptOut(next.Get())) return EXDEV;
    folder = std::move(next);
  }
  outFolder = std::move(folder);
  return 0;
}

int OpenFirst(const std::vector<Candidate>& inCandidates, bool inMake, OwnFolder& outFolder) {
  outFolder.fFolder.Reset();
  outFolder.fPath.clear();
  outFolder.fRefusals.clear();
  int error = ENOENT;
  for (const Candidate& candidate : inCandidates) {
    error = OpenCandidate(candidate, inMake, outFolder.fFolder);
    if (error == 0) {
      outFolder.fPath = candidate.Path();
      return 0;
    }
    outFolder.fRefusals.push_back({candidate.Path(), error});
  }
  return error;
}

std::vector<Candidate> LockCandidates() {
  if (const std::optional<std::string> folder = ForTests(sLockFolderForTests)) return {CandidateOf(*folder)};
  std::vector<Candidate> candidates;
  const uid_t self = geteuid();
  if (self == 0) {
    candidates.push_back({"/run", "qorv-updater"});
  } else {
    // The session's own folder, when its variable names one.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
      candidates.push_back({runtime, "qorv-updater"});
    candidates.push_back({"/run/user/" + std::to_string(self), "qorv-updater"});
  }
  if (const std::string home = HomeFromPasswords(); !home.empty()) candidates.push_back({home, ".cache/qorv-updater"});
  // A user with neither (a system user, a bare session): a folder of its
  // own in the shared temporary folder, used only when it is its own.
  if (self != 0) candidates.push_back({"/tmp", "qorv-updater-" + std::to_string(self)});
  return candidates;
}

std::vector<Candidate> StateCandidates() {
  if (const std::optional<std::string> folder = ForTests(sStateFolderForTests)) return {CandidateOf(*folder)};
  if (geteuid() == 0) return {{"/var/lib", "qorv-updater"}};
  std::vector<Candidate> candidates;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    candidates.push_back({state, "qorv-updater"});
  if (const std::string home = HomeFromPasswords(); !home.empty())
    candidates.push_back({home, ".local/state/qorv-updater"});
  return candidates;
}

}  // namespace

int OpenLockFolder(OwnFolder& outFolder) {
  outFolder.fLasting = false;
  return OpenFirst(LockCandidates(), true, outFolder);
}

int OpenStateFolder(OwnFolder& outFolder) {
  const int error = OpenFirst(StateCandidates(), false, outFolder);
  outFolder.fLasting = error == 0;
  if (error == 0) return 0;
  // Where earlier versions kept what they could not keep there.
  std::vector<FolderRefusal> refused = std::move(outFolder.fRefusals);
  const int lock = OpenLockFolder(outFolder);
  refused.insert(refused.end(), outFolder.fRefusals.begin(), outFolder.fRefusals.end());
  outFolder.fRefusals = std::move(refused);
  return lock;
}

void KeepOwnFoldersOutOf(int inFolder) {
  const std::optional<EntryIdentity> identity = IdentityOf(inFolder);
  std::lock_guard lock(sKeptOutLock);
  if (identity && std::find(sKeptOutOf.begin(), sKeptOutOf.end(), *identity) == sKeptOutOf.end())
    sKeptOutOf.push_back(*identity);
}

std::string RefusalsText(const std::vector<FolderRefusal>& inRefusals) {
  std::string text;
  for (const FolderRefusal& refusal : inRefusals)
    text += (text.empty() ? "" : "; ") + refusal.fPath + " (" + std::strerror(refusal.fError) + ")";
  return text;
}

void SetOwnFoldersForTests(std::optional<std::string> inLockFolder, std::optional<std::string> inStateFolder) {
  std::lock_guard lock(sTestsLock);
  sLockFolderForTests = std::move(inLockFolder);
  sStateFolderForTests = std::move(inStateFolder);
}

}  // namespace qorv::platform
