#pragma once
// What the updater's end-to-end tests share: the built Updater.app and the
// sample application, bundles of the sample in a temporary folder, and a
// run of a program with its output, error and exit code, as a user or as
// nobody.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/TempFolder.h"
#include "tests/WaitSupport.h"

extern char** environ;

namespace qorv::testing {

// The bundle of the tests: the updater with the seams of the tests
// (updater/UpdaterTimeSeam.h).
inline std::string UpdaterApp() { return QORV_UPDATER_APP; }
inline std::string UpdaterProgram() { return UpdaterApp() + "/Contents/MacOS/updater"; }
inline std::string OpenHelper() { return UpdaterApp() + "/Contents/MacOS/open"; }
// The bundle as the build makes it for use, without those seams: the
// built Updater.app, or the installed one that QORV_TEST_PLAIN_UPDATER_APP
// names (tests/updater/installed-bundle.sh).
inline std::string PlainUpdaterApp() {
  const char* installed = std::getenv("QORV_TEST_PLAIN_UPDATER_APP");
  return installed != nullptr && installed[0] != 0 ? installed : QORV_PLAIN_UPDATER_APP;
}

// Whether the user nobody may run the program: every folder above it
// searchable and the program executable for it, as the kernel answers a
// child that has become nobody.
inline bool NobodyCanRun(const std::string& inProgram) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(2);
    _exit(access(inProgram.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace updater_run_detail {

// A copy of the updater's bundle that others may read and run, in a
// temporary folder of its own, kept until the test program ends (never
// removed by a forked child that exits).
struct NobodysUpdaterCopy {
  explicit NobodysUpdaterCopy(const std::string& inBundle) {
    const std::string folder = fFolder->Path();
    fPath = folder + "/Updater.app";
    std::error_code error;
    if (folder.empty() || chmod(folder.c_str(), 0755) != 0) {
      fReason = "no temporary folder for a copy of " + inBundle;
      fPath.clear();
      return;
    }
    std::filesystem::copy(inBundle, fPath, std::filesystem::copy_options::recursive, error);
    if (error) {
      fReason = "cannot copy " + inBundle + ": " + error.message();
      fPath.clear();
      return;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fPath)) {
      struct stat status;
      if (lstat(entry.path().c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
      chmod(entry.path().c_str(), S_ISDIR(status.st_mode) || (status.st_mode & S_IXUSR) != 0 ? 0755 : 0644);
    }
    chmod(fPath.c_str(), 0755);
    if (!NobodyCanRun(fPath + "/Contents/MacOS/updater")) {
      fReason = "the user nobody can reach neither " + inBundle + " nor " + folder;
      fPath.clear();
    }
  }
  ~NobodysUpdaterCopy() {
    if (getpid() != fMaker) (void)fFolder.release();
  }
  NobodysUpdaterCopy(const NobodysUpdaterCopy&) = delete;
  NobodysUpdaterCopy& operator=(const NobodysUpdaterCopy&) = delete;

  const pid_t fMaker = getpid();
  std::unique_ptr<TempFolder> fFolder = std::make_unique<TempFolder>();
  std::string fPath;  // empty when there is none
  std::string fReason;
};

}  // namespace updater_run_detail

// The updater's bundle where nobody can run it, wherever the checkout lies
// (a clone in a folder of mode 0700 is out of nobody's reach): the built
// one, or else one copy made once for the whole test program (a copy per
// call in the test's folder met the one an earlier call made there). Empty,
// with the reason, when nobody can reach neither.
// The same for any build of the updater's bundle (the tests' own, the plain
// one), a copy made once per bundle.
inline std::string BundleForNobody(const std::string& inBundle, std::string& outReason) {
  if (NobodyCanRun(inBundle + "/Contents/MacOS/updater")) return inBundle;
  static std::map<std::string, std::unique_ptr<updater_run_detail::NobodysUpdaterCopy>> copies;
  std::unique_ptr<updater_run_detail::NobodysUpdaterCopy>& copy = copies[inBundle];
  if (!copy) copy = std::make_unique<updater_run_detail::NobodysUpdaterCopy>(inBundle);
  outReason = copy->fReason;
  return copy->fPath;
}
inline std::string UpdaterAppForNobody(std::string& outReason) { return BundleForNobody(UpdaterApp(), outReason); }

inline std::string ReadFile(const std::string& inPath) { return ReadWhole(inPath); }

// A user as the updater names one in its texts: "name (number)" when the
// password database has a name for the number, else the number alone, so
// that a text names the same user on any machine.
inline std::string UserText(uid_t inUser) {
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(inUser, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || found->pw_name[0] == 0)
    return std::to_string(inUser);
  return std::string(found->pw_name) + " (" + std::to_string(inUser) + ")";
}

// Gives the entry, and everything in it, to the user.
inline void GiveTree(const std::string& inPath, uid_t inUser) {
  lchown(inPath.c_str(), inUser, inUser);
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(inPath, error))
    lchown(entry.path().c_str(), inUser, inUser);
}

// A bundle of the sample application: its program (named inProgram, and
// named in Info.plist unless !inNamed), the version, and some files.
inline void MakeSampleBundle(const std::string& inPath, const std::string& inVersion,
                             const std::string& inProgram = "sample", bool inNamed = true) {
  std::filesystem::create_directories(inPath + "/Contents/MacOS");
  std::filesystem::create_directories(inPath + "/Contents/Resources/fr.lproj");
  std::ofstream plist(inPath + "/Contents/Info.plist");
  plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
  if (inNamed) plist << "<key>CFBundleExecutable</key><string>" << inProgram << "</string>";
  plist << "<key>CFBundleShortVersionString</key><string>" << inVersion << "</string></dict></plist>\n";
  plist.close();
  std::filesystem::copy_file(QORV_SAMPLE_APP, inPath + "/Contents/MacOS/" + inProgram,
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(inPath + "/Contents/Resources/version.txt") << inVersion << "\n";
  std::ofstream(inPath + "/Contents/Resources/fr.lproj/texts.strings") << "\"v\" = \"" << inVersion << "\";\n";
}

struct RunResult {
  int fExit = -1;  // the exit code; 128 + the signal for a killed program
  std::string fOutput;
  std::string fError;
};

struct RunOptions {
  // Variables set (an empty value unsets) in the program's environment.
  std::map<std::string, std::string> fEnvironment;
  // Runs it as the user nobody.
  bool fAsNobody = false;
  // Reads no more once the output holds this line (the run goes on, and is
  // waited for unless fDetach).
  std::string fUntilOutput;
  bool fDetach = false;
  pid_t* fPid = nullptr;
  // The program's current folder; empty for this process's.
  std::string fWorkingFolder;
  // A program and its arguments that run the program in turn (prlimit, to
  // give it a limit of its own).
  std::vector<std::string> fThrough;
};

// Options with which RunProgram answers once the run waits for its caller
// (it wrote its caller line: "--caller-log" is given), leaving it running,
// its id in *outPid.
inline RunOptions UntilTheRunWaits(pid_t* outPid) {
  RunOptions options;
  options.fPid = outPid;
  options.fUntilOutput = "waitquit,-1\n";
  options.fDetach = true;
  return options;
}

// This process's environment as "NAME=value" texts, without a display
// (so that a notice is written out, never shown), with the changes given
// (an empty value unsets).
inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& inChanges) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const size_t equal = text.find('=');
    if (equal != std::string::npos) variables[text.substr(0, equal)] = text.substr(equal + 1);
  }
  variables.erase("DISPLAY");
  variables.erase("WAYLAND_DISPLAY");
  for (const auto& [name, value] : inChanges) {
    if (value.empty())
      variables.erase(name);
    else
      variables[name] = value;
  }
  std::vector<std::string> texts;
  for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
  return texts;
}

// What the notice of a failed restart says of the old bundle it kept, after
// its path.
inline const std::string kUntilTheNextUpdate =
    " until the next update of this application moves it to the trash (you may delete it before).";

// A display for a notice to be shown on, where none is: a Wayland display's
// name (a run as root keeps it, and an X display only when root runs its
// server), with no server behind it, so that no dialog ever shows.
inline const std::pair<const std::string, std::string> kADisplay = {"WAYLAND_DISPLAY", "qorv-test-no-server"};

// Whether the opener that shows a folder is where a run as root looks for
// it (platform/PlatformProcesses.h: FindDesktopTool).
inline bool HasFileManagerOpener() {
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    if (access((std::string(folder) + "/xdg-open").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs the program with its standard input on /dev/null, no display (so
// that a notice is written out, never shown), and its output and error
// read to their end; then waits for it.
inline RunResult RunProgram(const std::vector<std::string>& inArgs, const RunOptions& inOptions = {}) {
  std::vector<std::string> args;
  if (inOptions.fAsNobody)
    args = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  args.insert(args.end(), inOptions.fThrough.begin(), inOptions.fThrough.end());
  args.insert(args.end(), inArgs.begin(), inArgs.end());
  std::vector<std::string> texts = EnvironmentWith(inOptions.fEnvironment);
  std::vector<char*> env;
  for (std::string& text : texts) env.push_back(text.data());
  env.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  RunResult result;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!inOptions.fWorkingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, inOptions.fWorkingFolder.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    result.fError = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  // Read by another thread while the run goes on.
  if (inOptions.fPid != nullptr) std::atomic_ref<pid_t>(*inOptions.fPid).store(pid);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  bool stopped = false;
  while (open > 0 && !stopped) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char block[4096];
      const ssize_t got = read(fds[i].fd, block, sizeof(block));
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.fOutput : result.fError).append(block, static_cast<size_t>(got));
      if (i == 0 && !inOptions.fUntilOutput.empty() && result.fOutput.find(inOptions.fUntilOutput) != std::string::npos)
        stopped = true;
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (inOptions.fDetach) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Waits up to the time for the file to hold the text.
inline bool WaitForText(const std::string& inPath, const std::string& inText,
                        std::chrono::milliseconds inLimit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + inLimit;
  while (ReadFile(inPath).find(inText) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The processes, this one aside, whose program lies in the folder.
inline std::vector<pid_t> ProgramsRunningFrom(const std::string& inFolder) {
  std::vector<pid_t> found;
  const std::string prefix = inFolder + "/";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    // Unreadable for a process that ended (a zombie) or went meanwhile.
    std::error_code unreadable;
    const std::string program = std::filesystem::read_symlink(entry.path() / "exe", unreadable).string();
    if (!unreadable && program.compare(0, prefix.size(), prefix) == 0) found.push_back(pid);
  }
  return found;
}

// Waits until no process runs a program from the folder: an application
// the updater restarted goes on writing beside its bundle after the updater
// has ended, and a folder removed or looked at meanwhile would not be what
// the test means. False when one still runs after the patience.
inline bool WaitForProgramsFrom(const std::string& inFolder) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!ProgramsRunningFrom(inFolder).empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts the program in the background; the scope kills it and collects
// it, so that its end shows as soon as it happens.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& inArgs, const std::map<std::string, std::string>& inEnvironment) {
    std::vector<std::string> texts;
    for (char** entry = environ; *entry != nullptr; ++entry) texts.emplace_back(*entry);
    for (const auto& [name, value] : inEnvironment) texts.push_back(name + "=" + value);
    std::vector<char*> env;
    for (std::string& text : texts) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<std::string> args(inArgs);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fPid > 0) {
      fReaper = std::thread([this] {
        waitpid(fPid, nullptr, 0);
        fEnded = true;
      });
    }
  }
  ~BackgroundProgram() {
    // Only a process not yet collected: its id may be another's since.
    if (fPid > 0 && !fEnded) kill(fPid, SIGKILL);
    if (fReaper.joinable()) fReaper.join();
  }
  pid_t Pid() const { return fPid; }
  void Wait() {
    if (fReaper.joinable()) fReaper.join();
  }

 private:
  pid_t fPid = -1;
  std::atomic<bool> fEnded{false};
  std::thread fReaper;
};

}  // namespace qorv::testing
