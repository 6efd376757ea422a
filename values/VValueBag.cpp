/*
 * Builds a tree of data in which a bag holds named attribute values and named lists of child bags,
 * with both bags and lists reference counted. The dictionary of lists is created with the first
 * element, so a null one means no elements. Callers count attributes, names and bags from 1, while
 * the dictionaries count from 0. Streaming walks the tree depth first: a flags byte, the
 * attributes, the list names, then for each list a count and its bags, and reading must follow
 * that same order. Bags freed during another bag's destruction go through a per-thread list, which
 * keeps deep trees from recursing.
 */
#include "values/VValueBag.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "app/VProcess.h"
#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "values/VArrayValue.h"

namespace qorv {

// Constructing this descriptor registers VK_BAG with the value registry. Being the default
// descriptor, it makes bags with their default constructor and byte-swaps nothing.
const VValueInfo_default<VValueBag, VK_BAG> VValueBag::sInfo;

namespace {

constexpr uint32_t kBagSignature = Tag("VBAG");
constexpr int16_t kBagVersion = 1;
// Bits of the flags byte that starts a bag's body. A part whose bit is clear is absent from the
// stream, so an empty bag takes a single zero byte.
constexpr uint8_t kHasAttributes = 0x1;
constexpr uint8_t kHasElements = 0x2;

// Character data is kept among the ordinary attributes under this name, so it is counted, dumped
// and streamed along with them.
constexpr StPackedDictionaryKey kCDataName = StaticKey("<>");

// The bags to destroy that this thread's release of a bag let go, and
// whether such a release is under way.
thread_local VValueBag* tBagsToRelease = nullptr;
thread_local bool tReleasingBags = false;

}  // namespace

// =================================================================== bags

VValueBag::VValueBag(const VValueBag& inOther) : VValue(inOther), IRefCountable(), fAttributes(inOther.fAttributes) {
  // The copy counts as changed even when its source was clean. Its reference count also starts
  // afresh instead of being copied.
  fFlags |= kDirtyFlag;
  if (inOther.fElements != nullptr) fElements = new Elements(*inOther.fElements);
}

// The first bag destroyed on a thread becomes the driver and frees its whole subtree in a loop.
// For a chain A > B > C, destroying A queues B; the loop deletes B, whose destructor only queues
// C; the loop then deletes C. Stack use therefore stays flat however deep the tree is.
VValueBag::~VValueBag() {
  if (tReleasingBags) {
    // The children whose last reference goes join the list.
    _ClearElements();
    return;
  }
  tReleasingBags = true;
  _ClearElements();
  while (VValueBag* bag = tBagsToRelease) {
    // The link lives inside the bag, so the head must move on before the bag is deleted. Deleting
    // it may also push new bags onto that head.
    tBagsToRelease = bag->fNextToRelease;
    delete bag;
  }
  tReleasingBags = false;
}

// Outside a destruction the bag deletes itself at once and becomes the driver. During one it is
// only linked in, and the driving destructor deletes it later.
void VValueBag::DoOnRefCountZero() {
  if (!tReleasingBags) {
    delete this;
    return;
  }
  fNextToRelease = tBagsToRelease;
  tBagsToRelease = this;
}

void VValueBag::_ClearElements() {
  delete fElements;
  fElements = nullptr;
}

void VValueBag::Destroy() {
  fAttributes.Destroy();
  _ClearElements();
}

bool VValueBag::IsEmpty() const { return fAttributes.GetCount() == 0 && GetElementNamesCount() == 0; }

// On entry ioSize is the buffer's size in bytes, on return the bytes written. The text is UTF-16
// and gets no terminator.
CharSet VValueBag::DebugDump(char* ioBuffer, int& ioSize) const {
  if (VProcess::sInstance == nullptr) {
    ioSize = 0;
    return VTC_UTF_16;
  }
  VString text, name;
  for (int i = 1; i <= GetAttributesCount(); ++i) {
    const VValueSingle* value = GetNthAttribute(i, &name);
    text.AppendPrintf("%S = %A\n", &name, value);
  }
  for (int i = 1; i <= GetElementNamesCount(); ++i) {
    const VBagArray* list = GetNthElementName(i, &name);
    text.AppendPrintf("=======\n%d %S :\n", list->GetCount(), &name);
    for (int j = 1; j <= list->GetCount(); ++j) {
      const VValueBag* bag = list->GetNth(j);
      text.AppendPrintf("--\n%V", bag);
    }
  }
  // Only whole UTF-16 units are copied, and a negative size counts as zero. With a 7-byte buffer
  // and 10 characters of text, 3 units are copied and ioSize becomes 6.
  const int units = std::min(text.GetLength(), std::max(ioSize, 0) / 2);
  std::memcpy(ioBuffer, text.GetCPointer(), static_cast<size_t>(units) * sizeof(UniChar));
  ioSize = units * static_cast<int>(sizeof(UniChar));
  return VTC_UTF_16;
}

// ------------------------------------------------------------- attributes

bool VValueBag::SetAttribute(const StPackedDictionaryKey& inKey, const VValueSingle& inValue) {
  // Replaces the value in place when the key exists and appends otherwise, so setting a name twice
  // does not add a second entry.
  return fAttributes.SetExistingValue(inKey, inValue) || fAttributes.Append(inKey, inValue);
}

const VValueSingle* VValueBag::GetNthAttribute(int inIndex, VString* outName) const {
  if (inIndex < 1 || inIndex > GetAttributesCount()) {
    if (outName != nullptr) outName->Clear();
    return nullptr;
  }
  const size_t index = static_cast<size_t>(inIndex - 1);
  if (outName != nullptr) fAttributes.GetNthKeyName(index, *outName);
  return fAttributes.GetNthValue(index);
}

const StPackedDictionaryKey& VValueBag::CDataAttributeName() { return kCDataName; }

// A string is extended in place. A value of another type is first turned into its text and
// replaced by a string, and with no character data yet the text becomes a new attribute.
void VValueBag::AppendToCData(const VString& inText) {
  VValueSingle* data = fAttributes._GetValueForChange(kCDataName);
  if (VString* text = dynamic_cast<VString*>(data)) {
    text->AppendString(inText);
  } else if (data != nullptr) {
    VString text;
    data->GetString(text);
    text.AppendString(inText);
    fAttributes.SetExistingValue(kCDataName, text);
  } else {
    SetAttribute(kCDataName, inText);
  }
}

// --------------------------------------------------------------- elements

VBagArray* VValueBag::_GetList(const StPackedDictionaryKey& inName) const {
  return fElements == nullptr ? nullptr : fElements->GetValue(inName);
}

VBagArray* VValueBag::GetElements(const StPackedDictionaryKey& inName) const { return _GetList(inName); }

void VValueBag::SetElements(const StPackedDictionaryKey& inName, VBagArray* inList) {
  if (inList == nullptr) return;
  if (fElements == nullptr) fElements = new Elements;
  fElements->SetValue(inName, inList);
}

void VValueBag::AddElement(const StPackedDictionaryKey& inName, VValueBag* inBag) {
  // A bag holding itself would never be freed nor finish being written.
  if (inBag == nullptr || inBag == this) return;
  if (VBagArray* list = _GetList(inName)) {
    list->AddTail(inBag);
    return;
  }
  VBagArray* list = new VBagArray;
  // The list is stored only once it holds the bag, so a failed insertion leaves no empty list
  // under the name.
  if (list->AddTail(inBag)) SetElements(inName, list);
  // Gives up the creation reference: a stored list lives on through the dictionary, and one that
  // was not stored is freed here.
  list->Release();
}

// Makes inBag the sole element under the name and returns true only if it was put there. A null
// bag removes the name and returns false, as does a bag that is already the only element.
bool VValueBag::ReplaceElement(const StPackedDictionaryKey& inName, VValueBag* inBag) {
  if (inBag == nullptr) {
    RemoveElements(inName);
    return false;
  }
  if (inBag == this) return false;
  if (VBagArray* list = _GetList(inName)) {
    if (list->GetCount() == 1 && list->GetNth(1) == inBag) return false;
    // Held while the list lets go of its bags, which may include it.
    inBag->Retain();
    // The existing list object is emptied and refilled, not exchanged, so whoever else holds that
    // list sees the new content.
    list->Destroy();
    const bool added = list->AddTail(inBag);
    inBag->Release();
    return added;
  }
  VBagArray* list = new VBagArray;
  bool added = list->AddTail(inBag);
  if (added) {
    if (fElements == nullptr) fElements = new Elements;
    added = fElements->SetValue(inName, list);
  }
  list->Release();
  return added;
}

void VValueBag::RemoveElements(const StPackedDictionaryKey& inName) {
  if (fElements != nullptr) fElements->Clear(inName);
}

int VValueBag::GetElementNamesCount() const {
  return fElements == nullptr ? 0 : static_cast<int>(fElements->GetCount());
}

VBagArray* VValueBag::GetNthElementName(int inIndex, VString* outName) const {
  if (inIndex < 1 || inIndex > GetElementNamesCount()) {
    if (outName != nullptr) outName->Clear();
    return nullptr;
  }
  const size_t index = static_cast<size_t>(inIndex - 1);
  if (outName != nullptr) fElements->GetNthKeyName(index, *outName);
  return fElements->GetNthValue(index);
}

// ---------------------------------------------------------------- streams

VError VValueBag::WriteToStream(VStream* ioStream, int32_t) const {
  ioStream->PutLong(static_cast<int32_t>(kBagSignature));
  const int16_t header[2] = {kBagVersion, 0};
  ioStream->PutWords(header, 2);
  return WriteToStreamMinimal(ioStream, true);
}

VError VValueBag::WriteToStreamMinimal(VStream* ioStream, bool inWithHash) const {
  const uint8_t flags =
      (fAttributes.GetCount() > 0 ? kHasAttributes : 0) | (GetElementNamesCount() > 0 ? kHasElements : 0);
  ioStream->PutData(&flags, 1);
  if (flags & kHasAttributes) fAttributes.WriteToStream(ioStream, inWithHash);
  if (flags & kHasElements) {
    // All the names come first, then the lists in the same index order; that order alone ties a
    // list to its name.
    fElements->_WriteKeysToStream(ioStream, inWithHash);
    for (size_t i = 0; i < fElements->GetCount() && ioStream->GetLastError() == VE_OK; ++i) {
      const VBagArray* list = fElements->GetNthValue(i);
      // A missing list is written as a count of 0, so the number of lists still matches the number
      // of names.
      const int count = list == nullptr ? 0 : list->GetCount();
      ioStream->PutLong(count);
      // inWithHash governs only this bag's own keys; nested bags are written with hashes whatever
      // it says.
      for (int j = 1; j <= count && ioStream->GetLastError() == VE_OK; ++j)
        list->GetNth(j)->WriteToStreamMinimal(ioStream, true);
    }
  }
  return ioStream->GetLastError();
}

// The old content is dropped before anything is read, and a failure in the body empties the bag
// again, so a half-read tree is not left behind. The second header word is read but not checked.
VError VValueBag::ReadFromStream(VStream* ioStream, int32_t) {
  Destroy();
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  int32_t signature = 0;
  int16_t header[2] = {0, 0};
  int32_t count = 2;
  ioStream->GetLong(signature);
  ioStream->GetWords(header, &count);
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  if (static_cast<uint32_t>(signature) != kBagSignature) return VE_BAG_BAD_SIGNATURE;
  if (header[0] != kBagVersion) return VE_BAG_BAD_VERSION;
  const VError error = _ReadFromStreamMinimal(ioStream, 0);
  if (error != VE_OK) Destroy();
  return error;
}

VError VValueBag::ReadFromStreamMinimal(VStream* ioStream) {
  Destroy();
  const VError error = _ReadFromStreamMinimal(ioStream, 0);
  if (error != VE_OK) Destroy();
  return error;
}

// May leave a partly filled bag on error; the two public readers clean up after it. The depth
// grows by one with each level of elements, and the limit bounds how far nested data can drive the
// recursion.
VError VValueBag::_ReadFromStreamMinimal(VStream* ioStream, int inDepth) {
  if (inDepth > kMaxReadDepth) return vThrowError(VE_STREAM_BAD_DATA);
  uint8_t flags = 0;
  if (ioStream->GetData(&flags, 1) != VE_OK) return ioStream->GetLastError();
  if (flags & kHasAttributes) {
    const VError error = fAttributes.ReadFromStream(ioStream);
    if (error != VE_OK) return error;
  }
  if (flags & kHasElements) {
    _ClearElements();
    fElements = new Elements;
    return fElements->ReadFromStream(ioStream, inDepth + 1);
  }
  return VE_OK;
}

// Reads a layout without flags: an array of names, a count and that many values each preceded by
// its kind, then a second array of names, a count and the lists. Names and items are matched by
// position, from 1.
VError VValueBag::_ReadFromStream_v1(VStream* ioStream) {
  Destroy();
  VArrayString names;
  int32_t count = 0;
  names.ReadFromStream(ioStream, 0);
  ioStream->GetLong(count);
  VString name;
  for (int32_t i = 1; i <= count && ioStream->GetLastError() == VE_OK; ++i) {
    int32_t kind = 0;
    ioStream->GetLong(kind);
    // ValueKind has 16 bits, so only the low half of the stored long is used: 0x1000A gives 10,
    // VK_STRING.
    VValue* value = NewValueFromValueKind(static_cast<ValueKind>(kind & 0xFFFF));
    VValueSingle* single = value != nullptr ? value->IsVValueSingle() : nullptr;
    // A value of a kind this system cannot read leaves the rest unreadable.
    if (single == nullptr) {
      delete value;
      break;
    }
    single->ReadFromStream(ioStream, 0);
    names.GetString(name, i);
    if (ioStream->GetLastError() == VE_OK) fAttributes.Append(StPackedDictionaryKey(name), *single);
    delete single;
  }
  names.ReadFromStream(ioStream, 0);
  // Reset so that a failed read cannot leave the attribute count to drive the loop over the lists.
  count = 0;
  ioStream->GetLong(count);
  for (int32_t i = 1; i <= count && ioStream->GetLastError() == VE_OK; ++i) {
    VBagArray* list = new VBagArray;
    names.GetString(name, i);
    const bool read = list->ReadFromStreamMinimal(ioStream) == VE_OK;
    if (read) SetElements(StPackedDictionaryKey(name), list);
    list->Release();
    if (!read) break;
  }
  return VE_OK;
}

// ============================================================== bag lists

VBagArray::VBagArray(const VBagArray& inOther) : VObject(inOther), IRefCountable() {
  // Reserving first means push_back does not reallocate, so it cannot throw and lose the bag just
  // created. The bags are copies, and the list takes over their creation references.
  fBags.reserve(inOther.fBags.size());
  for (const VValueBag* bag : inOther.fBags) fBags.push_back(new VValueBag(*bag));
}

VBagArray::~VBagArray() { Destroy(); }

bool VBagArray::AddTail(VValueBag* inBag) { return AddNth(inBag, GetCount() + 1); }

bool VBagArray::AddNth(VValueBag* inBag, int inIndex) {
  if (inBag == nullptr) return false;
  // Out-of-range positions are pulled to the nearest end. In a list of 3, index 0 inserts at
  // offset 0 and index 9 becomes 4, offset 3, which appends.
  const int at = std::clamp(inIndex, 1, GetCount() + 1) - 1;
  try {
    fBags.insert(fBags.begin() + at, inBag);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Retained only after the insertion succeeded, so a failure leaves the caller's bag with its
  // count unchanged.
  inBag->Retain();
  return true;
}

void VBagArray::SetNth(VValueBag* inBag, int inIndex) {
  if (inBag == nullptr || inIndex < 1 || inIndex > GetCount()) return;
  VValueBag*& place = fBags[static_cast<size_t>(inIndex - 1)];
  if (place == inBag) return;
  inBag->Retain();
  VValueBag* old = place;
  place = inBag;
  // Released last, once the slot already holds the new bag, because freeing the old one may run
  // code that reaches this list.
  old->Release();
}

void VBagArray::DeleteNth(int inIndex) {
  if (inIndex < 1 || inIndex > GetCount()) return;
  VValueBag* bag = fBags[static_cast<size_t>(inIndex - 1)];
  // The slot goes before the reference does, so the list does not show a bag that may already be
  // freed.
  fBags.erase(fBags.begin() + (inIndex - 1));
  bag->Release();
}

void VBagArray::Delete(VValueBag* inBag) {
  auto found = std::find(fBags.begin(), fBags.end(), inBag);
  if (found != fBags.end()) fBags.erase(found);
}

int VBagArray::Find(VValueBag* inBag) const {
  auto found = std::find(fBags.begin(), fBags.end(), inBag);
  return found == fBags.end() ? 0 : static_cast<int>(found - fBags.begin()) + 1;
}

// Does not return null: when there is no such bag the caller gets a new empty one, which is not
// added to the list. Either way the caller owns one reference to release.
VValueBag* VBagArray::RetainNth(int inIndex) const {
  VValueBag* bag = GetNth(inIndex);
  if (bag == nullptr) return new VValueBag;
  bag->Retain();
  return bag;
}

void VBagArray::Destroy() {
  // Emptied first: a bag released here may lead back to this list.
  std::vector<VValueBag*> bags;
  bags.swap(fBags);
  for (VValueBag* bag : bags) bag->Release();
}

VError VBagArray::WriteToStreamMinimal(VStream* ioStream) const {
  ioStream->PutLong(GetCount());
  for (const VValueBag* bag : fBags) {
    if (ioStream->GetLastError() != VE_OK) break;
    bag->WriteToStreamMinimal(ioStream, true);
  }
  return ioStream->GetLastError();
}

VError VBagArray::ReadFromStreamMinimal(VStream* ioStream) { return _ReadFromStreamMinimal(ioStream, 0); }

// Appends to whatever the list already holds. If a bag fails to read, that bag is released and the
// ones read before it stay in the list.
VError VBagArray::_ReadFromStreamMinimal(VStream* ioStream, int inDepth) {
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  int32_t count = 0;
  if (ioStream->GetLong(count) != VE_OK) return ioStream->GetLastError();
  if (count < 0) return vThrowError(VE_STREAM_BAD_DATA);
  // Every bag takes at least its flags byte.
  if (count > GetStreamBytesLeft(ioStream)) return RefuseStreamCount(ioStream);
  // The list grows as bags are read, not by the count: nested lists each
  // announcing nearly the whole rest of the data would otherwise reserve
  // it again at every level.
  for (int32_t i = 0; i < count; ++i) {
    VValueBag* bag = new VValueBag;
    const VError error = bag->_ReadFromStreamMinimal(ioStream, inDepth);
    if (error != VE_OK) {
      bag->Release();
      return error;
    }
    try {
      // The list takes over the creation reference, so there is no Retain here, unlike in AddNth.
      fBags.push_back(bag);
    } catch (const std::bad_alloc&) {
      bag->Release();
      return vThrowError(VE_NOT_ENOUGH_MEMORY);
    }
  }
  return VE_OK;
}

}  // namespace qorv
