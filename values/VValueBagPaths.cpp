// Operations of value bags over more than one node: paths of element names,
// merges, the prescribed order of element names, and bags made by objects.
#include <algorithm>
#include <cstring>
#include <memory>

#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "values/VValueBag.h"
#include "values/VValueSingle.h"

namespace qorv {

// =================================================================== paths

void VValueBag::GetKeysFromPath(const VString& inPath, std::vector<StPackedDictionaryKey>& ioKeys) {
  const UniChar* units = inPath.GetCPointer();
  const int count = inPath.GetLength();
  int start = 0;
  VString piece;
  for (int i = 0; i <= count; ++i) {
    const bool slash = i < count && units[i] == '/';
    if (!slash && i < count) continue;
    // The piece after the last slash counts only when it is not empty.
    if (slash || i > start) {
      piece.FromUniString(units + start, i - start);
      const StPackedDictionaryKey key(piece);
      // A piece that cannot be converted gives no key.
      if (key.GetKeyLength() > 0 || piece.IsEmpty()) ioKeys.push_back(std::move(key));
    }
    start = i + 1;
  }
}

void VValueBag::GetKeysFromUTF8PathNoCopy(const char* inPath, std::vector<StPackedDictionaryKey>& ioKeys) {
  const size_t count = std::strlen(inPath);
  size_t start = 0;
  for (size_t i = 0; i <= count; ++i) {
    const bool slash = i < count && inPath[i] == '/';
    if (!slash && i < count) continue;
    if (slash || i > start) ioKeys.emplace_back(inPath + start, i - start, StPackedDictionaryKey::borrow);
    start = i + 1;
  }
}

VValueBag* VValueBag::GetUniqueElementByPath(const std::vector<StPackedDictionaryKey>& inPath) {
  VValueBag* bag = this;
  for (const StPackedDictionaryKey& key : inPath) {
    const VBagArray* list = bag->_GetList(key);
    if (list == nullptr || list->GetCount() == 0) return nullptr;
    bag = list->GetNth(1);
  }
  return bag;
}

VValueBag* VValueBag::GetUniqueElementByPath(const VString& inPath) {
  std::vector<StPackedDictionaryKey> keys;
  GetKeysFromPath(inPath, keys);
  return GetUniqueElementByPath(keys);
}

VValueBag* VValueBag::GetElementByPathAndCreateIfDontExists(const std::vector<StPackedDictionaryKey>& inPath) {
  // A longer path would make a tree the readers refuse, and whose every
  // walk would go as deep.
  if (inPath.size() > static_cast<size_t>(kMaxReadDepth)) {
    _ThrowError(VE_INVALID_PARAMETER);
    return nullptr;
  }
  VValueBag* bag = this;
  for (const StPackedDictionaryKey& key : inPath) {
    const VBagArray* list = bag->_GetList(key);
    if (list != nullptr && list->GetCount() > 0) {
      bag = list->GetNth(1);
      continue;
    }
    VValueBag* created = new VValueBag;
    const bool added = bag->ReplaceElement(key, created);
    created->Release();
    // A step that could not be made must not let the next steps land one
    // level too high.
    if (!added) return nullptr;
    bag = created;
  }
  return bag;
}

bool VValueBag::ReplaceElementByPath(const std::vector<StPackedDictionaryKey>& inPath, VValueBag* inBag) {
  if (inPath.empty()) return false;
  if (inBag != nullptr && inPath.size() > static_cast<size_t>(kMaxReadDepth)) {
    _ThrowError(VE_INVALID_PARAMETER);
    return false;
  }
  if (inPath.size() == 1) return ReplaceElement(inPath[0], inBag);
  const std::vector<StPackedDictionaryKey> parentPath(inPath.begin(), inPath.end() - 1);
  if (inBag != nullptr) {
    VValueBag* parent = GetElementByPathAndCreateIfDontExists(parentPath);
    return parent != nullptr && parent->ReplaceElement(inPath.back(), inBag);
  }
  if (VValueBag* parent = GetUniqueElementByPath(parentPath)) parent->RemoveElements(inPath.back());
  return true;
}

VValueBag* VValueBag::RetainUniqueElementWithAttribute(const StPackedDictionaryKey& inElementName,
                                                       const StPackedDictionaryKey& inAttributeName,
                                                       const VValueSingle& inValue) const {
  const VBagArray* list = _GetList(inElementName);
  if (list == nullptr) return nullptr;
  std::unique_ptr<VValueSingle> probe(inValue.Clone());
  if (probe == nullptr || list->GetCount() == 0) return nullptr;
  VValueBag* match = nullptr;
  for (int i = 1; i <= list->GetCount(); ++i) {
    VValueBag* bag = list->GetNth(i);
    if (!bag->GetAttribute(inAttributeName, *probe)) probe->Clear();
    if (probe->EqualTo(inValue, false)) {
      if (match != nullptr) return nullptr;
      match = bag;
    }
  }
  if (match != nullptr) match->Retain();
  return match;
}

VValueBag* VValueBag::GetUniqueElementAnyKind(VString& outName) const {
  if (GetElementNamesCount() == 1) {
    const VBagArray* list = GetNthElementName(1, &outName);
    if (list != nullptr && list->GetCount() == 1) return list->GetNth(1);
  }
  outName.Clear();
  return nullptr;
}

// ================================================================== merges

bool VValueBag::_IsInside(const VValueBag* inBag) const {
  if (inBag == this) return true;
  for (int i = 1; i <= inBag->GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag->GetNthElementName(i, nullptr);
    for (int j = 1; list != nullptr && j <= list->GetCount(); ++j)
      if (_IsInside(list->GetNth(j))) return true;
  }
  return false;
}

bool VValueBag::UnionClone(const VValueBag* inOther) {
  if (inOther == nullptr) return true;
  // The children are copied before this bag changes: the other may be this
  // bag, or hold it, and must be merged as it was.
  struct Copy {
    size_t fName;
    VValueBag* fBag;
  };
  std::vector<Copy> copies;
  bool ok = true;
  for (int i = 1; ok && i <= inOther->GetElementNamesCount(); ++i) {
    const VBagArray* list = inOther->GetNthElementName(i, nullptr);
    for (int j = 1; ok && list != nullptr && j <= list->GetCount(); ++j) {
      VValueBag* copy = list->GetNth(j)->Clone();
      if (copy == nullptr)
        ok = false;
      else
        copies.push_back({static_cast<size_t>(i - 1), copy});
    }
  }
  // Values are kept in the other's slots as they are read: when it is this
  // bag, setting one finds it already in place.
  for (size_t i = 0; i < inOther->fAttributes.GetCount(); ++i)
    if (const VValueSingle* value = inOther->fAttributes.GetNthValue(i))
      SetAttribute(inOther->fAttributes.GetNthKey(i), *value);
  // The other's names are read again for each copy: adding to this bag may
  // move the bytes they lie in when the other is this bag.
  for (const Copy& copy : copies) {
    const StPackedDictionaryKey name(inOther->fElements->GetNthKey(copy.fName));
    StPackedDictionaryKey owned(name.GetKey(), name.GetKeyLength());
    AddElement(owned, copy.fBag);
    copy.fBag->Release();
  }
  return ok;
}

bool VValueBag::Override(const VValueBag* inOther) {
  if (inOther == nullptr) return true;
  if (!_IsInside(inOther)) return _Override(inOther);
  // Merging a bag into itself or into one of its children would read what
  // the merge writes: the other is copied first.
  VValueBag* copy = inOther->Clone();
  const bool ok = _Override(copy);
  copy->Release();
  return ok;
}

bool VValueBag::_Override(const VValueBag* inOther) {
  for (size_t i = 0; i < inOther->fAttributes.GetCount(); ++i)
    if (const VValueSingle* value = inOther->fAttributes.GetNthValue(i))
      SetAttribute(inOther->fAttributes.GetNthKey(i), *value);
  for (int i = 1; i <= inOther->GetElementNamesCount(); ++i) {
    const VBagArray* others = inOther->GetNthElementName(i, nullptr);
    const StPackedDictionaryKey name = inOther->fElements->GetNthKey(static_cast<size_t>(i - 1));
    VBagArray* mine = _GetList(name);
    if (others == nullptr) continue;
    if (mine != nullptr && mine->GetCount() == 1 && others->GetCount() == 1) {
      // Children may be shared between the two trees: the check for a
      // merge into itself is made again below.
      if (!mine->GetNth(1)->Override(others->GetNth(1))) return false;
      continue;
    }
    const int count = others->GetCount();
    for (int j = 1; j <= count; ++j) {
      VValueBag* copy = others->GetNth(j)->Clone();
      if (copy == nullptr) return false;
      AddElement(name, copy);
      copy->Release();
    }
  }
  return true;
}

// ================================================================ ordering

void VValueBag::SortElements(const StPackedDictionaryKey& inName, const StBagElementsOrdering* inOrderings) {
  if (inOrderings == nullptr || GetElementNamesCount() == 0) return;
  for (const StBagElementsOrdering* ordering = inOrderings; ordering->fElementName != nullptr; ++ordering)
    if (ordering->fElementName->Equals(inName.GetKey(), inName.GetKeyLength())) {
      _SortElements(ordering, inOrderings);
      return;
    }
}

void VValueBag::_SortElements(const StBagElementsOrdering* inOrdering, const StBagElementsOrdering* inOrderings) {
  const int count = GetElementNamesCount();
  if (count >= 2) {
    // Rank: where the name stands in the prescribed list (from 1), 0 when
    // it is not listed.
    std::vector<std::pair<int, int>> ranks;  // (position from 0, rank)
    bool outOfOrder = false;
    for (int i = 0; i < count; ++i) {
      const StPackedDictionaryKey name = fElements->GetNthKey(static_cast<size_t>(i));
      int rank = 0;
      for (int k = 0; k < 10 && inOrdering->fChildren[k] != nullptr; ++k)
        if (inOrdering->fChildren[k]->Equals(name.GetKey(), name.GetKeyLength())) {
          rank = k + 1;
          break;
        }
      if (!ranks.empty() && rank != 0 && rank < ranks.back().second) outOfOrder = true;
      ranks.emplace_back(i, rank);
    }
    if (outOfOrder) {
      std::sort(ranks.begin(), ranks.end(), PositionComparatorStrict);
      Elements* sorted = new Elements;
      for (const auto& [position, rank] : ranks) {
        const StPackedDictionaryKey& key =
            rank > 0 ? *inOrdering->fChildren[rank - 1] : fElements->GetNthKey(static_cast<size_t>(position));
        sorted->SetValue(key, fElements->GetNthValue(static_cast<size_t>(position)));
      }
      delete fElements;
      fElements = sorted;
    }
  }
  if (inOrderings == nullptr) return;
  for (int i = 0; i < GetElementNamesCount(); ++i) {
    const StPackedDictionaryKey name = fElements->GetNthKey(static_cast<size_t>(i));
    const StBagElementsOrdering* ordering = inOrderings;
    while (ordering->fElementName != nullptr && !ordering->fElementName->Equals(name.GetKey(), name.GetKeyLength()))
      ++ordering;
    if (ordering->fElementName == nullptr) continue;
    const VBagArray* list = fElements->GetNthValue(static_cast<size_t>(i));
    for (int j = 1; list != nullptr && j <= list->GetCount(); ++j) {
      VValueBag* child = list->GetNth(j);
      if (child->GetElementNamesCount() > 0) child->_SortElements(ordering, inOrderings);
    }
  }
}

// ============================================================ baggable objects

VError VValueBag::AddElement(const IBaggable* inObject) {
  if (inObject == nullptr) return VE_OK;
  VValueBag* bag = new VValueBag;
  VString kind;
  const VError error = inObject->SaveToBag(*bag, kind);
  if (error == VE_OK) AddElement(StPackedDictionaryKey(kind), bag);
  bag->Release();
  return error;
}

}  // namespace qorv
