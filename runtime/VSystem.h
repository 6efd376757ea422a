#pragma once
// System services. For now only what the memory manager needs: pages of
// virtual memory and the millisecond clock.

#include <cstddef>
#include <cstdint>

namespace qorv {

class VString;

// Answer to a system notice.
enum ENotificationResponse : int32_t {
  ENR_None = 0,
  ENR_OK = 1,
  ENR_Cancel = 2,
  ENR_Yes = 3,
  ENR_No = 4,
  ENR_Abort = 5,
  ENR_Retry = 6,
  ENR_Ignore = 7,
  ENR_Dismissed = 8  // closed without a button
};

class VSystem {
 public:
  // The operating system's name and version, such as "Debian GNU/Linux 12
  // (bookworm)": PRETTY_NAME of /etc/os-release, else its NAME and
  // VERSION_ID, else the kernel's name and release. Read once.
  static void GetOSVersionString(VString& outVersion);

  // Anonymous pages of at least inSize bytes (rounded up to pages), anywhere
  // when inHint is null, else exactly at inHint; null when refused. Pages
  // already mapped at the hint are never replaced.
  static void* VirtualAlloc(size_t inSize, const void* inHint);

  // Like VirtualAlloc, then wires the pages in memory when the system lets
  // it; *outWired (when given) tells whether it did.
  static void* VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outWired);

  // Gives back pages from VirtualAlloc (the size is rounded up to pages).
  static void VirtualFree(void* inAddress, size_t inSize, bool inPhysical = false);

  // Milliseconds of the monotonic clock, wrapping at 32 bits: only
  // differences mean something.
  static uint32_t GetCurrentTime();

  // Processors the system runs on now; at least 1.
  static int32_t GetNumberOfLogicalProcessors();
};

}  // namespace qorv
