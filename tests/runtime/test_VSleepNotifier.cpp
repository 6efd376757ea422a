#include "runtime/VSleepNotifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory_strings/VString.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "runtime/mac/XMacSleepNotifier.h"
#include "tests/TempFolder.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/MessagingTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/runtime/TestProcess.h"

namespace qorv {
namespace {

using testing::Eventually;
using testing::Show;

// Records the notices and on which thread they came.
class Handler : public VSleepNotifier::ISleepHandler {
 public:
  // Counted last, so that whoever sees the count sees what the call did.
  void DoSleepNotification() override {
    fThread.store(pthread_self());
    if (fOnSleep) fOnSleep();
    fSleeps.fetch_add(1);
  }
  void DoWakeupNotification() override { fWakes.fetch_add(1); }
  VString GetHandlerDescription() const override { return VString("test handler"); }
  std::atomic<int> fSleeps{0};
  std::atomic<int> fWakes{0};
  std::atomic<pthread_t> fThread{};
  std::function<void()> fOnSleep;
};

// Keeps the log messages, from whichever thread.
class MessageLogger : public testing::TestLogger {
 public:
  void LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) override {
    std::lock_guard lock(fLock);
    fMessages.push_back(std::to_string(inLevel) + " " + Show(inMessage) + " [" + Show(inSource) + "]");
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(fLock);
    return fMessages;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fMessages;
};

// Points the system bus elsewhere for the scope.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& inAddress) {
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) fOld = old, fHadOld = true;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", inAddress.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (fHadOld)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", fOld.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

 private:
  std::string fOld;
  bool fHadOld = false;
};

TEST(VSleepNotifier, HandlersAreHeldOnceAndReleasedWhenUnregistered) {
  VSleepNotifier notifier;
  VRefPtr<Handler> handler = AdoptRef(new Handler);
  EXPECT_EQ(notifier.RegisterSleepHandler(handler.Get()), VE_OK);
  EXPECT_EQ(notifier.RegisterSleepHandler(handler.Get()), VE_OK);
  EXPECT_EQ(handler->GetRefCount(), 2u);
  EXPECT_EQ(notifier.UnregisterSleepHandler(handler.Get()), VE_OK);
  EXPECT_FALSE(notifier.IsRegistered(handler.Get()));
  EXPECT_EQ(handler->GetRefCount(), 1u);
  EXPECT_EQ(notifier.UnregisterSleepHandler(handler.Get()), VE_OK);
  EXPECT_EQ(handler->GetRefCount(), 1u);
  // Null is refused without an error on the task.
  const size_t errors = VTask::GetCurrent()->CountErrors();
  EXPECT_EQ(notifier.RegisterSleepHandler(nullptr), VE_INVALID_PARAMETER);
  EXPECT_EQ(notifier.UnregisterSleepHandler(nullptr), VE_INVALID_PARAMETER);
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), errors);
  // The notifier's end releases what it holds.
  {
    VSleepNotifier other;
    other.RegisterSleepHandler(handler.Get());
    EXPECT_EQ(handler->GetRefCount(), 2u);
  }
  EXPECT_EQ(handler->GetRefCount(), 1u);
}

TEST(VSleepNotifier, PowerMessagesReachTheHandlersAndTheLog) {
  VRefPtr<MessageLogger> logger = AdoptRef(new MessageLogger);
  testing::TestProcess process(logger.Get());
  VSleepNotifier notifier;
  notifier.GetPlatformPart()->SetOwner(&notifier);
  VRefPtr<Handler> first = AdoptRef(new Handler);
  VRefPtr<Handler> second = AdoptRef(new Handler);
  notifier.RegisterSleepHandler(first.Get());
  notifier.RegisterSleepHandler(second.Get());
  // A handler may change the set during the delivery; one unregistered
  // then still gets its call of this notice.
  first->fOnSleep = [&] {
    notifier.UnregisterSleepHandler(second.Get());
    notifier.UnregisterSleepHandler(first.Get());
  };
  second->fOnSleep = [&] {
    notifier.UnregisterSleepHandler(first.Get());
    notifier.UnregisterSleepHandler(second.Get());
  };

  XMacSleepNotifier* platform = notifier.GetPlatformPart();
  // Asked whether the system may sleep: yes, nobody told.
  XMacSleepNotifier::SystemCallback(platform, 0, XMacSleepNotifier::kMessageCanSystemSleep, nullptr);
  EXPECT_TRUE(logger->Messages().empty());
  XMacSleepNotifier::SystemCallback(platform, 0, XMacSleepNotifier::kMessageSystemWillSleep, nullptr);
  EXPECT_EQ(first->fSleeps.load(), 1);
  EXPECT_EQ(second->fSleeps.load(), 1);
  EXPECT_FALSE(notifier.IsRegistered(first.Get()));
  EXPECT_EQ(first->GetRefCount(), 1u);
  notifier.RegisterSleepHandler(first.Get());
  first->fOnSleep = nullptr;
  XMacSleepNotifier::SystemCallback(platform, 0, XMacSleepNotifier::kMessageSystemHasPoweredOn, nullptr);
  EXPECT_EQ(first->fWakes.load(), 1);
  EXPECT_EQ(second->fWakes.load(), 0);
  XMacSleepNotifier::SystemCallback(nullptr, 0, XMacSleepNotifier::kMessageSystemWillSleep, nullptr);
  EXPECT_EQ(logger->Messages(),
            (std::vector<std::string>{"4 System is going to sleep [sleepNotifications]",
                                      "4 System woke up from sleep [sleepNotifications]"}));
}

