#pragma once
// File names and paths on Linux are bytes, and the toolbox holds them as
// UTF-16 text. Every byte string has exactly one text and that text gives
// back the same bytes: UTF-8 sequences become their characters, and each
// byte that is not part of a valid UTF-8 sequence becomes the lone low
// surrogate U+DC80..U+DCFF (U+DC00 + the byte), which valid UTF-8 never
// produces. No Unicode normalisation is applied either way.
//
// A text that no byte string gives (a NUL unit, a lone surrogate other than
// an escaped byte, escaped bytes that would read back as UTF-8 characters)
// has no byte form: the conversion refuses it instead of naming some other
// file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::platform {

constexpr char16_t kEscapedByteBase = 0xDC00;

// Appends the text of the bytes.
void AppendFileNameText(const char* inBytes, size_t inCount, std::u16string& ioText);

// Appends the bytes of the text; false, with ioBytes as it was, when the text
// has no byte form.
bool AppendFileNameBytes(const char16_t* inUnits, size_t inCount, std::string& ioBytes);

// Whether a reader must be shown the character escaped: a control (C0 but
// TAB, DEL, C1), which a terminal obeys, or a line or paragraph separator;
// each of them but TAB also ends a line for some reader.
constexpr bool IsShownEscaped(uint32_t inCode) {
  return (inCode < 0x20 && inCode != '\t') || (inCode >= 0x7F && inCode <= 0x9F) || inCode == 0x2028 ||
         inCode == 0x2029;
}

// Appends the escape a reader is shown for a character or a lone unit:
// "\\n", "\\r" or "\\0" for those three, else "\\u" and four upper-case
// hexadecimal digits ("\\u001B", "\\u2028", "\\uD800").
void AppendShownEscape(uint32_t inCode, std::string& ioText);

// Appends the UTF-8 of UTF-16 units as a reader is shown them: valid UTF-8
// whatever they hold, no character that IsShownEscaped raw but as its
// escape (AppendShownEscape), a lone unit that stands for a file name's
// byte written as that byte would be typed, "\\xE9". inASCII(unit, ioText)
// may write an ASCII unit its own way first (true when it did); inLone(unit,
// ioText) writes any other lone surrogate.
template <class Unit, class ASCII, class Lone>
void AppendShownUTF8(const Unit* inUnits, size_t inCount, std::string& ioText, ASCII&& inASCII, Lone&& inLone) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  ioText.reserve(ioText.size() + inCount);
  for (size_t i = 0; i < inCount; ++i) {
    uint32_t c = inUnits[i];
    if (c < 0x80) {
      if (inASCII(c, ioText)) continue;
      if (IsShownEscaped(c))
        AppendShownEscape(c, ioText);
      else
        ioText.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool pair = c <= 0xDBFF && i + 1 < inCount && inUnits[i + 1] >= 0xDC00 && inUnits[i + 1] <= 0xDFFF;
      if (!pair) {
        if (c >= kEscapedByteBase + 0x80u && c <= kEscapedByteBase + 0xFFu)
          ioText.append({'\\', 'x', kHex[(c >> 4) & 0xF], kHex[c & 0xF]});
        else
          inLone(c, ioText);
        continue;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (inUnits[++i] - 0xDC00);
    }
    if (IsShownEscaped(c)) {
      AppendShownEscape(c, ioText);
      continue;
    }
    if (c < 0x800) {
      ioText.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else {
      if (c < 0x10000) {
        ioText.push_back(static_cast<char>(0xE0 | (c >> 12)));
      } else {
        ioText.push_back(static_cast<char>(0xF0 | (c >> 18)));
        ioText.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      }
      ioText.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    ioText.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-8 text with every character that IsShownEscaped but those inKept
// holds written as AppendShownEscape writes it; any other byte as it is.
std::string ShownUTF8(std::string_view inText, std::string_view inKept = {});

// The path's bytes as a URL writes them: letters, digits, '/' and
// -_.!~*'() as they are, every other byte '%' and two upper-case
// hexadecimal digits.
std::string PercentEncodePath(std::string_view inPath);

}  // namespace qorv::platform
