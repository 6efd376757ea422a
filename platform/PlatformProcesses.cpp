#include "platform/PlatformProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformProcessState.h"
#include "platform/PlatformProcessorLoad.h"
#include "platform/PlatformSystem.h"
#include "platform/PlatformText.h"

namespace qorv::platform {

bool ListProcessIDs(std::vector<int>& ioPids) {
  DIR* folder = opendir("/proc");
  if (folder == nullptr) return false;
  std::vector<int> pids;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    const char* end = name + std::strlen(name);
    int pid = 0;
    const auto [stop, error] = std::from_chars(name, end, pid);
    if (error == std::errc() && stop == end && pid > 0) pids.push_back(pid);
  }
  closedir(folder);
  ioPids.insert(ioPids.end(), pids.begin(), pids.end());
  return true;
}

std::optional<std::string_view> CommandNameOfStat(std::string_view inStat) {
  const size_t open = inStat.find('(');
  const size_t close = inStat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return inStat.substr(open + 1, close - open - 1);
}

namespace {

std::optional<std::string> ReadProcessStat(pid_t inPid) {
  if (inPid <= 0) return std::nullopt;
  std::string stat;
  if (!ReadSmallFile(("/proc/" + std::to_string(inPid) + "/stat").c_str(), stat)) return std::nullopt;
  return stat;
}

}  // namespace

namespace {

// The numbers of the line "<name>:\t1\t2 ..." of a status text, each whole
// in T; nullopt without the line, or with a field that is no T.
template <class T>
std::optional<std::vector<T>> StatusNumbers(std::string_view inStatus, std::string_view inName) {
  for (std::string_view rest = inStatus, line; TakeLine(rest, line);) {
    if (!line.starts_with(inName) || line.substr(inName.size(), 1) != ":") continue;
    line.remove_prefix(inName.size() + 1);
    std::vector<T> numbers;
    for (std::string_view field; TakeField(line, field);) {
      T number;
      if (!ParseDecimal(field, number)) return std::nullopt;
      numbers.push_back(number);
    }
    return numbers;
  }
  return std::nullopt;
}

// The one number of such a line.
template <class T>
std::optional<T> StatusNumber(std::string_view inStatus, std::string_view inName) {
  const auto numbers = StatusNumbers<T>(inStatus, inName);
  if (!numbers || numbers->size() != 1) return std::nullopt;
  return numbers->front();
}

// The state letter of a stat text: it follows the name.
char StateOfStat(std::string_view inStat) {
  const size_t close = inStat.rfind(')');
  return close == std::string_view::npos || close + 2 >= inStat.size() ? 0 : inStat[close + 2];
}

// The nice value of a stat text: the 17th field after the name.
bool NiceOfStat(std::string_view inStat, int& outNice) {
  const size_t close = inStat.rfind(')');
  if (close == std::string_view::npos) return false;
  std::string_view fields = inStat.substr(close + 1);
  std::string_view field;
  for (int i = 0; i < 17; ++i) {
    fields.remove_prefix(std::min(fields.find_first_not_of(' '), fields.size()));
    field = fields.substr(0, std::min(fields.find(' '), fields.size()));
    fields.remove_prefix(field.size());
  }
  return ParseNumber(field, outNice);
}

bool HasEnded(char inState) { return inState == 'Z' || inState == 'X' || inState == 'x'; }

// The whole of the file inName under the open /proc/<pid> folder.
bool ReadUnder(int inProcess, const char* inName, std::string& outText) {
  const Descriptor file(openat(inProcess, inName, O_RDONLY | O_CLOEXEC));
  outText.clear();
  return file.IsOpen() && ReadToEnd(file.Get(), outText.max_size(), outText) == 0;
}

// inEach(text) for the file inFile of each thread in the open folder
// inTasks (a /proc/<pid>/task, taken), until it answers false; the text is
// null for a file that cannot be read (errno tells why). False when the
// folder cannot be listed.
template <class Each>
bool ForEachThreadFile(Descriptor inTasks, const char* inFile, Each inEach) {
  DIR* listing = inTasks.IsOpen() ? fdopendir(inTasks.Get()) : nullptr;
  if (listing == nullptr) return false;
  inTasks.Release();
  std::string text;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const std::string name = std::string(entry->d_name) + "/" + inFile;
    const Descriptor file(openat(dirfd(listing), name.c_str(), O_RDONLY | O_CLOEXEC));
    text.clear();
    const bool read = file.IsOpen() && ReadToEnd(file.Get(), text.max_size(), text) == 0;
    if (!inEach(read ? &text : nullptr)) break;
  }
  closedir(listing);
  return true;
}

