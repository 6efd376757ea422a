#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "BagTestSupport.h"
#include "json/VJSONImporter.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "xml_localization/IXMLHandler.h"
#include "xml_localization/VXMLParser.h"

using namespace qorv;
using namespace qorv::testing;

namespace {

std::u16string Units(const VString& inText) {
  return std::u16string(reinterpret_cast<const char16_t*>(inText.GetCPointer()), static_cast<size_t>(inText.GetLength()));
}

std::string XMLOf(const VValueBag& inBag, bool inIndent, const char* inTag = "x") {
  VString text;
  inBag.DumpXML(text, VString(inTag), inIndent);
  return to_string(text);
}

std::string JSONOf(const VValueBag& inBag, uint32_t inOptions = 0) {
  VString text;
  EXPECT_EQ(inBag.GetJSONString(text, inOptions), VE_OK);
  return to_string(text);
}

VString TextWithUnits(std::initializer_list<UniChar> inUnits) {
  VString text;
  for (UniChar unit : inUnits) text.AppendUniChar(unit);
  return text;
}

// Whether the XML parser takes the text as a well-formed document; the
// parser's message when it does not.
bool WellFormed(const VString& inText, std::string& outWhy) {
  StErrorContextInstaller errors(false, true);
  VRefPtr<VNullXMLHandler> sink = AdoptRef(new VNullXMLHandler);
  VXMLParser parser;
  if (parser.Parse(inText, sink.Get(), XML_ValidateNever)) return true;
  VString message;
  if (const VErrorBase* last = errors.GetContext() != nullptr ? errors.GetContext()->GetLast() : nullptr)
    last->GetBag()->GetAttribute(StaticKey("message"), message);
  outWhy = to_string(message);
  return false;
}

}  // namespace

// ===================================================================== XML

TEST(ValueBagXML, WritesElementsWithOrWithoutIndentation) {
  BagRef bag = NewBag();
  EXPECT_EQ(XMLOf(*bag, false), "<x/>");
  bag->AddElement(kY, NewBag().Get());
  EXPECT_EQ(XMLOf(*bag, false), "<x>\n<y/></x>");
  EXPECT_EQ(XMLOf(*bag, true), "<x>\n\t<y/>\n</x>");

  BagRef emptyList = NewBag();
  emptyList->SetElements(kY, AdoptRef(new VBagArray).Get());
  EXPECT_EQ(XMLOf(*emptyList, false), "<x></x>");
  // No layout without a child: a reader would take it for text.
  EXPECT_EQ(XMLOf(*emptyList, true), "<x></x>");

  BagRef hidden = NewBag();
  hidden->SetAttribute(VValueBag::kObjectUnic, VBoolean(1));
  hidden->SetAttribute(VValueBag::kPropertyNameInJSArray, VString("p"));
  hidden->SetAttribute(kA, VLong(1));
  EXPECT_EQ(XMLOf(*hidden, false), "<x a=\"1\"/>");

  // Indentation stops growing at 100 tabs.
  VString tabs;
  VValueBag::DumpXMLIndentation(tabs, 150);
  EXPECT_EQ(tabs.GetLength(), 100);
}

TEST(ValueBagXML, WritesCharacterDataPlainOrInCDataSections) {
  const struct {
    const char* text;
    const char* indented;
    const char* flat;
  } cases[] = {
      {"a & b", "<x><![CDATA[a & b]]></x>", nullptr},
      {"plain", "<x>plain</x>", nullptr},
      {"line1\nline2", "<x><![CDATA[line1\nline2]]></x>", nullptr},
      {"   ", "<x>   </x>", nullptr},
      {"", "<x></x>", nullptr},
      {"a]]>b", "<x><![CDATA[a]]>]]<![CDATA[>b]]></x>", nullptr},
      {"end]]>", "<x><![CDATA[end]]>]]<![CDATA[>]]></x>", nullptr},
  };
  for (const auto& c : cases) {
    BagRef bag = NewBag();
    bag->SetAttribute(VValueBag::CDataAttributeName(), VString(c.text));
    EXPECT_EQ(XMLOf(*bag, true), c.indented) << c.text;
    EXPECT_EQ(XMLOf(*bag, false), c.flat != nullptr ? c.flat : c.indented) << c.text;
  }
}

