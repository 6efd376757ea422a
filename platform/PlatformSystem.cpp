/*
 * Answers questions about the Linux machine, this process and its user, from kernel and
 * configuration text files or through the C library. File-based answers share one path:
 * ReadSmallFile loads the whole text, then string views walk over it, so the loaded string must
 * outlive the parsing and results are copied out of it. The parsers for memory maps and os-release
 * texts take the text as an argument, apart from the functions that load it. Nothing is cached
 * here, so each call asks the system again. Failure shows as 0, false, null, nullopt or an empty
 * string, depending on the return type.
 */
#include "platform/PlatformSystem.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformText.h"
#include "platform/PlatformThreads.h"

namespace qorv::platform {

// The text is gathered in a local string and swapped in only after the whole read succeeds, so
// outContent keeps its old value on failure. A failed open leaves errno as open set it; a failed
// read passes its error through ReadToEnd's result.
bool ReadSmallFile(const char* inPath, std::string& outContent) {
  const Descriptor file(open(inPath, O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return false;
  std::string content;
  if (const int error = ReadToEnd(file.Get(), content.max_size(), content)) {
    errno = error;
    return false;
  }
  outContent.swap(content);
  return true;
}

namespace {

// The numbers of a list such as "0-3,5,7-8" (the kernel's form of processor
// sets); empty when the text is not such a list.
std::vector<int> ParseNumberList(std::string_view inText) {
  // "0-3,5" gives 0, 1, 2, 3, 5. One malformed item discards the whole result, so a caller does
  // not mistake part of a list for all of it.
  std::vector<int> numbers;
  inText = TrimSpaces(inText);
  while (!inText.empty()) {
    const size_t comma = inText.find(',');
    const std::string_view item = inText.substr(0, comma);
    inText = comma == std::string_view::npos ? std::string_view() : inText.substr(comma + 1);
    const size_t dash = item.find('-');
    long long first = 0;
    long long last = 0;
    if (!ParseInt(item.substr(0, dash), first)) return {};
    // An item without a dash is a range of one number, so the loop below serves both forms.
    last = first;
    if (dash != std::string_view::npos && !ParseInt(item.substr(dash + 1), last)) return {};
    // A kernel has some thousands of processors at most.
    if (first < 0 || last < first || last > 65535) return {};
    for (long long n = first; n <= last; ++n) numbers.push_back(static_cast<int>(n));
  }
  return numbers;
}

}  // namespace

// ---------------------------------------------------------------- processors

int32_t GetConfiguredProcessors() {
  // sysconf gives -1 when it cannot tell, which becomes 0 here.
  const long count = sysconf(_SC_NPROCESSORS_CONF);
  if (count < 1) return 0;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// Collects distinct (package, core) pairs over the listed processors. Four processors with the
// pairs (0,0), (0,1), (0,0), (0,1) count as 2 cores. A processor whose topology files cannot be
// read or parsed is left out, so the result is 0 when none can be.
int32_t GetProcessorCores(bool inOnlineOnly) {
  std::string list;
  const std::string base = "/sys/devices/system/cpu/";
  if (!ReadSmallFile((base + (inOnlineOnly ? "online" : "present")).c_str(), list)) return 0;
  // A core is one core id in one package; its hyper-threads share both.
  std::set<std::pair<long long, long long>> cores;
  for (int cpu : ParseNumberList(list)) {
    const std::string topology = base + "cpu" + std::to_string(cpu) + "/topology/";
    std::string package;
    std::string core;
    long long packageID = 0;
    long long coreID = 0;
    if (!ReadSmallFile((topology + "physical_package_id").c_str(), package) ||
        !ReadSmallFile((topology + "core_id").c_str(), core) || !ParseInt(package, packageID) ||
        !ParseInt(core, coreID))
      continue;
    cores.emplace(packageID, coreID);
  }
  return static_cast<int32_t>(std::min<size_t>(cores.size(), INT32_MAX));
}

std::optional<std::string> GetProcessorModelName() {
  std::string info;
  if (!ReadSmallFile("/proc/cpuinfo", info)) return std::nullopt;
  // x86 names the model "model name"; other processors use other keys.
  for (std::string_view key : {"model name", "Model", "cpu model"}) {
    // TakeLine consumes its text, so each key starts again from the full content. With the keys in
    // the outer loop, an earlier key wins even when a later one stands higher in the file.
    std::string_view rest = info;
    std::string_view line;
    while (TakeLine(rest, line)) {
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || TrimSpaces(line.substr(0, colon)) != key) continue;
      const std::string_view value = TrimSpaces(line.substr(colon + 1));
      if (!value.empty()) return std::string(value);
    }
  }
  // The file was read without error, so errno has to be set by hand to keep the promise that it
  // explains a nullopt.
  errno = ENOENT;
  return std::nullopt;
}

// ---------------------------------------------------------------- memory

uint64_t GetPhysicalMemorySize() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  // Widened before multiplying, so the byte count does not overflow where long has 32 bits.
  return pages > 0 ? static_cast<uint64_t>(pages) * GetPageSize() : 0;
}

uint64_t GetFreePhysicalMemorySize() {
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  return pages > 0 ? static_cast<uint64_t>(pages) * GetPageSize() : 0;
}

namespace {

// Field inIndex (0 the size, 1 the resident pages) of /proc/self/statm, in
// bytes.
uint64_t StatmBytes(int inIndex) {
  std::string statm;
  if (!ReadSmallFile("/proc/self/statm", statm)) return 0;
  size_t at = 0;
  // Steps past one space per skipped field. For "1234 567 89" and index 1, at lands on "567",
  // which with 4096-byte pages gives 2322432 bytes.
  for (int i = 0; i < inIndex && at != std::string::npos; ++i) {
    at = statm.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return 0;
  const size_t end = statm.find_first_of(" \n", at);
  long long pages = 0;
  if (!ParseInt(std::string_view(statm).substr(at, end == std::string::npos ? std::string::npos : end - at), pages) ||
      pages < 0)
    return 0;
  return static_cast<uint64_t>(pages) * GetPageSize();
}

}  // namespace

uint64_t GetResidentSize() { return StatmBytes(1); }

uint64_t GetVirtualSize() { return StatmBytes(0); }

void* MapPages(size_t inSize, const void* inHint) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  // A hinted region must land exactly there, but never on top of a mapping
  // somebody else owns.
  if (inHint != nullptr) flags |= MAP_FIXED_NOREPLACE;
  void* address = mmap(const_cast<void*>(inHint), inSize, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  // Without this check a caller could get a region at an address it did not ask for; the misplaced
  // one is given back and the request counts as refused.
  if (inHint != nullptr && address != inHint) {
    // Kernels older than the flag take the hint as a mere suggestion.
    munmap(address, inSize);
    return nullptr;
  }
  return address;
}

void UnmapPages(void* inAddress, size_t inSize) { munmap(inAddress, inSize); }

bool FindMappedRegionInMaps(std::string_view inMaps, uintptr_t inAddress, uintptr_t& outStart,
                            uintptr_t& outEnd) {
  // Lines "start-end perms offset device inode path", in rising order.
  std::string_view line;
  // Because regions rise, the first one ending above inAddress either holds it or is the next one
  // after the gap. The end is exclusive: with 1000-2000 and 5000-6000 (hexadecimal), 1800 finds
  // the first region, 2000 the second and 6000 none.
  while (TakeLine(inMaps, line)) {
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || space < dash) continue;
    uintptr_t start = 0;
    uintptr_t stop = 0;
    // Both conversions must stop exactly at the dash and at the space, so a line with other
    // characters inside either address is skipped.
    if (std::from_chars(line.data(), line.data() + dash, start, 16).ptr != line.data() + dash ||
        std::from_chars(line.data() + dash + 1, line.data() + space, stop, 16).ptr != line.data() + space)
      continue;
    if (stop > inAddress) {
      outStart = start;
      outEnd = stop;
      return true;
    }
  }
  return false;
}

bool FindMappedRegion(const void* inAddress, uintptr_t& outStart, uintptr_t& outEnd) {
  std::string maps;
  // The text is a snapshot: another thread may map or unmap pages before the caller uses the
  // answer.
  if (!ReadSmallFile("/proc/self/maps", maps)) return false;
  return FindMappedRegionInMaps(maps, reinterpret_cast<uintptr_t>(inAddress), outStart, outEnd);
}

// ---------------------------------------------------------------- names

std::string GetHostName() {
  // Zero-filled, with the last byte kept from gethostname, so the name is terminated even if it
  // fills the room.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

bool GetUserNames(std::string& outAccount, std::string& outFullName) {
  long room = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; the floor covers that and very small values.
  if (room < 1024) room = 1024;
  std::vector<char> buffer(static_cast<size_t>(room));
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  // ERANGE means the entry did not fit. The buffer doubles until it holds at least 1 MiB; an entry
  // too large even for that ends in failure.
  while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  // A user without an entry is reported as error 0 with found null, so both are tested. The
  // strings of entry point into buffer and are copied before it goes away.
  if (error != 0 || found == nullptr || entry.pw_name == nullptr) return false;
  outAccount = entry.pw_name;
  // The comment is "full name,room,phones,...".
  std::string_view comment = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
  // "Build User,Room 4" gives "Build User"; ",,," leaves nothing, so the account name stands in.
  comment = TrimSpaces(comment.substr(0, comment.find(',')));
  outFullName = comment.empty() ? outAccount : std::string(comment);
  return true;
}

// ---------------------------------------------------------------- versions

std::string OSReleaseValueOfText(std::string_view inText, std::string_view inKey) {
  std::string_view line;
  while (TakeLine(inText, line)) {
    const size_t equal = line.find('=');
    // The whole text before '=' must match, so asking for "ID" does not stop at "VERSION_ID=".
    if (equal == std::string_view::npos || line.substr(0, equal) != inKey) continue;
    const std::string_view raw = line.substr(equal + 1);
    if (raw.empty() || (raw[0] != '"' && raw[0] != '\'')) return std::string(raw);
    // Quoted: up to the closing quote, backslash escapes resolved in
    // double quotes.
    const char quote = raw[0];
    std::string value;
    for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
      // Skipping the backslash takes the next character as it is, so an escaped quote does not end
      // the value: "a \"b\"" gives a "b". Within single quotes backslashes stay.
      if (raw[i] == '\\' && quote == '"' && i + 1 < raw.size()) ++i;
      value += raw[i];
    }
    return value;
  }
  return {};
}

std::string GetOSReleaseValue(const char* inKey) {
  std::string text;
  // The second file is read only when the first cannot be, not when the first merely lacks the
  // key.
  if (!ReadSmallFile("/etc/os-release", text) && !ReadSmallFile("/usr/lib/os-release", text)) return {};
  return OSReleaseValueOfText(text, inKey);
}

bool ParseVersionNumbers(std::string_view inText, int32_t outNumbers[3]) {
  outNumbers[0] = outNumbers[1] = outNumbers[2] = 0;
  const char* at = inText.data();
  const char* const end = inText.data() + inText.size();
  for (int i = 0; i < 3; ++i) {
    int32_t number = 0;
    const auto [next, error] = std::from_chars(at, end, number);
    // Fails the text only when the first number is missing, negative or too large. "22.04" gives
    // 22, 4, 0; "6.1.0-18" stops at the dash with 6, 1, 0; "3." still succeeds with 3, 0, 0.
    if (error != std::errc() || number < 0) return i > 0;
    outNumbers[i] = number;
    if (next == end || *next != '.') return true;
    at = next + 1;
  }
  return true;
}

std::string GetKernelName() {
  utsname names{};
  return uname(&names) == 0 ? names.sysname : "";
}

std::string GetKernelRelease() {
  utsname names{};
  return uname(&names) == 0 ? names.release : "";
}

std::optional<std::string> GetMachineModel() {
  // Holds the latest read failure; ENOENT remains when the files could be read but named nothing.
  int error = ENOENT;
  // PCs tell through their firmware tables, boards through their device
  // tree.
  for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
    std::string model;
    if (!ReadSmallFile(path, model)) {
      error = errno;
      continue;
    }
    // Device tree strings end with a zero byte, which TrimSpaces does not remove; going through
    // c_str() cuts the text there.
    const std::string_view name = TrimSpaces(std::string_view(model.c_str()));
    if (!name.empty()) return std::string(name);
  }
  errno = error;
  return std::nullopt;
}

// ---------------------------------------------------------------- preferences

std::optional<double> GetDoubleClickSeconds() {
  std::string folder;
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != 0) {
    folder = std::string(home) + "/.config";
  } else {
    return std::nullopt;
  }
  std::string settings;
  if (!ReadSmallFile((folder + "/gtk-3.0/settings.ini").c_str(), settings)) return std::nullopt;
  // "gtk-double-click-time = 400" in milliseconds, in the [Settings] group.
  bool inSettings = false;
  std::string_view rest = settings;
  std::string_view line;
  while (TakeLine(rest, line)) {
    line = TrimSpaces(line);
    if (!line.empty() && line[0] == '[') {
      // Any other group header switches this off again, so the same key in another group is not
      // taken.
      inSettings = line == "[Settings]";
      continue;
    }
    const size_t equal = line.find('=');
    if (!inSettings || equal == std::string_view::npos || TrimSpaces(line.substr(0, equal)) != "gtk-double-click-time")
      continue;
    long long milliseconds = 0;
    // The first matching line decides: "400" gives 0.4, and a value that is no whole number ends
    // the search.
    if (!ParseInt(line.substr(equal + 1), milliseconds)) return std::nullopt;
    return static_cast<double>(milliseconds) / 1000.0;
  }
  return std::nullopt;
}

}  // namespace qorv::platform
