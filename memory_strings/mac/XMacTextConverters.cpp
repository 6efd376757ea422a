#include "memory_strings/mac/XMacTextConverters.h"

#include <algorithm>

#include "platform/ICUConverter.h"
#include "runtime/VError.h"

namespace qorv {

namespace {

constexpr uint32_t kNoTextEncoding = 0xFFFF;
constexpr uint32_t kUnicodeBase = 0x100;

// CreateTextEncoding(base, variant, format): base in bits 0-15, variant in
// 16-25, format in 26-31.
constexpr uint32_t MakeTextEncoding(uint32_t inBase, uint32_t inVariant, uint32_t inFormat) {
  return (inBase & 0xFFFF) | ((inVariant & 0x3FF) << 16) | ((inFormat & 0x3F) << 26);
}
constexpr uint32_t GetTextEncodingFormat(uint32_t inEncoding) { return (inEncoding >> 26) & 0x3F; }

// THE table: each CharSet with its Mac text encoding {base, variant 0,
// format} and the ICU converter that does its work here. The ICU names are
// those of the ICU data shipped with Debian (ICU 72), aliases or canonical
// names. A name ICU cannot open leaves the converter invalid (the registry
// then hands out a Void converter).
struct EncodingRow {
  CharSet fCharSet;
  uint16_t fBase;
  uint8_t fFormat;
  const char* fICUName;
};

constexpr EncodingRow kEncodings[] = {
    {VTC_SYSTEM, 0x0, 0, "macos-0_2-10.2"},  // Mac Roman
    {VTC_UTF_16, kUnicodeBase, 0, "UTF-16LE"},  // host order (little-endian)
    {VTC_UTF_32, kUnicodeBase, 3, "UTF-32LE"},
    {VTC_UTF_8, kUnicodeBase, 2, "UTF-8"},
    {VTC_UTF_7, kUnicodeBase, 1, "UTF-7"},
    {9, 0x600, 0, "US-ASCII"},
    {10, 0xC02, 0, "ibm-37_P100-1995"},   // EBCDIC code page 037
    {11, 0x400, 0, "ibm-437_P100-1995"},  // DOS Latin US
    {100, 0x0, 0, "macos-0_2-10.2"},      // Mac Roman
    {101, 0x500, 0, "windows-1252"},
    {102, 0x1D, 0, "macos-29-10.2"},      // Mac Central European
    {103, 0x501, 0, "windows-1250"},
    {104, 0x7, 0, "macos-7_3-10.2"},      // Mac Cyrillic
    {105, 0x502, 0, "windows-1251"},
    {106, 0x6, 0, "macos-6_2-10.4"},      // Mac Greek
    {107, 0x503, 0, "windows-1253"},
    {108, 0x23, 0, "macos-35-10.2"},      // Mac Turkish
    {109, 0x504, 0, "windows-1254"},
    {110, 0x4, 0, "x-mac-arabic"},        // Mac Arabic: not in ICU's data
    {111, 0x506, 0, "windows-1256"},
    {112, 0x5, 0, "x-mac-hebrew"},        // Mac Hebrew: not in ICU's data
    {113, 0x505, 0, "windows-1255"},
    {114, 0x1D, 0, "macos-29-10.2"},      // Mac Central European
    {115, 0x507, 0, "windows-1257"},
    // ICU has no Mac Chinese or Japanese converters: these Mac encodings are
    // the Asian byte encodings they extend (EUC-CN, Big5, Shift_JIS), which
    // differ only in a few single bytes (0x80, 0xA0, 0xFD-0xFF).
    {116, 0x19, 0, "GB2312"},             // Mac Chinese Simplified, as EUC-CN
    {117, 0x421, 0, "windows-936"},       // GBK
    {118, 0x2, 0, "Big5"},                // Mac Chinese Traditional, as Big5
    {119, 0x423, 0, "windows-950"},
    {120, 0x1, 0, "Shift_JIS"},           // Mac Japanese, as Shift_JIS
    {1000, 0xA01, 0, "Shift_JIS"},
    {1001, 0x820, 0, "ISO-2022-JP"},
    {1002, 0xA03, 0, "Big5"},
    {1003, 0x940, 0, "EUC-KR"},
    {1004, 0xA02, 0, "KOI8-R"},
    {1005, 0x201, 0, "ISO-8859-1"},
    {1006, 0x202, 0, "ISO-8859-2"},
    {1007, 0x203, 0, "ISO-8859-3"},
    {1008, 0x204, 0, "ISO-8859-4"},
    {1009, 0x205, 0, "ISO-8859-5"},
    {1010, 0x206, 0, "ISO-8859-6"},
    {1011, 0x207, 0, "ISO-8859-7"},
    {1012, 0x208, 0, "ISO-8859-8"},
    {1013, 0x209, 0, "ISO-8859-9"},
    {1014, 0x20A, 0, "ISO-8859-10"},
    {1015, 0x20D, 0, "ISO-8859-13"},
    {1016, 0x421, 0, "windows-936"},      // "GB2312" of the web: GBK in practice
    {1017, 0x630, 0, "GB2312"},           // GB 2312-80 in its EUC-CN form
    {1018, 0x20F, 0, "ISO-8859-15"},
    {1019, 0x420, 0, "windows-932"},      // Windows-31J
};

const EncodingRow* FindRow(CharSet inCharSet) {
  for (const EncodingRow& row : kEncodings)
    if (row.fCharSet == inCharSet) return &row;
  return nullptr;
}

ICUConverter* OpenConverter(CharSet inCharSet, bool inToUnicode) {
  const char* name = XMacGetICUName(inCharSet);
  return name != nullptr ? ICUConverter::Open(name, inToUnicode) : nullptr;
}

int CharSizeOfFormat(uint32_t inFormat) {
  switch (inFormat) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 1;
    case 3: return 4;
    case 4: return 2;
    case 5: return 2;
    case 6: return 4;
    case 7: return 4;
    default: return 1;
  }
}

// The registry's factories: a new converter with one reference, or null
// when the charset cannot be converted.
template <class Converter>
Converter* NewIfValid(CharSet inCharSet) {
  auto* converter = new Converter(inCharSet);
  if (converter->IsValid()) return converter;
  converter->Release();
  return nullptr;
}

}  // namespace

