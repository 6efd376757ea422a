#pragma once
// The library's own texts of its errors, in English and the other
// languages its resources have, built in: what an error says when no
// localizer serves its component, so that a program with no set-up of its
// own logs its errors in words.

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"
#include "values/VValueBag.h"

QORV_API_BEGIN
namespace qorv {

// The built-in text of the error, in the first of the user's preferred
// languages that has one (English when none has), its parameters not yet
// filled in; false, the text cleared, when the error has none or when it
// names a parameter the error's bag lacks (a text with a hole in it reads
// worse than the error's number).
bool GetBuiltInErrorText(VError inError, const VValueBag& inParameters, VString& outText);

}  // namespace qorv
QORV_API_END