TEST(ValueBagXML, EscapesAttributeValuesAndTypesThem) {
  BagRef bag = NewBag();
  bag->SetAttribute(kA, VString("it's a<b"));
  bag->SetAttribute(kB, VString("tab\there\nline\r"));
  bag->SetAttribute(kC, VReal(1.5));
  // A reader would turn raw tabs and line ends into spaces.
  EXPECT_EQ(XMLOf(*bag, false), "<x a=\"it&apos;s a&lt;b\" b=\"tab&#9;here&#10;line&#13;\" c=\"1.5\"/>");
}

TEST(ValueBagXML, WritesTheServerLinkFile) {
  BagRef bag = NewBag();
  bag->SetAttribute(StaticKey("is_remote"), VBoolean(1));
  bag->SetAttribute(StaticKey("server_database_name"), VString("x"));
  bag->SetAttribute(StaticKey("server_path"), VString("y"));
  bag->SetAttribute(StaticKey("cache_folder_name"), VString("z"));
  bag->SetAttribute(StaticKey("remote_shared_resources"), VBoolean(0));
  VString text;
  bag->DumpXML(text, VString("database_shortcut"), false);
  text.Insert(VString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 1);
  EXPECT_EQ(to_string(text),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" "
            "server_database_name=\"x\" server_path=\"y\" cache_folder_name=\"z\" "
            "remote_shared_resources=\"false\"/>");
}

TEST(ValueBagXML, DropsWhatXMLCannotCarry) {
  const UniChar kHigh = 0xD83D, kLow = 0xDE00;
  const struct {
    const char* what;
    VString text;
    std::u16string written;
  } cases[] = {
      {"lone high surrogate before a letter", TextWithUnits({'a', kHigh, 'b', 'c'}), u"<x>abc</x>"},
      {"lone high surrogate before a pair", TextWithUnits({kHigh, kHigh, kLow}), u"<x>\U0001F600</x>"},
      {"surrogate pair", TextWithUnits({'a', kHigh, kLow}), u"<x>a\U0001F600</x>"},
      {"lone low surrogate and U+FFFF", TextWithUnits({'a', kLow, 0xFFFF, 'b'}), u"<x>ab</x>"},
      {"a zero unit hides nothing", TextWithUnits({'a', 0, '<', 'b'}), u"<x><![CDATA[a<b]]></x>"},
      {"a dropped unit joins no ]]>", TextWithUnits({']', ']', 1, '>', '&'}), u"<x><![CDATA[]]>]]<![CDATA[>&]]></x>"},
  };
  for (const auto& c : cases) {
    BagRef bag = NewBag();
    bag->SetAttribute(VValueBag::CDataAttributeName(), c.text);
    VString text;
    bag->DumpXML(text, VString("x"), false);
    EXPECT_EQ(Units(text), c.written) << c.what;
  }
  // Attribute values lose them too, with the rest kept.
  BagRef bag = NewBag();
  bag->SetAttribute(kA, TextWithUnits({'a', 1, 'b', 0, 'c', 0xFFFE, kHigh, 'd'}));
  EXPECT_EQ(XMLOf(*bag, false), "<x a=\"abcd\"/>");
}

// Character data a reader would change (a carriage return read as a line
// feed, white space alone taken for layout) is written so that it reads
// back as it was.
TEST(ValueBagXML, WritesCharacterDataThatReadsBackUnchanged) {
  const struct {
    const char* what;
    const char* text;
    bool withChild;
    const char* written;
  } cases[] = {
      {"a tab alone", "\t", false, "<x><![CDATA[\t]]></x>"},
      {"line ends alone", "\n\n", false, "<x><![CDATA[\n\n]]></x>"},
      {"a carriage return alone", "\r", false, "<x>&#13;</x>"},
      {"a carriage return in a section", "a<\r\nb", false, "<x><![CDATA[a<]]>&#13;<![CDATA[\nb]]></x>"},
      {"a carriage return before ]]>", "\r]]>", false, "<x>&#13;]]<![CDATA[>]]></x>"},
      {"spaces alone", "  ", false, "<x>  </x>"},
      {"spaces alone beside a child", "  ", true, "<x>\n<y/><![CDATA[  ]]></x>"},
      {"a text beside a child", " t ", true, "<x>\n<y/> t </x>"},
  };
  for (const auto& c : cases) {
    BagRef bag = NewBag();
    if (c.withChild) bag->AddElement(kY, NewBag().Get());
    bag->SetAttribute(VValueBag::CDataAttributeName(), VString(c.text));
    EXPECT_EQ(XMLOf(*bag, false), c.written) << c.what;
  }
}

