#include "memory_strings/VObject.h"

#include "memory_strings/VString.h"

namespace qorv {

VCppMemMgr* VObject::sCppMemMgr = nullptr;

CharSet VObject::DebugDump(char* /*ioBuffer*/, int& ioSize) const {
  ioSize = 0;
  return VTC_UTF_8;
}

void VObject::DebugDump(VString& outDump) const {
  char buffer[1024];
  int size = sizeof(buffer);
  CharSet charSet = DebugDump(buffer, size);
  if (size < 0) size = 0;
  if (size > static_cast<int>(sizeof(buffer))) size = sizeof(buffer);
  outDump.FromBlock(buffer, static_cast<size_t>(size), charSet);
}

void VObject::DebugGetClassName(VString& outName) const { outName.Clear(); }

}  // namespace qorv
