// Localization and bag XML. The same 5,000 texts as an XLIFF file, a PO
// catalog (read by gettext's PO reader), a compiled gettext catalog (msgfmt)
// and an ICU resource bundle (genrb):
// - loading: our XLIFF file into a localization manager, against reading
//   the PO catalog into a hash map;
// - 1e6 look-ups by key: the manager against gettext's dgettext and ICU's
//   ures_getStringByKey.
// Bag XML: a bag of 10,001 nodes written as XML text and read back, in
// MB/s, as text and through files; reading text is paired with the XML
// library's own SAX parse of the same text with a handler that does
// nothing (the cost of the bag layer).
#include <benchmark/benchmark.h>
#include <gettext-po.h>
#include <libintl.h>
#include <unicode/ures.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/VFile.h"
#include "memory_strings/VString.h"
#include "runtime/VErrorContext.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VValueBag.h"
#include "xml_localization/VLocalizationManager.h"
#include "xml_localization/VXMLBagHandler.h"
#include "xml_localization/VXMLParser.h"

namespace {

// Key pads to five digits, so the keys run from key_00000 to key_04999. LoadOurs asks for
// key_04999 as the last unit; a changed count needs that literal changed with it. The count must
// also stay a multiple of 100, or the last group in the XLIFF text is never closed.
constexpr int kUnits = 5000;
constexpr int kLookups = 1000000;
constexpr qorv::DialectCode kGerman = 1031;

// The padding gives all keys one length: Key(42) is key_00042, nine characters and the terminator,
// within the 16 bytes of the buffer.
std::string Key(int inIndex) {
  char key[16];
  std::snprintf(key, sizeof(key), "key_%05d", inIndex);
  return key;
}

// The literals are split after the escapes because a hex escape takes in every hex digit that
// follows: unsplit, the b of the first word and the f after the second escape would become part of
// the byte value. The text holds no quote, backslash, ampersand or angle bracket, so the
// constructor can put it unescaped into all three formats.
std::string Text(int inIndex) {
  return "\xC3\x9C" "bersetzung " + std::to_string(inIndex) + ": die Datei konnte nicht ge\xC3\xB6" "ffnet werden";
}

// The catalogs, made once in a folder of their own.
class Catalogs {
 public:
  // The first call builds everything, including two runs of outside tools. The benchmarks
  // therefore call it ahead of their timed loops; later calls only return the reference. The
  // object is destroyed at program exit, and the folder goes with it.
  static Catalogs& Get() {
    static Catalogs catalogs;
    return catalogs;
  }

  std::filesystem::path fFolder;
  std::string fXLIFF;
  std::string fPO;
  // True when msgfmt ended with status 0. That says nothing about the locale being installed, so
  // LookupGettext also tries a real look-up.
  bool fGettextReady = false;
  // Owned here and closed in the destructor; null when genrb failed or the bundle could not be
  // opened, which LookupICU tests.
  UResourceBundle* fBundle = nullptr;
  std::vector<std::string> fKeys;
  // The same keys as fKeys at the same indexes, converted ahead so that LookupOurs does not time
  // the building of strings.
  std::vector<qorv::VString> fKeyStrings;
  // Indexes from 0 to kUnits - 1, kLookups of them. All look-up benchmarks walk this one sequence,
  // so they ask for the same keys in the same order.
  std::vector<int> fOrder;

 private:
  Catalogs() {
    // mkdtemp writes the folder's real name over the six X characters, so the pattern has to be a
    // string that can be changed.
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-bench-l10n-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) fFolder = pattern;
    std::ostringstream xliff, po, icu;
    xliff << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xliff version=\"1.2\">\n"
             "<file original=\"app\" source-language=\"en\" target-language=\"de\" datatype=\"plaintext\">\n<body>\n";
    // The entry with the empty msgid is the PO header; its charset tells the gettext tools how to
    // read the bytes of the texts.
    po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    // The name of the outer table is the locale that ures_open asks for below. This literal is
    // split for the same reason as in Text: d and e are hex digits.
    icu << "\xEF\xBB\xBF" "de {\n";
    for (int i = 0; i < kUnits; ++i) {
      // Each group holds 100 units, and unit ids start again at 1 in each. For i = 250 the unit
      // has id 51 and lies in the group with id 3, named group2; i = 299 closes that group.
      if (i % 100 == 0) xliff << "<group id=\"" << (i / 100 + 1) << "\" resname=\"group" << i / 100 << "\">\n";
      xliff << "<trans-unit id=\"" << (i % 100 + 1) << "\" resname=\"" << Key(i) << "\"><source>Translation " << i
            << ": the file could not be opened</source><target>" << Text(i) << "</target></trans-unit>\n";
      if (i % 100 == 99) xliff << "</group>\n";
      po << "msgid \"" << Key(i) << "\"\nmsgstr \"" << Text(i) << "\"\n\n";
      icu << "  " << Key(i) << " { \"" << Text(i) << "\" }\n";
      fKeys.push_back(Key(i));
      fKeyStrings.emplace_back(Key(i).c_str());
    }
    xliff << "</body>\n</file>\n</xliff>\n";
    icu << "}\n";
    fXLIFF = (fFolder / "texts.xlf").string();
    fPO = (fFolder / "texts.po").string();
    // Each stream is a temporary that is flushed and closed at the end of its statement, so the
    // files are complete before msgfmt and genrb read them.
    std::ofstream(fXLIFF, std::ios::binary) << xliff.str();
    std::ofstream(fPO, std::ios::binary) << po.str();
    std::ofstream(fFolder / "de.txt", std::ios::binary) << icu.str();

