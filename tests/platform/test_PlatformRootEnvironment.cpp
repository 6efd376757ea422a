// The environment a run as root settles on: what a caller may hand over
// is kept only when it names no file, folder, library or socket; the home,
// the XDG folders, PATH and the system bus are root's own.
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformProcesses.h"
#include "platform/PlatformRootEnvironment.h"

namespace qorv {
namespace {

using platform::EnvironmentTexts;

// The value of NAME in the texts; "<unset>" when it is not there.
std::string ValueIn(const EnvironmentTexts& inTexts, const std::string& inName) {
  const std::string prefix = inName + "=";
  for (const std::string& text : inTexts) {
    if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
  }
  return "<unset>";
}

TEST(PlatformRootEnvironment, KeepsOnlyNamesThatChooseNoFileAndGivesRootItsOwnFolders) {
  const std::string home = platform::PasswordHome(0);
  ASSERT_FALSE(home.empty()) << "root has no home in the password database";
  struct Case {
    const char* fName;
    const char* fGiven;     // the caller's value
    std::string fSettled;   // what the settled environment holds
  };
  const Case cases[] = {
      {"LANG", "fr_FR.UTF-8", "fr_FR.UTF-8"},
      {"LC_ALL", "de_DE.UTF-8", "de_DE.UTF-8"},
      {"LC_MESSAGES", "/tmp/c/locale", "<unset>"},
      {"LANGUAGE", "fr:en", "fr:en"},
      {"WAYLAND_DISPLAY", "wayland-0", "wayland-0"},
      {"WAYLAND_DISPLAY", "/tmp/c/socket", "<unset>"},
      // Xlib hands the cookies of the file it names to the server DISPLAY
      // names: root would read a file of another's choosing and could send
      // root's own cookies to a server that user runs.
      {"XAUTHORITY", "/tmp/c/Xauthority", "<unset>"},
      {"TERM", "xterm-256color", "xterm-256color"},
      {"TERM", "../../tmp/c/term", "<unset>"},
      {"TERMINFO", "/tmp/c/terminfo", "<unset>"},
      {"TZ", "Europe/Paris", "Europe/Paris"},
      {"TZ", ":Europe/Paris", ":Europe/Paris"},
      {"TZ", "CET-1CEST", "CET-1CEST"},
      {"TZ", "/tmp/c/zone", "<unset>"},
      {"TZ", ":/tmp/c/zone", "<unset>"},
      {"TZ", "../../../tmp/c/zone", "<unset>"},
      {"TZDIR", "/tmp/c/zoneinfo", "<unset>"},
      {"HOME", "/tmp/c", home},
      {"XDG_DATA_HOME", "/tmp/c/data", home + "/.local/share"},
      {"XDG_CONFIG_HOME", "/tmp/c/config", home + "/.config"},
      {"XDG_CACHE_HOME", "/tmp/c/cache", home + "/.cache"},
      {"XDG_STATE_HOME", "/tmp/c/state", home + "/.local/state"},
      {"XDG_DATA_DIRS", "/tmp/c/share", "/usr/local/share:/usr/share"},
      {"XDG_CONFIG_DIRS", "/tmp/c/xdg", "/etc/xdg"},
      {"PATH", "/tmp/c/bin:/usr/bin", platform::kSystemPath},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/c/bus", platform::kSystemBusAddress},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/c/bus", "<unset>"},
      {"ICU_DATA", "/tmp/c/icu", "<unset>"},
      {"LD_PRELOAD", "/tmp/c/preload.so", "<unset>"},
      {"LD_LIBRARY_PATH", "/tmp/c/lib", "<unset>"},
      {"GCONV_PATH", "/tmp/c/gconv", "<unset>"},
      {"LOCPATH", "/tmp/c/locales", "<unset>"},
      {"NLSPATH", "/tmp/c/%N", "<unset>"},
      {"TMPDIR", "/tmp/c", "<unset>"},
      {"GTK_MODULES", "evil", "<unset>"},
      {"SOME_SETTING", "plain", "<unset>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fName) + "=" + c.fGiven);
    const EnvironmentTexts settled =
        platform::SettledRootEnvironment({std::string(c.fName) + "=" + c.fGiven}, {});
    EXPECT_EQ(ValueIn(settled, c.fName), c.fSettled);
  }
}

TEST(PlatformRootEnvironment, HoldsEachNameOnceAndKeepsWhatTheProgramAsks) {
  const EnvironmentTexts start = {"LANG=C.UTF-8", "LANG=fr_FR.UTF-8", "KEPT_FOR_TESTS=/tmp/c", "noequal",
                                  "HOME=/tmp/c", "=empty"};
  const std::string_view kept[] = {"KEPT_FOR_TESTS"};
  const EnvironmentTexts settled = platform::SettledRootEnvironment(start, kept);
  std::vector<std::string> names;
  for (const std::string& text : settled) names.push_back(text.substr(0, text.find('=')));
  std::vector<std::string> unique = names;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(names.size(), unique.size());
  // The C library's getenv finds the first of two.
  EXPECT_EQ(ValueIn(settled, "LANG"), "C.UTF-8");
  EXPECT_EQ(ValueIn(settled, "KEPT_FOR_TESTS"), "/tmp/c");
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "noequal"), 0);
}

