#pragma once
// The network adapters of Linux as the system reports describe them: their
// usable addresses from getifaddrs (IPv6 address states from
// /proc/net/if_inet6), their kinds from /sys/class/net, and the bytes they
// moved from the 64-bit counters of /proc/net/dev.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

struct NetworkAddress {
  std::string fText;  // numeric, as inet_ntop writes it
  bool fIPv6 = false;
};

struct NetworkAdapter {
  std::string fName;         // the kernel's name, "eth0"
  std::string fDisplayName;  // its alias when one is set, else the name
  std::string fType;         // "wifi", "ethernet", else the kernel's kind
  std::vector<NetworkAddress> fAddresses;  // in the order the system lists them
};

// The adapters in the kernel's order (by index) that have at least one
// usable address: an IPv4 or IPv6 address with a netmask of its family, on
// an interface that is up, multicast-capable, and neither loopback nor
// point-to-point; an IPv6 address only when it is not tentative,
// duplicated, deprecated or temporary.
std::vector<NetworkAdapter> ListNetworkAdapters();

// The address states of a /proc/net/if_inet6 text, by the address's 32
// hexadecimal digits.
std::map<std::string, uint32_t> ParseIPv6AddressFlags(std::string_view inText);
// Whether an IPv6 address in that state may be reported.
bool IsUsableIPv6Address(uint32_t inFlags);

// The kind of an interface as the reports name it, from its sysfs folder
// (such as /sys/class/net/eth0): "wifi" for a wireless one, else the
// device type of its uevent ("bridge", "vlan"...), else "ethernet" for an
// Ethernet link, else the link's kind ("loopback", "ppp", "tunnel"...,
// the number for others).
std::string InterfaceType(const std::string& inSysfsFolder);

struct InterfaceCounters {
  std::string fName;
  uint64_t fReceived = 0;  // bytes
  uint64_t fSent = 0;
};

// The interfaces of a /proc/net/dev text; lines that cannot be read are
// left out.
std::vector<InterfaceCounters> ParseNetDev(std::string_view inText);
// Bytes received and sent by every interface but the loopback ones; false
// when /proc/net/dev cannot be read.
bool ReadNetworkTotals(uint64_t& outReceived, uint64_t& outSent);

}  // namespace qorv::platform
