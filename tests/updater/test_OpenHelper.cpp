// The restart helper "open" as the updater runs it: the bundle's program
// starts detached with the arguments, and the helper answers at once; a
// program that cannot start is told by a non-zero exit and a message.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformOpenApplication.h"
#include "platform/PlatformProcessState.h"
#include "tests/WaitSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/updater/CoreFileSupport.h"
#include "tests/updater/RestartProbeSupport.h"
#include "tests/updater/UpdaterRunSupport.h"

namespace qorv {
namespace {

using qorv::testing::MakeSampleBundle;
using qorv::testing::OpenHelper;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunProgram;
using qorv::testing::TempFolder;
using qorv::testing::WaitForText;

// Each line the helper writes on standard error is a refusal of the
// bundle's programs, and begins as each of theirs does.
void ExpectEachLineAnError(const std::string& inError) {
  size_t at = 0;
  while (at < inError.size()) {
    EXPECT_EQ(inError.compare(at, 7, "error: "), 0) << inError;
    const size_t end = inError.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

// The pid the sample recorded on its first line.
pid_t RecordedPid(const std::string& inRecord) {
  const std::string text = ReadFile(inRecord);
  const size_t at = text.find(" pid ");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(text.substr(at + 5)));
}

TEST(OpenHelper, StartsTheBundlesProgramDetachedWithItsArguments) {
  TempFolder temp;
  MakeSampleBundle(temp / "My App.app", "7");
  RunOptions options;
  // Longer than the patience: the helper that waited for it would find it gone.
  options.fEnvironment["SAMPLE_APP_LIFETIME_MS"] = std::to_string(qorv::testing::kBeyondPatienceMs);
  const auto run = RunProgram({OpenHelper(), "-a", temp / "My App.app", "--args", "/p q/r.RiRere", "", "--headless"},
                              options);
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(run.fError, "");
  const std::string record = temp / "sample-app-record.txt";
  ASSERT_TRUE(WaitForText(record, "--headless\n"));
  EXPECT_EQ(ReadFile(record).substr(ReadFile(record).find(" arguments")),
            " arguments 3\n  /p q/r.RiRere\n  \n  --headless\n");
  const pid_t pid = RecordedPid(record);
  ASSERT_GT(pid, 0);
  struct Ender {
    pid_t fPid;
    ~Ender() { kill(fPid, SIGKILL); }
  } ender{pid};
  // The helper did not wait for the application.
  EXPECT_EQ(kill(pid, 0), 0);
  // In a session of its own, its streams on /dev/null.
  EXPECT_EQ(getsid(pid), pid);
  for (int fd : {0, 1, 2}) {
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error),
              "/dev/null")
        << fd;
  }
}

TEST(OpenHelper, FindsTheProgramByTheBundlesName) {
  TempFolder temp;
  MakeSampleBundle(temp / "Named.app", "1", "Named", false);
  EXPECT_EQ(platform::BundleExecutablePath(temp / "Named.app/"), temp / "Named.app/Contents/MacOS/Named");
  RunOptions options;
  options.fEnvironment["SAMPLE_APP_LIFETIME_MS"] = "0";
  const auto run = RunProgram({OpenHelper(), "-a", temp / "Named.app"}, options);
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_TRUE(WaitForText(temp / "sample-app-record.txt", "version 1 "));
  EXPECT_TRUE(qorv::testing::WaitForProgramsFrom(temp.Path()));
}

TEST(OpenHelper, RefusalsAreToldByExitAndMessage) {
  TempFolder temp;
  MakeSampleBundle(temp / "NoExec.app", "1");
  chmod((temp / "NoExec.app/Contents/MacOS/sample").c_str(), 0644);
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    const char* fError;  // a part of the message
  };
  const Case cases[] = {
      {"no bundle", {"-a", temp / "Missing.app"}, "No such file or directory"},
      {"program not executable", {"-a", temp / "NoExec.app"}, "Permission denied"},
      {"no -a", {temp / "NoExec.app"}, "usage:"},
      {"something else than --args", {"-a", temp / "NoExec.app", "x"}, "usage:"},
      {"empty bundle", {"-a", ""}, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::vector<std::string> args = {OpenHelper()};
    args.insert(args.end(), c.fArgs.begin(), c.fArgs.end());
    // Not even as root may a file without execute bits run.
    const auto run = RunProgram(args);
    EXPECT_EQ(run.fExit, 1);
    EXPECT_NE(run.fError.find(c.fError), std::string::npos) << run.fError;
    ExpectEachLineAnError(run.fError);
  }
}

// Told by root who to start the application as, the helper takes that
// identity for good (groups, group, user) before it reads anything of the
// bundle, and starts the program with the environment it is handed on its
// input; as root, the program starts at "/" with umask 022, in the helper's
// environment as it settled it.
TEST(OpenHelper, TakesTheIdentityItIsGivenBeforeItReadsTheBundle) {
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  // Information only root may read names the program "named": the helper
  // that took C's identity first cannot read it, and starts the program of
  // the bundle's name; as root it reads it.
  const std::string bundle = temp / "Probe.app";
  MakeSampleBundle(bundle, "1", "named");
  chmod((bundle + "/Contents/Info.plist").c_str(), 0600);
  const std::string out = temp / "out";
  const std::string named = temp / "named-ran";
  qorv::testing::MakeProbeProgram(bundle + "/Contents/MacOS/named", named);
  qorv::testing::MakeProbeProgram(bundle + "/Contents/MacOS/Probe", out);
  const std::string input = temp / "environment";
  const std::string given = std::string("GIVEN=one\0SPACED=two words\0BYTES=caf\xE9\0", 38);
  std::ofstream(input, std::ios::binary) << given;
  const std::string work = temp / "work";
  std::filesystem::create_directories(work);
  chmod(work.c_str(), 0777);
  struct Case {
    const char* fName;
    std::vector<std::string> fOptions;
    std::string fIdentity;  // Uid and Gid of /proc status
    const char* fGroups;
    const char* fUmask;
    std::string fFolder;
    std::vector<std::string> fEnvironment;
    bool fReadsTheInformation;  // root may: the program it names runs
  };
  const Case cases[] = {
      {"user C with groups of its own",
       {"--user", "4243:4243:4244,4245", "--environment-from-input"},
       "4243\t4243\t4243\t4243",
       "4244 4245",
       "0007",
       work,
       {"GIVEN=one", "SPACED=two words", std::string("BYTES=caf\xE9")},
       false},
      // Root's: the helper's environment as it settled it, not as it was given.
      {"root", {"--user", "0:0:"}, "0\t0\t0\t0", "", "0022", "/", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    for (const std::string& folder : {out, named}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      chmod(folder.c_str(), 0777);
    }
    const std::string ran = c.fReadsTheInformation ? named : out;
    const std::string other = c.fReadsTheInformation ? out : named;
    std::vector<std::string> args = {"/bin/sh", "-c", "umask 007 && cd \"$1\" && shift && exec \"$@\" < \"$0\"",
                                     input, work, OpenHelper()};
    args.insert(args.end(), c.fOptions.begin(), c.fOptions.end());
    args.insert(args.end(), {"-a", bundle});
    RunOptions options;
    for (const std::string& text : qorv::testing::EnvironmentWith({}))
      options.fEnvironment.emplace(text.substr(0, text.find('=')), "");
    options.fEnvironment["ONLY"] = "the helper's own";
    const auto run = RunProgram(args, options);
    EXPECT_EQ(run.fExit, 0) << run.fError;
    const qorv::testing::ProbeReport app = qorv::testing::ReadProbe(
        ran, bundle + (c.fReadsTheInformation ? "/Contents/MacOS/named" : "/Contents/MacOS/Probe"));
    ASSERT_TRUE(app.fDone) << run.fError;
    EXPECT_EQ(app.Status("Uid"), c.fIdentity);
    EXPECT_EQ(app.Status("Gid"), c.fIdentity);
    EXPECT_EQ(app.Status("Groups"), c.fGroups);
    EXPECT_EQ(app.Status("Umask"), c.fUmask);
    EXPECT_EQ(app.fWorkingFolder, c.fFolder);
    // What the shell that set the stage adds aside.
    std::vector<std::string> environment;
    for (const std::string& text : app.fEnvironment) {
      if (text.rfind("PWD=", 0) != 0 && text.rfind("OLDPWD=", 0) != 0) environment.push_back(text);
    }
    if (!c.fEnvironment.empty()) {
      EXPECT_EQ(environment, c.fEnvironment);
    } else {
      EXPECT_EQ(app.Variable("ONLY"), "<unset>");
      EXPECT_EQ(app.Variable("PATH"), "/usr/local/bin:/usr/bin:/bin");
    }
    EXPECT_FALSE(std::filesystem::exists(other + "/done"));
    EXPECT_TRUE(qorv::testing::WaitForProgramsFrom(temp.Path()));
  }
}

// Started as root by anyone (a rule that names the helper rather than the
// updater), whatever it starts as root gets nothing of whoever started it:
// no environment from its input and no process state it is told, which
// are handed on only to a program run as another user, and "/" with umask
// 022 rather than the starter's folder and umask, whether it was told
// root's identity or none.
TEST(OpenHelper, WhatItStartsAsRootGetsNothingOfItsStarter) {
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  const std::string bundle = temp / "Probe.app";
  MakeSampleBundle(bundle, "1", "Probe");
  const std::string out = temp / "out";
  qorv::testing::MakeProbeProgram(bundle + "/Contents/MacOS/Probe", out);
  const std::string input = temp / "environment";
  const char given[] = "LD_PRELOAD=/b/preload.so\0BASH_ENV=/b/script";
  std::ofstream(input, std::ios::binary) << std::string(given, sizeof(given));
  const std::string work = temp / "work";
  std::filesystem::create_directories(work);
  chmod(work.c_str(), 0777);
  struct Case {
    const char* fName;
    std::vector<std::string> fOptions;
    bool fStarts;
    const char* fRefusal = "the environment on the input is handed only to a user other than root";
  };
  // A state above any a starter may give itself.
  std::string state = "nice=-20;oom=-1000;processors=0;limits=";
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) state += resource == 0 ? "unlimited:unlimited" : ",unlimited:unlimited";
  const char* kNoState = "a process state is handed only to a user other than root";
  const Case cases[] = {
      {"told no identity", {}, true},
      {"told root's identity", {"--user", "0:0:"}, true},
      {"told no identity, the environment on its input", {"--environment-from-input"}, false},
      {"told root's identity, the environment on its input", {"--user", "0:0:", "--environment-from-input"}, false},
      {"the environment on its input, then told root's identity", {"--environment-from-input", "--user", "0:0:"},
       false},
      {"told no identity, a process state", {"--process-state", state}, false, kNoState},
      {"told root's identity, a process state", {"--user", "0:0:", "--process-state", state}, false, kNoState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    chmod(out.c_str(), 0777);
    // Updater.app's own helper, which keeps none of the tests' variables.
    std::vector<std::string> args = {"/bin/sh", "-c", "umask 007 && cd \"$1\" && shift && exec \"$@\" < \"$0\"",
                                     input, work, qorv::testing::PlainUpdaterApp() + "/Contents/MacOS/open"};
    args.insert(args.end(), c.fOptions.begin(), c.fOptions.end());
    args.insert(args.end(), {"-a", bundle});
    RunOptions options;
    for (const std::string& text : qorv::testing::EnvironmentWith({}))
      options.fEnvironment.emplace(text.substr(0, text.find('=')), "");
    options.fEnvironment["STARTERS_MARK"] = "the starter's";
    const auto run = RunProgram(args, options);
    if (!c.fStarts) {
      EXPECT_EQ(run.fExit, 1);
      EXPECT_NE(run.fError.find(c.fRefusal), std::string::npos) << run.fError;
      EXPECT_FALSE(std::filesystem::exists(out + "/done"));
      continue;
    }
    EXPECT_EQ(run.fExit, 0) << run.fError;
    const qorv::testing::ProbeReport app = qorv::testing::ReadProbe(out, bundle + "/Contents/MacOS/Probe");
    ASSERT_TRUE(app.fDone) << run.fError;
    EXPECT_EQ(app.Status("Uid"), "0\t0\t0\t0");
    EXPECT_EQ(app.Status("Umask"), "0022");
    EXPECT_EQ(app.fWorkingFolder, "/");
    for (const char* name : {"STARTERS_MARK", "LD_PRELOAD", "BASH_ENV"}) EXPECT_EQ(app.Variable(name), "<unset>") << name;
    EXPECT_TRUE(qorv::testing::WaitForProgramsFrom(temp.Path()));
  }
}

// An identity is read whole or not at all: no number is cut to fit, and
// no sign, blank or stray separator is stepped over.
TEST(OpenHelper, AnIdentityIsReadWholeOrRefused) {
  struct Case {
    const char* fText;
    const char* fRead;  // as IdentityText writes it; nullptr: refused
  };
  const Case cases[] = {
      {"0:0:", "0:0:"},
      {"1000:1000:", "1000:1000:"},
      {"4243:4243:4244,4245", "4243:4243:4244,4245"},
      {"4294967294:4294967294:4294967294", "4294967294:4294967294:4294967294"},
      // (uid_t)-1 and (gid_t)-1 name nobody: the calls take them for "keep".
      {"4294967295:0:", nullptr},
      {"0:4294967295:", nullptr},
      {"0:0:4294967295", nullptr},
      {"4294967296:0:", nullptr},
      {"0:4294967296:", nullptr},
      {"0:0:4294967296", nullptr},
      {"18446744073709551616:0:", nullptr},
      {"-1:0:", nullptr},
      {"+1000:1000:", nullptr},
      {" 1000:1000:", nullptr},
      {"1000 :1000:", nullptr},
      {"1000:1000: 5", nullptr},
      {"1000:1000:5,", nullptr},
      {"1000:1000:,5", nullptr},
      {"1000:1000:5,,6", nullptr},
      {"1000:1000:5:", nullptr},
      {"1000:1000", nullptr},
      {"1000::", nullptr},
      {":1000:", nullptr},
      {"", nullptr},
      {"0x10:0:", nullptr},
      // A number is written one way only.
      {"01000:1000:", nullptr},
      {"1000:01000:", nullptr},
      {"1000:1000:05", nullptr},
      {"00:0:", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.fText + "\"");
    const auto identity = platform::ParseIdentity(c.fText);
    EXPECT_EQ(identity ? platform::IdentityText(*identity) : "refused", c.fRead != nullptr ? c.fRead : "refused");
  }
}

TEST(OpenHelper, AnIdentityItCannotTakeIsRefusedBeforeAnythingStarts) {
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  MakeSampleBundle(temp / "App.app", "1");
  struct Case {
    const char* fName;
    bool fAsNobody;
    std::vector<std::string> fOptions;
    const char* fError;
  };
  const Case cases[] = {
      {"not a user", false, {"--user", "c:c:"}, "usage:"},
      {"no group", false, {"--user", "4243"}, "usage:"},
      {"a group that is no number", false, {"--user", "4243:4243:x"}, "usage:"},
      // Cut to 32 bits, these would be root and user 1000.
      {"a user past 32 bits", false, {"--user", "4294967296:0:"}, "usage:"},
      {"a user and group past 32 bits", false, {"--user", "4294968296:4294968296:"}, "usage:"},
      {"a trailing comma", false, {"--user", "4243:4243:4244,"}, "usage:"},
      {"a user with a leading zero", false, {"--user", "04243:4243:"}, "usage:"},
      {"root's identity taken by another user", true, {"--user", "0:0:"},
       "cannot take the identity 0:0:: taking its supplementary groups: Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const std::string app = c.fAsNobody ? qorv::testing::UpdaterAppForNobody(reason) : qorv::testing::UpdaterApp();
    if (app.empty()) GTEST_SKIP() << reason;
    std::vector<std::string> args = {app + "/Contents/MacOS/open"};
    args.insert(args.end(), c.fOptions.begin(), c.fOptions.end());
    args.insert(args.end(), {"-a", temp / "App.app"});
    RunOptions options;
    options.fAsNobody = c.fAsNobody;
    const auto run = RunProgram(args, options);
    EXPECT_EQ(run.fExit, 1);
    EXPECT_NE(run.fError.find(c.fError), std::string::npos) << run.fError;
    ExpectEachLineAnError(run.fError);
    EXPECT_FALSE(std::filesystem::exists(temp / "sample-app-record.txt"));
  }
}

// Told a state for the user it starts the application as, the helper
// takes it as root; a root that may not lower a nice value or an OOM score
// adjustment, or raise a hard limit (without CAP_SYS_NICE or
// CAP_SYS_RESOURCE, as in a container), starts the application all the
// same, with the ones it has: never more than the state given, and never
// ended by what the system's first process has and it may not take either.
TEST(OpenHelper, AStateItMayNotTakeWholeLeavesTheApplicationNoMoreThanGiven) {
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
  const std::string bundle = temp / "Probe.app";
  MakeSampleBundle(bundle, "1", "Probe");
  const std::string out = temp / "out";
  qorv::testing::MakeProbeProgram(bundle + "/Contents/MacOS/Probe", out);
  // Whether this test's root holds the right (CapEff of its status).
  const std::string status = ReadFile("/proc/self/status");
  const size_t effective = status.find("CapEff:\t");
  ASSERT_NE(effective, std::string::npos);
  const unsigned long long rights = std::stoull(status.substr(effective + 8, 16), nullptr, 16);
  const auto holds = [rights](int inRight) { return (rights >> inRight & 1) != 0; };
  constexpr int kSysNice = 23, kSysResource = 24;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  qorv::platform::ProcessState state;
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource)
    ASSERT_EQ(getrlimit(static_cast<__rlimit_resource>(resource), &state.fLimits[resource]), 0);
  state.fLimits[RLIMIT_NOFILE] = {files.rlim_max + 1000, files.rlim_max + 1000};
  state.fNice = -5;
  state.fOomScoreAdjustment = -500;
  ASSERT_EQ(sched_getaffinity(0, sizeof(state.fProcessors), &state.fProcessors), 0);
  const std::string oom = ReadFile("/proc/self/oom_score_adj");
  errno = 0;
  const int ownNice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Case {
    const char* fName;
    std::vector<std::string> fThrough;
    bool fLowersNice;
    bool fResources;
  };
  const Case cases[] = {
      {"root as the test runs", {}, holds(kSysNice), holds(kSysResource)},
      {"root without CAP_SYS_NICE and CAP_SYS_RESOURCE",
       {"/usr/bin/setpriv", "--inh-caps=-sys_nice,-sys_resource", "--bounding-set=-sys_nice,-sys_resource", "--"},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    chmod(out.c_str(), 0777);
    std::vector<std::string> args = c.fThrough;
    args.insert(args.end(), {OpenHelper(), "--user", "4243:4243:", "--process-state",
                             qorv::platform::ProcessStateText(state), "-a", bundle});
    const auto run = RunProgram(args, RunOptions{});
    EXPECT_EQ(run.fExit, 0) << run.fError;
    const qorv::testing::ProbeReport app = qorv::testing::ReadProbe(out, bundle + "/Contents/MacOS/Probe");
    ASSERT_TRUE(app.fDone) << run.fError;
    EXPECT_EQ(app.Status("Uid"), "4243\t4243\t4243\t4243");
    // This test's own where it may not take the one given.
    EXPECT_EQ(app.fNice, std::to_string(c.fLowersNice ? -5 : std::max(ownNice, -5)));
    EXPECT_EQ(app.fOomScoreAdjustment, c.fResources ? "-500\n" : oom);
    rlimit limits[RLIM_NLIMITS];
    ASSERT_TRUE(qorv::platform::ParseLimitsText(app.fLimits, limits)) << app.fLimits;
    const rlim_t held = c.fResources ? files.rlim_max + 1000 : files.rlim_max;
    EXPECT_EQ(limits[RLIMIT_NOFILE].rlim_cur, held);
    EXPECT_EQ(limits[RLIMIT_NOFILE].rlim_max, held);
    EXPECT_TRUE(qorv::testing::WaitForProgramsFrom(temp.Path()));
  }
}

// The helper run as root leaves no core file of root's where it was
// started when a signal ends it, whatever the core limit it was given;
// another user's helper keeps its own (and shows that the kernel writes
// one here).
TEST(OpenHelper, AsRootItLeavesNoCoreFile) {
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  if (!qorv::testing::CoreFilesGoToTheCurrentFolder()) GTEST_SKIP() << "core files do not go to the current folder here";
  struct Case {
    const char* fName;
    bool fAsNobody;
    bool fCoreFile;
  };
  const Case cases[] = {
      {"as root", false, false},
      {"as nobody", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const std::string app = c.fAsNobody ? qorv::testing::UpdaterAppForNobody(reason) : qorv::testing::UpdaterApp();
    if (app.empty()) GTEST_SKIP() << reason;
    const std::string folder = temp / c.fName;
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0777);
    // It waits for the environment on its input, which the test holds open
    // (still root's, before it takes the user's identity).
    std::vector<std::string> args = {app + "/Contents/MacOS/open", "--user", "4243:4243:", "--environment-from-input",
                                     "-a", temp / "App.app"};
    std::vector<std::string> texts = {"ASAN_OPTIONS=" + qorv::testing::WithCoreFiles("ASAN_OPTIONS"),
                                      "TSAN_OPTIONS=" + qorv::testing::WithCoreFiles("TSAN_OPTIONS")};
    std::vector<char*> argv, env;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& text : texts) env.push_back(text.data());
    env.push_back(nullptr);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t child = fork();
    if (child == 0) {
      const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      if (setrlimit(RLIMIT_CORE, &unlimited) != 0 || chdir(folder.c_str()) != 0 || dup2(input[0], 0) != 0) _exit(126);
      close(input[1]);
      if (c.fAsNobody &&
          (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
        _exit(125);
      execve(argv[0], argv.data(), env.data());
      _exit(127);
    }
    close(input[0]);
    ASSERT_GT(child, 0);
    // Past its start, reading its input.
    const std::string reading = std::to_string(SYS_read) + " 0x0 ";
    EXPECT_TRUE(qorv::testing::Eventually(
        [&] { return ReadFile("/proc/" + std::to_string(child) + "/syscall").rfind(reading, 0) == 0; }));
    kill(child, SIGQUIT);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    close(input[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
    EXPECT_EQ(!qorv::testing::CoreFilesIn(folder).empty(), c.fCoreFile);
  }
}

}  // namespace
}  // namespace qorv
