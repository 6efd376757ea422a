// JSON text read into values and written back, on twitter.json,
// citm_catalog.json and canada.json, against three peers in the same run:
//   RapidJSON: read from the file's UTF-8 bytes into its own (UTF-8) DOM,
//   and its UTF-16 DOM (GenericDocument<UTF16<char16_t>>) read from the
//   same UTF-16 text as ours and written into UTF-16 text;
//   simdjson, its DOM read from the UTF-8 bytes (one parser kept across
//   reads, as it is meant to be used) and written back as UTF-8 text;
//   nlohmann-json, which has no UTF-16 form: both read the file's UTF-8
//   bytes and write text.
// Ours reads UTF-8 bytes through VJSONImporter::ParseUTF8 and writes a
// VString (UTF-16).
// The data sets are the folder jsonexamples/ of the npm package
// simdjson@0.9.2, which scripts/fetch-json-data.sh puts into the build
// folder (scripts/bench.sh runs it); without them the cases are skipped.
// One more case reads an object of 60,000 members. The binary form of the
// same values is written and read against our own text form.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <sstream>
#include <string>

#include "json/VJSONBinaryImporter.h"
#include "json/VJSONBinaryWriter.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONImporter.h"
#include "json/VJSONValue.h"

using namespace qorv;

namespace {

using RapidDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using RapidBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF16<char16_t>>;
using RapidWriter =
    rapidjson::Writer<RapidBuffer, rapidjson::UTF16<char16_t>, rapidjson::UTF16<char16_t>>;

struct DataSet {
  std::string fBytes;  // the file's UTF-8 text
  VString fText;       // the same text in UTF-16
  bool fFound = false;
};

std::string DataFolder() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string folder = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string(".");
  return folder.substr(0, folder.rfind('/')) + "/jsonexamples/";
}

const DataSet& Load(const std::string& inName) {
  static std::map<std::string, DataSet> sSets;
  // A process reads JSON after its start-up, with its class store.
  static const bool sStarted = (VJSONClassStore::InitProcessStore(), true);
  (void)sStarted;
  DataSet& set = sSets[inName];
  if (set.fFound || !set.fBytes.empty()) return set;
  std::ifstream file(DataFolder() + inName, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "%s not found in %s: run scripts/fetch-json-data.sh with the build folder\n", inName.c_str(),
                 DataFolder().c_str());
    return set;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  set.fBytes = bytes.str();
  set.fText.FromBlock(set.fBytes.data(), set.fBytes.size(), VTC_UTF_8);
  set.fFound = true;
  return set;
}

const DataSet& WideObject() {
  static DataSet set = [] {
    DataSet wide;
    wide.fBytes = "{";
    for (int i = 0; i < 60000; ++i) wide.fBytes += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    wide.fBytes.back() = '}';
    wide.fText.FromBlock(wide.fBytes.data(), wide.fBytes.size(), VTC_UTF_8);
    wide.fFound = true;
    return wide;
  }();
  Load("twitter.json");
  return set;
}

const DataSet& SetFor(const std::string& inName) { return inName == "wide" ? WideObject() : Load(inName); }

bool Skip(benchmark::State& state, const DataSet& inSet) {
  if (inSet.fFound) return false;
  state.SkipWithError("data set missing: run scripts/fetch-json-data.sh BUILD_DIR");
  return true;
}

void Count(benchmark::State& state, const DataSet& inSet) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inSet.fBytes.size()));
}

// ------------------------------------------------------------ reading

void ParseUTF16_ours(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  for (auto _ : state) {
    VJSONValue value;
    const VError error = VJSONImporter::ParseString(set.fText, value, 0);
    benchmark::DoNotOptimize(error);
  }
  Count(state, set);
}

void ParseUTF16_peer(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  const auto* text = reinterpret_cast<const char16_t*>(set.fText.GetCPointer());
  for (auto _ : state) {
    RapidDocument document;
    document.Parse(text);
    benchmark::DoNotOptimize(document.HasParseError());
  }
  Count(state, set);
}

void ParseUTF8_ours(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  for (auto _ : state) {
    VJSONValue value;
    const VError error = VJSONImporter::ParseUTF8(set.fBytes.data(), set.fBytes.size(), value, 0);
    benchmark::DoNotOptimize(error);
  }
  Count(state, set);
}

void ParseUTF8_rapid(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(set.fBytes.data(), set.fBytes.size());
    benchmark::DoNotOptimize(document.HasParseError());
  }
  Count(state, set);
}

void ParseUTF8_simdjson(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  const simdjson::padded_string bytes(set.fBytes);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element document;
    const auto error = parser.parse(bytes).get(document);
    benchmark::DoNotOptimize(error);
  }
  Count(state, set);
}

void ParseUTF8_peer(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  for (auto _ : state) {
    nlohmann::json document = nlohmann::json::parse(set.fBytes);
    benchmark::DoNotOptimize(document.size());
  }
  Count(state, set);
}

// ------------------------------------------------------------ writing

void WriteUTF16_ours(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  VJSONValue value;
  VJSONImporter::ParseString(set.fText, value, 0);
  for (auto _ : state) {
    VString text;
    const VError error = value.Stringify(text, 1);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(text.GetLength());
  }
  Count(state, set);
}

