#pragma once
// The calling thread's return addresses, with the text dumps of the
// assertion log ("  :: frame N: symbol") and of error and log records
// ("   {N} 0x... - symbol").

#include <cstdio>

namespace qorv {

class VString;

class XMacStackCrawl {
 public:
  static constexpr int kMaxFrames = 48;

  XMacStackCrawl() = default;
  virtual ~XMacStackCrawl() = default;
  XMacStackCrawl(const XMacStackCrawl&) = default;
  XMacStackCrawl& operator=(const XMacStackCrawl&) = default;

  // Keeps at most inCount frames found after the inSkip innermost ones; the
  // count becomes 0 when the stack is not deeper than inSkip. Frame 0 of
  // the capture is LoadFrames itself.
  void LoadFrames(int inSkip, int inCount);

  int GetCount() const { return fCount; }
  const void* GetFrame(int inIndex) const { return (inIndex >= 0 && inIndex < fCount) ? fFrames[inIndex] : nullptr; }

  // One "  :: frame N: <symbol text>" line per frame, innermost first and
  // numbered from count - 1 down to 0; nothing without frames.
  void Dump(FILE* inFile) const;
  // Appends one "   {N} 0x<address> - <name>" line per frame, numbered as
  // above; the name is demangled, "<inline>" for an address without one.
  void Dump(VString& ioText) const;

  bool operator==(const XMacStackCrawl& inOther) const;
  // Fewer frames first; then the first differing frame, lower address first.
  bool operator<(const XMacStackCrawl& inOther) const;

 private:
  friend class XMacStackCrawlTester;

  void* fFrames[kMaxFrames] = {};
  int fCount = 0;
};

}  // namespace qorv