// Whether some thread of the process under the open /proc/<pid> folder has
// not ended. A thread that goes meanwhile is one that ended.
bool HasRunningThread(int inProcess) {
  bool running = false;
  ForEachThreadFile(Descriptor(openat(inProcess, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "stat",
                    [&](const std::string* inStat) {
                      running = inStat != nullptr && !HasEnded(StateOfStat(*inStat));
                      return !running;
                    });
  return running;
}

// The /proc folder of the process, opened once: what is read through it is
// of that one process, whatever takes its id later.
Descriptor OpenProcessFolder(pid_t inPid) {
  return Descriptor(open(("/proc/" + std::to_string(inPid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the process of the open /proc folder is the one that started at
// inStartTicks and still runs; its stat text into outStat.
bool RunsSince(int inProcess, uint64_t inStartTicks, std::string& outStat) {
  ThreadTimes times;
  return ReadUnder(inProcess, "stat", outStat) && ParseThreadStat(outStat, times) &&
         times.fStartTicks == inStartTicks && !HasEnded(StateOfStat(outStat));
}

// The "NAME=value" texts of an open /proc/<pid>/environ; an entry without
// a name is left out.
int ReadEnvironmentTexts(int inEnvironment, size_t inMaxBytes, std::vector<std::string>& outTexts) {
  std::string bytes;
  if (const int error = ReadToEnd(inEnvironment, inMaxBytes, bytes)) return error;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = std::min(bytes.find('\0', at), bytes.size());
    const std::string_view text(bytes.data() + at, end - at);
    const size_t equal = text.find('=');
    if (equal != std::string_view::npos && equal > 0) outTexts.emplace_back(text);
    at = end + 1;
  }
  return 0;
}

}  // namespace

std::vector<gid_t> GroupSet(std::vector<gid_t> inGroups) {
  std::sort(inGroups.begin(), inGroups.end());
  inGroups.erase(std::unique(inGroups.begin(), inGroups.end()), inGroups.end());
  return inGroups;
}

std::optional<ProcessIdentity> IdentityOfStatus(std::string_view inStatus) {
  const auto users = StatusNumbers<uid_t>(inStatus, "Uid");
  const auto groups = StatusNumbers<gid_t>(inStatus, "Gid");
  auto supplementary = StatusNumbers<gid_t>(inStatus, "Groups");
  if (!users || !groups || !supplementary || users->empty() || groups->empty()) return std::nullopt;
  ProcessIdentity identity;
  identity.fUser = users->front();
  identity.fGroup = groups->front();
  identity.fGroups = std::move(*supplementary);
  return identity;
}

std::optional<size_t> ThreadsNotOf(const ProcessIdentity& inIdentity) {
  const std::vector<gid_t> wanted = GroupSet(inIdentity.fGroups);
  size_t others = 0;
  bool unread = false;
  const bool listed = ForEachThreadFile(
      Descriptor(open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "status",
      [&](const std::string* inStatus) {
        // A thread that ended meanwhile holds nothing.
        if (inStatus == nullptr && errno == ENOENT) return true;
        const auto users = inStatus ? StatusNumbers<uid_t>(*inStatus, "Uid") : std::nullopt;
        const auto groups = inStatus ? StatusNumbers<gid_t>(*inStatus, "Gid") : std::nullopt;
        const auto supplementary = inStatus ? StatusNumbers<gid_t>(*inStatus, "Groups") : std::nullopt;
        if (!users || !groups || !supplementary || users->size() != 4 || groups->size() != 4) {
          unread = true;
          return false;
        }
        const bool same =
            std::all_of(users->begin(), users->end(), [&](uid_t inUser) { return inUser == inIdentity.fUser; }) &&
            std::all_of(groups->begin(), groups->end(), [&](gid_t inGroup) { return inGroup == inIdentity.fGroup; }) &&
            GroupSet(*supplementary) == wanted;
        others += same ? 0 : 1;
        return true;
      });
  if (!listed || unread) return std::nullopt;
  return others;
}

std::optional<std::pair<uid_t, uid_t>> ExecutingUsersOfVector(std::string_view inVector, gid_t* outGroup) {
  std::optional<unsigned long> real, effective, group;
  for (size_t at = 0; at + 2 * sizeof(unsigned long) <= inVector.size(); at += 2 * sizeof(unsigned long)) {
    unsigned long entry[2];
    std::memcpy(entry, inVector.data() + at, sizeof(entry));
    if (entry[0] == AT_UID) real = entry[1];
    if (entry[0] == AT_EUID) effective = entry[1];
    if (entry[0] == AT_GID) group = entry[1];
  }
  // A word is wider than a user or a group: one that does not fit names nobody.
  constexpr unsigned long kLastUser = std::numeric_limits<uid_t>::max();
  constexpr unsigned long kLastGroup = std::numeric_limits<gid_t>::max();
  if (!real || !effective || *real > kLastUser || *effective > kLastUser) return std::nullopt;
  if (outGroup != nullptr) {
    if (!group || *group > kLastGroup) return std::nullopt;
    *outGroup = static_cast<gid_t>(*group);
  }
  return std::make_pair(static_cast<uid_t>(*real), static_cast<uid_t>(*effective));
}

bool ParseProcessStatus(std::string_view inStatus, ProcessRecord& outProcess) {
  const auto pid = StatusNumber<pid_t>(inStatus, "Tgid");
  const auto parent = StatusNumber<pid_t>(inStatus, "PPid");
  const auto users = StatusNumbers<uid_t>(inStatus, "Uid");
  const auto groups = StatusNumbers<gid_t>(inStatus, "Gid");
  std::optional<ProcessIdentity> identity = IdentityOfStatus(inStatus);
  if (!pid || *pid == 0 || !parent || !users || users->size() != 4 || !groups || groups->size() != 4 || !identity)
    return false;
  outProcess.fPid = *pid;
  outProcess.fParent = *parent;
  outProcess.fIdentity = std::move(*identity);
  std::copy(users->begin(), users->end(), outProcess.fUsers);
  std::copy(groups->begin(), groups->end(), outProcess.fGroupIds);
  return true;
}

bool ReadProcess(pid_t inId, ProcessRecord& outProcess) {
  if (inId <= 0) return false;
  Descriptor process = OpenProcessFolder(inId);
  std::string stat, status;
  ProcessRecord record;
  if (!process.IsOpen() || !ReadUnder(process.Get(), "status", status) || !ParseProcessStatus(status, record))
    return false;
  const pid_t pid = record.fPid;
  if (pid != inId) {
    // A thread: its process, once the thread is seen to be one of its.
    process = OpenProcessFolder(pid);
    const std::string thread = "task/" + std::to_string(inId);
    if (!process.IsOpen() || !Descriptor(openat(process.Get(), thread.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)).IsOpen() ||
        !ReadUnder(process.Get(), "status", status) || !ParseProcessStatus(status, record) || record.fPid != pid)
      return false;
  }
  ThreadTimes times;
  if (!ReadUnder(process.Get(), "stat", stat) || !ParseThreadStat(stat, times)) return false;
  record.fStartTicks = times.fStartTicks;
  record.fEnded = HasEnded(StateOfStat(stat)) && !HasRunningThread(process.Get());
  std::string vector;
  if (ReadUnder(process.Get(), "auxv", vector))
    record.fExecutedBy = ExecutingUsersOfVector(vector, &record.fExecutedByGroup);
  outProcess = std::move(record);
  return true;
}

int ReadProcessStart(pid_t inPid, uint64_t inStartTicks, uid_t inUser, size_t inMaxBytes,
                     std::vector<std::string>& outTexts, ProcessState& outState) {
  outTexts.clear();
  if (inPid <= 0) return ESRCH;
  const Descriptor process = OpenProcessFolder(inPid);
  if (!process.IsOpen()) return ESRCH;
  // The user may read only what the process is dumpable for: one that
  // took the user's ids without executing anything holds the memory of
  // the one it was (root's environment), and /proc names root the owner of
  // its files (each look-up anew; its folder stays the user's).
  const auto userMayRead = [&process, inUser] {
    struct stat owner;
    return fstatat(process.Get(), "environ", &owner, AT_SYMLINK_NOFOLLOW) == 0 && owner.st_uid == inUser;
  };
  const bool readableBefore = userMayRead();
  // Opened first: it reads the memory the process had then, which the
  // checks below show to be that process's, as that user.
  const Descriptor environment(openat(process.Get(), "environ", O_RDONLY | O_CLOEXEC));
  if (!environment.IsOpen()) return errno;
  // So is the state: what holds the id now is that process while it runs.
  std::string limits, adjustment;
  const bool readable = ReadUnder(process.Get(), "limits", limits) && ParseLimitsText(limits, outState.fLimits) &&
                        ReadUnder(process.Get(), "oom_score_adj", adjustment) &&
                        ParseNumber(adjustment, outState.fOomScoreAdjustment) &&
                        sched_getaffinity(inPid, sizeof(outState.fProcessors), &outState.fProcessors) == 0;
  std::string stat, status;
  if (!RunsSince(process.Get(), inStartTicks, stat) || !ReadUnder(process.Get(), "status", status)) return ESRCH;
  if (!readable || !NiceOfStat(stat, outState.fNice)) return EINVAL;
  const auto users = StatusNumbers<uid_t>(status, "Uid");
  if (!users || users->size() != 4 ||
      std::any_of(users->begin(), users->end(), [inUser](uid_t inRuns) { return inRuns != inUser; }) ||
      !readableBefore || !userMayRead())
    return EPERM;
  return ReadEnvironmentTexts(environment.Get(), inMaxBytes, outTexts);
}

int ReadHandedEnvironment(pid_t inPid, uint64_t inStartTicks, uid_t inUser, size_t inMaxBytes,
                          std::vector<std::string>& outTexts) {
  outTexts.clear();
  if (inPid <= 0) return ESRCH;
  const Descriptor process = OpenProcessFolder(inPid);
  if (!process.IsOpen()) return ESRCH;
  // The program that runs, before and after the environment is opened:
  // the same, executed by the user, so that what is read is what that user
  // started it with.
  const auto executedByUser = [&process, inStartTicks, inUser]() -> int {
    std::string stat, vector;
    if (!RunsSince(process.Get(), inStartTicks, stat) || !ReadUnder(process.Get(), "auxv", vector)) return ESRCH;
    const auto users = ExecutingUsersOfVector(vector);
    return users && users->first == inUser ? 0 : EPERM;
  };
  if (const int error = executedByUser()) return error;
  const Descriptor environment(openat(process.Get(), "environ", O_RDONLY | O_CLOEXEC));
  if (!environment.IsOpen()) return errno;
  if (const int error = executedByUser()) return error;
  return ReadEnvironmentTexts(environment.Get(), inMaxBytes, outTexts);
}

bool IsProcessAlive(pid_t inPid) {
  ProcessRecord process;
  return ReadProcess(inPid, process) && !process.fEnded;
}

std::optional<std::string> GetProcessCommandName(pid_t inPid) {
  const std::optional<std::string> stat = ReadProcessStat(inPid);
  if (!stat) return std::nullopt;
  const std::optional<std::string_view> name = CommandNameOfStat(*stat);
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::optional<std::string> GetProcessExecutablePath(pid_t inPid) {
  if (inPid <= 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(inPid) + "/exe";
  std::string path(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), path.data(), path.size());
    if (length < 0) return std::nullopt;
    // A link as long as the room may have been cut: read it with more.
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    if (path.size() >= (1u << 20)) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

bool IsExecutableFile(const char* inPath) {
  struct stat info {};
  if (stat(inPath, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // With the effective ids and every group of the process.
  return faccessat(AT_FDCWD, inPath, X_OK, AT_EACCESS) == 0;
}

std::string SearchExecutableAlongPath(std::string_view inName, std::string_view inPathText) {
  if (inName.empty()) return {};
  while (!inPathText.empty()) {
    const size_t colon = inPathText.find(':');
    const std::string_view entry = inPathText.substr(0, colon);
    inPathText = colon == std::string_view::npos ? std::string_view() : inPathText.substr(colon + 1);
    // An empty entry would search the current folder, where anybody may
    // have put a program of that name.
    if (entry.empty()) continue;
    std::string candidate(entry);
    if (candidate.back() != '/') candidate += '/';
    candidate += inName;
    // Cut to fit, it would name another file.
    if (candidate.size() >= PATH_MAX) continue;
    if (IsExecutableFile(candidate.c_str())) return candidate;
  }
  return {};
}

std::string FindProgram(std::string_view inName, std::string_view inPathText) {
  if (inName.find('/') != std::string_view::npos) return std::string(inName);
  if (inName.empty()) return std::string();
  return SearchExecutableAlongPath(inName, inPathText);
}

std::string FindDesktopTool(std::string_view inName) {
  const char* path = geteuid() == 0 ? kSystemPath : std::getenv("PATH");
  return SearchExecutableAlongPath(inName, path != nullptr ? path : "");
}

}  // namespace qorv::platform
