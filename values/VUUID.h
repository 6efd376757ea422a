#pragma once
// VUUID: value kind 13, a 16-byte identifier written as 32 upper-case
// hexadecimal digits. All bytes 0 is the null UUID. Ordered as unsigned
// bytes from the first; null flags play no part in the order.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "values/VValueSingle.h"

QORV_API_BEGIN
namespace qorv {

class VUUID_info;

struct VUUIDBuffer {
  uint8_t fBytes[16];
};

class VUUID : public VValueSingle {
 public:
  static const VUUID_info sInfo;
  static const VUUID sNullUUID;

  // The null UUID.
  VUUID() : VValueSingle(true), fBytes{} {}
  // With inGenerate a new identifier, not null; otherwise the null UUID.
  explicit VUUID(bool inGenerate);
  // Null when all the bytes are 0.
  explicit VUUID(const VUUIDBuffer& inBuffer);
  explicit VUUID(const char* inText);
  // The bytes and the null flag; not the cached text.
  VUUID(const VUUID& inOther);
  VUUID& operator=(const VUUID& inOther) {
    FromVUUID(inOther);
    return *this;
  }
  ~VUUID() override;

  const VValueInfo* GetValueInfo() const override;
  // All bytes 0, null.
  void Clear() override;
  VUUID* Clone() const override;

  void Regenerate();
  void FromBuffer(const VUUIDBuffer& inBuffer);
  // Up to 16 bytes of text as they are, or 32 hexadecimal digits; any other
  // length leaves the bytes. Null when they end up all 0.
  void FromBuffer(const char* inText);
  void ToBuffer(VUUIDBuffer& outBuffer) const;
  // The first 32 hexadecimal digits of the text, whatever lies between
  // them; a text with fewer is taken as its first 16 UTF-8 bytes, padded
  // with spaces. Never null.
  void FromString(const VString& inString) override;
  // The text's first 16 UTF-8 bytes, padded with spaces; not null.
  void BuildFromAnsiString(const VString& inString);
  void FromVUUID(const VUUID& inValue) override;
  void FromValue(const VValueSingle& inValue) override;
  bool FromValueSameKind(const VValue* inValue) override;
  // Sets the null flag and the dirty one, and refreshes the cached text.
  void _GotValue(bool inIsNull);

  // 32 digits; 32 zeros for null.
  void GetString(VString& outString) const override;
  void GetVUUID(VUUID& outValue) const override { outValue.FromVUUID(*this); }
  void GetValue(VValueSingle& outValue) const override { outValue.FromVUUID(*this); }
  // Exactly 32 digits 0-9 and A-F, not all 0 unless inAllowNull.
  static bool IsUUIDString(const VString& inString, bool inAllowNull = false);
  // The text, kept up to date from then on; made now when inCreate and
  // there is none, else null.
  const VString* GetCachedConvertedString(bool inCreate = true) const;

  // Flat and stream forms: the 16 bytes as they are.
  const void* LoadFromPtr(const void* inData, bool inRefOnly = false) override;
  void* WriteToPtr(void* ioData, bool inRefOnly = false, size_t inMax = 0) const override;
  using VValue::GetSpace;
  size_t GetSpace(uint64_t& ioCounter, size_t inMax = 0) const override;
  // Never null afterwards, even for 16 zero bytes.
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;

  VError GetJSONString(VString& outString, uint32_t inOptions = 0) const override;
  VError GetJSONValue(VJSONValue& outValue, uint32_t inOptions = 0) const override;
  VError FromJSONValue(const VJSONValue& inValue) override;

  CompareResult CompareToSameKind(const VValue* inValue, bool inDiacritical = false) const override;
  CompareResult CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const override;
  CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
  CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                const VCompareOptions& inOptions) const override;
  // -1000 for a value of another kind.
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const override;
  bool operator==(const VUUID& inOther) const;
  bool operator!=(const VUUID& inOther) const { return !(*this == inOther); }
  bool operator<(const VUUID& inOther) const;

  static CompareResult CompareBytes(const void* inLeft, const void* inRight);

 protected:
  // A UUID made null loses its bytes.
  void DoNullChanged() override;

 private:
  void _Generate();
  void _SetBytes(const uint8_t* inBytes);
  void _RefreshCachedString() const;

  uint8_t fBytes[16];
  mutable VString* fCachedString = nullptr;
};

class VUUID_info : public VValueInfo_default<VUUID, VK_UUID> {
 public:
  VValue* LoadFromPtr(const void* inData, bool inRefOnly = false) const override;
  CompareResult CompareTwoPtrToData(const void* inPtr1, const void* inPtr2, bool inDiacritical = false) const override;
  CompareResult CompareTwoPtrToDataBegining(const void* inPtr1, const void* inPtr2,
                                            bool inDiacritical = false) const override;
  CompareResult CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                               const VCompareOptions& inOptions) const override;
  size_t GetSizeOfValueDataPtr(const void*) const override { return 16; }
  size_t GetAvgSpace() const override { return 16; }
};

}  // namespace qorv
QORV_API_END
