/*
 * Counts the blocks whose stack crawl was recorded while checking is on, and starts a text report
 * of that count beside the application bundle. Registering fills the crawl, and the crawl itself
 * later tells whether its block was counted, so the checker keeps no list of blocks. Its settings
 * and count are atomics, used without a lock.
 */
#include "memory_strings/VLeaksChecker.h"

#include <ctime>
#include <string>

#include "platform/PlatformBundle.h"
#include "runtime/mac/XMacStackCrawl.h"

namespace qorv {

namespace {

constexpr int kLeakFrames = 8;
constexpr size_t kMaxPathSize = 4096;

// The path without the extension of its last component.
std::string WithoutExtension(const std::string& inPath) {
  size_t slash = inPath.rfind('/');
  size_t dot = inPath.rfind('.');
  // A dot in a folder name or at the start of the last component begins no extension: "/a/My.app"
  // gives "/a/My", but "/a.b/c" and "/a/.app" stay whole. Without a slash, slash + 1 wraps to 0,
  // which covers a leading dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return inPath;
  return inPath.substr(0, dot);
}

}  // namespace

bool VLeaksChecker::SetLeaksCheck(bool inCheck) { return fCheck.exchange(inCheck); }

void VLeaksChecker::RegisterBlock(XMacStackCrawl& ioCrawl) {
  if (!fCheck.load()) return;
  ioCrawl.LoadFrames(fFramesToSkip.load(), kLeakFrames);
  if (ioCrawl.GetCount() >= 1) fLeaksCount.fetch_add(1);
}

void VLeaksChecker::UnregisterBlock(XMacStackCrawl& ioCrawl) {
  // The check flag is not consulted, so blocks counted earlier are still uncounted after checking
  // is turned off.
  if (ioCrawl.GetCount() >= 1) fLeaksCount.fetch_sub(1);
}

FILE* VLeaksChecker::OpenDumpFile(const char* inName) {
  if (inName == nullptr) return nullptr;
  std::string bundle = platform::GetMainBundlePath();
  if (bundle.empty() || static_cast<unsigned char>(bundle[0]) > 127) return nullptr;

  std::string path = WithoutExtension(bundle) + "." + inName + ".leaks";
  // A path that does not fit would name another file once cut.
  if (path.size() >= kMaxPathSize) return nullptr;

  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return nullptr;

  char date[256];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // When strftime returns 0 the buffer's content is undefined, so it is emptied before being
  // written.
  if (std::strftime(date, sizeof(date), "%A, %B %d, %Y %I:%M:%S %p\n", &local) == 0) date[0] = 0;
  std::fputs(date, file);

  int32_t count = fLeaksCount.load();
  if (count == 0) {
    std::fputs("No memory leaks.\n", file);
  } else if (count == 1) {
    std::fputs("You have one leak:\n\n", file);
  } else {
    std::fprintf(file, "You have %i leaks:\n\n", count);
  }
  return file;
}

}  // namespace qorv
