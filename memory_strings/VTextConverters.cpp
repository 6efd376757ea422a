#include "memory_strings/VTextConverters.h"

#include <algorithm>
#include <cstring>

#include "memory_strings/VString.h"

namespace qorv {

namespace {

constexpr UniChar kReplacement = 0xFFFD;

// Writes a code point as one unit or a surrogate pair; false when it does
// not fit.
bool PutCodePoint(uint32_t inCode, UniChar* outBuffer, int& ioAt, int inCapacity) {
  if (inCode < 0x10000) {
    if (ioAt >= inCapacity) return false;
    outBuffer[ioAt++] = static_cast<UniChar>(inCode);
    return true;
  }
  if (ioAt + 2 > inCapacity) return false;
  inCode -= 0x10000;
  outBuffer[ioAt++] = static_cast<UniChar>(0xD800 + (inCode >> 10));
  outBuffer[ioAt++] = static_cast<UniChar>(0xDC00 + (inCode & 0x3FF));
  return true;
}

// The code point at ioAt, a surrogate pair taken whole; a lone surrogate
// stays as it is.
uint32_t NextCodePoint(const UniChar* inSource, int inCount, int& ioAt) {
  uint32_t c = inSource[ioAt++];
  if (c >= 0xD800 && c <= 0xDBFF && ioAt < inCount && inSource[ioAt] >= 0xDC00 && inSource[ioAt] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (inSource[ioAt++] - 0xDC00);
  return c;
}

class VToUnicodeConverter_Void : public VToUnicodeConverter {
 public:
  bool IsValid() const override { return false; }
  bool Convert(const void*, size_t, size_t* outConsumed, UniChar*, int, int* outProduced) override {
    *outConsumed = 0;
    *outProduced = 0;
    return false;
  }
};

class VFromUnicodeConverter_Void : public VFromUnicodeConverter {
 public:
  bool IsValid() const override { return false; }
  bool Convert(const UniChar*, int, int* outConsumed, void*, size_t, size_t* outProduced) override {
    *outConsumed = 0;
    *outProduced = 0;
    return false;
  }
  int GetCharSize() const override { return 2; }
};

class VToUnicodeConverter_Null : public VToUnicodeConverter {
 public:
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProduced) override {
    size_t units = std::min(inSourceBytes / 2, static_cast<size_t>(std::max(inBufferUnits, 0)));
    std::memcpy(outBuffer, inSource, units * 2);
    *outConsumed = units * 2;
    *outProduced = static_cast<int>(units);
    return true;
  }
};

class VFromUnicodeConverter_Null : public VFromUnicodeConverter {
 public:
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outProduced) override {
    size_t units = std::min(static_cast<size_t>(std::max(inSourceUnits, 0)), inBufferBytes / 2);
    std::memcpy(outBuffer, inSource, units * 2);
    *outConsumed = static_cast<int>(units);
    *outProduced = units * 2;
    return true;
  }
  int GetCharSize() const override { return 2; }
};

class VToUnicodeConverter_UTF8 : public VToUnicodeConverter {
 public:
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProduced) override {
    const uint8_t* s = static_cast<const uint8_t*>(inSource);
    size_t i = 0;
    int o = 0;
    bool ok = true;
    while (i < inSourceBytes && o < inBufferUnits) {
      uint8_t b = s[i];
      if (b < 0x80) {
        outBuffer[o++] = b;
        ++i;
        continue;
      }
      int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
      if (b > 0xF4) extra = -1;
      if (extra < 0) {
        outBuffer[o++] = kReplacement;
        ok = false;
        ++i;
        continue;
      }
      if (i + extra >= inSourceBytes) {
        // Maybe an incomplete sequence at the end: leave it unconsumed when
        // what is there could still begin a valid character.
        bool prefixValid = true;
        for (size_t k = i + 1; k < inSourceBytes; ++k)
          if ((s[k] & 0xC0) != 0x80) prefixValid = false;
        if (prefixValid) break;
      }
      uint32_t c = b & (0x3F >> extra);
      int k = 1;
      for (; k <= extra && i + k < inSourceBytes && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
      bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
      if (k <= extra || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        // A broken sequence decodes its lead alone; decoding resumes at the
        // next byte so no byte after it is swallowed.
        outBuffer[o++] = kReplacement;
        ok = false;
        ++i;
        continue;
      }
      if (!PutCodePoint(c, outBuffer, o, inBufferUnits)) break;
      i += extra + 1;
    }
    *outConsumed = i;
    *outProduced = o;
    return ok;
  }
};

class VFromUnicodeConverter_UTF8 : public VFromUnicodeConverter {
 public:
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outProduced) override {
    uint8_t* d = static_cast<uint8_t*>(outBuffer);
    int i = 0;
    size_t o = 0;
    while (i < inSourceUnits) {
      int next = i;
      uint32_t c = NextCodePoint(inSource, inSourceUnits, next);
      if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
      size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (o + n > inBufferBytes) break;
      if (n == 1) {
        d[o] = static_cast<uint8_t>(c);
      } else {
        for (size_t k = n - 1; k > 0; --k) {
          d[o + k] = static_cast<uint8_t>(0x80 | (c & 0x3F));
          c >>= 6;
        }
        static const uint8_t kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
        d[o] = static_cast<uint8_t>(kLead[n] | c);
      }
      o += n;
      i = next;
    }
    *outConsumed = i;
    *outProduced = o;
    return true;
  }
  int GetCharSize() const override { return 3; }
};