// Without a system bus the subscription fails: the platform part raises
// ('qorv', 1150), the notifier raises it again and returns it; it then
// delivers nothing, and handlers still register.
TEST(VSleepNotifier, StartingWithoutASystemBusReportsItAndDeliversNothing) {
  SystemBusAddress address("unix:path=/nonexistent/qorvbase-test-bus");
  StErrorContextInstaller scope(false, true);
  VSleepNotifier notifier;
  EXPECT_EQ(notifier.Init(), VE_CANNOT_REGISTER_SLEEP_NOTIFICATION);
  std::vector<VError> codes;
  for (VErrorBase* error : scope.GetContext()->GetErrors()) codes.push_back(error->GetError());
  EXPECT_EQ(codes, (std::vector<VError>{VE_CANNOT_REGISTER_SLEEP_NOTIFICATION, VE_CANNOT_REGISTER_SLEEP_NOTIFICATION}));
  EXPECT_FALSE(notifier.GetPlatformPart()->IsListening());
  VRefPtr<Handler> handler = AdoptRef(new Handler);
  EXPECT_EQ(notifier.RegisterSleepHandler(handler.Get()), VE_OK);
  EXPECT_TRUE(notifier.IsRegistered(handler.Get()));
}

// A private bus on which the test plays the login manager: it owns its
// name, grants delay locks (pipes whose other end it watches) and sends the
// sleep signal.
class FakeLoginManager {
 public:
  ~FakeLoginManager() { Stop(); }

  // False when no bus daemon can be started here. With inConfig, the
  // daemon's configuration file instead of a session bus's.
  bool Start(const std::string& inConfig = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string kind = inConfig.empty() ? "--session" : "--config-file=" + inConfig;
    fDaemon = fork();
    if (fDaemon == 0) {
      // Never outlives the test's process, whose output it may hold open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execlp("dbus-daemon", "dbus-daemon", kind.c_str(), "--nofork", "--nopidfile", "--print-address=1",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string address;
    pollfd wait{out[0], POLLIN, 0};
    char c;
    // However long a loaded machine takes to start the daemon.
    while (poll(&wait, 1, testing::kPatienceMs) == 1 && read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    if (address.empty()) return false;
    fAddress = address;
    if (sd_bus_new(&fBus) < 0 || sd_bus_set_address(fBus, address.c_str()) < 0 || sd_bus_set_bus_client(fBus, 1) < 0 ||
        sd_bus_start(fBus) < 0)
      return false;
    if (sd_bus_request_name(fBus, "org.freedesktop.login1", 0) < 0) return false;
    if (sd_bus_add_object_vtable(fBus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kVtable,
                                 this) < 0)
      return false;
    fThread = std::thread([this] { Serve(); });
    return true;
  }

  void Stop() {
    if (fThread.joinable()) {
      fStop.store(true);
      fThread.join();
    }
    if (fBus != nullptr) fBus = sd_bus_flush_close_unref(fBus);
    if (fDaemon > 0) {
      kill(fDaemon, SIGTERM);
      waitpid(fDaemon, nullptr, 0);
      fDaemon = -1;
    }
    std::lock_guard lock(fLock);
    for (int fd : fLocks) close(fd);
    fLocks.clear();
  }

  const std::string& Address() const { return fAddress; }
  void Signal(bool inGoingToSleep) { fSignal.store(inGoingToSleep ? 1 : 0); }
  int LocksGranted() {
    std::lock_guard lock(fLock);
    return static_cast<int>(fLocks.size());
  }
  // The holder of the newest lock has let it go.
  bool NewestLockReleased() {
    std::lock_guard lock(fLock);
    if (fLocks.empty()) return false;
    pollfd hang{fLocks.back(), POLLIN, 0};
    return poll(&hang, 1, 0) == 1 && (hang.revents & (POLLHUP | POLLIN)) != 0;
  }

 private:
  static int Inhibit(sd_bus_message* inCall, void* inSelf, sd_bus_error*) {
    auto* self = static_cast<FakeLoginManager*>(inSelf);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
      // Counted before the answer, which the caller may see at once.
      std::lock_guard lock(self->fLock);
      self->fLocks.push_back(ends[0]);
    }
    const int result = sd_bus_reply_method_return(inCall, "h", ends[1]);
    close(ends[1]);
    return result;
  }

  void Serve() {
    while (!fStop.load()) {
      while (sd_bus_process(fBus, nullptr) > 0) {
      }
      const int signal = fSignal.exchange(-1);
      if (signal >= 0)
        sd_bus_emit_signal(fBus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           signal);
      sd_bus_wait(fBus, 5000);  // microseconds: requests are looked at often
    }
  }

  static const sd_bus_vtable kVtable[];

  pid_t fDaemon = -1;
  std::string fAddress;
  sd_bus* fBus = nullptr;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::atomic<int> fSignal{-1};
  std::mutex fLock;
  std::vector<int> fLocks;
};

const sd_bus_vtable FakeLoginManager::kVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLoginManager::Inhibit, 0), SD_BUS_VTABLE_END};

