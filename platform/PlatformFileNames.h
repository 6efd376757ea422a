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
#include <string>
#include <string_view>

namespace qorv::platform {

constexpr char16_t kEscapedByteBase = 0xDC00;

// Appends the text of the bytes.
void AppendFileNameText(const char* inBytes, size_t inCount, std::u16string& ioText);

// Appends the bytes of the text; false, with ioBytes as it was, when the text
// has no byte form.
bool AppendFileNameBytes(const char16_t* inUnits, size_t inCount, std::string& ioBytes);

// The path's bytes as a URL writes them: letters, digits, '/' and
// -_.!~*'() as they are, every other byte '%' and two upper-case
// hexadecimal digits.
std::string PercentEncodePath(std::string_view inPath);

}  // namespace qorv::platform
