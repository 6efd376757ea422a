#pragma once
// System services. For now only what the memory manager and the task layer
// need: pages of virtual memory, the millisecond clock and ticks.

#include <cstddef>
#include <cstdint>

namespace qorv {

class VString;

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

  // Ticks (1/60 s) of the same clock, wrapping at 32 bits like it.
  static uint32_t GetCurrentTicks();

  // Tests move both clocks by this many milliseconds, to bring a wrap near.
  static void SetClockOffsetForTests(int64_t inMilliseconds);

  // Processors the system runs on now; at least 1.
  static int32_t GetNumberOfLogicalProcessors();
};

}  // namespace qorv
