/*
 * Checks the machine reports of VSystem from two sides: parsers in platform get made-up /proc and
 * /sys text, then the reports themselves are held against the live system. A load call measures
 * from the previous call to the present one, so a load test makes one call to open an interval and
 * another to close it, reading /proc around both to get bounds instead of an exact figure.
 * BusyThreads and BurningThread supply the work to be measured. The previous sample is process
 * state, so the test of the very first sample needs a child process. Tests that mount a tmpfs skip
 * where that is refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/mac/XMacVolumes.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "platform/PlatformDisks.h"
#include "platform/PlatformNetwork.h"
#include "platform/PlatformProcessorLoad.h"
#include "platform/PlatformSystem.h"
#include "platform/PlatformVolumes.h"
#include "runtime/VSystem.h"
#include "tests/runtime/JSONReportSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/runtime/test_VSystemSupport.h"
#include "tests/values/ValueTestSupport.h"

namespace qorv {
namespace {

using testing::ExpectChildPasses;
using testing::TempFolder;
using testing::NamesOf;
using testing::StringOf;
using testing::TextOf;

// ---------------------------------------------------------------- readers of /proc and /sys

TEST(VSystemReports, ProcessorTimesOfTheMachinesLine) {
  struct Case {
    const char* name;
    const char* stat;
    bool read;
    uint64_t busy;
    uint64_t idle;
  };
  // The first line gives busy 10+1+5+2+3+4 = 25 and idle 100+7 = 107: the fifth field, time
  // waiting for I/O, counts as idle. The last two fields, guest time, are left out because the
  // kernel already includes them in the first two.
  const Case cases[] = {
      {"every field", "cpu  10 1 5 100 7 2 3 4 9 9\ncpu0 1 1 1 1 1 1 1 1 0 0\n", true, 10 + 1 + 5 + 2 + 3 + 4, 107},
      {"an old kernel's four fields", "cpu 1 2 3 4\n", true, 6, 4},
      {"counters past 32 bits", "cpu 5000000000 0 0 6000000000\n", true, 5000000000u, 6000000000u},
      {"processor lines only", "cpu0 1 2 3 4\n", false, 0, 0},
      {"too few fields", "cpu 1 2 3\n", false, 0, 0},
      {"not a number", "cpu 1 x 3 4\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    platform::ProcessorTimes times;
    EXPECT_EQ(platform::ParseProcessorTimes(c.stat, times), c.read) << c.name;
    // A refused line promises nothing about the times, so they are compared only after a
    // successful parse.
    if (!c.read) continue;
    EXPECT_EQ(times.fBusy, c.busy) << c.name;
    EXPECT_EQ(times.fIdle, c.idle) << c.name;
  }
}

TEST(VSystemReports, ThreadTimesFollowTheLastParenthesisOfTheName) {
  // pid (comm) state ppid ... utime(14) stime(15) ... starttime(22)
  auto stat = [](const std::string& inName) {
    // R is field 3, so 1 to 10 fill fields 4 to 13, 250 and 75 are fields 14 and 15, and 98765
    // lands on field 22. The filler values differ from the expected ones, so a parser that is off
    // by one field gives a wrong sum.
    return "41 (" + inName + ") R 1 2 3 4 5 6 7 8 9 10 250 75 11 12 13 14 15 16 98765 17 18\n";
  };
  // A name may itself contain parentheses and spaces. With ")" the line starts "41 ()) R", and a
  // search for the first ')' would shift the fields.
  for (const char* name : {"worker", "a) b (c", "x y", ")"}) {
    platform::ThreadTimes times;
    ASSERT_TRUE(platform::ParseThreadStat(stat(name), times)) << name;
    EXPECT_EQ(times.fThreadID, 41);
    // Run time is user plus system time: 250 + 75.
    EXPECT_EQ(times.fRunTicks, 325u) << name;
    EXPECT_EQ(times.fStartTicks, 98765u) << name;
  }
  platform::ThreadTimes times;
  // Ends at field 6, long before the times at 14, 15 and 22.
  EXPECT_FALSE(platform::ParseThreadStat("41 (cut) R 1 2 3", times));
  EXPECT_FALSE(platform::ParseThreadStat("x (name) R 1", times));
}

TEST(VSystemReports, NetworkCountersAreReadWhole) {
  // The received bytes are the first number after the colon and the sent bytes the ninth. The two
  // heading lines have no colon, and bad0 has too few counters, so three entries remain.
  const char* text =
      "Inter-|   Receive                            |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes packets\n"
      "    lo:    3267      29    0    0    0     0          0         0     3267      29    0    0    0     0 0 0\n"
      "  eth0: 9000000000 2289 0 0 0 0 0 0 5000000001 1300 0 0 0 0 0 0\n"
      " wlan0:12 1 0 0 0 0 0 0 34 1 0 0 0 0 0 0\n"
      "  bad0: 1 2 3\n";
  const std::vector<platform::InterfaceCounters> counters = platform::ParseNetDev(text);
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_EQ(counters[0].fName, "lo");
  // 9000000000 is above 2^32 = 4294967296, so a 32-bit counter would show a smaller number here.
  EXPECT_EQ(counters[1].fReceived, 9000000000u) << "no wrap at 4 GiB";
  EXPECT_EQ(counters[1].fSent, 5000000001u);
  EXPECT_EQ(counters[2].fName, "wlan0") << "a name right against its counters";
  EXPECT_EQ(counters[2].fReceived, 12u);
  EXPECT_EQ(counters[2].fSent, 34u);
}

TEST(VSystemReports, IPv6AddressStatesDecideWhatIsListed) {
  // The columns are address, interface index, prefix length, scope, flags and name, with the
  // numbers in hexadecimal. The last line is dropped because its address is not 32 digits long.
  const char* text =
      "fe8000000000000000fc00fffe000001 04 40 20 80     eth0\n"
      "fd000000000000000000000000000002 04 40 00 82     eth0\n"
      "20010db8000000000000000000000001 04 40 00 01     eth0\n"
      "short 04 40 00 80 eth0\n";
  const std::map<std::string, uint32_t> states = platform::ParseIPv6AddressFlags(text);
  EXPECT_EQ(states.size(), 3u);
  // Read as hexadecimal: 0x82 is 0x80 and 0x02 together, where a decimal reading would give 82.
  EXPECT_EQ(states.at("fd000000000000000000000000000002"), 0x82u);
  struct Case {
    const char* name;
    uint32_t flags;
    bool usable;
  };
  // One refusing bit is enough: 0xA0 is 0x80 with 0x20, and the deprecated bit wins over the
  // permanent one.
  const Case cases[] = {
      {"permanent", 0x80, true},    {"without duplicate check", 0x02, true}, {"temporary", 0x01, false},
      {"duplicated", 0x08, false},  {"deprecated", 0x20, false},              {"tentative", 0x40, false},
      {"permanent but deprecated", 0xA0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsUsableIPv6Address(c.flags), c.usable) << c.name;
}

TEST(VSystemReports, InterfaceKindsFromTheirSysfsFolders) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  struct Case {
    const char* name;
    const char* type;
    const char* uevent;
    bool wireless;
    const char* expected;
  };
  // Device type 1 alone means ethernet, but a wireless folder or a DEVTYPE line in uevent is more
  // specific and takes precedence. A type without a name of its own comes back as its number,
  // without the line end: "800".
  const Case cases[] = {
      {"ether", "1\n", "INTERFACE=eth0\nIFINDEX=2\n", false, "ethernet"},
      {"wifi", "1\n", "INTERFACE=wl0\n", true, "wifi"},
      {"wlan device type", "1\n", "DEVTYPE=wlan\n", false, "wifi"},
      {"bridge", "1\n", "DEVTYPE=bridge\nINTERFACE=br0\n", false, "bridge"},
      {"ppp", "512\n", "", false, "ppp"},
      {"other", "800\n", "", false, "800"},
  };
  for (const Case& c : cases) {
    // The case name doubles as the folder name, so it has to differ from case to case.
    const std::string path = folder.Path() + "/" + c.name;
    std::filesystem::create_directory(path);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // InterfaceType reads it.
    std::ofstream(path + "/type") << c.type;
    std::ofstream(path + "/uevent") << c.uevent;
    if (c.wireless) std::filesystem::create_directory(path + "/wireless");
    EXPECT_EQ(platform::InterfaceType(path), c.expected) << c.name;
  }
}

TEST(VSystemReports, DiskNamesAndBuses) {
  struct Bus {
    const char* path;
    const char* bus;
  };
  // The bus has to be found from the whole path: the usb and sata disks both sit below a pci
  // device and a SCSI host, and both end in a block/sd name. A path that matches nothing gives an
  // empty text.
  const Bus buses[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "usb"},
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2", "nvme"},
      {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1", "sata"},
      {"/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda", "virtio"},
      {"/sys/devices/virtual/block/loop0", "virtual"},
      {"/sys/devices/platform/soc/mmc0/mmc0:0001/block/mmcblk0", "sd"},
      {"/sys/devices/somewhere/else", ""},
  };
  for (const Bus& bus : buses) EXPECT_EQ(platform::InterfaceOfDevicePath(bus.path), bus.bus) << bus.path;
  EXPECT_EQ(platform::DecodeUdevName("My\\x20Disk\\x2fA"), "My Disk/A");
  // An escape needs two hexadecimal digits; one cut short stays in the name as it was.
  EXPECT_EQ(platform::DecodeUdevName("plain\\x2"), "plain\\x2");
  for (const char* type : {"nfs", "nfs4", "cifs", "fuse.sshfs"}) EXPECT_TRUE(platform::IsNetworkFileSystem(type));
  // A bare "fuse" says nothing about a network; only the subtype, as in fuse.sshfs, does.
  for (const char* type : {"ext4", "tmpfs", "fuse"}) EXPECT_FALSE(platform::IsNetworkFileSystem(type));
}

// ---------------------------------------------------------------- sampled loads

TEST(VSystemReports, FirstSamplesOnlyPrime) {
  // A fresh process, so that no earlier call primed them.
  ExpectChildPasses([] {
    testing::Checks check;
    // Starts at a value no load can have, so that the 0 below shows the call wrote it although it
    // returned false.
    double load = 5;
    check(!VSystem::GetProcessorsPercentageUse(load));
    check(load == 0);
    // Likewise filled beforehand: the priming call has to empty the vector.
    std::vector<double> rates{1, 2, 3};
    check(!VSystem::GetInOutNetworkStats(rates));
    check(rates.empty());
    // The next calls need an interval to measure, so some time has to pass after the priming ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    check(VSystem::GetProcessorsPercentageUse(load));
    check(load >= 0 && load <= 1);
    check(VSystem::GetInOutNetworkStats(rates));
    check(rates.size() == 2 && rates[0] >= 0 && rates[1] >= 0);
    return check.Result();
  });
}

// Keeps inThreads threads busy while it lives.
class BusyThreads {
 public:
  // The threads use fStop through this, so the flag is declared before the vector and exists
  // before the first thread starts.
  explicit BusyThreads(int inThreads) {
    for (int i = 0; i < inThreads; ++i)
      fThreads.emplace_back([this] {
        // Volatile, so that the compiler has to keep the counting and the thread really uses its
        // processor.
        volatile uint64_t spin = 0;
        while (!fStop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  // The flag must be set before joining, or the join would wait forever. The join is needed too:
  // destroying a thread that is still joinable ends the program.
  ~BusyThreads() {
    fStop = true;
    for (std::thread& thread : fThreads) thread.join();
  }

 private:
  std::atomic<bool> fStop{false};
  std::vector<std::thread> fThreads;
};

// The call that opens the interval falls between readings a and b, the one that closes it between
// c and d. The true interval therefore contains b to c and is contained in a to d.
TEST(VSystemReports, MachineLoadLiesBetweenWhatProcSaysAroundTheCalls) {
  const int processors = platform::GetOnlineProcessors();
  platform::ProcessorTimes a, b, c, d;
  double load = 0;
  ASSERT_TRUE(platform::ReadProcessorTimes(a));
  // Only opens the interval. The result is ignored, since it depends on whether an earlier test
  // has already primed the sample.
  VSystem::GetProcessorsPercentageUse(load);
  ASSERT_TRUE(platform::ReadProcessorTimes(b));
  {
    // Every processor busy for a while, so that a load divided by the
    // number of processors would fall out of the bounds.
    BusyThreads busy(processors);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  ASSERT_TRUE(platform::ReadProcessorTimes(c));
  ASSERT_TRUE(VSystem::GetProcessorsPercentageUse(load));
  ASSERT_TRUE(platform::ReadProcessorTimes(d));
  // What passed from b to c surely lies in the measured interval; what passed from a to d is the
  // most it can hold.
  const double minBusy = static_cast<double>(c.fBusy - b.fBusy);
  const double maxBusy = static_cast<double>(d.fBusy - a.fBusy);
  const double minIdle = static_cast<double>(c.fIdle - b.fIdle);
  const double maxIdle = static_cast<double>(d.fIdle - a.fIdle);
  // The share busy / (busy + idle) grows with busy and falls with idle, so the least busy goes
  // with the most idle and the other way round. With 40 busy and 10 idle ticks the lower bound is
  // 0.8. The 1e-9 allows for rounding.
  EXPECT_GE(load, minBusy / (minBusy + maxIdle) - 1e-9);
  EXPECT_LE(load, maxBusy / (maxBusy + minIdle) + 1e-9);
  EXPECT_LE(load, 1.0);
}

// A thread that burns processor time on demand, so many ticks of its own
// as /proc counts them, and sleeps between orders: what it adds to a load
// is known from /proc, whatever share of a processor the scheduler gives it.
class BurningThread {
 public:
  BurningThread() : fThread([this] { Run(); }) {}
  ~BurningThread() {
    {
      // Set under the lock, so that the change cannot slip in between the thread's test of its
      // condition and its going to sleep. The inner block releases the lock before the join,
      // because the thread needs it to see the flag and return.
      std::lock_guard<std::mutex> lock(fLock);
      fStop = true;
    }
    fChanged.notify_all();
    fThread.join();
  }
  // The running thread holds a pointer to this object, so a copy could not stand in for it.
  BurningThread(const BurningThread&) = delete;
  BurningThread& operator=(const BurningThread&) = delete;

  // Returns once the thread has run inTicks more ticks.
  void Burn(uint64_t inTicks) {
    // Orders are numbered: fOrdered goes up here, fDone in Run, and equal numbers mean the work is
    // done. Orders must come one at a time, since fTicks holds only the latest.
    std::unique_lock<std::mutex> lock(fLock);
    fTicks = inTicks;
    ++fOrdered;
    fChanged.notify_all();
    // Waiting releases the lock, which lets the thread take the order. Both sides share one
    // condition variable, so each tests its own predicate after waking.
    fChanged.wait(lock, [&] { return fDone == fOrdered; });
  }

 private:
  // /proc/thread-self means whichever thread reads it, so this must be called on the burning
  // thread itself.
  static uint64_t OwnTicks() {
    std::string stat;
    platform::ThreadTimes times;
    EXPECT_TRUE(platform::ReadSmallFile("/proc/thread-self/stat", stat) && platform::ParseThreadStat(stat, times));
    return times.fRunTicks;
  }
  void Run() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
      fChanged.wait(lock, [&] { return fStop || fDone < fOrdered; });
      // Stopping comes before any order still open.
      if (fStop) return;
      // Copied while the lock is held, because the burning below runs without it.
      const uint64_t ticks = fTicks;
      lock.unlock();
      const uint64_t start = OwnTicks();
      volatile uint64_t spin = 0;
      // The clock is read only once per million steps, so the thread runs at least the ticks
      // ordered and may run somewhat more. Callers rely on the minimum alone.
      while (OwnTicks() - start < ticks)
        for (int i = 0; i < 1000000; ++i) spin = spin + 1;
      lock.lock();
      ++fDone;
      fChanged.notify_all();
    }
  }

  std::mutex fLock;
  std::condition_variable fChanged;
  uint64_t fTicks = 0;
  uint64_t fOrdered = 0;
  uint64_t fDone = 0;
  bool fStop = false;
  // Declared last: members are built in order of declaration, and Run uses the lock, the condition
  // and the counters as soon as the thread starts.
  std::thread fThread;
};

// What /proc says at one moment: the ticks since boot, and the run ticks of
// every thread there is then.
struct ProcReading {
  uint64_t fTicks = 0;
  uint64_t fRun = 0;
};

// Sums over the threads alive now, so fRun can fall from one reading to the next when a thread
// ends.
ProcReading ReadProc() {
  ProcReading reading;
  reading.fTicks = platform::TicksSinceBoot();
  std::vector<platform::ThreadTimes> threads;
  EXPECT_TRUE(platform::ReadThreadTimes(threads));
  for (const platform::ThreadTimes& thread : threads) reading.fRun += thread.fRunTicks;
  return reading;
}

// The process's load over an interval lies between what /proc says inside
// the readings taken just before (a) and after (b) the call that opened it
// and just before (c) and after (d) the one that closes it, and what it says
// outside them. Threads gone meanwhile are gone with their time; each other
// counts once. One tick of slack per reading.
void ExpectLoadBetweenReadings(double inLoad, const ProcReading& a, const ProcReading& b, const ProcReading& c,
                               const ProcReading& d, const char* inCase) {
  // A double, so that the divisions below keep their fractions.
  const double processors = platform::GetOnlineProcessors();
  // Least run time over longest interval. With run ticks 20 at b and 30 at c, boot ticks 1000 at a
  // and 1012 at d, and 4 processors, it is 9 / 13 / 4, about 0.17. The run ticks become doubles
  // before subtracting, because the sum may have fallen and an unsigned difference would wrap.
  const double lower = (static_cast<double>(c.fRun) - static_cast<double>(b.fRun) - 1) /
                       static_cast<double>(d.fTicks - a.fTicks + 1) / processors;
  // Most run time over shortest interval. With run ticks 19 at a and 31 at d, and 10 boot ticks
  // from b to c, it is 13 / 10 / 4 = 0.325. The divisor must not be 0: callers burn several ticks
  // between b and c.
  const double upper =
      (static_cast<double>(d.fRun) - static_cast<double>(a.fRun) + 1) / static_cast<double>(c.fTicks - b.fTicks) / processors;
  // When threads ended in between, the lower bound can be negative; a load is at least 0.
  EXPECT_GE(inLoad, std::max(0.0, lower)) << inCase;
  EXPECT_LE(inLoad, upper) << inCase;
}

TEST(VSystemReports, ProcessLoadCountsEachThreadOnceAgainstProc) {
  // The threads gone before the closing call count for nothing.
  {
    const ProcReading a = ReadProc();
    // Opens the interval; its own result belongs to whatever ran before and is not used.
    VSystem::GetApplicationProcessorsPercentageUse();
    const ProcReading b = ReadProc();
    {
      // Both threads are joined at the closing brace, so they are gone from /proc before reading
      // c. Their 10 ticks or more are then missing from the upper bound, and a load that still
      // counted them would exceed it.
      BurningThread first, second;
      first.Burn(5);
      second.Burn(5);
    }
    const ProcReading c = ReadProc();
    const double load = VSystem::GetApplicationProcessorsPercentageUse();
    ExpectLoadBetweenReadings(load, a, b, c, ReadProc(), "threads gone");
  }
  // A thread there at both calls counts with the time it ran between them,
  // once: not with the time it ran before, nor twice.
  BurningThread burning;
  // Time run before the interval opens. If the closing call took the thread's total instead of the
  // difference, it would count about 20 ticks where 10 are due.
  burning.Burn(10);
  const ProcReading a = ReadProc();
  VSystem::GetApplicationProcessorsPercentageUse();
  const ProcReading b = ReadProc();
  burning.Burn(10);
  const ProcReading c = ReadProc();
  const double load = VSystem::GetApplicationProcessorsPercentageUse();
  const ProcReading d = ReadProc();
  // Makes sure the lower bound is above 0: at least 10 ticks less the one of slack. Without that,
  // a load of 0 would pass.
  ASSERT_GE(c.fRun - b.fRun, 10u);
  ExpectLoadBetweenReadings(load, a, b, c, d, "a thread there throughout");
}

// ---------------------------------------------------------------- JSON reports

TEST(VSystemReports, DisksAgreeWithTheMountTableAndStatvfs) {
  // Other programs of the suite mount and unmount file systems meanwhile:
  // the table is read before and after the report, and a mount that came
  // or went between the readings is only required to be in one of them.
  const auto readTable = [] {
    std::string mountInfo;
    EXPECT_TRUE(platform::ReadSmallFile("/proc/self/mountinfo", mountInfo));
    // The mount in sight at each point, the last stacked there.
    std::map<std::string, platform::MountEntry> table;
    // Assigning overwrites an earlier entry for the same point, and the table lists mounts in
    // order, so the top one stays.
    for (platform::MountEntry& entry : platform::ParseMountInfo(mountInfo)) table[entry.fMountPoint] = entry;
    return table;
  };
  const std::map<std::string, platform::MountEntry> before = readTable();
  VRefPtr<VJSONArray> disks = AdoptRef(new VJSONArray);
  VSystem::GetDiskPartitionsInfos(*disks);
  const std::map<std::string, platform::MountEntry> after = readTable();
  std::map<std::string, std::string> types;
  std::set<std::string> steady;
  for (const auto& [point, entry] : before) types[point] = entry.fType;
  for (const auto& [point, entry] : after) {
    auto earlier = before.find(point);
    // The same mount ID in both readings means the mount stayed in place during the report. The
    // path alone would not show that it had been replaced.
    if (earlier != before.end() && earlier->second.fMountID == entry.fMountID) steady.insert(point);
    // Adds only points that are new since the first reading; emplace leaves an existing type
    // alone.
    types.emplace(point, entry.fType);
  }

  bool sawRoot = false;
  for (size_t i = 0; i < disks->GetCount(); ++i) {
    VJSONObject* disk = disks->GetAt(i).GetObject();
    ASSERT_NE(disk, nullptr);
    const std::vector<std::string> names = NamesOf(*disk);
    ASSERT_GE(names.size(), 5u);
    // The first five properties and their order are fixed. A sixth, "disk", appears only where a
    // device is known, so the rest is not compared here.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
              (std::vector<std::string>{"mountPoint", "capacity", "available", "filesystem", "name"}));
    const std::string mountPoint = StringOf(disk->GetProperty(VString("mountPoint")));
    ASSERT_TRUE(types.count(mountPoint)) << mountPoint;
    // A mount that changed meanwhile may have another type or size by now, so only its presence in
    // a table is checked.
    if (steady.count(mountPoint) == 0) continue;
    EXPECT_EQ(StringOf(disk->GetProperty(VString("filesystem"))), types[mountPoint]);
    struct statvfs sizes {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &sizes), 0);
    // Sizes are reported in KiB: 262144 blocks of 4096 bytes shift down to 1048576. The product is
    // taken in 64 bits, so that it cannot overflow where the block count is narrower.
    EXPECT_EQ(disk->GetProperty(VString("capacity")).GetNumber(),
              static_cast<double>((static_cast<uint64_t>(sizes.f_blocks) * sizes.f_frsize) >> 10))
        << mountPoint;
    // Another program may fill a file system of its own: only a bound.
    EXPECT_LE(disk->GetProperty(VString("available")).GetNumber(), disk->GetProperty(VString("capacity")).GetNumber())
        << mountPoint;
    if (mountPoint != "/") continue;
    EXPECT_GT(disk->GetProperty(VString("available")).GetNumber(), 0);
    sawRoot = true;
    // The root's device, as /sys names it.
    struct stat info {};
    ASSERT_EQ(stat("/", &info), 0);
    const std::string device =
        "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
    std::string sectors;
    // A root on an overlay or a tmpfs has a device number without a folder in /sys/dev/block. The
    // report then has to leave "disk" out.
    if (!platform::ReadSmallFile((device + "/size").c_str(), sectors)) {
      EXPECT_TRUE(disk->GetProperty(VString("disk")).IsUndefined()) << "no device stands under the root";
      continue;
    }
    const VJSONValue diskValue = disk->GetProperty(VString("disk"));
    VJSONObject* object = diskValue.GetObject();
    if (object == nullptr) continue;  // a mapped root lists its devices
    EXPECT_EQ(NamesOf(*object), (std::vector<std::string>{"interface", "description", "size", "identifier"}));
    // /sys counts sectors of 512 bytes whatever the device uses, so half of them is the size in
    // KiB: 2048 sectors give 1024. The number conversion stops at the line end.
    EXPECT_EQ(object->GetProperty(VString("size")).GetNumber(), static_cast<double>(std::stoull(sectors) / 2));
  }
  EXPECT_TRUE(sawRoot);
}

TEST(VSystemReports, MountsWithoutDevicesHaveNoDiskAndTakeTheVolumeName) {
  TempFolder folder;
  const std::string mountPoint = folder.Path() + "/Scratch Volume";
  std::filesystem::create_directory(mountPoint);
  // The path contains a space, hence the quotes for the shell. Mounting usually takes privileges,
  // so a refusal skips the test.
  if (system(("mount -t tmpfs -o size=1m tmpfs '" + mountPoint + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "mounting a tmpfs is refused here";
  VRefPtr<VJSONArray> disks = AdoptRef(new VJSONArray);
  VSystem::GetDiskPartitionsInfos(*disks);
  // The volume layer names the mount after its last component (with a
  // number once that name was taken in this process).
  char volumeName[256] = {};
  // Asked while the volume is still mounted, and after the report, so that both can be compared
  // below.
  EXPECT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath(mountPoint.c_str(), volumeName, sizeof(volumeName)));
  // Unmounted before the comparisons, which need only the report and the name already taken.
  system(("umount '" + mountPoint + "'").c_str());
  // Compares the 14 letters of "Scratch Volume" alone, since a number may follow them.
  EXPECT_EQ(std::string(volumeName).substr(0, 14), "Scratch Volume");
  bool found = false;
  for (size_t i = 0; i < disks->GetCount(); ++i) {
    VJSONObject* disk = disks->GetAt(i).GetObject();
    if (StringOf(disk->GetProperty(VString("mountPoint"))) != mountPoint) continue;
    found = true;
    EXPECT_EQ(StringOf(disk->GetProperty(VString("filesystem"))), "tmpfs");
    EXPECT_EQ(disk->GetProperty(VString("capacity")).GetNumber(), 1024);
    // The full name has to match here, including any number the volume layer added.
    EXPECT_EQ(StringOf(disk->GetProperty(VString("name"))), volumeName);
    EXPECT_TRUE(disk->GetProperty(VString("disk")).IsUndefined());
  }
  EXPECT_TRUE(found);
}

// Mounts stacked on one point are one volume in sight: the point is listed
// once, with the sizes of the mount on top.
TEST(VSystemReports, EachMountPointIsListedOnce) {
  TempFolder folder;
  std::string reason;
  // The second mount goes on the same point and hides the first. The different sizes tell which of
  // the two was reported.
  if (!folder.MountTmpfs("stacked", "1m", &reason) || !folder.MountTmpfs("stacked", "2m", &reason))
    GTEST_SKIP() << reason;
  const std::string stacked = folder / "stacked";
  VRefPtr<VJSONArray> disks = AdoptRef(new VJSONArray);
  VSystem::GetDiskPartitionsInfos(*disks);
  std::map<std::string, int> seen;
  for (size_t i = 0; i < disks->GetCount(); ++i) {
    VJSONObject* disk = disks->GetAt(i).GetObject();
    const std::string mountPoint = StringOf(disk->GetProperty(VString("mountPoint")));
    EXPECT_EQ(++seen[mountPoint], 1) << mountPoint << " listed again";
    if (mountPoint == stacked) {
      // 2 MiB in KiB; 1024 would be the hidden mount below.
      EXPECT_EQ(disk->GetProperty(VString("capacity")).GetNumber(), 2048);
    }
  }
  // A point never listed reads as 0 here, so this also fails when the stacked mount is missing.
  EXPECT_EQ(seen[stacked], 1);
}

TEST(VSystemReports, AdaptersListTheUsableAddressesGetifaddrsGives) {
  VRefPtr<VJSONArray> adapters = AdoptRef(new VJSONArray);
  VSystem::GetNetworkAdaptersInformations(*adapters);
  std::string inet6;
  platform::ReadSmallFile("/proc/net/if_inet6", inet6);
  for (size_t i = 0; i < adapters->GetCount(); ++i) {
    VJSONObject* adapter = adapters->GetAt(i).GetObject();
    ASSERT_NE(adapter, nullptr);
    // The whole list is compared, so an added property or another order fails.
    EXPECT_EQ(NamesOf(*adapter), (std::vector<std::string>{"type", "name", "ipAddresses"}));
    const std::string name = StringOf(adapter->GetProperty(VString("name")));
    EXPECT_NE(name, "lo") << "no loopback";
    VJSONArray* addresses = adapter->GetProperty(VString("ipAddresses")).GetArray();
    ASSERT_NE(addresses, nullptr);
    // An adapter without a usable address is left out of the report instead of being listed with
    // an empty array.
    EXPECT_GT(addresses->GetCount(), 0u) << name;
    for (size_t j = 0; j < addresses->GetCount(); ++j) {
      VJSONObject* address = addresses->GetAt(j).GetObject();
      const std::string type = StringOf(address->GetProperty(VString("type")));
      const std::string ip = StringOf(address->GetProperty(VString("ip")));
      EXPECT_TRUE(type == "ipv4" || type == "ipv6") << type;
      // A colon appears in every IPv6 text and in no IPv4 one, so the type must agree with it both
      // ways.
      EXPECT_EQ(ip.find(':') != std::string::npos, type == "ipv6") << ip;
    }
  }
}

}  // namespace
}  // namespace qorv
