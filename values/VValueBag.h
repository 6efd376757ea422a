#pragma once
// Value bags: trees of named data. A bag holds named scalar attributes and,
// under each element name, an ordered list of child bags (VBagArray). Bags
// are reference counted and shared by the lists that hold them; Clone, the
// copy constructors and the merges copy. Forms: the 'VBAG' byte stream,
// XML text (DumpXML) and JSON text.

#include <utility>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "values/VPackedDictionary.h"
#include "values/VValue.h"

QORV_API_BEGIN
namespace qorv {

class IBaggable;
class VBagArray;
class VBagLoader;
class VJSONObject;
class VString;
class VValueBag;

// The stream does not begin with 'VBAG' (returned, not raised).
constexpr VError VE_BAG_BAD_SIGNATURE = MakeVError(kCOMPONENT_QORV, 207);
// The bag stream's format version is not 1 (returned, not raised).
constexpr VError VE_BAG_BAD_VERSION = MakeVError(kCOMPONENT_QORV, 212);

// An object that can describe itself in a bag and be made from one.
class IBaggable {
 public:
  virtual ~IBaggable() = default;
  virtual VError LoadFromBagWithLoader(const VValueBag& inBag, VBagLoader*, void* = nullptr) {
    return LoadFromBag(inBag);
  }
  virtual VError LoadFromBag(const VValueBag&) { return VE_OK; }
  // Fills the bag and names its element kind.
  virtual VError SaveToBag(VValueBag& ioBag, VString& outKind) const = 0;
};

class VValueBag : public VValue, public IRefCountable {
 public:
  using Attributes = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;
  using Elements = VPackedDictionary<VPackedValue_VBagArray>;

  // Attribute names the text forms treat apart.
  static constexpr StPackedDictionaryKey kObjectUnic = StaticKey("____objectunic");
  static constexpr StPackedDictionaryKey kPropertyNameInJSArray = StaticKey("____property_name_in_jsarray");
  static constexpr StPackedDictionaryKey kFakeArrayElement = StaticKey("____FakeArrayElement");

  // Bags deeper than this are refused by the readers, and paths longer
  // than this by the operations that make their steps.
  static constexpr int kMaxReadDepth = 512;

  // The prescribed order of an element's child names; a table of them ends
  // with a record whose element name is null.
  struct StBagElementsOrdering {
    const StPackedDictionaryKey* fElementName;
    // Ends at the first null.
    const StPackedDictionaryKey* fChildren[10];
  };

  static const VValueInfo_default<VValueBag, VK_BAG> sInfo;

  // Empty, not null, dirty, one reference.
  VValueBag() = default;
  // Copies the attributes and the whole tree of elements.
  VValueBag(const VValueBag& inOther);
  VValueBag& operator=(const VValueBag&) = delete;
  ~VValueBag() override;

  CharSet DebugDump(char* ioBuffer, int& ioSize) const override;
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  // A deep copy with one reference for the caller.
  VValueBag* Clone() const override { return new VValueBag(*this); }

  // Removes every attribute and element.
  void Destroy();
  bool IsEmpty() const;

  // ------------------------------------------------------------ attributes
  Attributes& GetAttributes() { return fAttributes; }
  const Attributes& GetAttributes() const { return fAttributes; }
  // Replaces the value of the key, or appends it; false when the key
  // cannot be stored.
  bool SetAttribute(const StPackedDictionaryKey& inKey, const VValueSingle& inValue);
  // The value converted into outValue's kind; false, outValue unchanged,
  // when the key is absent.
  bool GetAttribute(const StPackedDictionaryKey& inKey, VValueSingle& outValue) const {
    return fAttributes.GetValue(inKey, outValue);
  }
  // The stored value, owned by the bag; null when absent.
  const VValueSingle* GetAttribute(const StPackedDictionaryKey& inKey) const { return fAttributes.GetValuePtr(inKey); }
  bool AttributeExists(const StPackedDictionaryKey& inKey) const {
    return fAttributes._Find(inKey) < fAttributes.GetCount();
  }
  void RemoveAttribute(const StPackedDictionaryKey& inKey) { fAttributes.Clear(inKey); }
  int GetAttributesCount() const { return static_cast<int>(fAttributes.GetCount()); }
  // The n-th attribute (from 1) with its name when outName is given; null,
  // and the name cleared, out of range.
  const VValueSingle* GetNthAttribute(int inIndex, VString* outName) const;

  // The attribute "<>", the bag's character data.
  static const StPackedDictionaryKey& CDataAttributeName();
  void AppendToCData(const VString& inText);