TEST(ValueBagXML, NamesXMLCannotTakeAreMendedOrLeftOut) {
  BagRef bag = NewBag();
  bag->SetAttribute(StPackedDictionaryKey(VString("bad name")), VLong(1));
  bag->SetAttribute(StPackedDictionaryKey(VString("1st")), VLong(2));
  bag->SetAttribute(kA, VLong(3));
  bag->GetAttributes().Append(kA, VLong(4));  // a second "a"
  bag->AddElement(StPackedDictionaryKey(VString("my child")), NewBag().Get());
  bag->AddElement(StPackedDictionaryKey(VString("2nd")), NewBag().Get());
  EXPECT_EQ(XMLOf(*bag, false, "a<b"), "<a_b a=\"3\">\n<my_child/>\n<_2nd/></a_b>");
}

TEST(ValueBagXML, RandomBagsGiveWellFormedText) {
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    RandomBags random(seed);
    BagRef bag = random.Make(2);
    // Hostile texts and names on top of the random ones.
    bag->SetAttribute(StPackedDictionaryKey(VString("\"quoted\"")), VString("v"));
    bag->SetAttribute(kB, TextWithUnits({'<', 0, 0xD800, '"', '&', 0x1F, 0xDC00}));
    bag->AppendToCData(TextWithUnits({0xDBFF, ']', ']', '>', 0, '<', '>'}));
    bag->AddElement(StPackedDictionaryKey(VString("")), NewBag().Get());
    for (bool indent : {false, true}) {
      VString text;
      bag->DumpXML(text, VString("root"), indent);
      std::string why;
      EXPECT_TRUE(WellFormed(text, why)) << seed << ": " << why << "\n" << to_string(text);
    }
  }
}

// ==================================================================== JSON

TEST(ValueBagJSON, WritesCompactPrettyAndSingleChildForms) {
  BagRef bag = NewBag();
  bag->SetAttribute(kA, VLong(1));
  BagRef child = NewBag();
  child->SetAttribute(kB, VString("x"));
  bag->AddElement(kC, child.Get());
  EXPECT_EQ(JSONOf(*bag), "{\"a\":1,\"c\":[{\"b\":\"x\"}]}");
  EXPECT_EQ(JSONOf(*bag, 32), "{\"a\":1,\"c\":{\"b\":\"x\"}}");
  EXPECT_EQ(JSONOf(*bag, 8), "\n{\n\t\"a\" : 1,\n\t\"c\" : \n\t[\n\t\t{\n\t\t\t\"b\" : \"x\"\n\t\t}\n\t]\n}");
  // A child marked as an object is written as one.
  child->SetAttribute(VValueBag::kObjectUnic, VBoolean(1));
  EXPECT_EQ(JSONOf(*bag), "{\"a\":1,\"c\":{\"b\":\"x\"}}");
}

TEST(ValueBagJSON, TreatsSpecialAttributesApart) {
  BagRef bag = NewBag();
  bag->SetAttribute(VValueBag::CDataAttributeName(), VString("text"));
  bag->SetAttribute(VValueBag::kPropertyNameInJSArray, VString("hidden"));
  bag->SetElements(kY, AdoptRef(new VBagArray).Get());
  EXPECT_EQ(JSONOf(*bag), "{\"__CDATA\":\"text\",\"y\":[]}");

  BagRef three = NewBag(), four = NewBag();
  three->SetAttribute(VValueBag::kFakeArrayElement, VLong(3));
  four->SetAttribute(VValueBag::kFakeArrayElement, VLong(4));
  EXPECT_EQ(JSONOf(*three), "3");
  BagRef list = NewBag();
  list->AddElement(kA, three.Get());
  list->AddElement(kA, four.Get());
  EXPECT_EQ(JSONOf(*list), "{\"a\":[3,4]}");
}

