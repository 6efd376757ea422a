#pragma once
// VResourceFile: the base of resource files, files of typed, numbered
// resources, among them lists of strings ('STR#'). This system reads no
// resource file of its own: the base gives the string-list reading that
// callers use, over the operations a concrete resource file provides.
//
// Reference counted; when its last reference goes, a file with changes not
// yet written writes them first. One task at a time uses a resource file.

#include <cstdint>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VArrayString;

class VResourceFile : public VObject, public IRefCountable {
 public:
  static bool Init() { return true; }
  static void DeInit() {}
  static void MakeString(VString&, unsigned char*) {}

  // The number of the resource of the four-character type and name.
  virtual VError GetResourceID(uint32_t inType, const VString& inName, int32_t* outID) const = 0;
  // The string at the 1-based index of the string list of the number;
  // false past its end.
  virtual bool GetIndString(int32_t inListID, int32_t inIndex, VString& outString) const = 0;
  // Whether changes wait to be written, and their writing.
  virtual bool HasUnsavedChanges() const = 0;
  virtual void SaveChanges() = 0;

  // The whole string list of the number (the list emptied first); true.
  virtual bool GetStringList(int32_t inListID, VArrayString& outList) const;
  // The string list of the name; false when no 'STR#' resource has it.
  virtual bool GetStringList(const VString& inName, VArrayString& outList) const;
  virtual void Flush() {}

 protected:
  void DoOnRefCountZero() override;
};

}  // namespace qorv
QORV_API_END
