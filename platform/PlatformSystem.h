#pragma once
// What the system services ask of Linux besides clocks and processes:
// processors, memory and pages of virtual memory, host and user names, the
// distribution's and the kernel's versions, the machine's model, and the
// desktop's double-click time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::platform {

// The whole content of a small file (of /proc or /sys, whose sizes the
// kernel does not tell); false (errno tells why) when it cannot be read.
bool ReadSmallFile(const char* inPath, std::string& outContent);

// ---------------------------------------------------------------- processors

// Logical processors the system is configured with; 0 when it does not
// tell.
int32_t GetConfiguredProcessors();
// Processor cores (not their hyper-threads), of every processor or of the
// online ones only; 0 when the system does not tell.
int32_t GetProcessorCores(bool inOnlineOnly);
// The processors' model name; nullopt (errno tells why) when not known.
std::optional<std::string> GetProcessorModelName();

// ---------------------------------------------------------------- memory

// Bytes of the machine's memory, and of its memory free now; 0 on failure.
uint64_t GetPhysicalMemorySize();
uint64_t GetFreePhysicalMemorySize();
// Bytes of this process resident in memory, and of its address space; 0 on
// failure.
uint64_t GetResidentSize();
uint64_t GetVirtualSize();

// Anonymous zeroed pages of exactly inSize bytes (a multiple of the page),
// anywhere when inHint is null, else exactly at inHint but never over pages
// already mapped there; null when refused.
void* MapPages(size_t inSize, const void* inHint);
void UnmapPages(void* inAddress, size_t inSize);

// The mapped region of this process holding inAddress or, when inAddress
// lies in a gap, the first one above it; false when there is none.
bool FindMappedRegion(const void* inAddress, uintptr_t& outStart, uintptr_t& outEnd);
// The same, from a text in the form of /proc/self/maps.
bool FindMappedRegionInMaps(std::string_view inMaps, uintptr_t inAddress, uintptr_t& outStart,
                            uintptr_t& outEnd);

// ---------------------------------------------------------------- names

// The machine's network name; empty when it has none.
std::string GetHostName();
// The account name and the full name (the first field of its GECOS
// comment, else the account name) of the process's effective user; false
// when the user has no account entry.
bool GetUserNames(std::string& outAccount, std::string& outFullName);

// ---------------------------------------------------------------- versions

// The value of a key of /etc/os-release (else /usr/lib/os-release), quotes
// and escapes resolved; empty when missing.
std::string GetOSReleaseValue(const char* inKey);
// The value of a KEY=value line of such a text.
std::string OSReleaseValueOfText(std::string_view inText, std::string_view inKey);
// Up to three numbers of a version text ("12", "22.04", "3.19.1"); the
// missing ones are 0. False when the text does not start with a number.
bool ParseVersionNumbers(std::string_view inText, int32_t outNumbers[3]);
// The kernel's name and release ("Linux", "6.1.0-18-amd64").
std::string GetKernelName();
std::string GetKernelRelease();
// The machine's model as the firmware names it; nullopt (errno tells why)
// when it does not.
std::optional<std::string> GetMachineModel();

// ---------------------------------------------------------------- preferences

// The desktop's double-click time in seconds (gtk-double-click-time of the
// user's GTK settings); nullopt when not set or not a number.
std::optional<double> GetDoubleClickSeconds();

}  // namespace qorv::platform
