#pragma once
// Root of the toolbox's classes.

#include "memory_strings/VTypes.h"

namespace qorv {

class VCppMemMgr;
class VString;

class VObject {
 public:
  VObject() = default;
  VObject(const VObject&) = default;
  VObject& operator=(const VObject&) = default;
  virtual ~VObject() = default;

  // Writes a debug description into the buffer. On entry ioSize is the
  // buffer's capacity in bytes, on return the number of bytes written; the
  // result is the charset of those bytes.
  virtual CharSet DebugDump(char* ioBuffer, int& ioSize) const;

  // The debug description as a string.
  void DebugDump(VString& outDump) const;
  void DebugGetClassName(VString& outName) const;

  // The process's block memory manager; null until the entry point (or the
  // first user) creates it, never replaced afterwards.
  static VCppMemMgr* sCppMemMgr;
  static VCppMemMgr* GetMainMemMgr() { return sCppMemMgr; }
};

}  // namespace qorv
