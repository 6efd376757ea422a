/*
 * Describes the machine's network adapters and the bytes they moved, from getifaddrs, /proc and
 * /sys. Listing adapters takes two passes: addresses are filtered and grouped by interface name,
 * then the kernel's index order decides the sequence, and a name without a group is passed over.
 * The parsers of the /proc texts work on text handed to them, apart from the functions that read
 * the files. Nothing is kept between calls, so each call sees the system as it is then.
 */
#include "platform/PlatformNetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "platform/PlatformSystem.h"
#include "platform/PlatformText.h"

namespace qorv::platform {

namespace {

// IFA_F_TEMPORARY, IFA_F_DADFAILED, IFA_F_DEPRECATED, IFA_F_TENTATIVE.
constexpr uint32_t kUnusableIPv6States = 0x01 | 0x08 | 0x20 | 0x40;

// High half of each byte first, in small letters: 0xfe 0x80 gives "fe80". ListNetworkAdapters
// looks addresses up by this text, so it must match the spelling in /proc/net/if_inet6.
std::string HexOf(const uint8_t* inBytes, size_t inCount) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < inCount; ++i) {
    text += kDigits[inBytes[i] >> 4];
    text += kDigits[inBytes[i] & 0xF];
  }
  return text;
}

// A hexadecimal number, with or without its "0x".
bool ParseHex(std::string_view inText, uint32_t& outValue) {
  inText = TrimSpaces(inText);
  if (inText.substr(0, 2) == "0x") inText.remove_prefix(2);
  // from_chars takes no "0x" and stops at the first character that is no digit, so the end is
  // checked too: "80" gives 128, "8g" is refused. outValue may hold 8 by then, so it counts only
  // when the result is true.
  const auto [end, error] = std::from_chars(inText.data(), inText.data() + inText.size(), outValue, 16);
  return error == std::errc() && end == inText.data() + inText.size() && !inText.empty();
}

// An interface whose flags cannot be read counts as not loopback, so ReadNetworkTotals includes
// its bytes.
bool IsLoopback(const std::string& inName) {
  std::string text;
  uint32_t flags = 0;
  return ReadSmallFile(("/sys/class/net/" + inName + "/flags").c_str(), text) && ParseHex(text, flags) &&
         (flags & IFF_LOOPBACK) != 0;
}

}  // namespace

std::map<std::string, uint32_t> ParseIPv6AddressFlags(std::string_view inText) {
  std::map<std::string, uint32_t> states;
  std::string_view line;
  while (TakeLine(inText, line)) {
    // address, index, prefix length, scope, flags, name
    std::string_view fields[5];
    int count = 0;
    while (count < 5 && TakeField(line, fields[count])) ++count;
    // The address must have all 32 digits, since it becomes the key; other lines are skipped
    // without ending the parse.
    if (count < 5 || fields[0].size() != 32) continue;
    uint32_t flags = 0;
    if (ParseHex(fields[4], flags)) states[std::string(fields[0])] = flags;
  }
  return states;
}

// State 0x80 shares no bit with the mask and passes; 0xc0 shares 0x40, tentative, and does not.
bool IsUsableIPv6Address(uint32_t inFlags) { return (inFlags & kUnusableIPv6States) == 0; }

// Goes from the most specific sign to the most general. Wireless interfaces and bridges commonly
// carry the Ethernet link type as well, so testing the type first would call them "ethernet".
std::string InterfaceType(const std::string& inSysfsFolder) {
  struct stat info{};
  if (stat((inSysfsFolder + "/wireless").c_str(), &info) == 0 || stat((inSysfsFolder + "/phy80211").c_str(), &info) == 0)
    return "wifi";
  std::string text;
  if (ReadSmallFile((inSysfsFolder + "/uevent").c_str(), text)) {
    std::string_view rest = text;
    std::string_view line;
    while (TakeLine(rest, line)) {
      if (line.substr(0, 8) != "DEVTYPE=") continue;
      const std::string_view kind = TrimSpaces(line.substr(8));
      if (kind == "wlan") return "wifi";
      if (!kind.empty()) return std::string(kind);
    }
  }
  long long type = -1;
  // Empty when the type cannot be read; a type that is read but not listed below gives its number.
  if (!ReadSmallFile((inSysfsFolder + "/type").c_str(), text) || !ParseInt(text, type)) return "";
  switch (type) {
    case ARPHRD_ETHER:
      return "ethernet";
    case ARPHRD_LOOPBACK:
      return "loopback";
    case ARPHRD_PPP:
      return "ppp";
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
      return "tunnel";
    case ARPHRD_INFINIBAND:
      return "infiniband";
    case ARPHRD_NONE:
      return "none";
    default:
      return std::to_string(type);
  }
}