TEST(ValueBagJSON, ValuesWithoutJSONTextGiveNull) {
  BagRef bag = NewBag();
  const char bytes[] = {1, 2};
  bag->SetAttribute(kA, VBlobWithPtr(bytes, 2));
  bag->SetAttribute(kB, VReal(std::nan("")));
  EXPECT_EQ(JSONOf(*bag), "{\"a\":null,\"b\":null}");
}

TEST(ValueBagJSON, RoundTripsRandomBags) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    RandomBags random(seed, Kinds::kJSON);
    BagRef bag = random.Make(3);
    for (uint32_t options : {0u, 8u}) {
      BagRef reread = NewBag();
      VString text;
      bag->GetJSONString(text, options);
      ASSERT_EQ(reread->FromJSONString(text), VE_OK) << to_string(text);
      EXPECT_EQ(Describe(*reread), Describe(*bag)) << to_string(text);
    }
  }
}

// Lone surrogates (the file layer's stand-ins for bytes of names that are
// not UTF-8 among them) are escaped, so that the text converts to valid
// UTF-8, and read back as the same units; pairs stay as they are.
TEST(ValueBagJSON, EscapesLoneSurrogatesAndReadsThemBack) {
  const struct {
    const char* what;
    VString text;
    const char* escaped;
  } cases[] = {
      {"lone high", TextWithUnits({'a', 0xD800, 'b'}), "a\\uD800b"},
      {"lone low", TextWithUnits({0xDFFF}), "\\uDFFF"},
      {"stand-ins of file name bytes", TextWithUnits({0xDC80, 0xDCFF}), "\\uDC80\\uDCFF"},
      {"high before high and low", TextWithUnits({0xDBFF, 0xD83D, 0xDE00}), "\\uDBFF\xF0\x9F\x98\x80"},
      {"low before high", TextWithUnits({0xDE00, 0xD83D}), "\\uDE00\\uD83D"},
  };
  for (const auto& c : cases) {
    BagRef bag = NewBag();
    bag->SetAttribute(kA, c.text);
    // A name ends with a letter: a key cannot end on a high surrogate.
    VString name(c.text);
    name.AppendUniChar('n');
    bag->SetAttribute(StPackedDictionaryKey(name), VLong(1));
    VString json;
    bag->GetJSONString(json, 0);
    for (int i = 1; i <= json.GetLength(); ++i) {
      const UniChar unit = json.GetUniChar(i);
      const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
      const UniChar next = i < json.GetLength() ? json.GetUniChar(i + 1) : 0;
      EXPECT_FALSE(low || (high && !(next >= 0xDC00 && next <= 0xDFFF))) << c.what << " at " << i;
      if (high && !low) ++i;
    }
    const std::string expected = std::string("{\"a\":\"") + c.escaped + "\",\"" + c.escaped + "n\":1}";
    EXPECT_EQ(to_string(json), expected) << c.what;
    BagRef back = NewBag();
    ASSERT_EQ(back->FromJSONString(json), VE_OK) << c.what;
    VString value;
    EXPECT_TRUE(back->GetAttribute(kA, value)) << c.what;
    EXPECT_EQ(Units(value), Units(c.text)) << c.what;
    EXPECT_TRUE(back->AttributeExists(StPackedDictionaryKey(name))) << c.what;
  }
}

TEST(ValueBagJSON, ReadsObjectsArraysAndDates) {
  BagRef bag = NewBag();
  ASSERT_EQ(bag->FromJSONString(VString("{\"o\":{\"v\":null},\"l\":[{\"w\":1},2,\"s\"],\"d\":\"2024-05-01\","
                                        "\"n\":\"!!2024-05-01!!\",\"r\":1E+20,\"__CDATA\":\"t\"}")),
            VE_OK);
  EXPECT_EQ(Describe(*bag),
            "{d=8:2024-05-01T00:00:00+00:00;n=10:!!2024-05-01!!;r=6:1E+20;<>=10:t;"
            "o[{____objectunic=1:true;v=10:;}]l[{w=5:1;}{____FakeArrayElement=5:2;}{____FakeArrayElement=10:s;}]}");
  BagRef marked = NewBag();
  ASSERT_EQ(marked->FromJSONString(VString("{\"d\":\"2024-05-01\",\"n\":\"!!2024-05-01!!\"}"), 0x1000), VE_OK);
  EXPECT_EQ(Describe(*marked), "{d=10:2024-05-01;n=8:2024-05-01T00:00:00+00:00;}");
}

