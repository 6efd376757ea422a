#pragma once
// The POSIX part of the system services: the search for a program along
// PATH and symbolic links. Static only.

#include "runtime/VError.h"

namespace qorv {

class VString;

class XBSDSystem {
 public:
  XBSDSystem() = delete;

  // A name holding '/' names the program by its path (resolved); another is
  // looked for in the entries of PATH, in order. The first regular file the
  // process may execute wins and outPath gets its full path; false,
  // clearing outPath, when there is none (also without PATH).
  static bool SearchExecutablePath(const VString& inName, VString& outPath);

  // Makes linkPath a symbolic link to target: 0, or ('POSX', errno),
  // raised.
  static VError CreateSymbolicLink(const char* inTarget, const char* inLinkPath);
};

}  // namespace qorv
