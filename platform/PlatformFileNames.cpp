/*
 * Turns name bytes into UTF-16 and back, and writes text in forms fit for a reader or a URL.
 * Decoding takes one strictly valid UTF-8 sequence at a time and falls back to one escaped unit
 * per bad byte; encoding checks itself by running the decoder over its own output whenever it
 * wrote an escaped byte, so the two directions must change together. The functions keep no state
 * between calls and append to or return strings.
 */
#include "platform/PlatformFileNames.h"

#include <cstdint>

namespace qorv::platform {

namespace {

bool IsContinuation(uint8_t inByte) { return (inByte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at inBytes (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is
// none; its code point in outCode.
size_t DecodeOne(const uint8_t* inBytes, size_t inLeft, uint32_t& outCode) {
  const uint8_t lead = inBytes[0];
  if (lead < 0x80) {
    outCode = lead;
    return 1;
  }
  size_t length;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    outCode = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    outCode = lead & 0x0F;
    // The second byte alone decides these limits: E0 below A0 would be overlong, ED above 9F a
    // surrogate, and likewise F0 below 90 is overlong and F4 above 8F passes U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    outCode = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (inLeft < length) return 0;
  if (inBytes[1] < low || inBytes[1] > high) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(inBytes[i])) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    outCode = (outCode << 6) | (inBytes[i] & 0x3F);
  }
  return length;
}

// Starts at 0x80 because a byte below that is always a character by itself and is never escaped.
bool IsEscapedByte(char16_t inUnit) { return inUnit >= kEscapedByteBase + 0x80 && inUnit <= kEscapedByteBase + 0xFF; }

}  // namespace

void AppendFileNameText(const char* inBytes, size_t inCount, std::u16string& ioText) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(inBytes);
  // One unit per byte is enough room: even a four-byte sequence gives only two units.
  ioText.reserve(ioText.size() + inCount);
  size_t i = 0;
  while (i < inCount) {
    if (bytes[i] < 0x80) {
      ioText.push_back(static_cast<char16_t>(bytes[i++]));
      continue;
    }
    uint32_t code = 0;
    size_t length = DecodeOne(bytes + i, inCount - i, code);
    if (length == 0) {
      ioText.push_back(static_cast<char16_t>(kEscapedByteBase + bytes[i]));
      // Only the bad byte is passed over, so the next one may still start a character: E2 82 41
      // gives U+DCE2, U+DC82, 'A'.
      ++i;
    } else if (code >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      code -= 0x10000;
      ioText.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      ioText.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
      i += length;
    } else {
      ioText.push_back(static_cast<char16_t>(code));
      i += length;
    }
  }
}

bool AppendFileNameBytes(const char16_t* inUnits, size_t inCount, std::string& ioBytes) {
  // Where this call's bytes begin: each refusal cuts back to it, and the check at the end reads
  // from it.
  const size_t start = ioBytes.size();
  bool escaped = false;
  for (size_t i = 0; i < inCount; ++i) {
    const char16_t unit = inUnits[i];
    if (unit != 0 && unit < 0x80) {
      ioBytes.push_back(static_cast<char>(unit));
    } else if (unit == 0) {
      ioBytes.resize(start);
      return false;
    } else if (unit < 0x800) {
      ioBytes.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      ioBytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < inCount && inUnits[i + 1] >= 0xDC00 &&
               inUnits[i + 1] <= 0xDFFF) {
      const uint32_t code = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (inUnits[i + 1] - 0xDC00);
      ioBytes.push_back(static_cast<char>(0xF0 | (code >> 18)));
      ioBytes.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      ioBytes.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      ioBytes.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      // The low half is used up here; visited again, one in U+DC80..U+DCFF would pass for an
      // escaped byte.
      ++i;
    } else if (IsEscapedByte(unit)) {
      ioBytes.push_back(static_cast<char>(unit - kEscapedByteBase));
      escaped = true;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      ioBytes.resize(start);
      return false;
    } else {
      ioBytes.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      ioBytes.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      ioBytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  if (escaped) {
    // Escaped bytes next to each other, or next to a character, may spell a
    // character: such a text names the file of that character, not its own.
    std::u16string back;
    AppendFileNameText(ioBytes.data() + start, ioBytes.size() - start, back);
    // U+DCC3 U+DCA9 writes C3 A9, which reads back as the single unit U+00E9, so the text is
    // refused.
    if (back.size() != inCount || back.compare(0, inCount, inUnits, inCount) != 0) {
      ioBytes.resize(start);
      return false;
    }
  }
  return true;
}

void AppendShownEscape(uint32_t inCode, std::string& ioText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (inCode) {
    case '\n': ioText.append("\\n"); return;
    case '\r': ioText.append("\\r"); return;
    case 0: ioText.append("\\0"); return;
    default:
      // Four digits hold codes up to 0xFFFF; the highest that IsShownEscaped accepts is 0x2029.
      ioText.append({'\\', 'u', kHex[(inCode >> 12) & 0xF], kHex[(inCode >> 8) & 0xF], kHex[(inCode >> 4) & 0xF],
                     kHex[inCode & 0xF]});
  }
}

std::string ShownUTF8(std::string_view inText, std::string_view inKept) {
  std::string text;
  text.reserve(inText.size());
  for (size_t i = 0; i < inText.size(); ++i) {
    // Past the end this gives 0, which matches no second or third byte below, so a cut-off
    // sequence is copied as it stands.
    const auto byte = [&](size_t inAt) { return inAt < inText.size() ? static_cast<unsigned char>(inText[inAt]) : 0u; };
    // The escaped characters' forms: one byte, C2 80..9F, E2 80 A8..A9.
    uint32_t code = byte(i);
    size_t size = 1;
    if (code == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
      code = byte(i + 1);
      size = 2;
    } else if (code == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
      code = 0x2000 | (byte(i + 2) - 0x80);
      size = 3;
    }
    const bool kept = code < 0x80 && inKept.find(static_cast<char>(code)) != std::string_view::npos;
    if ((size > 1 || code < 0x80) && IsShownEscaped(code) && !kept) {
      AppendShownEscape(code, text);
      i += size - 1;
    } else {
      text.push_back(inText[i]);
    }
  }
  return text;
}

std::string PercentEncodePath(std::string_view inPath) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(inPath.size());
  // The unsigned type keeps c >> 4 within 0..15 for bytes from 0x80 up; '%' is not in the plain
  // set, so it becomes %25 and cannot be mistaken for an escape.
  for (unsigned char c : inPath) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

}  // namespace qorv::platform