class VToUnicodeConverter_UTF32 : public VToUnicodeConverter {
 public:
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProduced) override {
    const uint8_t* s = static_cast<const uint8_t*>(inSource);
    size_t i = 0;
    int o = 0;
    bool ok = true;
    while (i + 4 <= inSourceBytes && o < inBufferUnits) {
      uint32_t c;
      std::memcpy(&c, s + i, 4);
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = kReplacement;
        ok = false;
      }
      if (!PutCodePoint(c, outBuffer, o, inBufferUnits)) break;
      i += 4;
    }
    *outConsumed = i;
    *outProduced = o;
    return ok;
  }
};

class VFromUnicodeConverter_UTF32 : public VFromUnicodeConverter {
 public:
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outProduced) override {
    uint8_t* d = static_cast<uint8_t*>(outBuffer);
    int i = 0;
    size_t o = 0;
    while (i < inSourceUnits && o + 4 <= inBufferBytes) {
      uint32_t c = NextCodePoint(inSource, inSourceUnits, i);
      std::memcpy(d + o, &c, 4);
      o += 4;
    }
    *outConsumed = i;
    *outProduced = o;
    return true;
  }
  int GetCharSize() const override { return 4; }
};

}  // namespace

bool VToUnicodeConverter::ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                                        VString& ioString) {
  const uint8_t* source = static_cast<const uint8_t*>(inSource);
  size_t consumedTotal = 0;
  UniChar chunk[512];
  while (consumedTotal < inSourceBytes) {
    size_t consumed = 0;
    int produced = 0;
    Convert(source + consumedTotal, inSourceBytes - consumedTotal, &consumed, chunk, 512, &produced);
    if (produced > 0) ioString.AppendUniChars(chunk, produced);
    consumedTotal += consumed;
    if (consumed == 0 || produced == 0) break;
  }
  if (outBytesConsumed) *outBytesConsumed = consumedTotal;
  return true;
}

VTextConverters* VTextConverters::Get() {
  // Made once, thread-safely, and kept for the whole process.
  static VTextConverters* sInstance = new VTextConverters;
  return sInstance;
}

VTextConverters::VTextConverters()
    : fUTF8ToUnicode(new VToUnicodeConverter_UTF8),
      fUTF8FromUnicode(new VFromUnicodeConverter_UTF8),
      fUTF16ToUnicode(new VToUnicodeConverter_Null),
      fUTF16FromUnicode(new VFromUnicodeConverter_Null),
      fUTF32ToUnicode(new VToUnicodeConverter_UTF32),
      fUTF32FromUnicode(new VFromUnicodeConverter_UTF32) {}

VToUnicodeConverter* VTextConverters::RetainToUnicodeConverter(CharSet inCharSet) {
  VToUnicodeConverter* converter = nullptr;
  switch (inCharSet) {
    case VTC_UTF_8: converter = fUTF8ToUnicode; break;
    case VTC_UTF_16: converter = fUTF16ToUnicode; break;
    case VTC_UTF_32: converter = fUTF32ToUnicode; break;
    default: return new VToUnicodeConverter_Void;
  }
  converter->Retain();
  return converter;
}

VFromUnicodeConverter* VTextConverters::RetainFromUnicodeConverter(CharSet inCharSet) {
  VFromUnicodeConverter* converter = nullptr;
  switch (inCharSet) {
    case VTC_UTF_8: converter = fUTF8FromUnicode; break;
    case VTC_UTF_16: converter = fUTF16FromUnicode; break;
    case VTC_UTF_32: converter = fUTF32FromUnicode; break;
    default: return new VFromUnicodeConverter_Void;
  }
  converter->Retain();
  return converter;
}

}  // namespace qorv
