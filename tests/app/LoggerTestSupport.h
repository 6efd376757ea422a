#pragma once
// A listener that remembers what the logger delivers, and a process object
// with a real logger and a product name for the test's life.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ILogger.h"
#include "app/VLogger.h"
#include "memory_strings/VString.h"
#include "tests/WaitSupport.h"
#include "tests/runtime/TestProcess.h"
#include "tests/values/ValueTestSupport.h"

namespace qorv::testing {

// Whether the bytes are valid UTF-8, as a strict reader takes it: no
// surrogate, no overlong form, nothing past U+10FFFF.
inline bool IsValidUTF8(std::string_view inText) {
  size_t i = 0;
  while (i < inText.size()) {
    const unsigned char c = static_cast<unsigned char>(inText[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > inText.size()) return false;
    uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(inText[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The lines of UTF-8 text as a reader that splits on every line boundary
// takes them (as Python's str.splitlines() does): line feed, carriage
// return (alone or before a line feed), VT, FF, FS, GS, RS, NEL, U+2028
// and U+2029. A last line without its end counts.
inline std::vector<std::string> SplitLinesEverywhere(std::string_view inText) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < inText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(inText[i]);
    size_t boundary = 0;
    if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E))
      boundary = 1;
    else if (c == '\r')
      boundary = i + 1 < inText.size() && inText[i + 1] == '\n' ? 2 : 1;
    else if (c == 0xC2 && i + 1 < inText.size() && static_cast<unsigned char>(inText[i + 1]) == 0x85)
      boundary = 2;
    else if (c == 0xE2 && i + 2 < inText.size() && static_cast<unsigned char>(inText[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(inText[i + 2]) == 0xA8 || static_cast<unsigned char>(inText[i + 2]) == 0xA9))
      boundary = 3;
    if (boundary == 0) {
      line.push_back(inText[i]);
      continue;
    }
    lines.push_back(line);
    line.clear();
    i += boundary - 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// What one record held, as text.
struct SeenRecord {
  std::string message;
  EMessageLevel level;
  std::string source;
};

class RecordingListener : public ILogListener {
 public:
  // Each Put takes at least inDelayMs, so that deliveries overlap when
  // nothing keeps them apart.
  explicit RecordingListener(int inDelayMs = 0) : fDelayMs(inDelayMs) {}

  void Put(const std::vector<const VValueBag*>& inRecords) override {
    if (fInside.exchange(true)) fOverlapped = true;
    if (fDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fDelayMs));
    {
      std::lock_guard lock(fLock);
      ++fBatches;
      for (const VValueBag* record : inRecords) {
        VString message;
        VString source;
        ILoggerBagKeys::message.Get(*record, message);
        ILoggerBagKeys::source.Get(*record, source);
        fSeen.push_back({TextOf(message), ILoggerBagKeys::level.Get(*record), TextOf(source)});
      }
    }
    fInside = false;
  }

  std::vector<SeenRecord> Seen() const {
    std::lock_guard lock(fLock);
    return fSeen;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const SeenRecord& record : Seen()) messages.push_back(record.message);
    return messages;
  }
  size_t Count() const {
    std::lock_guard lock(fLock);
    return fSeen.size();
  }
  int Batches() const {
    std::lock_guard lock(fLock);
    return fBatches;
  }
  // Waits, with the tests' patience, for inCount records.
  bool WaitForCount(size_t inCount) const {
    return Eventually([&] { return Count() >= inCount; });
  }
  bool Overlapped() const { return fOverlapped; }

 private:
  const int fDelayMs;
  mutable std::mutex fLock;
  std::vector<SeenRecord> fSeen;
  int fBatches = 0;
  std::atomic<bool> fInside{false};
  std::atomic<bool> fOverlapped{false};
};

// The process singleton with a product name and, when given, a logger.
class NamedProcess : public TestProcess {
 public:
  explicit NamedProcess(const char* inProductName, ILogger* inLogger = nullptr) : TestProcess(inLogger) {
    fProductName = VString(inProductName);
  }
};

}  // namespace qorv::testing