// An X server a listener of the display's number stands for: its address in
// the abstract namespace, which Xlib tries before the socket file, bound by
// a process of the user's, which exits with the object.
class StandInDisplayServer {
 public:
  StandInDisplayServer(int inNumber, uid_t inUser) {
    int ready[2];
    if (pipe(ready) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      close(ready[0]);
      const int server = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(inNumber);
      std::copy(name.begin(), name.end(), address.sun_path + 1);
      const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      const bool listening = setresgid(inUser, inUser, inUser) == 0 && setresuid(inUser, inUser, inUser) == 0 &&
                             bind(server, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(server, 8) == 0;
      const char said = listening ? 'y' : 'n';
      if (write(ready[1], &said, 1) != 1 || !listening) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char said = 'n';
    fListening = fPid > 0 && read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
  }
  ~StandInDisplayServer() {
    if (fPid <= 0) return;
    kill(fPid, SIGKILL);
    waitpid(fPid, nullptr, 0);
  }
  bool IsListening() const { return fListening; }

 private:
  pid_t fPid = -1;
  bool fListening = false;
};

// The X server a dialog of root's would talk to may be anyone's: a user who
// starts one that lets everyone in and names it would have root's dialog
// obey its input (the button it answers) and its settings (the modules a
// toolkit loads from them). Only a display whose server root runs is kept.
TEST(PlatformRootEnvironment, KeepsADisplayOnlyWhenItsServerIsRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "a server of another user is started by root only";
  // A number no server of the machine has.
  const int number = 4000 + static_cast<int>(getpid() % 1000);
  const std::string local = ":" + std::to_string(number);
  struct Case {
    const char* fName;
    std::optional<uid_t> fServer;  // who runs the display's server
    std::string fDisplay;
    bool fKept;
  };
  const Case cases[] = {
      {"root's server", 0, local, true},
      {"root's server, a screen of it", 0, local + ".0", true},
      {"root's server named with unix:", 0, "unix" + local, true},
      {"another user's server", 65534, local, false},
      {"another user's server, a screen of it", 65534, local + ".1", false},
      {"no server", std::nullopt, local, false},
      {"a server over the network", 0, "localhost" + local, false},
      {"a server over the network by address", 0, "127.0.0.1" + local, false},
      {"a number that is no number", 0, ":x" + std::to_string(number), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::optional<StandInDisplayServer> server;
    if (c.fServer) {
      server.emplace(number, *c.fServer);
      ASSERT_TRUE(server->IsListening()) << "no stand-in server can listen as " << *c.fServer;
    }
    const EnvironmentTexts settled = platform::SettledRootEnvironment({"DISPLAY=" + c.fDisplay}, {});
    EXPECT_EQ(ValueIn(settled, "DISPLAY"), c.fKept ? c.fDisplay : "<unset>");
  }
}

}  // namespace
}  // namespace qorv
