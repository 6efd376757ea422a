/*
 * Checks what VSystem reports about the machine it runs on, and the parsers in platform and
 * XMacSystem that cut those answers out of raw text. Parsers get fixed tables of input and result.
 * Answers that differ from machine to machine are held against a second source, such as getpwuid,
 * sysconf or platform, or only against bounds, such as no more physical processors than logical
 * ones. Several outputs start from a value that cannot be the right answer, so that a result left
 * unwritten is noticed.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memory_strings/VString.h"
#include "platform/PlatformSystem.h"
#include "runtime/VSystem.h"
#include "runtime/mac/XMacSystem.h"
#include "tests/runtime/test_VSystemSupport.h"
#include "tests/values/ValueTestSupport.h"

namespace qorv {
namespace {

using testing::TextOf;

TEST(VSystemInfo, CachedTextsAreTheSameForCallersRacingOnTheFirstUse) {
  constexpr int kThreads = 8;
  // Sized before the threads start, and each thread writes only its own element, so the vectors
  // need no lock; the joins put the writes before the comparisons.
  std::vector<std::string> versions(kThreads);
  std::vector<std::string> processors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is taken by value because the loop goes on changing its own while the threads run.
    threads.emplace_back([&, i] {
      VString text;
      VSystem::GetOSVersionString(text);
      versions[i] = TextOf(text);
      // Even threads pass true and odd ones false; the comparison below expects the same text from
      // both.
      VSystem::GetProcessorTypeString(text, i % 2 == 0);
      processors[i] = TextOf(text);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_FALSE(versions[i].empty());
    EXPECT_EQ(versions[i], versions[0]);
    EXPECT_FALSE(processors[i].empty());
    EXPECT_EQ(processors[i], processors[0]);
  }
}

TEST(VSystemInfo, ProcessorTypesAreCompacted) {
  // White space at the ends is dropped and a run of spaces inside becomes one, so three spaces
  // alone end up empty, while a single one is returned untouched.
  const struct {
    const char* raw;
    const char* compact;
  } cases[] = {
      {"  AMD   EPYC  7B13 ", "AMD EPYC 7B13"},
      {"\tIntel(R)  Core(TM)\n", "Intel(R) Core(TM)"},
      {"x", "x"},
      {" ", " "},  // shorter than two: as it is
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(XMacSystem::_CompactProcessorTypeString(c.raw), c.compact) << c.raw;
}

TEST(VSystemInfo, SystemVersionTexts) {
  const struct {
    const char* key;
    const char* value;
  } keys[] = {
      {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME", "Debian \"GNU\"/Linux"},
      {"VERSION_ID", "12"},
      {"VERSION", "12 \\(x\\)"},  // no escapes in single quotes
      {"ID", "debian"},
      {"HOME_URL", ""},
  };
  // The order matters: PRETTY_NAME stands before NAME and VERSION_ID before VERSION, so a key
  // found merely as part of a longer one would give the wrong value. The last line has no line
  // feed and must still be read. HOME_URL is absent and gives an empty text.
  const char* text =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian \\\"GNU\\\"/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "VERSION='12 \\(x\\)'\n"
      "ID=debian";
  for (const auto& k : keys) EXPECT_EQ(platform::OSReleaseValueOfText(text, k.key), k.value) << k.key;

  // Up to three numbers are read and the missing ones are 0. Reading is decimal, so "22.04" gives
  // 22, 4, 0; a fourth number or a part that is no number ends it without failing, but the first
  // must be there.
  const struct {
    const char* text;
    bool ok;
    int32_t numbers[3];
  } versions[] = {
      {"12", true, {12, 0, 0}},   {"22.04", true, {22, 4, 0}}, {"3.19.1.5", true, {3, 19, 1}},
      {"12.x", true, {12, 0, 0}}, {"", false, {0, 0, 0}},      {"bookworm", false, {0, 0, 0}},
  };
  for (const auto& v : versions) {
    // Filled with 7 so that the zeros expected after a failure must have been written by the call.
    int32_t numbers[3] = {7, 7, 7};
    EXPECT_EQ(platform::ParseVersionNumbers(v.text, numbers), v.ok) << v.text;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(numbers[i], v.numbers[i]) << v.text << " " << i;
  }

  for (int32_t version : {10, 11, 17, 22, 23}) EXPECT_TRUE(VSystem::IsSystemVersionOrAbove(SystemVersion(version)));
  int32_t numbers[3];
  // Skipped on a system whose VERSION_ID is missing or does not start with a number. Otherwise
  // each part takes two decimal digits: "22.04" gives 220400.
  if (platform::ParseVersionNumbers(platform::GetOSReleaseValue("VERSION_ID"), numbers)) {
    EXPECT_EQ(VSystem::MAC_GetSystemVersionDecimal(), numbers[0] * 10000 + numbers[1] * 100 + numbers[2]);
  }

  VString build;
  EXPECT_EQ(VSystem::GetSystemBuildNumber(build), 0);
  EXPECT_EQ(TextOf(build), platform::GetKernelRelease());
  VString full;
  VSystem::GetFullOSName(full);
  const std::string fullText = TextOf(full);
  // The full name must end with the build in brackets. The space and the two brackets are the 3:
  // the suffix starts that many characters plus the build's length before the end.
  EXPECT_EQ(fullText.rfind(" (" + TextOf(build) + ")"), fullText.size() - build.GetLength() - 3) << fullText;

  VString model("unchanged");
  // Zero means success and a text; with any other result the caller's string must be left as it
  // was.
  if (VSystem::GetComputerManufacturer(model) == 0)
    EXPECT_FALSE(model.IsEmpty());
  else
    EXPECT_EQ(TextOf(model), "unchanged");
}

TEST(VSystemInfo, NamesOfTheMachineAndTheUser) {
  VString host("unchanged");
  VSystem::GetHostName(host);
  EXPECT_FALSE(host.IsEmpty());

  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  VString account("unchanged");
  VString full("unchanged");
  VSystem::GetCurrentUserName(account);
  VSystem::GetLoginUserName(full);
  EXPECT_EQ(TextOf(account), entry->pw_name);
  std::string gecos = entry->pw_gecos != nullptr ? entry->pw_gecos : "";
  // The name is the part before the first comma. Without a comma find gives npos and substr keeps
  // the whole field; if nothing is left, the account name is expected instead.
  gecos = gecos.substr(0, gecos.find(','));
  EXPECT_EQ(TextOf(full), gecos.empty() ? entry->pw_name : gecos);
}

TEST(VSystemInfo, ProcessorsAndMemory) {
  const int32_t logical = VSystem::GetNumberOfLogicalProcessors();
  const int32_t physical = VSystem::GetNumberOfPhysicalProcessors();
  EXPECT_GE(logical, 1);
  EXPECT_GE(physical, 1);
  EXPECT_LE(physical, logical);
  EXPECT_LE(VSystem::GetEnabledCoresNumber(), physical);
  EXPECT_EQ(VSystem::GetNumberOfLogicalProcessors(), logical);

  const uint64_t total = VSystem::GetPhysicalMemSize();
  EXPECT_GT(total, 0u);
  EXPECT_GT(VSystem::GetPhysicalFreeMemSize(), 0u);
  EXPECT_LE(VSystem::GetPhysicalFreeMemSize(), total);

  // Pages reserved count in the address space at once, and in resident
  // memory once touched.
  constexpr size_t kSize = 16u << 20;
  // Both growth checks ask for only half of the 16 MiB, which leaves room for other memory of the
  // process to shrink meanwhile.
  const uint64_t virtualBefore = VSystem::VirtualMemoryUsedSize();
  auto* region = static_cast<unsigned char*>(VSystem::VirtualAlloc(kSize, nullptr));
  ASSERT_NE(region, nullptr);
  EXPECT_GE(VSystem::VirtualMemoryUsedSize(), virtualBefore + kSize / 2);
  const uint64_t residentBefore = VSystem::GetApplicationPhysicalMemSize();
  EXPECT_GT(residentBefore, 0u);
  // One write every 4096 bytes reaches each page of that size or larger, which is what makes it
  // resident.
  for (size_t i = 0; i < kSize; i += 4096) region[i] = 1;
  EXPECT_GE(VSystem::GetApplicationPhysicalMemSize(), residentBefore + kSize / 2);
  EXPECT_LE(VSystem::GetApplicationPhysicalMemSize(), VSystem::VirtualMemoryUsedSize());
  VSystem::VirtualFree(region, kSize);
}

TEST(VSystemInfo, PagesAndRegions) {
  const size_t page = VSystem::GetVMPageSize();
  EXPECT_EQ(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
  // With pages of 4096 bytes, 4097 rounds up to 8192. SIZE_MAX - page + 1 is the largest multiple
  // of the page size and stays as it is; anything above it would overflow, and gives 0.
  const struct {
    size_t size, rounded;
  } sizes[] = {{0, 0}, {1, page}, {page, page}, {page + 1, 2 * page}, {SIZE_MAX, 0}, {SIZE_MAX - page + 1, SIZE_MAX - page + 1}, {SIZE_MAX - page + 2, 0}};
  for (const auto& s : sizes) EXPECT_EQ(VSystem::RoundUpVMPageSize(s.size), s.rounded) << s.size;

  // Inaccessible pages around a region, and a gap after it: the system
  // keeps them as regions of their own.
  auto* pages = static_cast<char*>(VSystem::VirtualAlloc(5 * page, nullptr));
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(mprotect(pages, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(pages + 4 * page, page, PROT_NONE), 0);
  // The five pages are now: inaccessible, writable, unmapped, writable, inaccessible.
  VSystem::VirtualFree(pages + 2 * page, page);
  // In a mapped region the answer covers the whole region, wherever in it the address lies. In a
  // gap the base is the address asked for and the size is what remains up to the next region: 10
  // bytes into the one-page gap, page - 10.
  const struct {
    const char* address;
    size_t size;
    uint32_t free;
    const char* base;
  } queries[] = {
      {pages + page + 10, page, 0, pages + page},
      {pages + page, page, 0, pages + page},
      {pages + 2 * page + 10, page - 10, 1, pages + 2 * page + 10},
      {pages + 3 * page, page, 0, pages + 3 * page},
  };
  for (const auto& q : queries) {
    size_t size = 0;
    // Neither 0 nor 1, so the call must have set it.
    uint32_t free = 9;
    const void* base = nullptr;
    EXPECT_TRUE(VSystem::VirtualQuery(q.address, &size, &free, &base)) << q.address - pages;
    EXPECT_EQ(size, q.size) << q.address - pages;
    EXPECT_EQ(free, q.free) << q.address - pages;
    EXPECT_EQ(base, q.base) << q.address - pages;
  }
  // Each output may be null when the caller does not want it.
  EXPECT_TRUE(VSystem::VirtualQuery(pages + page, nullptr, nullptr, nullptr));
  // Freed as two pieces around the gap, since something else may have been mapped there since.
  VSystem::VirtualFree(pages, 2 * page);
  VSystem::VirtualFree(pages + 3 * page, 2 * page);

  // Above every region: nothing.
  size_t size = 1;
  // The outputs start out non-zero, so the zeros below show that a failed query resets them.
  uint32_t free = 1;
  const void* base = pages;
  EXPECT_FALSE(VSystem::VirtualQuery(reinterpret_cast<const void*>(UINTPTR_MAX - page), &size, &free, &base));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(base, nullptr);

  uintptr_t start = 0;
  uintptr_t end = 0;
  const char* maps =
      "00400000-00452000 r-xp 00000000 08:02 173521 /usr/bin/dbus-daemon\n"
      "00651000-00652000 r--p 00051000 08:02 173521 /usr/bin/dbus-daemon\n";
  // A region's end is exclusive: 0x452000 is just past the first, so the next one, from 0x651000,
  // is found. For 0x652000, the end of the last, there is none.
  EXPECT_TRUE(platform::FindMappedRegionInMaps(maps, 0x452000, start, end));
  EXPECT_EQ(start, 0x651000u);
  EXPECT_EQ(end, 0x652000u);
  EXPECT_FALSE(platform::FindMappedRegionInMaps(maps, 0x652000, start, end));
  EXPECT_FALSE(platform::FindMappedRegionInMaps("garbage\n", 0, start, end));
}

TEST(VSystemInfo, RandomNumbersAndSymbols) {
  std::set<int32_t> drawn;
  for (int i = 0; i < 200; ++i) {
    const int32_t strong = VSystem::Random(false);
    EXPECT_GE(strong, 0);
    drawn.insert(strong);
    EXPECT_GE(VSystem::Random(true), 0);
  }
  // Only the draws of Random(false) are counted. Among 200 of them up to nine repeats are
  // tolerated, far more than chance would bring over the non-negative 32-bit range.
  EXPECT_GT(drawn.size(), 190u);
  EXPECT_TRUE(VSystem::Init());

  // A text that does not demangle comes back as it is, even one that starts like a mangled name.
  // The earlier content of the result is replaced each time, and a null symbol leaves it empty.
  const struct {
    const char* symbol;
    const char* name;
  } symbols[] = {
      {"_ZN4qorv7VSystem5DelayEi", "qorv::VSystem::Delay(int)"},
      {"main", "main"},
      {"_Zgarbage", "_Zgarbage"},
  };
  for (const auto& s : symbols) {
    VString name("left over");
    VSystem::DemangleSymbol(s.symbol, name);
    EXPECT_EQ(TextOf(name), s.name);
  }
  VString name("left over");
  VSystem::DemangleSymbol(nullptr, name);
  EXPECT_TRUE(name.IsEmpty());
}

TEST(VSystemInfo, ClocksAndTimings) {
  EXPECT_GT(VSystem::GetUptime(), 0);
  // A thousand million counts a second makes the counter nanoseconds, hence the division by 1000
  // below.
  EXPECT_EQ(VSystem::GetProfilingFrequency(), 1000000000);
  int64_t counter = 0;
  const int64_t returned = VSystem::GetProfilingCounter(counter);
  EXPECT_EQ(returned, counter);
  const uint64_t microseconds = VSystem::GetMicrosecFromProfilingCounter();
  EXPECT_GE(microseconds, static_cast<uint64_t>(counter / 1000));
  // Read after the counter, the microseconds may be slightly ahead; less than a second apart shows
  // that both come from the same clock.
  EXPECT_LT(microseconds - static_cast<uint64_t>(counter / 1000), 1000000u);

  // The pivot year outlives the call that sets it, so the old one is kept and put back.
  const int16_t pivot = VSystem::GetCenturyPivotYear();
  VSystem::SetCenturyPivotYear(30);
  EXPECT_EQ(VSystem::GetCenturyPivotYear(), 30);
  VSystem::SetCenturyPivotYear(pivot);

  EXPECT_EQ(VSystem::GetCaretTicks(), 60u);
  EXPECT_EQ(VSystem::GetSelectDelayTicks(), 15u);
  EXPECT_EQ(VSystem::GetDragOffset(), 2);
}

TEST(VSystemInfo, DoubleClickTimeFromTheDesktopSettings) {
  testing::TempFolder temp;
  const std::string& folder = temp.Path();
  ASSERT_FALSE(folder.empty());
  testing::ScopedEnvironment config("XDG_CONFIG_HOME", folder);
  std::filesystem::create_directory(folder + "/gtk-3.0");

  // A tick is a sixtieth of a second, so 250 ms gives 250 * 60 / 1000 = 15. Zero, negative and
  // non-numeric values, and a key outside [Settings], give the same 30 as no file at all.
  const struct {
    const char* settings;  // null: no file
    uint32_t ticks;
  } cases[] = {
      {nullptr, 30},
      {"[Settings]\ngtk-double-click-time=500\n", 30},
      {"[Settings]\ngtk-theme-name=Adwaita\ngtk-double-click-time = 250\n", 15},
      {"[Settings]\ngtk-double-click-time=1000", 60},
      {"[Settings]\ngtk-double-click-time=0\n", 30},
      {"[Settings]\ngtk-double-click-time=-100\n", 30},
      {"[Settings]\ngtk-double-click-time=slow\n", 30},
      {"[Other]\ngtk-double-click-time=250\n", 30},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(folder + "/gtk-3.0/settings.ini");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the query. Each round expects the new value: the setting must be read again on each call.
    if (c.settings != nullptr) std::ofstream(folder + "/gtk-3.0/settings.ini") << c.settings;
    EXPECT_EQ(VSystem::GetDoubleClicTicks(), c.ticks) << (c.settings != nullptr ? c.settings : "(none)");
  }
}

}  // namespace
}  // namespace qorv
