/*
 * Turns bytes into Base64 text and back, using tables built at compile time from the two
 * alphabets. Encoding looks up two characters for every 12 bits, then writes the one or two
 * leftover bytes separately. Decoding merges four table words into the three bytes of a group; a
 * slower loop takes the groups this leaves over and finds the exact character at fault. The
 * standard form settles padding in its final group, while the URL-safe form reads its tail from
 * the text length. Results go into the caller's buffer, and its data size on return tells how many
 * bytes count.
 */
#include "memory_strings/Base64Coder.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "memory_strings/VMemory.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

namespace qorv {

namespace {

// Lies above 63, so it can't be mistaken for a 6-bit value, and a plain "> 63" test catches it
// too.
constexpr unsigned char kInvalid = 255;

// The 6-bit value of each byte in an alphabet, kInvalid for the others.
struct InverseTable {
  unsigned char fAt[256];
};

constexpr InverseTable MakeInverseTable(const char* inAlphabet) {
  InverseTable table{};
  // Every entry is marked first: one left at 0 would decode as the alphabet's first character,
  // "A".
  for (int c = 0; c < 256; ++c) table.fAt[c] = kInvalid;
  for (unsigned char v = 0; v < 64; ++v) table.fAt[static_cast<unsigned char>(inAlphabet[v])] = v;
  return table;
}

constexpr InverseTable kStandardInverse = MakeInverseTable(Base64Coder::sBase64Alphabet);
constexpr InverseTable kURLInverse = MakeInverseTable(Base64Coder::sBase64URLAlphabet);

// Both halves of a 24-bit group at once: entry x holds the two characters of
// the 12 bits x.
struct PairTable {
  char fPairs[4096][2];
};

// Example with the standard alphabet: "Man" is 0x4D616E, whose upper 12 bits 0x4D6 are 1238 = 19 *
// 64 + 22, giving "TW"; the lower 12 bits give "Fu".
constexpr PairTable MakePairTable(const char* inAlphabet) {
  PairTable table{};
  for (int x = 0; x < 4096; ++x) {
    table.fPairs[x][0] = inAlphabet[x >> 6];
    table.fPairs[x][1] = inAlphabet[x & 63];
  }
  return table;
}

constexpr PairTable kStandardPairs = MakePairTable(Base64Coder::sBase64Alphabet);
constexpr PairTable kURLPairs = MakePairTable(Base64Coder::sBase64URLAlphabet);

// Each character of a group already shifted to its place in the three bytes
// of a little-endian 32-bit word; a character outside the alphabet sets bit
// 24, so one test of the merged word checks all four.
struct QuadTable {
  uint32_t fAt[4][256];
};

// Entries of valid characters use bits 0 to 23 only, so a merged word reaches 0x01000000 exactly
// when at least one of its characters is bad.
constexpr uint32_t kBadQuad = 0x01FFFFFF;

constexpr QuadTable MakeQuadTable(const char* inAlphabet) {
  QuadTable table{};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 256; ++c) table.fAt[i][c] = kBadQuad;
  for (uint32_t v = 0; v < 64; ++v) {
    auto c = static_cast<unsigned char>(inAlphabet[v]);
    // The first decoded byte sits in the low 8 bits, the second in bits 8 to 15, the third in bits
    // 16 to 23. "TWFu" has the values 19, 22, 5 and 46, which merge to 0x6E614D and are stored as
    // 4D 61 6E 00.
    table.fAt[0][c] = v << 2;
    table.fAt[1][c] = (v >> 4) | ((v & 15) << 12);
    table.fAt[2][c] = ((v >> 2) << 8) | ((v & 3) << 22);
    table.fAt[3][c] = v << 16;
  }
  return table;
}

constexpr QuadTable kStandardQuads = MakeQuadTable(Base64Coder::sBase64Alphabet);
constexpr QuadTable kURLQuads = MakeQuadTable(Base64Coder::sBase64URLAlphabet);

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Encodes whole groups of three bytes.
char* EncodeGroups(const unsigned char* inBytes, size_t inGroups, const PairTable& inTable, char* outText) {
  size_t g = 0;
  // Two groups from one 8-byte load, as long as a third group follows so
  // that the load stays inside the bytes.
  for (; g + 3 <= inGroups; g += 2, inBytes += 6, outText += 8) {
    // Eight bytes are loaded but only six are used. After the swap the first byte is the most
    // significant, so the two groups are bits 40 to 63 and bits 16 to 39.
    uint64_t bits;
    std::memcpy(&bits, inBytes, 8);
    if constexpr (kLittleEndian) bits = __builtin_bswap64(bits);
    auto first = static_cast<uint32_t>(bits >> 40);
    auto second = static_cast<uint32_t>(bits >> 16) & 0xFFFFFF;
    char text[8];
    std::memcpy(text, inTable.fPairs[first >> 12], 2);
    std::memcpy(text + 2, inTable.fPairs[first & 0xFFF], 2);
    std::memcpy(text + 4, inTable.fPairs[second >> 12], 2);
    std::memcpy(text + 6, inTable.fPairs[second & 0xFFF], 2);
    std::memcpy(outText, text, 8);
  }
  // The one or two groups that the wide loop leaves are read byte by byte, so nothing past the
  // input is touched.
  for (; g < inGroups; ++g, inBytes += 3, outText += 4) {
    uint32_t v = (static_cast<uint32_t>(inBytes[0]) << 16) | (static_cast<uint32_t>(inBytes[1]) << 8) | inBytes[2];
    std::memcpy(outText, inTable.fPairs[v >> 12], 2);
    std::memcpy(outText + 2, inTable.fPairs[v & 0xFFF], 2);
  }
  return outText;
}

// Decodes groups as long as their characters are in the alphabet, all but
// the last one, which is left to the caller; returns the groups done. Each
// group stores four bytes: the fourth is overwritten by the next group, so
// nothing is written past the last group's bytes.
size_t DecodeQuadsAhead(const QuadTable& inTable, const unsigned char* inText, size_t inQuads,
                        unsigned char* outBytes) {
  size_t q = 0;
  // Written as q + 1 < inQuads rather than q < inQuads - 1, which would wrap around when there are
  // no groups.
  for (; q + 1 < inQuads; ++q, inText += 4, outBytes += 3) {
    uint32_t word = inTable.fAt[0][inText[0]] | inTable.fAt[1][inText[1]] | inTable.fAt[2][inText[2]] |
                    inTable.fAt[3][inText[3]];
    // Stops before storing, so q counts good groups only and the caller resumes at the bad one.
    if (word >= 0x01000000) break;
    std::memcpy(outBytes, &word, 4);
  }
  return q;
}

bool IsBase64WhiteSpace(unsigned char inChar) {
  return inChar == 0x09 || inChar == 0x0A || inChar == 0x0D || inChar == 0x20;
}

// The standard decoder on a text without white space.
bool DecodeStandard(const unsigned char* inText, size_t inSize, Base64Coder::Buffer& ioBuffer) {
  // Padding makes each standard text a multiple of four characters, so any other length is refused
  // before a byte is written.
  if (inSize % 4 != 0) return false;
  if (inSize == 0) return ioBuffer.SetDataSize(0);
  size_t quads = inSize / 4;
  if (!ioBuffer.SetAllocatedSize(3 * quads + 1)) return false;
  auto* bytes = static_cast<unsigned char*>(ioBuffer.GetDataPtr());
  size_t textIndex = 0, byteIndex = 0;
  // The last group is held back because "=" is outside the alphabet and would fail here. For the
  // same reason, "=" in an earlier group makes the text invalid.
  bool ok = Base64Coder::_DecodeQuads(Base64Coder::sBase64Inverse, inText, quads - 1, bytes, textIndex, byteIndex);
  if (ok) {
    // The last group may carry padding.
    const unsigned char* last = inText + textIndex;
    const unsigned char* inverse = Base64Coder::sBase64Inverse;
    unsigned a = inverse[last[0]], b = inverse[last[1]], c = inverse[last[2]], d = inverse[last[3]];
    ok = false;
    if (a != kInvalid && b != kInvalid) {
      if (c != kInvalid && d != kInvalid) {
        bytes[byteIndex++] = static_cast<unsigned char>((a << 2) | (b >> 4));
        bytes[byteIndex++] = static_cast<unsigned char>((b << 4) | (c >> 2));
        bytes[byteIndex++] = static_cast<unsigned char>((c << 6) | d);
        ok = true;
      } else if (last[2] == '=' && last[3] == '=') {
        // Two characters carry 12 bits for one byte, and the four spare bits must be zero. "TQ=="
        // decodes to "M", but "TR==" is refused, so two texts can't stand for the same byte.
        if ((b & 15) == 0) {
          bytes[byteIndex++] = static_cast<unsigned char>((a << 2) | (b >> 4));
          ok = true;
        }
      } else if (c != kInvalid && last[3] == '=') {
        // Three characters carry 18 bits for two bytes, so two bits are spare: "TWE=" gives "Ma",
        // while "TWF=" is refused.
        if ((c & 3) == 0) {
          bytes[byteIndex++] = static_cast<unsigned char>((a << 2) | (b >> 4));
          bytes[byteIndex++] = static_cast<unsigned char>((b << 4) | (c >> 2));
          ok = true;
        }
      }
    }
  }
  // Set on failure too, so that a caller who keeps partial results sees just the whole groups
  // decoded before the fault.
  ioBuffer.SetDataSize(byteIndex);
  return ok;
}

}  // namespace

