#include "platform/PlatformProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformProcessorLoad.h"
#include "platform/PlatformSystem.h"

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

std::optional<ProcessIdentity> IdentityOfStatus(std::string_view inStatus) {
  // The numbers of the line "<name>:\t1\t2 ..."; nullopt without the line.
  auto numbersOf = [inStatus](std::string_view inName) -> std::optional<std::vector<unsigned long>> {
    for (std::string_view rest = inStatus; !rest.empty();) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (!line.starts_with(inName) || line.substr(inName.size(), 1) != ":") continue;
      line.remove_prefix(inName.size() + 1);
      std::vector<unsigned long> numbers;
      while (!line.empty()) {
        if (line.front() == ' ' || line.front() == '\t') {
          line.remove_prefix(1);
          continue;
        }
        unsigned long number = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), number);
        if (error != std::errc()) return std::nullopt;
        numbers.push_back(number);
        line.remove_prefix(static_cast<size_t>(stop - line.data()));
      }
      return numbers;
    }
    return std::nullopt;
  };
  const auto users = numbersOf("Uid");
  const auto groups = numbersOf("Gid");
  const auto supplementary = numbersOf("Groups");
  if (!users || !groups || !supplementary || users->empty() || groups->empty()) return std::nullopt;
  ProcessIdentity identity;
  identity.fUser = static_cast<uid_t>(users->front());
  identity.fGroup = static_cast<gid_t>(groups->front());
  for (unsigned long group : *supplementary) identity.fGroups.push_back(static_cast<gid_t>(group));
  return identity;
}

bool ReadProcessStartAndIdentity(pid_t inPid, uint64_t& outStartTicks, ProcessIdentity& outIdentity) {
  if (inPid <= 0) return false;
  const Descriptor process(open(("/proc/" + std::to_string(inPid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!process.IsOpen()) return false;
  auto read = [&process](const char* inName, std::string& outText) {
    const Descriptor file(openat(process.Get(), inName, O_RDONLY | O_CLOEXEC));
    return file.IsOpen() && ReadToEnd(file.Get(), outText.max_size(), outText) == 0;
  };
  std::string stat, status;
  ThreadTimes times;
  if (!read("stat", stat) || !read("status", status) || !ParseThreadStat(stat, times)) return false;
  std::optional<ProcessIdentity> identity = IdentityOfStatus(status);
  if (!identity) return false;
  outStartTicks = times.fStartTicks;
  outIdentity = std::move(*identity);
  return true;
}

bool IsProcessAlive(pid_t inPid) {
  const std::optional<std::string> stat = ReadProcessStat(inPid);
  if (!stat) return false;
  // The state follows the name: "pid (name) S ...".
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  const char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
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
