/*
 * Checks Base64 encoding and decoding in the standard and URL-safe alphabets, and the checksum
 * texts made from digests. Two helpers copy their input into a block of its own, run the coder on
 * a local buffer and hand the result back as a string, so most tests just compare strings. Other
 * tests call the coder directly, to see null pointers, huge sizes, the group decoder's running
 * indexes or a lack of memory. Failures are checked for what they leave in the output buffer as
 * well as for the answer.
 */
#include "memory_strings/Base64Coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VString.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::StNoMemory;
using qorv::testing::Show;
using qorv::testing::TakeLastError;

namespace {

using Buffer = Base64Coder::Buffer;

// The string is built from the size and not up to a terminator, so decoded zero bytes survive the
// comparison.
std::string Text(const Buffer& inBuffer) {
  return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

// Both directions read from blocks of exactly the input's size, so that a
// read past its end is caught by the address checker.
std::string Encode(const std::string& inBytes, bool inURLSafe, int inLineGroups = 0) {
  std::vector<unsigned char> exact(inBytes.begin(), inBytes.end());
  Buffer out;
  // A failed encode is recorded here but does not stop the test; the caller then compares whatever
  // the buffer holds.
  EXPECT_TRUE(Base64Coder::_Encode(exact.data(), exact.size(), out, inLineGroups, inURLSafe));
  return Text(out);
}

// outBytes is filled on failure too, so a test can see what a refused text left behind. inKeep
// asks the coder to leave the bytes decoded before the fault.
bool Decode(const std::string& inText, bool inURLSafe, std::string* outBytes, bool inKeep = false) {
  std::vector<unsigned char> exact(inText.begin(), inText.end());
  Buffer out;
  // An empty text goes in as a null pointer with size 0, which has to succeed: the round trip of
  // length 0 depends on it.
  bool ok = Base64Coder::Decode(exact.empty() ? nullptr : exact.data(), exact.size(), out, inURLSafe, inKeep);
  if (outBytes != nullptr) *outBytes = Text(out);
  return ok;
}

// A text, whether it decodes, and the bytes it then leaves (none when it
// does not).
struct DecodeCase {
  const char* fText;
  bool fOK;
  std::string fBytes;
};

// fText is a C string and ends at its first zero byte, so a text with a zero inside cannot be a
// row of these tables.
void ExpectDecodes(const DecodeCase& inCase, bool inURLSafe) {
  std::string bytes = "untouched";
  EXPECT_EQ(Decode(inCase.fText, inURLSafe, &bytes), inCase.fOK) << inCase.fText;
  EXPECT_EQ(bytes, inCase.fBytes) << inCase.fText;
}

}  // namespace

// Rebuilds each inverse entry from the position of the character in its alphabet; 255 stands for a
// character outside it.
TEST(Base64Coder, InverseTablesMatchTheAlphabets) {
  for (int c = 0; c < 256; ++c) {
    const char* inStandard = std::strchr(Base64Coder::sBase64Alphabet, c);
    const char* inURL = std::strchr(Base64Coder::sBase64URLAlphabet, c);
    // strchr finds the terminator when asked for 0, which would give 0 the position just past the
    // alphabet, hence the separate test of c.
    int standard = c != 0 && inStandard != nullptr ? static_cast<int>(inStandard - Base64Coder::sBase64Alphabet) : 255;
    int url = c != 0 && inURL != nullptr ? static_cast<int>(inURL - Base64Coder::sBase64URLAlphabet) : 255;
    EXPECT_EQ(Base64Coder::sBase64Inverse[c], standard) << c;
    EXPECT_EQ(Base64Coder::sBase64URLInverse[c], url) << c;
  }
}

TEST(Base64Coder, EncodesBothAlphabetsWithAndWithoutPadding) {
  struct Case {
    std::string fBytes;
    const char* fStandard;
    const char* fURL;
  };
  // One byte left over gives two characters and two pads, two bytes give three and one; the URL
  // form drops the pads. FB FF splits into the values 62, 63 and 60, so it shows both characters
  // in which the alphabets differ.
  const Case cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
      {"\xFF\xFF\xFF\xFE", "/////g==", "_____g"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.fBytes, false), c.fStandard);
    EXPECT_EQ(Encode(c.fBytes, true), c.fURL);
  }
}

TEST(Base64Coder, BreaksLinesBetweenGroupsButNeverAfterTheLast) {
  // The count is in groups of four characters: with 1, the two groups of "abcdef" get one CR LF
  // between them.
  EXPECT_EQ(Encode("abcdef", false, 1), "YWJj\r\nZGVm");
  EXPECT_EQ(Encode("abcdefg", false, 2), "YWJjZGVm\r\nZw==");
  // Twelve bytes make four groups, an exact multiple of the line length, and still no break
  // follows the fourth.
  EXPECT_EQ(Encode("abcdefghijkl", false, 2), "YWJjZGVm\r\nZ2hpamts");
  EXPECT_EQ(Encode("abcdefghijk", false, 2), "YWJjZGVm\r\nZ2hpams=");
  // The URL-safe form and a negative length never break.
  EXPECT_EQ(Encode("abcdef", true, 1), "YWJjZGVm");
  EXPECT_EQ(Encode("abcdef", false, -1), "YWJjZGVm");
}

