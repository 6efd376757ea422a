/*
 * Hands the buffer's bytes to the platform's random UUID generator and returns its answer.
 */
#include "values/mac/XMacUUID.h"

#include "platform/PlatformUUID.h"
#include "values/VUUID.h"

namespace qorv {

bool XMacUUID::Generate(VUUIDBuffer* outBuffer) { return platform::CreateRandomUUID(outBuffer->fBytes); }

}  // namespace qorv