  // -------------------------------------------------------------- elements
  // Not retained; null when absent.
  VBagArray* GetElements(const StPackedDictionaryKey& inName) const;
  // Stores the list (not null) under the name, releasing the one it
  // replaces.
  void SetElements(const StPackedDictionaryKey& inName, VBagArray* inList);
  // Appends the child, retained; nothing for null or the bag itself.
  void AddElement(const StPackedDictionaryKey& inName, VValueBag* inBag);
  // Makes the bag the name's only child; null removes the name. False when
  // nothing was added.
  bool ReplaceElement(const StPackedDictionaryKey& inName, VValueBag* inBag);
  void RemoveElements(const StPackedDictionaryKey& inName);
  int GetElementNamesCount() const;
  // The n-th name's list (from 1), not retained, with the name when outName
  // is given; null, and the name cleared, out of range.
  VBagArray* GetNthElementName(int inIndex, VString* outName) const;
  // A new child filled by the object's SaveToBag, under the kind it names;
  // returns SaveToBag's result.
  VError AddElement(const IBaggable* inObject);

  // ----------------------------------------------------------------- paths
  static void GetKeysFromPath(const VString& inPath, std::vector<StPackedDictionaryKey>& ioKeys);
  // The keys borrow the path's bytes.
  static void GetKeysFromUTF8PathNoCopy(const char* inPath, std::vector<StPackedDictionaryKey>& ioKeys);
  // The first child along the path; the bag itself for an empty path; null
  // when a step leads nowhere. Not retained.
  VValueBag* GetUniqueElementByPath(const std::vector<StPackedDictionaryKey>& inPath);
  VValueBag* GetUniqueElementByPath(const VString& inPath);
  // The same, making the missing steps; null when a step cannot be made,
  // and for a path of more than kMaxReadDepth steps (('qorv', 3) raised).
  VValueBag* GetElementByPathAndCreateIfDontExists(const std::vector<StPackedDictionaryKey>& inPath);
  // Makes the bag the only child at the end of the path, making the steps
  // before it (refused as above); null removes the path's last name.
  bool ReplaceElementByPath(const std::vector<StPackedDictionaryKey>& inPath, VValueBag* inBag);
  // The one child of the element name whose attribute equals the value,
  // retained; null when none or several match.
  VValueBag* RetainUniqueElementWithAttribute(const StPackedDictionaryKey& inElementName,
                                              const StPackedDictionaryKey& inAttributeName,
                                              const VValueSingle& inValue) const;
  // The child when the bag has exactly one name with exactly one child.
  VValueBag* GetUniqueElementAnyKind(VString& outName) const;

  // ---------------------------------------------------------------- merges
  // Copies the other's attributes (replacing same-named ones) and appends
  // clones of its children; false when a clone failed. The other is taken
  // as it was before the merge, even when it is this bag or holds it.
  bool UnionClone(const VValueBag* inOther);
  // As UnionClone, but where both bags have exactly one child of a name
  // the two children are merged in turn.
  bool Override(const VValueBag* inOther);

  // -------------------------------------------------------------- ordering
  void SortElements(const StPackedDictionaryKey& inName, const StBagElementsOrdering* inOrderings);
  void _SortElements(const StBagElementsOrdering* inOrdering, const StBagElementsOrdering* inOrderings);
  static bool PositionComparatorStrict(const std::pair<int, int>& inA, const std::pair<int, int>& inB) {
    return inA.second < inB.second;
  }

  // --------------------------------------------------------------- streams
  // 'VBAG', version 1, then the minimal form.
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;
  VError WriteToStreamMinimal(VStream* ioStream, bool inWithHash) const;
  VError ReadFromStreamMinimal(VStream* ioStream);
  // The older layout; reports nothing.
  VError _ReadFromStream_v1(VStream* ioStream);
  // inDepth: how deep this bag lies under the one the read began with.
  VError _ReadFromStreamMinimal(VStream* ioStream, int inDepth);

  // ------------------------------------------------------------------- XML
  // Appends the bag as one element named inTagName, indented with tabs when
  // inIndent. The text is well-formed whatever the bag holds: characters
  // XML cannot carry are dropped (a lone surrogate alone, never the unit
  // after it), names that are no XML names are mended (elements) or left
  // out (attributes), as are repeated attribute names. What it keeps reads
  // back as it was: tabs and line ends of attribute values and carriage
  // returns of character data are written as references, and a text of
  // white space alone (which a reader takes for layout beside children) in
  // a CDATA section.
  void DumpXML(VString& ioText, const VString& inTagName, bool inIndent) const;
  // inLevel: tabs of indentation, -1 for none.
  void _DumpXML(VString& ioText, const VString& inTagName, int inLevel) const;
  static void DumpXMLIndentation(VString& ioText, int inLevel);
  // inCDataIndex: position (from 1) of the "<>" attribute, 0 for none.
  void DumpXMLAttributes(VString& ioText, const VString& inTagName, int inCDataIndex, int = 0) const;
  // True when nothing was appended.
  bool DumpXMLCData(VString& ioText, int inCDataIndex) const;
  // Whether the text holds a unit of [inBegin, inEnd), or a tab or line end
  // beside a unit that is none of these nor a space.
  static bool NeedsEscapeSequence(const VString& inText, const UniChar* inBegin, const UniChar* inEnd);