TEST(Base64Coder, DecodesTheStandardForm) {
  // White space is skipped even between pads. "YR==" and "YWJ=" fail because the bits left over
  // after the last byte are not zero: R is 17, binary 010001, and only its top two bits belong to
  // the byte. "Y===" carries six bits, too few for a byte, and "YQ==YQ==" goes on after its
  // padding.
  const DecodeCase cases[] = {
      {"YQ==", true, "a"},
      {"YWI=", true, "ab"},
      {"YWJj", true, "abc"},
      {"Zm9vYmFy", true, "foobar"},
      {"+/8=", true, "\xFB\xFF"},
      {" Y Q\r\n=\t= ", true, "a"},
      {"YWJj\r\nZGVm", true, "abcdef"},
      {" \r\n\t ", true, ""},
      {"YQ=", false, ""},
      {"YR==", false, ""},
      {"YWJ=", false, ""},
      {"Y===", false, ""},
      {"====", false, ""},
      {"YQ=a", false, ""},
      {"YQ==YQ==", false, ""},
      {"-_8=", false, ""},
      {"YW\x80j", false, ""},
      {"Y", false, ""},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c, false);
  std::string bytes;
  // The length is passed explicitly so that the zero byte reaches the decoder as a bad character.
  EXPECT_FALSE(Decode(std::string("YW\0j", 4), false, &bytes));
}

TEST(Base64Coder, DecodesTheURLSafeForm) {
  // This form takes neither pads nor white space. A length of one more than a multiple of four, as
  // in "Y" and "YWJjY", leaves a lone character that cannot make a byte.
  const DecodeCase cases[] = {
      {"YQ", true, "a"},         {"YWI", true, "ab"},   {"YWJj", true, "abc"}, {"-_8", true, "\xFB\xFF"},
      {"Zm9vYmE", true, "fooba"}, {"YQ==", false, ""},   {"Y", false, ""},      {"*Q", false, ""},
      {"YR", false, ""},         {"YWJ", false, ""},    {"+/8", false, ""},    {"YW Jj", false, ""},
      {"YWJjY", false, ""},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c, true);
}

TEST(Base64Coder, EmptyTextDecodesToNothingAndMissingTextFails) {
  Buffer out;
  // Old content in the buffer shows that decoding an empty text clears it and doesn't merely add
  // nothing.
  out.AddData("old", 3);
  EXPECT_TRUE(Base64Coder::Decode("", 0, out, false, false));
  EXPECT_EQ(out.GetDataSize(), 0u);
  EXPECT_FALSE(Base64Coder::Decode(nullptr, 4, out, false, false));
  EXPECT_FALSE(Base64Coder::Decode(nullptr, 4, out, true, false));
  EXPECT_FALSE(Base64Coder::_Encode(nullptr, 3, out, 0, false));
  EXPECT_EQ(out.GetDataSize(), 0u);
}

TEST(Base64Coder, KeepOnFailureKeepsTheBytesBeforeTheFault) {
  std::string bytes;
  // The fault opens the third group, so the two whole groups before it give six bytes.
  EXPECT_FALSE(Decode("YWJjZGVm*mdo", false, &bytes, true));
  EXPECT_EQ(bytes, "abcdef");
  EXPECT_FALSE(Decode("YWJjZGVm*mdo", false, &bytes, false));
  EXPECT_EQ(bytes, "");
  // Here the fault is the ninth character, left alone after two whole groups.
  EXPECT_FALSE(Decode("YWJjZGVmZ", true, &bytes, true));
  EXPECT_EQ(bytes, "abcdef");
}

TEST(Base64Coder, DecodeQuadsStopsJustPastTheFirstBadCharacter) {
  const unsigned char text[] = "YWJjZGVmZ*dp";
  unsigned char bytes[9] = {};
  size_t textIndex = 0, byteIndex = 0;
  // The '*' is at index 9 and the index has already moved past it, to 10. The third group writes
  // nothing, so byteIndex stays at 6.
  EXPECT_FALSE(Base64Coder::_DecodeQuads(Base64Coder::sBase64Inverse, text, 3, bytes, textIndex, byteIndex));
  EXPECT_EQ(textIndex, 10u);
  EXPECT_EQ(byteIndex, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), "abcdef");

  // Zero groups succeed; decoding resumes from the given indexes and writes
  // exactly three bytes a group.
  textIndex = 4;
  // Starting at byte 1 leaves guard bytes on both sides: "ZGVm" fills bytes 1 to 3, and bytes 0
  // and 4 must keep 0xEE.
  byteIndex = 1;
  unsigned char guarded[8];
  std::memset(guarded, 0xEE, sizeof(guarded));
  EXPECT_TRUE(Base64Coder::_DecodeQuads(Base64Coder::sBase64Inverse, text, 0, guarded, textIndex, byteIndex));
  EXPECT_TRUE(Base64Coder::_DecodeQuads(Base64Coder::sBase64Inverse, text, 1, guarded, textIndex, byteIndex));
  EXPECT_EQ(textIndex, 8u);
  EXPECT_EQ(byteIndex, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(guarded + 1), 3), "def");
  EXPECT_EQ(guarded[0], 0xEE);
  EXPECT_EQ(guarded[4], 0xEE);
}