std::vector<NetworkAdapter> ListNetworkAdapters() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string inet6;
  const std::map<std::string, uint32_t> ipv6States =
      ReadSmallFile("/proc/net/if_inet6", inet6) ? ParseIPv6AddressFlags(inet6) : std::map<std::string, uint32_t>();

  std::map<std::string, std::vector<NetworkAddress>> groups;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address or netmask, so both pointers are tested
    // before their families are read.
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_name == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if ((family != AF_INET && family != AF_INET6) || entry->ifa_netmask->sa_family != family) continue;
    const unsigned flags = entry->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & (IFF_LOOPBACK | IFF_POINTOPOINT))) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
      const in_addr& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
      if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) continue;
    } else {
      const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      const auto state = ipv6States.find(HexOf(address.s6_addr, sizeof(address.s6_addr)));
      // An address without a known state is kept. When /proc/net/if_inet6 cannot be read, the map
      // is empty and no IPv6 address is dropped for its state.
      if (state != ipv6States.end() && !IsUsableIPv6Address(state->second)) continue;
      if (inet_ntop(AF_INET6, &address, text, sizeof(text)) == nullptr) continue;
    }
    // The name and the text are copied here, so the groups outlive freeifaddrs.
    groups[entry->ifa_name].push_back(NetworkAddress{text, family == AF_INET6});
  }
  freeifaddrs(list);

  std::vector<NetworkAdapter> adapters;
  if (struct if_nameindex* names = if_nameindex()) {
    // The array ends with an entry of index 0 and a null name. An interface that went away since
    // getifaddrs ran is no longer in it and is left out.
    for (const struct if_nameindex* name = names; name->if_index != 0 && name->if_name != nullptr; ++name) {
      auto group = groups.find(name->if_name);
      if (group == groups.end()) continue;
      NetworkAdapter adapter;
      adapter.fName = name->if_name;
      const std::string folder = "/sys/class/net/" + adapter.fName;
      std::string alias;
      // An alias of nothing but spaces counts as none.
      adapter.fDisplayName = ReadSmallFile((folder + "/ifalias").c_str(), alias) && !TrimSpaces(alias).empty()
                                 ? std::string(TrimSpaces(alias))
                                 : adapter.fName;
      adapter.fType = InterfaceType(folder);
      adapter.fAddresses = std::move(group->second);
      adapters.push_back(std::move(adapter));
    }
    if_freenameindex(names);
  }
  return adapters;
}

std::vector<InterfaceCounters> ParseNetDev(std::string_view inText) {
  std::vector<InterfaceCounters> interfaces;
  std::string_view line;
  while (TakeLine(inText, line)) {
    const size_t colon = line.find(':');
    // The heading lines of /proc/net/dev have no colon and drop out here.
    if (colon == std::string_view::npos) continue;
    InterfaceCounters counters;
    counters.fName = std::string(TrimSpaces(line.substr(0, colon)));
    // Received: bytes, then seven more; sent: bytes first.
    std::string_view rest = line.substr(colon + 1);
    std::string_view field;
    bool read = !counters.fName.empty();
    // Field 0 is the bytes received and field 8 the bytes sent: "eth0: 100 1 0 0 0 0 0 0 200"
    // gives 100 and 200. A missing field or a bad number clears read, and the whole line is left
    // out.
    for (int index = 0; read && index <= 8; ++index) {
      read = TakeField(rest, field);
      if (read && index == 0) read = ParseNumber(field, counters.fReceived);
      if (read && index == 8) read = ParseNumber(field, counters.fSent);
    }
    if (read) interfaces.push_back(std::move(counters));
  }
  return interfaces;
}

bool ReadNetworkTotals(uint64_t& outReceived, uint64_t& outSent) {
  std::string text;
  if (!ReadSmallFile("/proc/net/dev", text)) return false;
  // Cleared only after the file was read, so the caller's values stay untouched when the result is
  // false.
  outReceived = 0;
  outSent = 0;
  for (const InterfaceCounters& counters : ParseNetDev(text)) {
    if (IsLoopback(counters.fName)) continue;
    outReceived += counters.fReceived;
    outSent += counters.fSent;
  }
  return true;
}

}  // namespace qorv::platform
