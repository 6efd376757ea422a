// Test programs start like the entry point does: the block memory manager
// exists before anything else runs.
#include <gtest/gtest.h>

#include "memory_strings/VCppMemMgr.h"

int main(int argc, char** argv) {
  if (qorv::VObject::sCppMemMgr == nullptr)
    qorv::VObject::sCppMemMgr = new qorv::VCppMemMgr(qorv::VCppMemMgr::eAllocatorSystem);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