TEST(Base64Coder, RoundTripsEveryLengthInBothAlphabets) {
  // The fixed seed makes a failing length repeatable.
  std::mt19937 random(7);
  for (size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    for (bool url : {false, true}) {
      std::string back;
      std::string text = Encode(bytes, url);
      ASSERT_TRUE(Decode(text, url, &back)) << length;
      ASSERT_EQ(back, bytes) << length;
    }
    // Line breaks are white space to the standard reader.
    std::string back;
    ASSERT_TRUE(Decode(Encode(bytes, false, 3), false, &back));
    ASSERT_EQ(back, bytes);
  }
}

TEST(Base64Coder, FailsCleanlyWithoutMemoryOrWithImpossibleSizes) {
  const char bytes[] = "abcdef";
  Buffer out;
  // More groups than any block can hold: refused before anything is read.
  EXPECT_FALSE(Base64Coder::_Encode(bytes, SIZE_MAX, out, 0, false));
  // With a break after each group, three bytes become six characters, so half of SIZE_MAX already
  // asks for a text of about SIZE_MAX.
  EXPECT_FALSE(Base64Coder::_Encode(bytes, SIZE_MAX / 2, out, 1, false));
  EXPECT_EQ(out.GetDataSize(), 0u);

  // From here to the end of the test no block can be had; out was made before, starved after.
  StNoMemory noMemory;
  Buffer starved;  // made while no block can be had
  EXPECT_FALSE(Base64Coder::_Encode(bytes, 6, starved, 0, false));
  // Keeping on failure is asked for, yet the buffer must stay empty since nothing could be stored.
  EXPECT_FALSE(Base64Coder::Decode("YWJj", 4, starved, false, true));
  EXPECT_FALSE(Base64Coder::Decode("YWJj", 4, starved, true, true));
  EXPECT_EQ(starved.GetDataSize(), 0u);
  // These failures show only in the answer, with no error raised on the task. Taking the error
  // also clears it, so the check below sees its own.
  EXPECT_EQ(TakeLastError(), VE_OK);

  // White space needs a compact copy of the text: its failure is reported.
  EXPECT_FALSE(Base64Coder::Decode("YW Jj", 5, out, false, false));
  EXPECT_EQ(TakeLastError(), VE_NOT_ENOUGH_MEMORY);
}

TEST(Base64Coder, ChecksumTexts) {
  const unsigned char digest[] = {0x00, 0xAB, 0x10, 0xFF};
  VString text("old");
  Base64Coder::DO_EncodeChecksumHexa(digest, 2, text);
  EXPECT_EQ(Show(text), "00ab");
  Base64Coder::DO_EncodeChecksumHexa(digest, 4, text);
  EXPECT_EQ(Show(text), "00ab10ff");
  Base64Coder::DO_EncodeChecksumHexa(digest, 0, text);
  EXPECT_EQ(Show(text), "");
  // An empty digest gives an empty string, which is distinct from a null one.
  EXPECT_FALSE(text.IsNull());
  // A size whose text cannot have a string length leaves an empty text.
  text.FromCString("old");
  // Two digits a byte would make 0x80000000 characters, one more than an int holds. The digest has
  // just four bytes, so the size must be refused before reading.
  Base64Coder::DO_EncodeChecksumHexa(digest, 0x40000000, text);
  EXPECT_EQ(Show(text), "");

  // A long digest goes through a block of its own.
  std::vector<unsigned char> longDigest(300, 0x5C);
  Base64Coder::DO_EncodeChecksumHexa(longDigest.data(), longDigest.size(), text);
  EXPECT_EQ(text.GetLength(), 600);
  EXPECT_EQ(Show(text).substr(596), "5c5c");

  Base64Coder::DO_EncodeChecksumBase64(digest, 4, text);
  // Checksums use the standard alphabet with its padding.
  EXPECT_EQ(Show(text), "AKsQ/w==");
  Base64Coder::DO_EncodeChecksumBase64(digest, 0, text);
  EXPECT_EQ(Show(text), "");
  text.FromCString("old");
  Base64Coder::DO_EncodeChecksumBase64(nullptr, 4, text);
  EXPECT_EQ(Show(text), "");
}