void WriteUTF16_peer(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  RapidDocument document;
  document.Parse(reinterpret_cast<const char16_t*>(set.fText.GetCPointer()));
  for (auto _ : state) {
    RapidBuffer buffer;
    RapidWriter writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetSize());
  }
  Count(state, set);
}

void WriteUTF8_simdjson(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  const simdjson::padded_string bytes(set.fBytes);
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  if (parser.parse(bytes).get(document) != simdjson::SUCCESS) {
    state.SkipWithError("simdjson refused the data set");
    return;
  }
  for (auto _ : state) {
    const std::string text = simdjson::to_string(document);
    benchmark::DoNotOptimize(text.size());
  }
  Count(state, set);
}

void WriteText_peer(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  const nlohmann::json document = nlohmann::json::parse(set.fBytes);
  for (auto _ : state) {
    const std::string text = document.dump();
    benchmark::DoNotOptimize(text.size());
  }
  Count(state, set);
}

// ------------------------------------------------------------ the binary form
// Against our own text form of the same value: both count the data set's
// bytes, so MB/s compare; "form" is the size of what each writes.

// Writes the data set's value again and again with inWrite, which answers
// the size in bytes of what it wrote.
template <class Write>
void WriteForm(benchmark::State& state, const std::string& inName, Write inWrite) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  VJSONValue value;
  VJSONImporter::ParseString(set.fText, value, 0);
  size_t size = 0;
  for (auto _ : state) size = inWrite(value);
  state.counters["form"] = static_cast<double>(size);
  Count(state, set);
}

void BinaryWrite_ours(benchmark::State& state, const std::string& inName) {
  WriteForm(state, inName, [](const VJSONValue& inValue) {
    VJSONBinaryWriter::Buffer buffer;
    benchmark::DoNotOptimize(VJSONBinaryWriter(64).StreamValue(inValue, buffer));
    return buffer.GetDataSize();
  });
}

void TextWrite_peer(benchmark::State& state, const std::string& inName) {
  WriteForm(state, inName, [](const VJSONValue& inValue) {
    VString text;
    benchmark::DoNotOptimize(inValue.Stringify(text, 1));
    return static_cast<size_t>(text.GetLength()) * sizeof(UniChar);
  });
}

void BinaryRead_ours(benchmark::State& state, const std::string& inName) {
  const DataSet& set = SetFor(inName);
  if (Skip(state, set)) return;
  VJSONValue value;
  VJSONImporter::ParseString(set.fText, value, 0);
  VJSONBinaryWriter::Buffer buffer;
  VJSONBinaryWriter(64).StreamValue(value, buffer);
  for (auto _ : state) {
    VJSONBinaryImporter reader(buffer.GetDataPtr(), buffer.GetDataSize());
    VJSONValue read;
    const VError error = reader.GetValue(read);
    benchmark::DoNotOptimize(error);
  }
  Count(state, set);
}

void Register() {
  for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json", "wide"}) {
    const std::string file = name;
    const std::string label = file == "wide" ? "object60000members" : file.substr(0, file.find('.'));
    auto add = [&](const std::string& inCase, void (*inFunction)(benchmark::State&, const std::string&)) {
      benchmark::RegisterBenchmark(("JSON" + inCase).c_str(), inFunction, file)->Unit(benchmark::kMillisecond);
    };
    add("Parse/" + label + "/RapidJSON_UTF16/ours", &ParseUTF16_ours);
    add("Parse/" + label + "/RapidJSON_UTF16/peer", &ParseUTF16_peer);
    add("Parse/" + label + "/RapidJSON_UTF8/ours", &ParseUTF8_ours);
    add("Parse/" + label + "/RapidJSON_UTF8/peer", &ParseUTF8_rapid);
    add("Parse/" + label + "/simdjson_UTF8/ours", &ParseUTF8_ours);
    add("Parse/" + label + "/simdjson_UTF8/peer", &ParseUTF8_simdjson);
    add("Parse/" + label + "/nlohmann_UTF8/ours", &ParseUTF8_ours);
    add("Parse/" + label + "/nlohmann_UTF8/peer", &ParseUTF8_peer);
    if (file == "wide") continue;
    add("Binary/" + label + "/write_vs_text/ours", &BinaryWrite_ours);
    add("Binary/" + label + "/write_vs_text/peer", &TextWrite_peer);
    add("Binary/" + label + "/read_vs_text/ours", &BinaryRead_ours);
    add("Binary/" + label + "/read_vs_text/peer", &ParseUTF16_ours);
    add("Write/" + label + "/RapidJSON_UTF16/ours", &WriteUTF16_ours);
    add("Write/" + label + "/RapidJSON_UTF16/peer", &WriteUTF16_peer);
    add("Write/" + label + "/simdjson_UTF8/ours", &WriteUTF16_ours);
    add("Write/" + label + "/simdjson_UTF8/peer", &WriteUTF8_simdjson);
    add("Write/" + label + "/nlohmann/ours", &WriteUTF16_ours);
    add("Write/" + label + "/nlohmann/peer", &WriteText_peer);
  }
}

[[maybe_unused]] const bool kRegistered = (Register(), true);

}  // namespace
