#pragma once
// Trees of the shapes that cost a tree walk dearly, and what the tests of
// such walks need around them: a lower limit of open descriptors, a chain
// of folders deeper than a path may be long, the blocks files take with
// their hard links counted once, and a removal that takes any depth.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qorv::testing {

// Lowers this process's limit of open descriptors for the scope (the
// shell's `ulimit -n`), and puts it back.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t inLimit) {
    fKept = getrlimit(RLIMIT_NOFILE, &fOld) == 0;
    const rlimit low{inLimit, fOld.rlim_max};
    fKept = fKept && setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~ScopedDescriptorLimit() {
    if (fKept) setrlimit(RLIMIT_NOFILE, &fOld);
  }
  bool Kept() const { return fKept; }

 private:
  rlimit fOld{};
  bool fKept = false;
};

// The blocks the regular files under the root take, each file counted once
// however many names it has (as du counts them), and each file's names.
struct FileBlocks {
  blkcnt_t fBlocks = 0;
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> fNames;
};
inline FileBlocks BlocksOfFiles(const std::string& inRoot) {
  FileBlocks result;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(inRoot, error), end; !error && it != end; it.increment(error)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    auto& names = result.fNames[{status.st_dev, status.st_ino}];
    if (names.empty()) result.fBlocks += status.st_blocks;
    names.push_back(std::filesystem::relative(it->path(), inRoot).string());
  }
  return result;
}

// A chain of folders "d" inDepth deep under inRoot (made), each holding a
// file "f" that tells its level, and at a few levels more files than a
// thread takes at once. Made and read through descriptors only: its paths
// are longer than a system call takes.
inline constexpr int kWideLevels[] = {3, 1000, 4000};
inline bool MakeChain(const std::string& inRoot, int inDepth) {
  if (mkdir(inRoot.c_str(), 0755) != 0) return false;
  int folder = open(inRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool made = folder >= 0;
  for (int level = 0; made && level < inDepth; ++level) {
    const std::string text = std::to_string(level);
    int file = openat(folder, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    made = file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (file >= 0) close(file);
    if (std::find(std::begin(kWideLevels), std::end(kWideLevels), level) != std::end(kWideLevels)) {
      for (int i = 0; made && i < 70; ++i) {
        file = openat(folder, ("w" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        made = file >= 0;
        if (file >= 0) close(file);
      }
    }
    made = made && mkdirat(folder, "d", 0755) == 0;
    const int next = made ? openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    close(folder);
    folder = next;
    made = made && folder >= 0;
  }
  if (folder >= 0) close(folder);
  return made;
}

// What differs between the chain at inRoot and the one MakeChain made: ""
// when nothing.
inline std::string ChainDifference(const std::string& inRoot, int inDepth) {
  int folder = open(inRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return "no root";
  std::string difference;
  for (int level = 0; difference.empty() && level <= inDepth; ++level) {
    const size_t entries = std::distance(std::filesystem::directory_iterator("/proc/self/fd/" + std::to_string(folder)),
                                         std::filesystem::directory_iterator());
    const bool wide = std::find(std::begin(kWideLevels), std::end(kWideLevels), level) != std::end(kWideLevels);
    const size_t expected = level == inDepth ? 0 : wide ? 72 : 2;
    char text[16] = {};
    const int file = openat(folder, "f", O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
      if (read(file, text, sizeof(text) - 1) < 0) text[0] = 0;
      close(file);
    }
    if (entries != expected)
      difference = "level " + std::to_string(level) + " holds " + std::to_string(entries) + " entries";
    else if (level < inDepth && std::string(text) != std::to_string(level))
      difference = "level " + std::to_string(level) + " has the file of level " + text;
    const int next = level < inDepth ? openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    close(folder);
    folder = next;
    if (difference.empty() && level < inDepth && folder < 0) difference = "level " + std::to_string(level) + " ends";
  }
  if (folder >= 0) close(folder);
  return difference;
}

// Removes whatever a test left under the path, however deep.
inline void RemoveAnyway(const std::string& inPath) {
  const std::string command = "rm -rf --one-file-system '" + inPath + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << inPath;
}

}  // namespace qorv::testing