  // ------------------------------------------------------------------ JSON
  // Option 8: pretty; option 32: a name with one child gives an object.
  VError GetJSONString(VString& outJSON, uint32_t inOptions = 0) const override;
  VError _GetJSONString(VString& ioJSON, int& ioLevel, bool inPretty, uint32_t inOptions) const;
  // Adds what the JSON object text holds (option 0x1000: only texts of the
  // form !!YYYY-MM-DD!! become dates).
  VError FromJSONString(const VString& inJSON, uint32_t inOptions = 0) override;
  // The JSON text parsed into an object, retained for the caller; null,
  // with the parser's error, when that fails.
  VJSONObject* BuildJSONObject(VError& outError) const;
  // The object BuildJSONObject makes; undefined when it makes none.
  VError GetJSONValue(VJSONValue& outJSON, uint32_t inOptions = 0) const override;
  // Adds what the value's JSON text holds.
  VError FromJSONValue(const VJSONValue& inJSON) override;
  VError FromBinaryJSONValue(const VJSONValue&) { return VE_OK; }

 protected:
  // While this thread releases a bag, the bags whose last reference goes
  // wait in a list and are destroyed one after the other: releasing a
  // chain of bags of any depth takes no depth of stack.
  void DoOnRefCountZero() override;

 private:
  void _ClearElements();
  VBagArray* _GetList(const StPackedDictionaryKey& inName) const;
  // Whether the bag is inBag or lies somewhere under it.
  bool _IsInside(const VValueBag* inBag) const;
  bool _Override(const VValueBag* inOther);

  Attributes fAttributes;
  Elements* fElements = nullptr;
  // The next bag in this thread's list of bags to destroy.
  VValueBag* fNextToRelease = nullptr;
};

// An ordered list of bags, each holding one reference; positions from 1.
class VBagArray : public VObject, public IRefCountable {
 public:
  VBagArray() = default;
  // Copies every bag (deep copy).
  VBagArray(const VBagArray& inOther);
  VBagArray& operator=(const VBagArray&) = delete;
  ~VBagArray() override;

  int GetCount() const { return static_cast<int>(fBags.size()); }
  // Not retained; null out of range.
  VValueBag* GetNth(int inIndex) const {
    return inIndex >= 1 && inIndex <= GetCount() ? fBags[static_cast<size_t>(inIndex - 1)] : nullptr;
  }
  // False for null or when memory runs out.
  bool AddTail(VValueBag* inBag);
  // Inserts before inIndex: below 1 first, past the end last.
  bool AddNth(VValueBag* inBag, int inIndex);
  void SetNth(VValueBag* inBag, int inIndex);
  void DeleteNth(int inIndex);
  // Removes the first place holding the bag; the list's reference passes
  // to the caller.
  void Delete(VValueBag* inBag);
  // 0 when absent.
  int Find(VValueBag* inBag) const;
  // The bag at inIndex retained, or a new empty bag out of range: always a
  // bag to release.
  VValueBag* RetainNth(int inIndex) const;
  void Destroy();

  VError WriteToStreamMinimal(VStream* ioStream) const;
  VError ReadFromStreamMinimal(VStream* ioStream);
  // inDepth: how deep the list's bags lie under the bag the read began with.
  VError _ReadFromStreamMinimal(VStream* ioStream, int inDepth);
  VError _GetJSONString(VString& ioJSON, int& ioLevel, bool inPretty, uint32_t inOptions) const;

 private:
  std::vector<VValueBag*> fBags;
};

// A bag key whose attribute reads as a V, and as the default when the bag
// lacks it.
template <class T, class V>
class StBagKeyWithDefault {
 public:
  template <size_t N>
  StBagKeyWithDefault(const char (&inName)[N], const V& inDefault) : fKey(StaticKey(inName)), fDefault(inDefault) {}

  operator const StPackedDictionaryKey&() const { return fKey; }
  const StPackedDictionaryKey& GetKey() const { return fKey; }
  const V& GetDefault() const { return fDefault; }
  T Get(const VValueBag& inBag) const {
    V value(fDefault);
    inBag.GetAttribute(fKey, value);
    return value;
  }

 private:
  StPackedDictionaryKey fKey;
  V fDefault;
};

// The typed text of an XML attribute: a new VLong, VLong8, VReal, VBoolean,
// VUUID, or a copy of the text as a VString.
VValueSingle* ParseXMLValue(const VString& inText);

// The text without the units XML cannot carry: lone surrogates (each alone),
// U+0000-U+001F but tab and line ends, U+FFFE and U+FFFF.
VString XMLCharactersOf(const VString& inText);

// Pieces of JSON text; inLevel counts the open objects and arrays.
void AppendJSONNewline(VString& ioJSON, bool inPretty);
void AjustJSONTab(VString& ioJSON, int& inLevel, bool inPretty);
void AppendBeginJSONObject(VString& ioJSON, int& ioLevel, bool inPretty);
void AppendEndJSONObject(VString& ioJSON, int& ioLevel, bool inPretty);
void AppendBeginJSONArray(VString& ioJSON, int& ioLevel, bool inPretty);
void AppendEndJSONArray(VString& ioJSON, int& ioLevel, bool inPretty);
void AppendJSONPropertyName(VString& ioJSON, int& ioLevel, bool inPretty, const VString& inName);

}  // namespace qorv
QORV_API_END