// _DecodeQuads recognises these tables by address to choose its fast path; a copy of one would
// still decode, but through the slow loop.
const unsigned char (&Base64Coder::sBase64Inverse)[256] = kStandardInverse.fAt;
const unsigned char (&Base64Coder::sBase64URLInverse)[256] = kURLInverse.fAt;

bool Base64Coder::_Encode(const void* inData, size_t inSize, Buffer& ioBuffer, int inLineGroups, bool inURLSafe) {
  if (inURLSafe || inLineGroups < 0) inLineGroups = 0;
  ioBuffer.SetAllocatedSize(0);
  if (inSize == 0) return true;
  if (inData == nullptr) return false;

  // Rounds up without computing inSize + 2, which could wrap for a huge size.
  size_t groups = inSize / 3 + (inSize % 3 != 0 ? 1 : 0);
  // Four characters a group, and at most two more for a line break.
  if (groups > SIZE_MAX / 6) return false;
  size_t textSize = 4 * groups;
  // An upper bound, since a break that would end the text is left out: 57 bytes at 19 groups a
  // line reserve 78 characters and write 76. The data size set at the end drops the excess.
  if (inLineGroups > 0) textSize += 2 * (groups / static_cast<size_t>(inLineGroups));
  if (!ioBuffer.SetAllocatedSize(textSize)) return false;

  const PairTable& pairs = inURLSafe ? kURLPairs : kStandardPairs;
  const char* alphabet = inURLSafe ? sBase64URLAlphabet : sBase64Alphabet;
  const auto* bytes = static_cast<const unsigned char*>(inData);
  char* text = static_cast<char*>(ioBuffer.GetDataPtr());
  char* out = text;
  size_t whole = inSize / 3;
  if (inLineGroups == 0) {
    out = EncodeGroups(bytes, whole, pairs, out);
  } else {
    auto line = static_cast<size_t>(inLineGroups);
    for (size_t done = 0; done < whole;) {
      // Takes one line at a time, the last perhaps shorter. The break test below compares with
      // groups, which includes a partial group, so 58 bytes at 19 groups a line do get a break
      // before their final four characters.
      size_t count = whole - done < line ? whole - done : line;
      out = EncodeGroups(bytes + 3 * done, count, pairs, out);
      done += count;
      // No break after the very last group.
      if (done % line == 0 && done < groups) {
        *out++ = 0x0D;
        *out++ = 0x0A;
      }
    }
  }
  const unsigned char* rest = bytes + 3 * whole;
  switch (inSize % 3) {
    // Eight bits fill one character and a quarter-filled... second one whose low four bits are
    // zero, as the decoders require: "M" becomes "TQ==", or "TQ" in the URL-safe form.
    case 1:
      *out++ = alphabet[rest[0] >> 2];
      *out++ = alphabet[(rest[0] & 3) << 4];
      if (!inURLSafe) {
        *out++ = '=';
        *out++ = '=';
      }
      break;
    // Sixteen bits need three characters, the last with two zero bits: "Ma" becomes "TWE=".
    case 2:
      *out++ = alphabet[rest[0] >> 2];
      *out++ = alphabet[((rest[0] & 3) << 4) | (rest[1] >> 4)];
      *out++ = alphabet[(rest[1] & 15) << 2];
      if (!inURLSafe) *out++ = '=';
      break;
    default:
      break;
  }
  ioBuffer.SetDataSize(static_cast<size_t>(out - text));
  return true;
}