    // gettext looks for a catalog under the bound folder as language/LC_MESSAGES/domain.mo. The
    // folder de and the file name bench.mo must therefore match LANGUAGE and the domain used in
    // bindtextdomain and dgettext.
    std::filesystem::create_directories(fFolder / "de" / "LC_MESSAGES");
    const std::string folder = fFolder.string();
    fGettextReady = std::system(("msgfmt -o '" + folder + "/de/LC_MESSAGES/bench.mo' '" + fPO + "'").c_str()) == 0;
    if (std::system(("genrb -q -e UTF-8 -d '" + folder + "' '" + folder + "/de.txt'").c_str()) == 0) {
      UErrorCode status = U_ZERO_ERROR;
      fBundle = ures_open((folder + "/").c_str(), "de", &status);
      // U_FAILURE is false for ICU's warnings, so a bundle opened with a mere warning is kept.
      if (U_FAILURE(status)) fBundle = nullptr;
    }
    // gettext answers in the locale's language.
    setenv("LANGUAGE", "de", 1);
    // In the C locale gettext ignores LANGUAGE and hands back the key. Whether this locale could
    // be set is not tested here; LookupGettext finds out by comparing an answer with its key.
    std::setlocale(LC_MESSAGES, "de_DE.UTF-8");
    bindtextdomain("bench", folder.c_str());
    // Only LC_MESSAGES is set above, not LC_CTYPE, whose character set gettext would otherwise
    // convert to; this keeps the answers in UTF-8.
    bind_textdomain_codeset("bench", "UTF-8");

    // The fixed seed gives the same sequence in every run, so results of different runs compare.
    std::mt19937 random(7);
    fOrder.resize(kLookups);
    for (int& index : fOrder) index = static_cast<int>(random() % kUnits);
  }
  // The bundle is closed before the folder holding its file is removed. The error_code form of
  // remove_all reports a failure without throwing, which matters in a destructor.
  ~Catalogs() {
    if (fBundle != nullptr) ures_close(fBundle);
    std::error_code error;
    std::filesystem::remove_all(fFolder, error);
  }
};

// Hands out a bare pointer whose reference the caller must take over with AdoptRef. The result of
// LoadFile is not looked at here; LoadOurs checks the outcome with a look-up.
qorv::VLocalizationManager* LoadedManager() {
  Catalogs& catalogs = Catalogs::Get();
  auto* manager = new qorv::VLocalizationManager(kGerman);
  qorv::VRefPtr<qorv::VFile> file =
      qorv::AdoptRef(new qorv::VFile(qorv::VString(catalogs.fXLIFF.c_str()), qorv::PosixPathStyle));
  manager->LoadFile(file.Get(), false);
  return manager;
}

// A pass covers creating the manager, reading the file and releasing the manager, as the reference
// ends inside the loop body.
void LoadOurs(benchmark::State& state) {
  Catalogs::Get();
  for (auto _ : state) {
    qorv::VRefPtr<qorv::VLocalizationManager> manager = qorv::AdoptRef(LoadedManager());
    benchmark::DoNotOptimize(manager.Get());
  }
  qorv::VString text;
  // Done after the loop, so it adds nothing to the time. The key belongs to the last unit of the
  // file, so a hit shows that reading got that far.
  if (!qorv::AdoptRef(LoadedManager())->LocalizeStringWithKey(qorv::VString("key_04999"), text))
    state.SkipWithError("the XLIFF file did not load");
}

void LoadPeer(benchmark::State& state) {
  Catalogs& catalogs = Catalogs::Get();
  static const po_xerror_handler handler = {
      [](int, po_message_t, const char*, size_t, size_t, int, const char*) {},
      [](int, po_message_t, const char*, size_t, size_t, int, const char*, po_message_t, const char*, size_t,
         size_t, int, const char*) {}};
  for (auto _ : state) {
    po_file_t file = po_file_read(catalogs.fPO.c_str(), &handler);
    std::unordered_map<std::string, std::string> texts;
    // The null domain means the catalog's default one. The strings of a message belong to the file
    // object, so they are copied into the map before po_file_free.
    po_message_iterator_t messages = po_message_iterator(file, nullptr);
    while (po_message_t message = po_next_message(messages)) texts.emplace(po_message_msgid(message), po_message_msgstr(message));
    po_message_iterator_free(messages);
    po_file_free(file);
    benchmark::DoNotOptimize(texts.size());
  }
}

