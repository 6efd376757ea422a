#pragma once
// The calling thread's return addresses. Text dumps come with the debug
// manager.

namespace qorv {

class XMacStackCrawl {
 public:
  static constexpr int kMaxFrames = 48;

  XMacStackCrawl() = default;

  // Keeps at most inCount frames found after the inSkip innermost ones; the
  // count becomes 0 when the stack is not deeper than inSkip.
  void LoadFrames(int inSkip, int inCount);

  int GetCount() const { return fCount; }
  const void* GetFrame(int inIndex) const { return (inIndex >= 0 && inIndex < fCount) ? fFrames[inIndex] : nullptr; }

  bool operator==(const XMacStackCrawl& inOther) const;

 private:
  void* fFrames[kMaxFrames] = {};
  int fCount = 0;
};

}  // namespace qorv