bool Base64Coder::Decode(const void* inText, size_t inSize, Buffer& ioBuffer, bool inURLSafe,
                         bool inKeepOnFailure) {
  ioBuffer.SetAllocatedSize(0);
  if (inSize == 0) return true;
  if (inText == nullptr) return false;
  const auto* text = static_cast<const unsigned char*>(inText);
  bool ok = inURLSafe ? _DecodeBase64URL(text, inSize, ioBuffer) : _DecodeBase64(text, inSize, ioBuffer);
  // The decoders leave the bytes before the fault in the buffer, so they are dropped here unless
  // the caller asked for them.
  if (!ok && !inKeepOnFailure) ioBuffer.SetAllocatedSize(0);
  return ok;
}

bool Base64Coder::_DecodeBase64(const unsigned char* inText, size_t inSize, Buffer& ioBuffer) {
  // Most texts hold no white space: decode them straight away, and look for
  // white space only when that fails.
  if (DecodeStandard(inText, inSize, ioBuffer)) return true;
  size_t first = 0;
  while (first < inSize && !IsBase64WhiteSpace(inText[first])) ++first;
  // Without white space a second try would fail in the same way, so the first result stands,
  // partial bytes included.
  if (first == inSize) return false;

  // Removing characters can only shorten the text, so inSize bytes are enough.
  auto* compact = static_cast<unsigned char*>(VMemory::NewPtr(inSize, static_cast<int>(Tag("memb"))));
  if (compact == nullptr) {
    _ThrowError(VE_NOT_ENOUGH_MEMORY);
    return false;
  }
  std::memcpy(compact, inText, first);
  size_t size = first;
  // Starts after the white space found at first; what precedes it was copied in one block.
  for (size_t i = first + 1; i < inSize; ++i)
    if (!IsBase64WhiteSpace(inText[i])) compact[size++] = inText[i];
  bool ok = DecodeStandard(compact, size, ioBuffer);
  VMemory::DisposePtr(compact);
  return ok;
}