uint32_t XMacGetTextEncoding(CharSet inCharSet) {
  if (inCharSet == VTC_SYSTEM) return 0;  // Mac Roman, as it stands
  const EncodingRow* row = FindRow(inCharSet);
  return row != nullptr ? MakeTextEncoding(row->fBase, 0, row->fFormat) : kNoTextEncoding;
}

const char* XMacGetICUName(CharSet inCharSet) {
  const EncodingRow* row = FindRow(inCharSet);
  return row != nullptr ? row->fICUName : nullptr;
}

// ------------------------------------------------------------ to UTF-16

XMacToUnicodeConverter::XMacToUnicodeConverter(CharSet inCharSet)
    : fTextEncoding(XMacGetTextEncoding(inCharSet)) {
  if (fTextEncoding != kNoTextEncoding) fConverter.reset(OpenConverter(inCharSet, true));
}

XMacToUnicodeConverter::~XMacToUnicodeConverter() = default;

XMacToUnicodeConverter* XMacToUnicodeConverter::New(CharSet inCharSet) {
  return NewIfValid<XMacToUnicodeConverter>(inCharSet);
}

bool XMacToUnicodeConverter::Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                     UniChar* outBuffer, int inBufferUnits, int* outProducedUnits) {
  _SetCounts(outBytesConsumed, 0, outProducedUnits, 0);
  if (fConverter == nullptr) return false;
  ICUConverter::Result result = fConverter->ToUnicode(inSource, inSource != nullptr ? inSourceBytes : 0, outBuffer,
                                                      static_cast<size_t>(std::max(inBufferUnits, 0)));
  if (result.fStatus == ICUConverter::eFailed) {
    if (inSource == nullptr || inSourceBytes == 0) return true;
    _ThrowError(MakeVError(kCOMPONENT_ICU, result.fNativeError));
    return false;
  }
  _SetCounts(outBytesConsumed, result.fConsumed, outProducedUnits, static_cast<int>(result.fProduced));
  return true;
}

// ------------------------------------------------------------ from UTF-16

XMacFromUnicodeConverter::XMacFromUnicodeConverter(CharSet inCharSet)
    : fTextEncoding(XMacGetTextEncoding(inCharSet)), fCharSize(CharSizeOfFormat(GetTextEncodingFormat(fTextEncoding))) {
  if (fTextEncoding != kNoTextEncoding) fConverter.reset(OpenConverter(inCharSet, false));
  if (fConverter != nullptr) fCharSize = std::max(fCharSize, fConverter->GetMaxBytesPerUnit());
}

XMacFromUnicodeConverter::~XMacFromUnicodeConverter() = default;

XMacFromUnicodeConverter* XMacFromUnicodeConverter::New(CharSet inCharSet) {
  return NewIfValid<XMacFromUnicodeConverter>(inCharSet);
}

bool XMacFromUnicodeConverter::Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed,
                                       void* outBuffer, size_t inBufferBytes, size_t* outBytesProduced) {
  _SetCounts(outUnitsConsumed, 0, outBytesProduced, 0);
  if (inBufferBytes == 0) return true;
  if (fConverter == nullptr) return false;
  size_t units = inSource != nullptr ? static_cast<size_t>(std::max(inSourceUnits, 0)) : 0;
  ICUConverter::Result result = fConverter->FromUnicode(inSource, units, outBuffer, inBufferBytes);
  if (result.fStatus == ICUConverter::eFailed) {
    _ThrowError(MakeVError(kCOMPONENT_ICU, result.fNativeError));
    return false;
  }
  _SetCounts(outUnitsConsumed, static_cast<int>(result.fConsumed), outBytesProduced, result.fProduced);
  return true;
}

}  // namespace qorv
