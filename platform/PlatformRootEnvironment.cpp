#include "platform/PlatformRootEnvironment.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/PlatformProcessState.h"
#include "platform/PlatformProcesses.h"

namespace qorv::platform {

namespace {

// The variable naming the descriptor of a start environment handed over.
constexpr const char* kHandedOver = "QORV_START_ENVIRONMENT_FD";
// Far above what the kernel passes to a program.
constexpr off_t kMaxHandedOver = 16 << 20;

EnvironmentTexts& StartTexts() {
  static EnvironmentTexts texts;
  return texts;
}

// The settled environment of a run as root, for the whole program: the
// start's array points into it until the libraries have loaded.
EnvironmentTexts& SettledTexts() {
  static EnvironmentTexts texts;
  return texts;
}
bool sSettledAtStart = false;

bool HasPathSeparator(std::string_view inValue) { return inValue.find('/') != std::string_view::npos; }

// Whether the "NAME=value" text sets the variable.
bool Sets(const std::string& inText, std::string_view inName) {
  return inText.size() > inName.size() && inText.compare(0, inName.size(), inName) == 0 && inText[inName.size()] == '=';
}

// The user's name and home in the password database (empty when unknown).
struct PasswordEntry {
  std::string fName;
  std::string fHome;
  std::string fShell;
};
PasswordEntry PasswordEntryOf(uid_t inUser) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  PasswordEntry result;
  if (getpwuid_r(inUser, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return result;
  if (found->pw_name != nullptr) result.fName = found->pw_name;
  if (found->pw_dir != nullptr && found->pw_dir[0] == '/') result.fHome = found->pw_dir;
  if (found->pw_shell != nullptr && found->pw_shell[0] == '/') result.fShell = found->pw_shell;
  return result;
}

// A zone is a rule ("CET-1CEST") or a name of the system's zone folder
// ("Europe/Paris"); a path of its own, or one climbing out of that folder,
// would have root read a file of the caller's choosing.
bool IsSystemZone(std::string_view inValue) {
  if (!inValue.empty() && inValue.front() == ':') inValue.remove_prefix(1);
  return !inValue.empty() && inValue.front() != '/' && inValue.find("..") == std::string_view::npos;
}

// The number of a display on this machine (":N", ":N.S", "unix:N"), or -1.
int LocalDisplayNumber(std::string_view inValue) {
  if (inValue.starts_with("unix:")) inValue.remove_prefix(4);
  if (inValue.empty() || inValue.front() != ':') return -1;
  inValue.remove_prefix(1);
  int number = -1;
  const auto [stop, error] = std::from_chars(inValue.data(), inValue.data() + inValue.size(), number);
  if (error != std::errc() || number < 0) return -1;
  std::string_view screen(stop, static_cast<size_t>(inValue.data() + inValue.size() - stop));
  if (screen.empty()) return number;
  screen.remove_prefix(1);
  int unused = 0;
  const auto [end, wrong] = std::from_chars(screen.data(), screen.data() + screen.size(), unused);
  return stop[0] == '.' && wrong == std::errc() && end == screen.data() + screen.size() ? number : -1;
}

// Whether root runs the display's server. Xlib reaches a local server at its
// name in the abstract namespace first, a name any user may take while no
// server holds it: only a server of root's holding that name is root's
// display. Any user may run a server that lets everyone in, and a toolkit
// obeys its server's input (the button a dialog answers) and settings (the
// modules it loads).
bool IsRootsDisplayServer(int inNumber) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(inNumber);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ucred peer{};
  socklen_t peerSize = sizeof(peer);
  // Not blocking: a server that never accepts gets no wait.
  const bool roots = connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                     getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 && peer.uid == 0;
  close(fd);
  return roots;
}

// What a caller may hand over: names of a locale, a display or a terminal
// that are no paths (a locale, a Wayland display or a terminal description
// named by a path is read or connected to from there), an X display only
// when root runs its server.
bool IsKeptFromTheCaller(std::string_view inName, std::string_view inValue) {
  const bool named = inName == "LANG" || inName == "LANGUAGE" || inName.starts_with("LC_") ||
                     inName == "WAYLAND_DISPLAY" || inName == "TERM";
  if (named) return !HasPathSeparator(inValue) && inValue.find("..") == std::string_view::npos;
  if (inName == "DISPLAY") {
    const int number = LocalDisplayNumber(inValue);
    return number >= 0 && IsRootsDisplayServer(number);
  }
  if (inName == "TZ") return IsSystemZone(inValue);
  return false;
}

// The runtime folder only when it is the user's alone.
bool IsOwnFolderOf(const char* inPath, uid_t inUser) {
  struct stat status {};
  return lstat(inPath, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == inUser &&
         (status.st_mode & 077) == 0;
}

// HOME and the freedesktop folders of the user's home, USER and LOGNAME, of
// the user's entry in the password database (none of what it lacks), and
// the user's runtime folder when it is the user's alone.
EnvironmentTexts AccountFolders(uid_t inUser) {
  const PasswordEntry entry = PasswordEntryOf(inUser);
  EnvironmentTexts texts;
  if (const std::string& home = entry.fHome; !home.empty()) {
    texts.push_back("HOME=" + home);
    texts.push_back("XDG_DATA_HOME=" + home + "/.local/share");
    texts.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    texts.push_back("XDG_CACHE_HOME=" + home + "/.cache");
    texts.push_back("XDG_STATE_HOME=" + home + "/.local/state");
  }
  if (!entry.fName.empty()) {
    texts.push_back("USER=" + entry.fName);
    texts.push_back("LOGNAME=" + entry.fName);
  }
  const std::string runtime = "/run/user/" + std::to_string(inUser);
  if (IsOwnFolderOf(runtime.c_str(), inUser)) texts.push_back("XDG_RUNTIME_DIR=" + runtime);
  return texts;
}

// The variables AccountFolders sets.
constexpr const char* kAccountVariables[] = {"HOME",           "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                             "XDG_STATE_HOME", "USER",          "LOGNAME",         "XDG_RUNTIME_DIR"};

}  // namespace

std::string PasswordHome(uid_t inUser) { return PasswordEntryOf(inUser).fHome; }

int TakeAccountFolders(uid_t inUser) {
  for (const char* name : kAccountVariables) {
    if (unsetenv(name) != 0) return errno;
  }
  for (const std::string& text : AccountFolders(inUser)) {
    const size_t equal = text.find('=');
    if (setenv(text.substr(0, equal).c_str(), text.c_str() + equal + 1, 1) != 0) return errno;
  }
  return 0;
}

std::vector<std::string> AddAccountVariables(EnvironmentTexts& ioEnvironment, uid_t inUser) {
  const PasswordEntry entry = PasswordEntryOf(inUser);
  std::vector<std::string> added;
  const std::pair<const char*, const std::string*> account[] = {
      {"HOME", &entry.fHome}, {"USER", &entry.fName}, {"LOGNAME", &entry.fName}, {"SHELL", &entry.fShell}};
  for (const auto& [name, value] : account) {
    const bool set = std::any_of(ioEnvironment.begin(), ioEnvironment.end(),
                                 [name](const std::string& inText) { return Sets(inText, name); });
    if (set || value->empty()) continue;
    ioEnvironment.push_back(std::string(name) + "=" + *value);
    added.emplace_back(name);
  }
  return added;
}

EnvironmentTexts SettledRootEnvironment(const EnvironmentTexts& inStart,
                                        std::span<const std::string_view> inAlsoKept) {
  EnvironmentTexts settled;
  auto has = [&settled](std::string_view inName) {
    return std::any_of(settled.begin(), settled.end(), [inName](const std::string& inText) { return Sets(inText, inName); });
  };
  auto set = [&](std::string_view inName, const std::string& inValue) {
    if (!has(inName)) settled.push_back(std::string(inName) + "=" + inValue);
  };
  for (const std::string& text : inStart) {
    const size_t equal = text.find('=');
    if (equal == std::string::npos || equal == 0) continue;
    const std::string_view name(text.data(), equal);
    const std::string_view value = std::string_view(text).substr(equal + 1);
    const bool kept = std::find(inAlsoKept.begin(), inAlsoKept.end(), name) != inAlsoKept.end();
    // The first of two is the one getenv finds.
    if ((kept || IsKeptFromTheCaller(name, value)) && !has(name)) settled.push_back(text);
  }
  set("PATH", kSystemPath);
  for (const std::string& text : AccountFolders(geteuid())) {
    const size_t equal = text.find('=');
    set(std::string_view(text).substr(0, equal), text.substr(equal + 1));
  }
  set("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
  set("XDG_CONFIG_DIRS", "/etc/xdg");
  set("DBUS_SYSTEM_BUS_ADDRESS", kSystemBusAddress);
  return settled;
}

namespace {

// The value of the variable in an environment array; nullptr when unset.
const char* ValueIn(char** inEnvironment, std::string_view inName) {
  for (char** entry = inEnvironment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > inName.size() && text.starts_with(inName) && text[inName.size()] == '=')
      return *entry + inName.size() + 1;
  }
  return nullptr;
}

// The texts of a start environment handed over, from its descriptor (a
// regular file of bounded size only: anything else is not what a launcher
// made), which is closed. False when there is none to take.
bool TakeHandedOverEnvironment(char** inEnvironment, EnvironmentTexts& outTexts) {
  // Only a run as root is handed one: any other keeps its environment.
  const char* named = geteuid() == 0 ? ValueIn(inEnvironment, kHandedOver) : nullptr;
  if (named == nullptr) return false;
  int fd = -1;
  const char* end = named + std::strlen(named);
  const auto [stop, error] = std::from_chars(named, end, fd);
  if (error != std::errc() || stop != end || fd <= STDERR_FILENO) return false;
  struct stat status {};
  std::string bytes;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxHandedOver) {
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
  }
  close(fd);
  outTexts.clear();
  for (size_t at = 0; at < bytes.size();) {
    const size_t stop = std::min(bytes.find('\0', at), bytes.size());
    if (stop > at) outTexts.push_back(bytes.substr(at, stop - at));
    at = stop + 1;
  }
  return true;
}

}  // namespace

int HandOverStartEnvironment() {
  const int fd = memfd_create("start-environment", MFD_ALLOW_SEALING);
  if (fd < 0) return errno;
  for (const std::string& text : StartTexts()) {
    const char* data = text.c_str();
    size_t left = text.size() + 1;
    while (left > 0) {
      const ssize_t written = write(fd, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written < 0 ? errno : EIO;
        close(fd);
        return error;
      }
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  // Nothing the program handed to can change it any more.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  if (setenv(kHandedOver, std::to_string(fd).c_str(), 1) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  return 0;
}

namespace {

// Core files off: the soft limit none, the hard one as it is (what the
// system's own limits give back below).
int TurnCoreFilesOff() {
  rlimit core{};
  if (getrlimit(RLIMIT_CORE, &core) != 0) return errno;
  core.rlim_cur = 0;
  return setrlimit(RLIMIT_CORE, &core) == 0 ? 0 : errno;
}

// The process state of the system's own first process, in place of what
// the starter left: resource limits (core files off), scheduling, nice
// value, I/O priority, OOM score adjustment, processors, timer slack and
// personality. 0, or the errno value of the step that failed, named in
// *outWhat.
int TakeTheSystemsProcessState(const char** outWhat) {
  const auto fail = [outWhat](const char* inWhat) {
    *outWhat = inWhat;
    return errno != 0 ? errno : EPERM;
  };
  ProcessState system;
  rlimit fallback[RLIM_NLIMITS];
  KernelDefaultLimits(fallback);
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit& limit = system.fLimits[resource];
    if (prlimit(1, static_cast<__rlimit_resource>(resource), nullptr, &limit) != 0) limit = fallback[resource];
    if (resource == RLIMIT_CORE) limit.rlim_cur = 0;
  }
  sched_param priority{};
  int policy = sched_getscheduler(1);
  if (policy < 0 || sched_getparam(1, &priority) != 0) {
    policy = SCHED_OTHER;
    priority = {};
  }
  if (sched_setscheduler(0, policy & ~SCHED_RESET_ON_FORK, &priority) != 0) return fail("taking the system's scheduling");
  errno = 0;
  system.fNice = getpriority(PRIO_PROCESS, 1);
  if (errno != 0) system.fNice = 0;
  constexpr int kIoPriorityOfProcess = 1;
  long ioPriority = syscall(SYS_ioprio_get, kIoPriorityOfProcess, 1);
  if (ioPriority < 0) ioPriority = 0;
  if (syscall(SYS_ioprio_set, kIoPriorityOfProcess, 0, ioPriority) != 0) return fail("taking the system's I/O priority");
  system.fOomScoreAdjustment = static_cast<int>(NumberInProcFile("/proc/1/oom_score_adj", 0));
  if (sched_getaffinity(1, sizeof(system.fProcessors), &system.fProcessors) != 0)
    std::memset(&system.fProcessors, 0xff, sizeof(system.fProcessors));
  if (const int error = TakeProcessState(system, outWhat)) return error;
  // The slack of every timer: a starter's second would make each wait of
  // root's a second longer. 0 would give back the starter's, the default
  // of this process; the kernel's own is 50 microseconds.
  const long slack = NumberInProcFile("/proc/1/timerslack_ns", 0);
  if (prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack > 0 ? slack : 50000), 0, 0, 0) != 0)
    return fail("taking the system's timer slack");
  // The whole personality, not only what a set-id program drops: a 32-bit
  // machine name, an old kernel's version or select's timeouts kept stay
  // through one, and would tell root's programs what the starter chose.
  unsigned long persona = PER_LINUX;
  const int held = open("/proc/1/personality", O_RDONLY | O_CLOEXEC);
  if (held >= 0) {
    char text[16];
    const ssize_t got = read(held, text, sizeof(text));
    close(held);
    const char* end = text + std::max<ssize_t>(got, 0);
    if (end > text && end[-1] == '\n') --end;
    unsigned long value = 0;
    const auto [stop, error] = std::from_chars(text, end, value, 16);
    if (end > text && error == std::errc() && stop == end) persona = value;
  }
  if (personality(0xffffffff) != static_cast<int>(persona) && personality(persona) == -1)
    return fail("taking the system's personality");
  return 0;
}

}  // namespace

int SettleEnvironmentAtStart(char** ioEnvironment, std::span<const std::string_view> inAlsoKept, const char** outWhat) {
  const char* unused = nullptr;
  if (outWhat == nullptr) outWhat = &unused;
  const bool root = geteuid() == 0;
  // Before anything is allocated: a program that runs out of memory here
  // would write root's memory into its starter's folder.
  if (root) {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
      *outWhat = "becoming not dumpable";
      return errno;
    }
    if (const int error = TurnCoreFilesOff()) {
      *outWhat = "turning core files off";
      return error;
    }
    if (const int error = TakeTheSystemsProcessState(outWhat)) return error;
  }
  EnvironmentTexts& start = StartTexts();
  if (!TakeHandedOverEnvironment(ioEnvironment, start)) {
    start.clear();
    for (char** entry = ioEnvironment; entry != nullptr && *entry != nullptr; ++entry) start.emplace_back(*entry);
  }
  if (!root || ioEnvironment == nullptr) return 0;
  EnvironmentTexts& settled = SettledTexts();
  settled = SettledRootEnvironment(start, inAlsoKept);
  // The array the C library is about to take: the settled variables, as
  // many as it holds.
  size_t slots = 0;
  while (ioEnvironment[slots] != nullptr) ++slots;
  size_t at = 0;
  for (; at < slots && at < settled.size(); ++at) ioEnvironment[at] = settled[at].data();
  ioEnvironment[at] = nullptr;
  sSettledAtStart = true;
  return 0;
}

namespace {

// Once every library has loaded, before the program's own initialisers:
// the settled variables that the start's array could not hold.
[[gnu::constructor(101)]] void CompleteTheSettledEnvironment() {
  if (!sSettledAtStart) return;
  clearenv();
  for (const std::string& text : SettledTexts()) {
    const size_t equal = text.find('=');
    setenv(text.substr(0, equal).c_str(), text.c_str() + equal + 1, 1);
  }
}

}  // namespace

const EnvironmentTexts& StartEnvironment() { return StartTexts(); }

}  // namespace qorv::platform
