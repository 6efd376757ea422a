#pragma once
// Base64 text of bytes and back, in the standard alphabet (with '=' padding
// and optional CR LF line breaks) and in the URL-safe one (no padding, no
// line breaks). Static operations over constant tables: no state.

#include <cstddef>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"

QORV_API_BEGIN
namespace qorv {

class VString;

class Base64Coder {
 public:
  using Buffer = VMemoryBuffer<1024, 2, 1048576>;

  static constexpr char sBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char sBase64URLAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Indexed by a byte: its 6-bit value in the matching alphabet, 255 for any
  // byte outside it ('=' and white space included). Made from the alphabets.
  static const unsigned char (&sBase64Inverse)[256];
  static const unsigned char (&sBase64URLInverse)[256];

  // Writes the Base64 text of inSize bytes into ioBuffer (8-bit characters,
  // no terminator). inLineGroups is the line length in groups of four
  // characters, 0 for no line breaks; the URL-safe form never breaks lines.
  static bool _Encode(const void* inData, size_t inSize, Buffer& ioBuffer, int inLineGroups, bool inURLSafe);

  // Decodes inSize bytes of Base64 text into ioBuffer. On failure the buffer
  // is emptied, unless inKeepOnFailure asks to keep the bytes decoded before
  // the fault.
  static bool Decode(const void* inText, size_t inSize, Buffer& ioBuffer, bool inURLSafe, bool inKeepOnFailure);

  // The standard form skips tabs, line feeds, carriage returns and spaces;
  // the URL-safe one accepts neither white space nor '='.
  static bool _DecodeBase64(const unsigned char* inText, size_t inSize, Buffer& ioBuffer);
  static bool _DecodeBase64URL(const unsigned char* inText, size_t inSize, Buffer& ioBuffer);

  // Decodes inQuads groups of four characters from inText + ioTextIndex into
  // outBytes + ioByteIndex (exactly three bytes a group), advancing both
  // indexes. False at the first character outside the alphabet, the text
  // index then just past it.
  static bool _DecodeQuads(const unsigned char* inInverse, const unsigned char* inText, size_t inQuads,
                           unsigned char* outBytes, size_t& ioTextIndex, size_t& ioByteIndex);

  // A digest computed by the caller, as standard Base64 without line breaks
  // (empty when it cannot be encoded) or as lower-case hexadecimal (empty
  // when the text cannot be had).
  static void DO_EncodeChecksumBase64(const unsigned char* inDigest, size_t inSize, VString& outString);
  static void DO_EncodeChecksumHexa(const unsigned char* inDigest, size_t inSize, VString& outString);
};

}  // namespace qorv
QORV_API_END
