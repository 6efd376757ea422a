#pragma once
// A named mark that something is under way: while a token lives, the
// process counts as busy. Tokens are counted references; the last release
// takes the mark away.

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VActivityToken : public VObject, public IRefCountable {
 public:
  // Registers with the process object of the moment; without one the token
  // marks nothing.
  explicit VActivityToken(const VString& inName);
  ~VActivityToken() override;
  VActivityToken(const VActivityToken&) = delete;
  VActivityToken& operator=(const VActivityToken&) = delete;

  // Writes the token's name.
  CharSet DebugDump(char* ioBuffer, int& ioSize) const override;
  using VObject::DebugDump;

 private:
  VString fName;
};

}  // namespace qorv
QORV_API_END