TEST(VSleepNotifier, TheLoginManagersSignalsReachTheHandlersBeforeTheSleepIsLetGo) {
  FakeLoginManager manager;
  if (!manager.Start()) GTEST_SKIP() << "no bus daemon to play the system bus";
  SystemBusAddress address(manager.Address());
  VRefPtr<MessageLogger> logger = AdoptRef(new MessageLogger);
  testing::TestProcess process(logger.Get());
  const size_t errors = VTask::GetCurrent()->CountErrors();
  {
    VSleepNotifier notifier;
    ASSERT_EQ(notifier.Init(), VE_OK);
    EXPECT_EQ(VTask::GetCurrent()->CountErrors(), errors);
    EXPECT_TRUE(notifier.GetPlatformPart()->IsListening());
    EXPECT_EQ(manager.LocksGranted(), 1);

    VRefPtr<Handler> handler = AdoptRef(new Handler);
    std::atomic<bool> heldDuringHandler{false};
    handler->fOnSleep = [&] { heldDuringHandler.store(!manager.NewestLockReleased()); };
    notifier.RegisterSleepHandler(handler.Get());

    manager.Signal(true);
    ASSERT_TRUE(Eventually([&] { return handler->fSleeps.load() == 1; }));
    EXPECT_TRUE(heldDuringHandler.load());
    EXPECT_FALSE(pthread_equal(handler->fThread.load(), pthread_self()));
    EXPECT_TRUE(Eventually([&] { return manager.NewestLockReleased(); }));

    // Awake again, the watcher asks for a new delay lock.
    manager.Signal(false);
    ASSERT_TRUE(Eventually([&] { return handler->fWakes.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return manager.LocksGranted() == 2; }));
  }
  EXPECT_EQ(logger->Messages().size(), 2u);
  // Let go with the notifier; the bus daemon may still hold its copy of the
  // lock for a moment after handing it on.
  EXPECT_TRUE(Eventually([&] { return manager.NewestLockReleased(); }));
}

// Out of processes, the thread that hears the notices cannot start: the
// start says so, with the system's reason, once, and lets go of the bus and
// of the delay lock it took.
TEST(VSleepNotifier, AWatcherWhoseThreadCannotStartSaysWhyAndHoldsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become a user of its own under a limit of processes";
  testing::ExpectChildPasses([] {
    testing::Checks check;
    // The bus daemon, root's, lets every user in.
    testing::TempFolder temp;
    temp.Write("bus.conf",
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    FakeLoginManager manager;
    if (!manager.Start(temp / "bus.conf")) return 100;
    SystemBusAddress address(manager.Address());
    // Root only in the saved id, to stop the daemon at the end: no thread
    // more for the user while it is that user. The bus lets in only a user
    // of the password database: nobody, whose other processes make no
    // difference to a limit of one.
    const uid_t user = 65534;
    const rlimit none = {1, 1};
    check(setresgid(user, user, 0) == 0 && setresuid(user, user, 0) == 0 && setrlimit(RLIMIT_NPROC, &none) == 0);
    {
      StErrorContextInstaller scope(true, true);
      VSleepNotifier notifier;
      check(notifier.Init() == VE_THREAD_NOT_STARTED);
      const std::vector<VErrorBase*>& errors = scope.GetContext()->GetErrors();
      VString thread;
      check(errors.size() == 1 && errors[0]->GetBag()->GetAttribute(StaticKey("thread"), thread) &&
            Show(thread) == "Sleep notices");
      check(!notifier.GetPlatformPart()->IsListening());
      check(manager.LocksGranted() == 1);
      check(Eventually([&] { return manager.NewestLockReleased(); }));
    }
    check(setresuid(0, 0, 0) == 0 && setresgid(0, 0, 0) == 0);
    return check.Result();
  });
}

}  // namespace
}  // namespace qorv
