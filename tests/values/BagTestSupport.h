/*
 * Builds random bags from a seed, turns bags into bytes and back, and flattens a bag into one
 * string so that two bags can be compared by comparing texts. A round-trip test can draw a bag
 * from RandomBags, write it with BagStream, read the bytes into a new bag with ReadBag and compare
 * the two Describe results. The seed fixes the sequence of draws, so changing the number or order
 * of Pick calls changes the bags that existing seeds give.
 */
#pragma once
// Helpers of the bag tests: random bags, a structural comparison, the
// 'VBAG' stream form as bytes and back.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "values/VBlob.h"
#include "values/VBoolean.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"
#include "ValueTestSupport.h"

namespace qorv::testing {

// Keys the bag tests share.
inline constexpr StPackedDictionaryKey kA = StaticKey("a");
inline constexpr StPackedDictionaryKey kB = StaticKey("b");
inline constexpr StPackedDictionaryKey kC = StaticKey("c");
inline constexpr StPackedDictionaryKey kX = StaticKey("x");
inline constexpr StPackedDictionaryKey kY = StaticKey("y");
inline constexpr StPackedDictionaryKey kZ = StaticKey("z");

// Holds the one reference of a new bag.
using BagRef = VRefPtr<VValueBag>;
inline BagRef NewBag() { return AdoptRef(new VValueBag); }

inline Bytes BagStream(const VValueBag& inBag, bool inSwap = false) { return StreamForm(inBag, inSwap); }

// Reads a bag from the bytes; returns the read's result.
inline VError ReadBag(VValueBag& ioBag, const Bytes& inBytes, bool inSwap = false) {
  VConstPtrStream stream(inBytes.data(), inBytes.size());
  stream.SetNeedSwap(inSwap);
  stream.OpenReading();
  VError error = ioBag.ReadFromStream(&stream);
  stream.CloseReading();
  return error;
}

// Which kinds the random bags use; a JSON round trip keeps only some.
enum class Kinds { kAll, kJSON };

class RandomBags {
 public:
  explicit RandomBags(uint32_t inSeed, Kinds inKinds = Kinds::kAll) : fRandom(inSeed), fKinds(inKinds) {}

  // Fills one bag and calls itself for the children with one depth less; at depth 0 a bag gets
  // attributes but no elements. A bag holds at most 3 names with 3 children each, so depth 2 gives
  // at most 1 + 9 + 81 = 91 bags.
  BagRef Make(int inDepth) {
    BagRef bag = NewBag();
    const int attributes = Pick(0, 7);
    for (int i = 0; i < attributes; ++i) SetRandomAttribute(*bag, Name(i));
    if (Pick(0, 3) == 0) bag->SetAttribute(VValueBag::CDataAttributeName(), VString(Text().c_str()));
    if (inDepth > 0) {
      const int names = Pick(0, 3);
      for (int n = 0; n < names; ++n) {
        const int children = Pick(1, 3);
        const VString name(("child" + std::to_string(n)).c_str());
        // The temporary reference dies at the end of the statement, so the child lives on through
        // the reference AddElement takes.
        for (int c = 0; c < children; ++c) bag->AddElement(name, Make(inDepth - 1).Get());
      }
    }
    return bag;
  }

  int Pick(int inLow, int inHigh) { return std::uniform_int_distribution<int>(inLow, inHigh)(fRandom); }

 private:
  // Names of every length class, non-ASCII ones included.
  VString Name(int inIndex) {
    static const char* const kNames[] = {"a", "name", "\xC3\xA9t\xC3\xA9", "with space", "x_", "long_attribute_name_past_16"};
    // The index is a single digit from 0 to 6 and comes last, so two attributes of one bag cannot
    // get the same name.
    return VString((std::string(kNames[Pick(0, 5)]) + std::to_string(inIndex)).c_str());
  }

  std::string Text() {
    // Texts that strain the writers: empty, with characters XML has to escape, with a line break,
    // non-ASCII, and with the mark that ends a CDATA section.
    static const char* const kTexts[] = {"", "plain", "a < b & c", "line\nbreak", "\xE2\x82\xAC uro", "]]>"};
    return kTexts[Pick(0, 5)];
  }

  void SetRandomAttribute(VValueBag& ioBag, const VString& inName) {
    const StPackedDictionaryKey key(inName);
    // JSON bags draw from the first four cases, so a kind that JSON cannot keep belongs after case
    // 3.
    const int kind = fKinds == Kinds::kJSON ? Pick(0, 3) : Pick(0, 10);
    switch (kind) {
      case 0: ioBag.SetAttribute(key, VString(Text().c_str())); break;
      // A 32-bit draw less 2^40 lies between -1099511627776 and -1095216660481, so it needs more
      // than 32 bits.
      case 1: ioBag.SetAttribute(key, VLong8(static_cast<int64_t>(fRandom()) - (int64_t{1} << 40))); break;
      case 2: ioBag.SetAttribute(key, VBoolean(static_cast<uint8_t>(Pick(0, 1)))); break;
      case 3: ioBag.SetAttribute(key, VReal(Pick(-1000, 1000) + 0.25)); break;
      case 4: ioBag.SetAttribute(key, VLong(Pick(-100000, 100000))); break;
      case 5: ioBag.SetAttribute(key, VWord(static_cast<int16_t>(Pick(-30000, 30000)))); break;
      case 6: ioBag.SetAttribute(key, VByte(static_cast<int8_t>(Pick(-100, 100)))); break;
      case 7: {
        VTime time;
        time.FromUTCTime(static_cast<short>(Pick(1900, 2100)), 3, 4, 5, 6, 7, 8);
        ioBag.SetAttribute(key, time);
        break;
      }
      case 8: {
        VDuration duration;
        duration.FromNbMilliseconds(Pick(0, 1 << 30));
        ioBag.SetAttribute(key, duration);
        break;
      }
      case 9: ioBag.SetAttribute(key, VUUID(true)); break;
      default: {
        const std::string bytes = Text();
        ioBag.SetAttribute(key, VBlobWithPtr(bytes.data(), bytes.size()));
        break;
      }
    }
  }

  std::mt19937 fRandom;
  Kinds fKinds;
};

// The value's text, with its kind in front.
inline std::string ValueText(const VValueSingle* inValue) {
  if (inValue == nullptr) return "<none>";
  VString text;
  inValue->GetXMLString(text);
  if (const VBlob* blob = dynamic_cast<const VBlob*>(inValue)) {
    // Blobs are shown by their raw bytes behind a fixed 11, so the four bytes of "blob" give
    // "11:blob".
    std::string bytes(blob->GetSize(), '\0');
    blob->GetData(bytes.data(), bytes.size(), 0);
    return "11:" + bytes;
  }
  return std::to_string(inValue->GetValueInfo()->GetKind()) + ":" + to_string(text);
}

// Every attribute (name, kind and text) and every element, in order.
inline std::string Describe(const VValueBag& inBag) {
  // An empty bag gives "{}", and one with two empty children named child0 gives "{child0[{}{}]}".
  // Positions in bags and lists start at 1.
  std::string text = "{";
  VString name;
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    const VValueSingle* value = inBag.GetNthAttribute(i, &name);
    text += to_string(name) + "=" + ValueText(value) + ";";
  }
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag.GetNthElementName(i, &name);
    text += to_string(name) + "[";
    for (int j = 1; j <= list->GetCount(); ++j) text += Describe(*list->GetNth(j));
    text += "]";
  }
  return text + "}";
}

}  // namespace qorv::testing
