#pragma once
// What the XML fuzz targets share: the program starts as the entry point
// does, with the XML library held started as its owners hold it, and the
// leak checker is told of the library's one known keeping.

#include "memory_strings/VCppMemMgr.h"
#include "runtime/VTaskMgr.h"
#include "xml_localization/VXMLParser.h"

// Nothing of ours is allocated in the library's prolog scanner, whose
// Debian build keeps each external DTD declaration it reads.
extern "C" const char* __lsan_default_suppressions() { return "leak:xercesc_3_2::XMLScanner::scanProlog\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (qorv::VObject::sCppMemMgr == nullptr)
    qorv::VObject::sCppMemMgr = new qorv::VCppMemMgr(qorv::VCppMemMgr::eAllocatorSystem);
  qorv::VTaskMgr::Init(nullptr);
  qorv::VXMLParser::Init();
  return 0;
}
