#pragma once
// Counts blocks registered with their stack crawl while checking is on, and
// opens the ".leaks" report next to the application bundle.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class XMacStackCrawl;

class VLeaksChecker {
 public:
  VLeaksChecker() = default;
  virtual ~VLeaksChecker() = default;
  VLeaksChecker(const VLeaksChecker&) = delete;
  VLeaksChecker& operator=(const VLeaksChecker&) = delete;

  // Returns the previous value.
  bool SetLeaksCheck(bool inCheck);
  void SetStackFramesToSkip(int inCount) { fFramesToSkip = inCount; }

  // While checking, loads the caller's stack into the crawl and counts the
  // block when the crawl holds a frame.
  void RegisterBlock(XMacStackCrawl& ioCrawl);
  // Uncounts a block whose crawl holds a frame.
  void UnregisterBlock(XMacStackCrawl& ioCrawl);

  // "<bundle path without extension>.<name>.leaks", truncated, starting with
  // the date and the leak count; the caller writes the rest and closes it.
  // Null without a bundle path or when the file cannot be opened.
  FILE* OpenDumpFile(const char* inName);

 private:
  std::atomic<int32_t> fFramesToSkip{4};
  std::atomic<int32_t> fLeaksCount{0};
  std::atomic<bool> fCheck{false};
};

}  // namespace qorv
QORV_API_END
