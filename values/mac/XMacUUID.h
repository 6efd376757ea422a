#pragma once
// The system's source of new UUIDs.

namespace qorv {

struct VUUIDBuffer;

class XMacUUID {
 public:
  // A new identifier in the buffer; false, buffer untouched, when none could
  // be made.
  static bool Generate(VUUIDBuffer* outBuffer);
};

}  // namespace qorv
