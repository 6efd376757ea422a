#pragma once
// The kernel as the reference of the path walk: the same tree made twice,
// the walk run in one and open(2) with the same flags in the other, and
// what each answered and left behind told the same way, so that any
// difference shows as two texts that differ.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PlatformPathWalk.h"

namespace qorv::testing {

// An entry of a tree: a folder ("name/"), a file, or a link to a text (a
// text beginning with '@' is absolute: the tree's own path in its place).
struct TreeEntry {
  std::string fName;
  const char* fLinkText = nullptr;
};

// A folder "d", a file "f" and links whose texts end in every way a path
// may: with a '/', with "." or "..", at a missing name, at a file.
inline const std::vector<TreeEntry>& ReferenceTree() {
  static const std::vector<TreeEntry> entries = {
      {"d/"},           {"f"},          {"d/inner"},      {"ld", "d"},       {"lf", "f"},
      {"c", "a/"},      {"lds", "d/"},  {"lfs", "f/"},    {"lfd", "f/."},    {"ldd", "d/.."},
      {"lm", "missing"}, {"lup", "../"}, {"lc", "c"},     {"lfdd", "f/.."},  {"labs", "@d/"},
      {"lmf", "missing/f"},
      {"ldot", "."},    {"ldotdot", ".."}, {"lss", "d//"},  {"ldsd", "d/./"}, {"lfud", "f/../d"},
      {"lls", "lds/"},  {"lldot", "ldot/."},
  };
  return entries;
}

// Makes the entries under inRoot, in order.
inline bool MakeTree(const std::string& inRoot, const std::vector<TreeEntry>& inEntries) {
  for (const TreeEntry& entry : inEntries) {
    const std::string path = inRoot + "/" + entry.fName;
    bool made;
    if (entry.fLinkText != nullptr) {
      std::string text = entry.fLinkText;
      if (!text.empty() && text[0] == '@') text = inRoot + "/" + text.substr(1);
      made = symlink(text.c_str(), path.c_str()) == 0;
    } else if (entry.fName.back() == '/') {
      made = mkdir(path.c_str(), 0700) == 0;
    } else {
      made = close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) == 0;
    }
    if (!made) return false;
  }
  return true;
}

// Every entry under inRoot, its kind and a file's size, in name order: what
// two trees made alike and changed alike show the same (no times, no ids).
inline std::string TreeShape(const std::string& inRoot) {
  std::vector<std::string> lines;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(inRoot, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0) continue;
    std::string line = it->path().string().substr(inRoot.size());
    line += S_ISDIR(status.st_mode) ? " folder" : S_ISLNK(status.st_mode) ? " link" : " file ";
    if (S_ISREG(status.st_mode)) line += std::to_string(status.st_size);
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What an open answered: an error's name, or the kind of what it opened and
// where it lies (inside inRoot relative to it).
inline std::string DescribeOpen(int inError, int inFD, const std::string& inRoot) {
  if (inError != 0) return strerrorname_np(inError) != nullptr ? strerrorname_np(inError) : std::to_string(inError);
  struct stat status;
  if (fstat(inFD, &status) != 0) return "unreadable descriptor";
  const char* kind = S_ISDIR(status.st_mode) ? "folder " : S_ISLNK(status.st_mode) ? "link " : "file ";
  std::string at = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(inFD)).string();
  if (at.rfind(inRoot, 0) == 0) at = "~" + at.substr(inRoot.size());
  // A file with no name is told by its inode number, which differs between
  // the trees; its mode does not.
  if (const size_t unnamed = at.find("/#"); unnamed != std::string::npos) at.resize(unnamed + 2);
  return kind + at + " " + std::to_string(status.st_mode & 07777);
}

// The walk of inRoot + inPath, and what is in inRoot afterwards.
inline std::string WalkAnswer(const std::string& inRoot, const std::string& inPath, const platform::PathWalk& inHow,
                              bool inPlaceFailures) {
  platform::Descriptor opened;
  platform::WalkFailure failure;
  const int error = platform::WalkPath(inRoot + inPath, inHow, opened, inPlaceFailures ? &failure : nullptr);
  return DescribeOpen(error, opened.Get(), inRoot) + "\n" + TreeShape(inRoot);
}

// open(2) of inRoot + inPath with the flags the walk is given (a folder
// asked for with O_DIRECTORY, a last link not to follow with O_NOFOLLOW),
// and what is in inRoot afterwards.
inline std::string KernelAnswer(const std::string& inRoot, const std::string& inPath,
                                const platform::PathWalk& inHow) {
  int flags = inHow.fFlags | O_CLOEXEC | (inHow.fFollowLastLink ? 0 : O_NOFOLLOW);
  if (!inHow.fFile) flags |= O_DIRECTORY;
  platform::Descriptor opened(open((inRoot + inPath).c_str(), flags, inHow.fMode));
  const int error = opened.IsOpen() ? 0 : errno;
  return DescribeOpen(error, opened.Get(), inRoot) + "\n" + TreeShape(inRoot);
}

}  // namespace qorv::testing
