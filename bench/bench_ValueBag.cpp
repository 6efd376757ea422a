// Value bags: setting and reading ten attributes of a new bag (what every
// log record and error does) against a std::unordered_map of std::variant;
// the 'VBAG' stream form of a bag of 10,000 nodes, written and read, in
// bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

using namespace qorv;

namespace {

// Both tables share one order, so an index names the same attribute in each: kKeys[3] and
// kNames[3] are both error_code. The loops below pick entries by number according to the type
// stored there, so moving a name means changing both tables and those index lists.
constexpr StPackedDictionaryKey kKeys[] = {
    StaticKey("message"),   StaticKey("level"),     StaticKey("source"),    StaticKey("error_code"),
    StaticKey("task_id"),   StaticKey("task_name"), StaticKey("component"), StaticKey("line"),
    StaticKey("is_remote"), StaticKey("path")};
const char* const kNames[] = {"message", "level",     "source", "error_code", "task_id",
                              "task_name", "component", "line",   "is_remote",  "path"};

// ------------------------------------------------------- ten attributes

void BagTenAttributes_ours(benchmark::State& state) {
  // Built before the timed loop, so making them from literals stays out of the result.
  const VString message("the file could not be opened"), name("Logger"), path("/tmp/some/file.txt");
  for (auto _ : state) {
    VValueBag* bag = new VValueBag;
    bag->SetAttribute(kKeys[0], message);
    bag->SetAttribute(kKeys[1], VLong(4));
    bag->SetAttribute(kKeys[2], name);
    // This value needs more than 32 bits, hence the VLong8 here and the VLong8 receiver that reads
    // it back.
    bag->SetAttribute(kKeys[3], VLong8(0x716F727600000258));
    bag->SetAttribute(kKeys[4], VLong(12));
    bag->SetAttribute(kKeys[5], name);
    bag->SetAttribute(kKeys[6], VLong(0x51507A55));
    bag->SetAttribute(kKeys[7], VLong(1234));
    bag->SetAttribute(kKeys[8], VBoolean(1));
    bag->SetAttribute(kKeys[9], path);
    VString text;
    VLong number;
    VLong8 code;
    VBoolean flag;
    int64_t sum = 0;
    // These entries were set from strings; their lengths add 28 + 6 + 6 + 18 = 58 to the sum.
    for (int i : {0, 2, 5, 9}) {
      bag->GetAttribute(kKeys[i], text);
      sum += text.GetLength();
    }
    // Indexes 3 and 8 are left out because they hold a VLong8 and a VBoolean, read below into
    // receivers of those types.
    for (int i : {1, 4, 6, 7}) {
      bag->GetAttribute(kKeys[i], number);
      sum += number.Get();
    }
    bag->GetAttribute(kKeys[3], code);
    bag->GetAttribute(kKeys[8], flag);
    sum += code.Get() + flag.Get();
    // The sum depends on the values read, so keeping it alive stops the compiler from dropping the
    // reads.
    benchmark::DoNotOptimize(sum);
    bag->Release();
  }
}

void BagTenAttributes_peer(benchmark::State& state) {
  using Value = std::variant<int64_t, bool, std::string>;
  const std::string message("the file could not be opened"), name("Logger"), path("/tmp/some/file.txt");
  for (auto _ : state) {
    // Lives for one iteration, so building and destroying the map are both timed, as new and
    // Release are for the bag.
    std::unordered_map<std::string, Value> bag;
    bag[kNames[0]] = message;
    bag[kNames[1]] = int64_t{4};
    bag[kNames[2]] = name;
    bag[kNames[3]] = int64_t{0x716F727600000258};
    bag[kNames[4]] = int64_t{12};
    bag[kNames[5]] = name;
    bag[kNames[6]] = int64_t{0x51507A55};
    bag[kNames[7]] = int64_t{1234};
    bag[kNames[8]] = true;
    bag[kNames[9]] = path;
    int64_t sum = 0;
    for (int i : {0, 2, 5, 9}) {
      // Copies the text into a new string. The result of find is used unchecked because the key
      // was inserted just above.
      std::string text = std::get<std::string>(bag.find(kNames[i])->second);
      sum += static_cast<int64_t>(text.size());
    }
    // Index 3 belongs to this list because the variant has a single integer type.
    for (int i : {1, 3, 4, 6, 7}) sum += std::get<int64_t>(bag.find(kNames[i])->second);
    sum += std::get<bool>(bag.find(kNames[8])->second);
    benchmark::DoNotOptimize(sum);
  }
}

// ------------------------------------------------------ 'VBAG' streams

// A tree of 10,000 bags: 100 children of the root, each with 99 of its own,
// every bag with a few attributes.
VValueBag* MakeLargeBag() {
  constexpr StPackedDictionaryKey kItem = StaticKey("item"), kEntry = StaticKey("entry");
  // The caller receives this first reference and must release it.
  VValueBag* root = new VValueBag;
  // 100 children and 100 * 99 = 9,900 leaves make 10,000 bags; the root comes on top of them.
  for (int i = 0; i < 100; ++i) {
    VValueBag* child = new VValueBag;
    child->SetAttribute(kKeys[0], VString("a child of the root"));
    child->SetAttribute(kKeys[1], VLong(i));
    for (int j = 0; j < 99; ++j) {
      VValueBag* leaf = new VValueBag;
      leaf->SetAttribute(kKeys[2], VString("leaf"));
      leaf->SetAttribute(kKeys[7], VLong(j));
      leaf->SetAttribute(kKeys[8], VBoolean(j % 2));
      // Attach first, release second: the leaf must belong to the tree before the reference from
      // new is given up.
      child->AddElement(kEntry, leaf);
      leaf->Release();
    }
    root->AddElement(kItem, child);
    child->Release();
  }
  return root;
}

void BagStreamWrite(benchmark::State& state) {
  VValueBag* bag = MakeLargeBag();
  size_t bytes = 0;
  for (auto _ : state) {
    // A new stream for each pass, so the growth of its storage is part of the measured time.
    VPtrStream stream;
    stream.OpenWriting();
    bag->WriteToStream(&stream);
    stream.CloseWriting();
    // The bag does not change between passes, so the last size is valid for each of them when
    // multiplied by the iteration count.
    bytes = stream.GetDataSize();
    benchmark::DoNotOptimize(stream.GetDataPtr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  bag->Release();
}

void BagStreamRead(benchmark::State& state) {
  VValueBag* bag = MakeLargeBag();
  VPtrStream stream;
  stream.OpenWriting();
  bag->WriteToStream(&stream);
  stream.CloseWriting();
  // The timed loop needs just the bytes, so the source tree goes before timing starts.
  bag->Release();
  for (auto _ : state) {
    // A new reader starts at the first byte again; the stream that owns the bytes outlives the
    // loop.
    VConstPtrStream reader(stream.GetDataPtr(), stream.GetDataSize());
    reader.OpenReading();
    VValueBag* read = new VValueBag;
    read->ReadFromStream(&reader);
    reader.CloseReading();
    benchmark::DoNotOptimize(read);
    read->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.GetDataSize()));
}

}  // namespace

BENCHMARK(BagTenAttributes_ours)->Name("BagTenAttributes/ours");
BENCHMARK(BagTenAttributes_peer)->Name("BagTenAttributes/peer");
// The name holds neither "/ours" nor "/peer", so the ratio table of bench_main.cpp leaves it out.
BENCHMARK(BagStreamWrite)->Name("BagStream10000Nodes/write")->Unit(benchmark::kMillisecond);
BENCHMARK(BagStreamRead)->Name("BagStream10000Nodes/read")->Unit(benchmark::kMillisecond);