TEST(ValueBagJSON, ReportsTextThatIsNoObject) {
  std::string longest;  // 255 UTF-8 bytes, the most a bag's name holds
  for (int i = 0; i < 85; ++i) longest += "\xE2\x82\xAC";
  const std::string tooLong = "\"" + longest + "x\"";
  const struct {
    std::string text;
    VError specific;
  } cases[] = {{"[1]", VE_JSON_UNEXPECTED_TOKEN},
               {"", VE_JSON_UNEXPECTED_END},
               {"{\"a\" 1}", VE_JSON_UNEXPECTED_TOKEN},
               {"{\"a\":[[1]]}", VE_JSON_UNEXPECTED_TOKEN},
               {"{\"a\":}", VE_JSON_UNEXPECTED_TOKEN},
               // A member the bag cannot name would be lost.
               {"{\"a\":1," + tooLong + ":2}", VE_INVALID_PARAMETER},
               {"{\"a\":1," + tooLong + ":{\"b\":2}}", VE_INVALID_PARAMETER},
               {"{\"a\":1," + tooLong + ":[2]}", VE_INVALID_PARAMETER}};
  for (const auto& c : cases) {
    BagRef bag = NewBag();
    StErrorContextInstaller errors(false);
    EXPECT_EQ(bag->FromJSONString(VString(c.text.c_str())), VE_JSON_IMPORT_FAILED) << c.text;
    ASSERT_EQ(errors.GetContext()->GetErrors().size(), 2u) << c.text;
    EXPECT_EQ(errors.GetContext()->GetErrors()[0]->GetError(), c.specific) << c.text;
  }
  // Where the name too long stands; the members before it stay.
  {
    BagRef bag = NewBag();
    StErrorContextInstaller errors(false);
    bag->FromJSONString(VString(("{\"a\":1,\n " + tooLong + ":2}").c_str()));
    ASSERT_EQ(errors.GetContext()->GetErrors().size(), 2u);
    VValueBag* where = errors.GetContext()->GetErrors()[1]->GetBag();
    VLong line, position;
    EXPECT_TRUE(where->GetAttribute(StaticKey("line"), line));
    EXPECT_TRUE(where->GetAttribute(StaticKey("position"), position));
    EXPECT_EQ(line.Get(), 2);
    EXPECT_EQ(position.Get(), 2);
    EXPECT_EQ(Describe(*bag), "{a=5:1;}");
  }
  BagRef longestName = NewBag();
  ASSERT_EQ(longestName->FromJSONString(VString(("{\"" + longest + "\":1}").c_str())), VE_OK);
  EXPECT_EQ(Describe(*longestName), "{" + longest + "=5:1;}");
  // Nesting deeper than bags are read.
  std::string deep;
  for (int i = 0; i <= VValueBag::kMaxReadDepth + 1; ++i) deep += "{\"a\":";
  BagRef bag = NewBag();
  StErrorContextInstaller errors(false);
  EXPECT_EQ(bag->FromJSONString(VString(deep.c_str())), VE_JSON_IMPORT_FAILED);
}

// Names that share their first and last eight bytes fall on one hash: an
// object of such names, half a megabyte of it, still reads with a few
// probes a name, as one of names that spread does. The probes are counted,
// not timed, so that the answer is the same under any load; a pile-up costs
// thousands a name (it once took a minute).
TEST(ValueBagJSON, AnObjectOfNamesOnOneHashReadsInNearLinearWork) {
  constexpr int kNames = 17000;
  constexpr uint64_t kProbesPerName = 16;
  struct Case {
    const char* name;
    const char* format;  // of the member for index i
  };
  const Case cases[] = {
      {"names that spread", "%s\"%08XAAAAAAAABBBBBBBB\":%d"},
      {"names on one hash", "%s\"AAAAAAAA%08XBBBBBBBB\":%d"},
  };
  for (const Case& c : cases) {
    std::string json = "{";
    for (int i = 0; i < kNames; ++i) {
      char member[48];
      std::snprintf(member, sizeof(member), c.format, i == 0 ? "" : ",", static_cast<unsigned>(i), i);
      json += member;
    }
    json += "}";
    const VString text(json.c_str());
    BagRef bag = NewBag();
    const uint64_t before = PackedDictionaryProbesForTests();
    ASSERT_EQ(bag->FromJSONString(text), VE_OK) << c.name;
    const uint64_t probes = PackedDictionaryProbesForTests() - before;
    EXPECT_EQ(bag->GetAttributesCount(), kNames) << c.name;
    EXPECT_LE(probes, kProbesPerName * kNames) << c.name;
  }
}