// Loading happens once, outside the timing. One pass is a million look-ups into the same reused
// text; this function is registered twice, once beside each peer.
void LookupOurs(benchmark::State& state) {
  Catalogs& catalogs = Catalogs::Get();
  qorv::VRefPtr<qorv::VLocalizationManager> manager = qorv::AdoptRef(LoadedManager());
  qorv::VString text;
  for (auto _ : state) {
    size_t found = 0;
    for (int index : catalogs.fOrder) found += manager->LocalizeStringWithKey(catalogs.fKeyStrings[index], text);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void LookupGettext(benchmark::State& state) {
  Catalogs& catalogs = Catalogs::Get();
  // dgettext returns the key itself when it finds no translation, so an answer equal to the key
  // means the catalog is not in use. Without this test the loop would time failed look-ups.
  if (!catalogs.fGettextReady || dgettext("bench", "key_00001") == std::string("key_00001")) {
    state.SkipWithError("no gettext catalog (msgfmt, de_DE.UTF-8)");
    return;
  }
  for (auto _ : state) {
    size_t length = 0;
    // Taking the length reads each answer to its end, whereas ICU reports the length along with
    // the pointer.
    for (int index : catalogs.fOrder) length += std::char_traits<char>::length(dgettext("bench", catalogs.fKeys[index].c_str()));
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void LookupICU(benchmark::State& state) {
  Catalogs& catalogs = Catalogs::Get();
  if (catalogs.fBundle == nullptr) {
    state.SkipWithError("no ICU resource bundle (genrb)");
    return;
  }
  for (auto _ : state) {
    int32_t total = 0;
    for (int index : catalogs.fOrder) {
      // Set afresh for each look-up, because ICU functions return at once when handed a status
      // that already holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      int32_t length = 0;
      ures_getStringByKey(catalogs.fBundle, catalogs.fKeys[index].c_str(), &length, &status);
      total += length;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// A bag of 1 + 100 + 9,900 nodes with three attributes each and text on
// the leaves.
const qorv::VValueBag& BigBag() {
  // The bag is built at the first call and never deleted, so the reference stays good until the
  // process ends. Callers get it before their timed loops.
  static qorv::VValueBag* bag = [] {
    auto* root = new qorv::VValueBag;
    for (int i = 0; i < 100; ++i) {
      qorv::VRefPtr<qorv::VValueBag> item = qorv::AdoptRef(new qorv::VValueBag);
      item->SetAttribute(qorv::StaticKey("name"), qorv::VString(("item " + std::to_string(i)).c_str()));
      item->SetAttribute(qorv::StaticKey("index"), qorv::VLong(i));
      item->SetAttribute(qorv::StaticKey("weight"), qorv::VReal(i * 1.25));
      for (int j = 0; j < 99; ++j) {
        qorv::VRefPtr<qorv::VValueBag> sub = qorv::AdoptRef(new qorv::VValueBag);
        // An ampersand may not stand bare in an XML attribute, so each of the 9,900 leaves makes
        // the writer escape and the readers resolve it.
        sub->SetAttribute(qorv::StaticKey("name"), qorv::VString("sub & part"));
        sub->SetAttribute(qorv::StaticKey("index"), qorv::VLong(j));
        sub->SetAttribute(qorv::StaticKey("weight"), qorv::VReal(j * 0.5));
        sub->AppendToCData(qorv::VString("leaf text of a sub element"));
        item->AddElement(qorv::StaticKey("sub"), sub.Get());
      }
      root->AddElement(qorv::StaticKey("item"), item.Get());
    }
    return root;
  }();
  return *bag;
}

// The text is held in UTF-16 although its declaration names UTF-8; BagReadPeer has to override
// that. The root name given to DumpXML is the one LoadBagFromXML is called with.
const qorv::VString& BigBagText() {
  static const qorv::VString text = [] {
    qorv::VString xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    BigBag().DumpXML(xml, qorv::VString("bag"), true);
    return xml;
  }();
  return text;
}

// Both text-reading benchmarks count UTF-8 bytes, so their MB/s compare with BagWrite, which
// counts the same way. It is called after the loop, so the conversion is not timed.
int64_t UTF8Size(const qorv::VString& inText) { return static_cast<int64_t>(to_string(inText).size()); }

// The conversion to UTF-8 is part of the timed work. The bag does not change, so the size from the
// last pass holds for all passes and is multiplied by their number.
void BagWrite(benchmark::State& state) {
  const qorv::VValueBag& bag = BigBag();
  int64_t bytes = 0;
  for (auto _ : state) {
    qorv::VString xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    bag.DumpXML(xml, qorv::VString("bag"), true);
    std::string utf8 = to_string(xml);
    bytes = static_cast<int64_t>(utf8.size());
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BagReadOurs(benchmark::State& state) {
  const qorv::VString& text = BigBagText();
  for (auto _ : state) {
    // Installed anew for each pass and declared ahead of the bag, so it is still in place when the
    // bag is released.
    qorv::StErrorContextInstaller errors(false, true);
    qorv::VRefPtr<qorv::VValueBag> bag = qorv::AdoptRef(new qorv::VValueBag);
    if (qorv::LoadBagFromXML(text, qorv::VString("bag"), *bag, 0) != qorv::VE_OK) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bag.Get());
  }
  state.SetBytesProcessed(state.iterations() * UTF8Size(text));
}

void BagReadPeer(benchmark::State& state) {
  const qorv::VString& text = BigBagText();
  for (auto _ : state) {
    // The parser is built in each pass, so its set-up is timed too. Xerces must be started before
    // any parser exists, which kLibraryStarted sees to.
    xercesc::SAXParser parser;
    xercesc::HandlerBase nothing;
    parser.setDocumentHandler(&nothing);
    parser.setErrorHandler(&nothing);
    // The size is in bytes, two for each UTF-16 unit. The last argument leaves the buffer with its
    // owner: the parser reads the static text in place and does not free it.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.GetCPointer()),
                                      static_cast<XMLSize_t>(text.GetLength()) * 2, u"bag", false);
    // An encoding set on the source takes precedence over the one in the XML declaration, which
    // says UTF-8 here. The name fits the memory order of a little-endian machine.
    source.setEncoding(u"UTF-16LE");
    parser.parse(source);
    benchmark::DoNotOptimize(parser.getErrorCount());
  }
  state.SetBytesProcessed(state.iterations() * UTF8Size(text));
}

// The same through a file: written whole (synced, then renamed) and read.
void BagWriteFile(benchmark::State& state) {
  const qorv::VValueBag& bag = BigBag();
  // Placed in the catalogs' folder so that it is removed with it at exit. This also means that the
  // catalogs are built even when only the bag's file cases are run.
  const std::string path = (Catalogs::Get().fFolder / "bag.xml").string();
  qorv::VRefPtr<qorv::VFile> file = qorv::AdoptRef(new qorv::VFile(qorv::VString(path.c_str()), qorv::PosixPathStyle));
  for (auto _ : state) {
    if (qorv::WriteBagToFileInXML(bag, qorv::VString("bag"), file.Get(), true) != qorv::VE_OK)
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BagReadFile(benchmark::State& state) {
  const std::string path = (Catalogs::Get().fFolder / "bag.xml").string();
  qorv::VRefPtr<qorv::VFile> file = qorv::AdoptRef(new qorv::VFile(qorv::VString(path.c_str()), qorv::PosixPathStyle));
  // Writes its own input ahead of the timing, so this case also works when BagWriteFile was
  // filtered out or has not run yet.
  qorv::WriteBagToFileInXML(BigBag(), qorv::VString("bag"), file.Get(), true);
  for (auto _ : state) {
    qorv::StErrorContextInstaller errors(false, true);
    qorv::VRefPtr<qorv::VValueBag> bag = qorv::AdoptRef(new qorv::VValueBag);
    if (qorv::LoadBagFromXML(file.Get(), qorv::VString("bag"), *bag, 0) != qorv::VE_OK) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bag.Get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

// The XML library stays started for the whole program, as the manager's
// owner keeps it.
const bool kLibraryStarted = qorv::VXMLParser::Init();

BENCHMARK(LoadOurs)->Name("XLIFFLoad5000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(LoadPeer)->Name("XLIFFLoad5000/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(LookupOurs)->Name("Lookup1e6_gettext/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(LookupGettext)->Name("Lookup1e6_gettext/peer")->Unit(benchmark::kMillisecond);
// LookupOurs stands a second time under the ICU name, so that each peer has a partner whose name
// differs only in the ending.
BENCHMARK(LookupOurs)->Name("Lookup1e6_icu/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(LookupICU)->Name("Lookup1e6_icu/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BagWrite)->Name("BagXMLWrite10001Nodes")->Unit(benchmark::kMillisecond);
BENCHMARK(BagReadOurs)->Name("BagXMLRead10001Nodes/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BagReadPeer)->Name("BagXMLRead10001Nodes/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BagWriteFile)->Name("BagXMLWriteFile10001Nodes")->Unit(benchmark::kMillisecond);
BENCHMARK(BagReadFile)->Name("BagXMLReadFile10001Nodes")->Unit(benchmark::kMillisecond);

}  // namespace
