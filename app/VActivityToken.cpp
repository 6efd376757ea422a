/*
 * Ties a token's lifetime to its registration with the process, looking VProcess::sInstance up
 * afresh at both ends and skipping the call when it is null.
 */
#include "app/VActivityToken.h"

#include "app/VProcess.h"

namespace qorv {

VActivityToken::VActivityToken(const VString& inName) : fName(inName) {
  if (VProcess* process = VProcess::sInstance) process->_RegisterActivityToken(this);
}

VActivityToken::~VActivityToken() {
  if (VProcess* process = VProcess::sInstance) process->_UnregisterActivityToken(this);
}

CharSet VActivityToken::DebugDump(char* ioBuffer, int& ioSize) const { return fName.DebugDump(ioBuffer, ioSize); }

}  // namespace qorv