TEST(ValueBagJSON, GoesToAndFromJSONValues) {
  BagRef bag = NewBag();
  bag->SetAttribute(kA, VLong(1));
  BagRef child = NewBag();
  child->SetAttribute(kB, VString("x"));
  bag->AddElement(kC, child.Get());
  VJSONValue json;
  ASSERT_EQ(bag->GetJSONValue(json), VE_OK);
  ASSERT_TRUE(json.IsObject());
  EXPECT_EQ(json.GetObject()->GetProperty(VString("a")).GetNumber(), 1.0);
  const VJSONValue list = json.GetObject()->GetProperty(VString("c"));
  ASSERT_TRUE(list.IsArray());
  ASSERT_EQ(list.GetArray()->GetCount(), 1u);
  EXPECT_EQ(TextOf(list.GetArray()->GetAt(0).GetObject()->GetProperty(VString("b")).GetStringRef()), "x");

  BagRef back = NewBag();
  ASSERT_EQ(back->FromJSONValue(json), VE_OK);
  EXPECT_EQ(Describe(*back), "{a=5:1;c[{b=10:x;}]}");
}

// ============================================================ typed texts

TEST(ParseXMLValue, TypesNumbersBooleansAndUUIDs) {
  const struct {
    const char* text;
    ValueKind kind;
    const char* value;  // the XML text of the result
  } cases[] = {
      {"42", VK_LONG, "42"},
      {" -7 ", VK_LONG, "-7"},
      {"-2147483648", VK_LONG8, "-2147483648"},
      {"9223372036854775807", VK_LONG8, "9223372036854775807"},
      {"09223372036854775807", VK_STRING, "09223372036854775807"},
      {"99999999999999999999", VK_STRING, "99999999999999999999"},
      {"1.5e3", VK_REAL, "1500"},
      {"\xE2\x88\x92" "2.5E\xE2\x88\x92" "1", VK_REAL, "-0.25"},
      {"1.", VK_STRING, "1."},
      {"12abc", VK_STRING, "12abc"},
      {"+INF", VK_STRING, "+INF"},
      {"-INF", VK_REAL, "-INF"},
      {"INF", VK_REAL, "INF"},
      {"NaN", VK_REAL, "NaN"},
      {"true", VK_BOOLEAN, "true"},
      {"false", VK_BOOLEAN, "false"},
      {"-true", VK_STRING, "-true"},
      {"{0123456789ABCDEF0123456789abcdef}", VK_UUID, "0123456789ABCDEF0123456789ABCDEF"},
      {"01234567-89AB-CDEF-0123-456789ABCDEF", VK_UUID, "0123456789ABCDEF0123456789ABCDEF"},
      {"f1234567-89AB-CDEF-0123-456789ABCDEF", VK_UUID, "F123456789ABCDEF0123456789ABCDEF"},
      {"a1234567-89AB-CDEF-0123-456789ABCDEF", VK_STRING, "a1234567-89AB-CDEF-0123-456789ABCDEF"},
      {"0123456789ABCDEF0123456789ABCDEF-", VK_STRING, "0123456789ABCDEF0123456789ABCDEF-"},
      {"hello", VK_STRING, "hello"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<VValueSingle> value(ParseXMLValue(VString(c.text)));
    ASSERT_NE(value, nullptr) << c.text;
    EXPECT_EQ(value->GetValueInfo()->GetKind(), c.kind) << c.text;
    VString text;
    value->GetXMLString(text);
    EXPECT_EQ(to_string(text), c.value) << c.text;
  }
}
