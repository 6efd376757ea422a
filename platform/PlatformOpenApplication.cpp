#include "platform/PlatformOpenApplication.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/PlatformActingUser.h"
#include "platform/PlatformBundle.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformSpawn.h"
#include "platform/PlatformText.h"

namespace qorv::platform {

namespace {

std::string WithoutTrailingSlashes(const std::string& inPath) {
  std::string path(inPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The first bytes of a regular file (what tells its format); empty when it
// cannot be read.
std::string FirstBytes(const std::string& inPath) {
  const int file = open(inPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return std::string();
  std::string bytes(256, '\0');
  struct stat status {};
  ssize_t got = -1;
  if (fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
    while ((got = read(file, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
  }
  close(file);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// The interpreter a script names on its "#!" line; empty for no script.
std::string InterpreterOf(const std::string& inFirstBytes) {
  if (inFirstBytes.compare(0, 2, "#!") != 0) return std::string();
  const size_t from = inFirstBytes.find_first_not_of(" \t", 2);
  if (from == std::string::npos) return std::string();
  const size_t to = inFirstBytes.find_first_of(" \t\n", from);
  return inFirstBytes.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

bool Exists(const std::string& inPath) {
  struct stat status {};
  return stat(inPath.c_str(), &status) == 0;
}

// A user or group number: (uid_t)-1 is none, which setuid and setgid take
// for "leave as it is".
template <class T>
std::optional<T> IdNumberOf(std::string_view inText) {
  T number = 0;
  if (!ParseDecimal(inText, number) || number == static_cast<T>(-1)) return std::nullopt;
  return number;
}

}  // namespace

std::string BundleExecutablePath(const std::string& inBundlePath) {
  const std::string bundle = WithoutTrailingSlashes(inBundlePath);
  if (bundle.empty()) return std::string();
  std::optional<std::string> program = GetBundleInfoString(bundle, "CFBundleExecutable");
  if (!program || program->empty() || program->find('/') != std::string::npos) {
    const size_t slash = bundle.rfind('/');
    std::string name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    program = name;
  }
  return bundle + "/Contents/MacOS/" + *program;
}

std::string WhyProgramDoesNotStart(const std::string& inProgram, int inError) {
  const std::string reason = std::strerror(inError);
  if (!Exists(inProgram)) return "it does not exist (" + reason + ")";
  const std::string head = FirstBytes(inProgram);
  const std::string interpreter = InterpreterOf(head);
  switch (inError) {
    case ENOENT:
      // The file is there: what it needs to run is not.
      if (!interpreter.empty())
        return Exists(interpreter) ? "its interpreter " + interpreter + " could not be started"
                                   : "its interpreter " + interpreter + " is missing";
      if (head.compare(0, 4, "\x7f" "ELF") == 0) return "the loader or a library it needs is missing";
      return "something it needs is missing";
    case ENOEXEC:
      return "it is in no format this system runs";
    case EACCES:
      if (access(inProgram.c_str(), X_OK) != 0) return "it may not be run (" + reason + ")";
      if (!interpreter.empty()) return "its interpreter " + interpreter + " may not be run (" + reason + ")";
      return "it may not be run where it lies (" + reason + ")";
    default:
      return reason;
  }
}

int OpenApplicationBundle(const std::string& inBundlePath, const std::vector<std::string>& inArguments,
                          std::string* outWhat, const std::optional<std::vector<std::string>>& inEnvironment) {
  auto fail = [outWhat](int inError, const std::string& inWhat) {
    if (outWhat != nullptr) *outWhat = inWhat;
    return inError;
  };
  const std::string program = BundleExecutablePath(inBundlePath);
  if (program.empty()) return fail(ENOENT, inBundlePath + ": no program");

  std::vector<std::string> arguments;
  arguments.reserve(inArguments.size() + 1);
  arguments.push_back(program);
  arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
  // The spawn answers once the exec succeeded, or with the exec's failure.
  SpawnedChild child;
  if (const int error = Spawn(DetachedRequest(program, std::move(arguments), inEnvironment), child))
    return fail(error, program + " could not be started: " + WhyProgramDoesNotStart(program, error));
  return 0;
}

std::optional<ProcessIdentity> ParseIdentity(std::string_view inText) {
  const size_t first = inText.find(':');
  const size_t second = first == std::string_view::npos ? first : inText.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto user = IdNumberOf<uid_t>(inText.substr(0, first));
  const auto group = IdNumberOf<gid_t>(inText.substr(first + 1, second - first - 1));
  if (!user || !group) return std::nullopt;
  ProcessIdentity identity;
  identity.fUser = *user;
  identity.fGroup = *group;
  const std::string_view groups = inText.substr(second + 1);
  // Each group between commas: an empty one (a comma too many) is refused.
  for (size_t at = 0; !groups.empty() && at <= groups.size();) {
    const size_t comma = std::min(groups.find(',', at), groups.size());
    const auto number = IdNumberOf<gid_t>(groups.substr(at, comma - at));
    if (!number) return std::nullopt;
    identity.fGroups.push_back(*number);
    at = comma + 1;
  }
  return identity;
}

std::string IdentityText(const ProcessIdentity& inIdentity) {
  std::string text = std::to_string(inIdentity.fUser) + ":" + std::to_string(inIdentity.fGroup) + ":";
  for (size_t i = 0; i < inIdentity.fGroups.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(inIdentity.fGroups[i]);
  }
  return text;
}

std::string IdentityForMessages(const ProcessIdentity& inIdentity) {
  constexpr size_t kGroupsShown = 8;
  if (inIdentity.fGroups.size() <= kGroupsShown) return IdentityText(inIdentity);
  ProcessIdentity first = inIdentity;
  first.fGroups.resize(kGroupsShown);
  return IdentityText(first) + ",... (" + std::to_string(inIdentity.fGroups.size()) + " groups)";
}

int TakeIdentity(const ProcessIdentity& inIdentity, std::string* outWhat) {
  auto fail = [outWhat](int inError, const char* inWhat) {
    if (outWhat != nullptr) *outWhat = inWhat;
    return inError != 0 ? inError : EPERM;
  };
  uid_t users[3];
  gid_t groups[3];
  std::vector<gid_t> held;
  const std::vector<gid_t> wanted = GroupSet(inIdentity.fGroups);
  // Every id and group as they are: 0, or the failure's words.
  const auto readBack = [&]() -> const char* {
    if (getresuid(&users[0], &users[1], &users[2]) != 0 || getresgid(&groups[0], &groups[1], &groups[2]) != 0)
      return "reading back its users and groups";
    held.assign(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)), 0);
    if (getgroups(static_cast<int>(held.size()), held.data()) != static_cast<int>(held.size()))
      return "reading back its supplementary groups";
    held = GroupSet(std::move(held));
    return nullptr;
  };
  const auto isUser = [&] {
    return std::all_of(users, users + 3, [&](uid_t inUser) { return inUser == inIdentity.fUser; }) &&
           std::all_of(groups, groups + 3, [&](gid_t inGroup) { return inGroup == inIdentity.fGroup; });
  };
  const std::lock_guard<std::mutex> changing(IdentityChangeLock());
  // A process that has the identity already (a helper its user started)
  // may change none of it, and needs not.
  if (readBack() != nullptr || !isUser() || held != wanted) {
    // The groups first: once the user is not root, none may be changed.
    if (setgroups(inIdentity.fGroups.size(), inIdentity.fGroups.data()) != 0)
      return fail(errno, "taking its supplementary groups");
    if (setgid(inIdentity.fGroup) != 0) return fail(errno, "taking its group");
    if (setuid(inIdentity.fUser) != 0) return fail(errno, "taking its user");
    if (const char* failed = readBack()) return fail(errno, failed);
    if (!isUser()) return fail(EPERM, "taking its user and group: some of them stayed as they were");
    if (held != wanted) return fail(EPERM, "taking its supplementary groups: others are held");
    // What it opened and read as root stays out of the user's reach whatever
    // the system's fs.suid_dumpable: the user may trace a dumpable process.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(errno, "keeping what it held as root from the user");
  }
  // Every thread, as the kernel shows it: the C library's calls pass by a
  // thread it did not start, which would keep root's rights.
  const std::optional<size_t> others = ThreadsNotOf(inIdentity);
  if (!others) return fail(errno, "reading back the users and groups of its threads");
  if (*others != 0) return fail(EPERM, "taking its user and groups: a thread of it kept others");
  // No way back: root's rights, once left, cannot be taken again.
  if (inIdentity.fUser != 0 && (setuid(0) == 0 || seteuid(0) == 0)) return fail(EPERM, "leaving root for good: root's user can be taken back");
  if (inIdentity.fUser != 0 && inIdentity.fGroup != 0 && (setgid(0) == 0 || setegid(0) == 0))
    return fail(EPERM, "leaving root for good: root's group can be taken back");
  return 0;
}

}  // namespace qorv::platform