bool Base64Coder::_DecodeBase64URL(const unsigned char* inText, size_t inSize, Buffer& ioBuffer) {
  size_t quads = inSize / 4;
  // Room for the whole groups plus the tail, which adds two bytes at most.
  if (!ioBuffer.SetAllocatedSize(3 * quads + 4)) return false;
  auto* bytes = static_cast<unsigned char*>(ioBuffer.GetDataPtr());
  size_t textIndex = 0, byteIndex = 0;
  bool ok = _DecodeQuads(sBase64URLInverse, inText, quads, bytes, textIndex, byteIndex);
  if (ok) {
    const unsigned char* rest = inText + textIndex;
    const unsigned char* inverse = sBase64URLInverse;
    switch (inSize % 4) {
      case 0:
        break;
      // A single leftover character holds six bits, too few for a byte, so no encoded text has
      // this length.
      case 1:
        ok = false;
        break;
      case 2: {
        unsigned a = inverse[rest[0]], b = inverse[rest[1]];
        // The spare bits must be zero here as well, although no padding announces the short group.
        ok = a != kInvalid && b != kInvalid && (b & 15) == 0;
        if (ok) bytes[byteIndex++] = static_cast<unsigned char>((a << 2) | (b >> 4));
        break;
      }
      default: {
        unsigned a = inverse[rest[0]], b = inverse[rest[1]], c = inverse[rest[2]];
        ok = a != kInvalid && b != kInvalid && c != kInvalid && (c & 3) == 0;
        if (ok) {
          bytes[byteIndex++] = static_cast<unsigned char>((a << 2) | (b >> 4));
          bytes[byteIndex++] = static_cast<unsigned char>((b << 4) | (c >> 2));
        }
        break;
      }
    }
  }
  ioBuffer.SetDataSize(byteIndex);
  return ok;
}

