#pragma once
// Helpers of the library and component tests: copies of the test component
// libraries (a copy is a library of its own to the loader, so that each
// test sees its own loads and unloads), the loader's own view of what is
// loaded, and the "XSym" files by which a copy flattens a link.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "tests/TempFolder.h"

namespace qorv::testing {

inline const char* FullComponentLibrary() { return QORV_TEST_COMPONENT_FULL; }
inline const char* EmptyComponentLibrary() { return QORV_TEST_COMPONENT_EMPTY; }

// Copies the library to the path (folders made), with the mode.
inline void CopyLibrary(const std::string& inLibrary, const std::string& inTo, mode_t inMode = 0755) {
  std::filesystem::create_directories(std::filesystem::path(inTo).parent_path());
  std::filesystem::copy_file(inLibrary, inTo, std::filesystem::copy_options::overwrite_existing);
  chmod(inTo.c_str(), inMode);
}

// The loader has the file loaded now.
inline bool IsLoadedNow(const std::string& inPath) {
  void* handle = dlopen(inPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

inline mode_t ModeOf(const std::string& inPath) {
  struct stat status;
  return lstat(inPath.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The text a copy leaves in place of a link to inTarget: "XSym", the
// target's length, a checksum and the target on lines of their own, padded
// with spaces to 1067 bytes.
inline std::string XSymText(const std::string& inTarget) {
  char length[16];
  std::snprintf(length, sizeof(length), "%04zu", inTarget.size());
  std::string text = "XSym\n" + std::string(length) + "\n0123456789abcdef0123456789abcdef\n" + inTarget + "\n";
  text.resize(1067, ' ');
  return text;
}

inline VFilePath FolderPathOf(const std::string& inPosix) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), true, path);
  return path;
}

inline VFilePath FilePathOf(const std::string& inPosix) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), false, path);
  return path;
}

}  // namespace qorv::testing
