#pragma once
// Documents of a few hundred bytes to a few kilobytes whose entities expand,
// wherever the DTD lets them (a default value of the DTD, parameter entities
// between declarations, the text, an attribute value, a comment), either a
// hundred thousand times or into more than a million characters that no
// handler is ever handed. Shared by every reader of the tree that parses
// with the XML library: each must stop them at its bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PlatformXML.h"

namespace qorv::testing {

struct ExpansionCase {
  const char* fName;
  std::string fDeclarations;  // inside the document type's brackets
  std::string fAttributes;    // written on the root element
  std::string fContent;       // the root's content
  // The library counts expansions in the document itself as well, and may
  // stop them first with a message of its own.
  bool fLibraryCounts = false;
  // A tree, holding what each element is given, may stop at its memory
  // bound first.
  bool fTreeMemoryStops = false;
};

inline std::string Repeated(const std::string& inText, int inTimes) {
  std::string text;
  for (int i = 0; i < inTimes; ++i) text += inText;
  return text;
}

// General entities e1..eN, each the one before twice over; e0 is inBase.
inline std::string DoublingEntities(const std::string& inBase, int inLevels) {
  std::string declarations = "<!ENTITY e0 \"" + inBase + "\">";
  for (int i = 1; i <= inLevels; ++i) {
    const std::string previous = "&e" + std::to_string(i - 1) + ";";
    declarations += "<!ENTITY e" + std::to_string(i) + " \"" + previous + previous + "\">";
  }
  return declarations;
}

// inRoot is the root element's name, inBody what the root holds besides:
// the readers that expect a given shape get it, so that only the bounds can
// stop them.
inline std::vector<ExpansionCase> ExpansionCases(const std::string& inRoot) {
  constexpr int kLevels = 16;  // 131,071 expansions
  const std::string top = "&e" + std::to_string(kLevels) + ";";
  // 300 references to 4,000 characters: 1.2 million characters, none kept.
  const std::string spaces(4000, ' ');
  const std::string many = Repeated("&w;", 300);
  std::string parameters = "<!ENTITY % p0 \"\">";
  for (int i = 1; i <= kLevels; ++i) {
    const std::string previous = "&#37;p" + std::to_string(i - 1) + ";";
    parameters += "<!ENTITY % p" + std::to_string(i) + " \"" + previous + previous + "\">";
  }
  return {
      {"an entity doubled in a default value of the DTD",
       DoublingEntities("x", kLevels) + "<!ATTLIST " + inRoot + " v CDATA \"" + top + "\">", "", ""},
      {"an empty entity doubled in a default value of the DTD",
       DoublingEntities("", kLevels) + "<!ATTLIST " + inRoot + " v CDATA \"" + top + "\">", "", ""},
      {"white space collapsed in a tokenized default value of the DTD",
       "<!ENTITY w \"" + spaces + "\"><!ATTLIST " + inRoot + " v NMTOKENS \"x" + many + "x\">", "", ""},
      {"parameter entities doubled between the declarations", parameters + "%p" + std::to_string(kLevels) + ";", "",
       ""},
      {"an empty entity doubled in the text", DoublingEntities("", kLevels), "", top, true},
      {"an empty entity doubled in an attribute value", DoublingEntities("", kLevels), " a=\"" + top + "\"", "",
       true},
      {"a comment of an entity, many times in the text", "<!ENTITY w \"<!--" + spaces + "-->\">", "", many},
      {"a processing instruction of an entity, many times in the text", "<!ENTITY w \"<?pi" + spaces + "?>\">", "",
       many},
      // Expanded once, within the bounds, and given to every element.
      {"a long default value of the DTD on many elements",
       DoublingEntities(std::string(100, 'x'), 12) + "<!ATTLIST x v CDATA \"&e12;\">", "", Repeated("<x/>", 300), false,
       true},
      {"an entity in an attribute value on many elements", DoublingEntities(std::string(100, 'x'), 12), "",
       Repeated("<x v=\"&e12;\"/>", 300), true, true},
  };
}

inline std::string ExpansionDocument(const ExpansionCase& inCase, const std::string& inRoot,
                                     const std::string& inBody = "") {
  return "<!DOCTYPE " + inRoot + " [" + inCase.fDeclarations + "]><" + inRoot + inCase.fAttributes + ">" +
         inCase.fContent + inBody + "</" + inRoot + ">";
}

// The work of expansions on the calling thread from its making on.
class ExpansionWork {
 public:
  using Bound = platform::XMLParseBound;
  uint64_t Readers() const { return Bound::GetReadersMadeOnThisThread() - fReaders; }
  uint64_t Characters() const { return Bound::GetCharactersExpandedOnThisThread() - fCharacters; }

  // The parse of a document of inBytes stopped at the bounds: one reader for
  // the document and one per expansion, and the characters expanded, past
  // the limits by no more than a run of characters the library reads at
  // once (and the empty entities it refers to).
  void ExpectWithinTheBounds(size_t inBytes) const {
    constexpr uint64_t kRun = 16384;
    EXPECT_LE(Readers(), uint64_t{Bound::kMaxEntityExpansions} + 1 + kRun / 3);
    EXPECT_LE(Characters(), Bound::CharacterLimit(inBytes) + kRun);
  }

 private:
  uint64_t fReaders = Bound::GetReadersMadeOnThisThread();
  uint64_t fCharacters = Bound::GetCharactersExpandedOnThisThread();
};

// What a parse stopped by one of those bounds says.
inline bool IsExpansionBoundMessage(const std::string& inMessage, size_t inBytes) {
  using Bound = platform::XMLParseBound;
  return inMessage == "the document expands more than " + std::to_string(Bound::kMaxEntityExpansions) + " entities" ||
         inMessage == "the document expands to more than " + std::to_string(Bound::CharacterLimit(inBytes)) +
                          " characters";
}

}  // namespace qorv::testing