bool Base64Coder::_DecodeQuads(const unsigned char* inInverse, const unsigned char* inText, size_t inQuads,
                               unsigned char* outBytes, size_t& ioTextIndex, size_t& ioByteIndex) {
  const unsigned char* text = inText + ioTextIndex;
  unsigned char* out = outBytes + ioByteIndex;
  size_t q = 0;
  const QuadTable* quads = inInverse == sBase64Inverse ? &kStandardQuads
                           : inInverse == sBase64URLInverse ? &kURLQuads
                                                             : nullptr;
  // The merged words have their bytes in little-endian order, so other machines, like other
  // tables, use the loop below for all groups.
  if (kLittleEndian && quads != nullptr) {
    q = DecodeQuadsAhead(*quads, text, inQuads, out);
    text += 4 * q;
    out += 3 * q;
  }
  // The last group, any group of another table, and the group at fault.
  for (; q < inQuads; ++q, text += 4, out += 3) {
    unsigned v[4] = {inInverse[text[0]], inInverse[text[1]], inInverse[text[2]], inInverse[text[3]]};
    for (int k = 0; k < 4; ++k) {
      if (v[k] > 63) {
        // Counts from inText up to and including the bad character: a fault in the third character
        // of the second group gives 4 + 2 + 1 = 7, with the byte index at 3.
        ioTextIndex = static_cast<size_t>(text - inText) + static_cast<size_t>(k) + 1;
        ioByteIndex = static_cast<size_t>(out - outBytes);
        return false;
      }
    }
    out[0] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    out[1] = static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2));
    out[2] = static_cast<unsigned char>((v[2] << 6) | v[3]);
  }
  ioTextIndex = static_cast<size_t>(text - inText);
  ioByteIndex = static_cast<size_t>(out - outBytes);
  return true;
}

void Base64Coder::DO_EncodeChecksumBase64(const unsigned char* inDigest, size_t inSize, VString& outString) {
  outString.Clear();
  Buffer text;
  // Base64 characters are all ASCII, so the text can be read as UTF-8 unchanged.
  if (_Encode(inDigest, inSize, text, 0, false) && text.GetDataSize() > 0)
    outString.FromBlock(text.GetDataPtr(), text.GetDataSize(), VTC_UTF_8);
}

void Base64Coder::DO_EncodeChecksumHexa(const unsigned char* inDigest, size_t inSize, VString& outString) {
  static const char kDigits[] = "0123456789abcdef";
  outString.Clear();
  if (inSize == 0) return;
  // The limit keeps 2 * inSize within an int: at most 0x3FFFFFFF bytes, or 0x7FFFFFFE digits.
  if (inDigest == nullptr || inSize > 0x7FFFFFFF / 2) return;
  int units = static_cast<int>(2 * inSize);
  UniChar local[256];
  // Digests of up to 128 bytes fit the local array; only longer ones need a block, which is freed
  // below.
  UniChar* hex = units <= 256 ? local
                              : static_cast<UniChar*>(VMemory::NewPtr(static_cast<size_t>(units) * sizeof(UniChar),
                                                                      static_cast<int>(Tag("memb"))));
  if (hex == nullptr) return;
  for (size_t i = 0; i < inSize; ++i) {
    hex[2 * i] = static_cast<UniChar>(kDigits[inDigest[i] >> 4]);
    hex[2 * i + 1] = static_cast<UniChar>(kDigits[inDigest[i] & 15]);
  }
  outString.FromUniString(hex, units);
  if (hex != local) VMemory::DisposePtr(hex);
  // A text that could not be sized stays empty rather than partial.
  if (outString.GetLength() != units) outString.Clear();
}

}  // namespace qorv
