/*
 * Checks buffered reading and writing through VFileStream against the bytes really in the file. A
 * stream is opened for one direction, used and closed; small writes wait in its buffer until a
 * flush, a move, a large write or the end of the stream sends them on. To see when that happens,
 * the tests read the file back through TempFolder or count the system writes with a replaced
 * pwrite. One test compares many random records with a plain string, and the last covers files
 * that can't be opened, locked or filled.
 */
#include <gtest/gtest.h>
#include <sys/file.h>

#include <random>
#include <string>

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "files/VFileStream.h"
#include "platform/PlatformFiles.h"
#include "tests/WaitSupport.h"
#include "tests/files/FileTestSupport.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;

namespace {

// Callers often pass `.Get()` of the result straight to a stream. The reference returned here ends
// with that statement, so the stream has to hold on to the file by itself.
VRefPtr<VFile> FileAt(const TempFolder& inTemp, const std::string& inRelative) {
  return AdoptRef(new VFile(inTemp.FilePath(inRelative)));
}

// Counts the writes that reach the system.
int sWrites = 0;
ssize_t CountingPwrite(int inFD, const void* inData, size_t inCount, off_t inOffset) {
  ++sWrites;
  return pwrite(inFD, inData, inCount, inOffset);
}

// Replaces the write function for the whole process and sets the shared count to 0. Two of these
// must not overlap: the second would restart the count, and the first to go would end the counting
// for both.
class StCountWrites {
 public:
  StCountWrites() {
    sWrites = 0;
    platform::SetReadWriteFunctionsForTests(nullptr, &CountingPwrite);
  }
  ~StCountWrites() { platform::SetReadWriteFunctionsForTests(nullptr, nullptr); }
};

}  // namespace

TEST(VFileStream, SizesItsReadBufferByTheFile) {
  TempFolder temp;
  temp.Write("hundred", std::string(100, 'h'));
  temp.Write("empty", "");
  VFileStream small(FileAt(temp, "hundred").Get());
  ASSERT_EQ(small.OpenReading(), VE_OK);
  // The buffer is no larger than the 100 bytes there are to read. An empty file would make it 0,
  // so below it keeps the default size.
  EXPECT_EQ(small.GetBufferSize(), 100u);
  char buffer[150];
  size_t read = 0;
  // 150 bytes are asked for and 100 exist: the call reports the end but still delivers what there
  // was, with the count in `read`.
  EXPECT_EQ(small.GetData(buffer, sizeof(buffer), &read), VE_STREAM_EOF);
  EXPECT_EQ(read, 100u);
  // The end met while reading is remembered, and closing reports it again.
  EXPECT_EQ(small.CloseReading(), VE_STREAM_EOF);
  TakeErrors();

  VFileStream empty(FileAt(temp, "empty").Get());
  ASSERT_EQ(empty.OpenReading(), VE_OK);
  EXPECT_EQ(empty.GetBufferSize(), VFileStream::kDefaultBufferSize);
  EXPECT_EQ(empty.GetData(buffer, 1, &read), VE_STREAM_EOF);
  EXPECT_EQ(read, 0u);
  empty.CloseReading();
  TakeErrors();
}

TEST(VFileStream, KeepsSmallWritesUntilTheyMustGo) {
  TempFolder temp;
  VRefPtr<VFile> file = FileAt(temp, "out");
  const std::string path = temp / "out";
  {
    // Declared before the stream and so destroyed after it: a write made as the stream goes still
    // passes through the counter.
    StCountWrites counting;
    VFileStream stream(file.Get(), FO_CreateIfNotFound);
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    EXPECT_EQ(stream.PutData("0123456789", 10), VE_OK);
    EXPECT_EQ(stream.PutData("abcdefghij", 10), VE_OK);
    EXPECT_EQ(TempFolder::Read(path), "");
    EXPECT_EQ(sWrites, 0);
    EXPECT_EQ(stream.Flush(), VE_OK);
    EXPECT_EQ(sWrites, 1);  // both records in one write
    EXPECT_EQ(TempFolder::Read(path), "0123456789abcdefghij");

    // At least a buffer's worth goes straight to the file.
    const std::string big(40000, 'B');
    EXPECT_EQ(stream.PutData(big.data(), big.size()), VE_OK);
    // 20 bytes from before and 40000 now, without a flush in between.
    EXPECT_EQ(TempFolder::Read(path).size(), 40020u);

    // A write elsewhere sends the buffered bytes first.
    EXPECT_EQ(stream.PutData("xy", 2), VE_OK);
    EXPECT_EQ(stream.SetPos(5), VE_OK);
    EXPECT_EQ(stream.PutData("Z", 1), VE_OK);
    // The "xy" has arrived, making 40020 + 2 bytes, while the "Z" may still wait in the buffer
    // until the stream is closed.
    EXPECT_EQ(TempFolder::Read(path).size(), 40022u);
    EXPECT_EQ(stream.CloseWriting(), VE_OK);
  }
  EXPECT_EQ(TempFolder::Read(path).substr(0, 12), "01234Z6789ab");
}

TEST(VFileStream, ExtendsAndCutsTheFile) {
  TempFolder temp;
  temp.Write("sized", "0123456789");
  VFileStream stream(FileAt(temp, "sized").Get());
  ASSERT_EQ(stream.OpenWriting(), VE_OK);
  EXPECT_EQ(stream.GetSize(), 10);
  // Beyond the end while writing: the file grows at once.
  EXPECT_EQ(stream.SetPos(20), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "sized").size(), 20u);
  EXPECT_EQ(stream.PutData("end", 3), VE_OK);
  // Cutting drops buffered bytes past the new end.
  EXPECT_EQ(stream.SetSize(21), VE_OK);
  // The position was 20 + 3 = 23, past the new end, and is drawn back to 21. Of "end" only the "e"
  // at offset 20 is left.
  EXPECT_EQ(stream.GetPos(), 21);
  EXPECT_EQ(stream.CloseWriting(), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "sized"), std::string("0123456789") + std::string(10, '\0') + "e");
}

TEST(VFileStream, WritesWhatItHoldsWhenItGoesOpen) {
  TempFolder temp;
  VRefPtr<VFile> file = FileAt(temp, "kept");
  {
    VFileStream stream(file.Get(), FO_CreateIfNotFound);
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    // There is no CloseWriting on purpose: leaving the block destroys the open stream, which has
    // to write these 8 bytes.
    stream.PutData("not lost", 8);
  }
  EXPECT_EQ(TempFolder::Read(temp / "kept"), "not lost");
  // Giving the buffer back writes what it holds too.
  {
    VFileStream stream(file.Get());
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    // Opening for writing kept the 8 bytes already there, so the new text goes after them.
    stream.SetPos(8);
    stream.PutData(" either", 7);
    stream.ReleaseBuffer();
    EXPECT_EQ(TempFolder::Read(temp / "kept"), "not lost either");
    stream.CloseWriting();
  }
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VFileStream, MatchesAPlainModelUnderRandomRecords) {
  // Records of random sizes at random places, read back at random places:
  // the file always holds what a plain byte string says.
  TempFolder temp;
  VRefPtr<VFile> file = FileAt(temp, "random");
  // The fixed seed gives the same records on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::string model;
  // A buffer of 7 is smaller than many records and one of 4096 larger than the longest, 200. File
  // and model carry over from one size to the next, so later rounds also overwrite old bytes.
  for (size_t bufferSize : {size_t{7}, size_t{64}, size_t{4096}}) {
    VFileStream writer(file.Get(), FO_CreateIfNotFound);
    writer.SetBufferSize(bufferSize);
    ASSERT_EQ(writer.OpenWriting(), VE_OK);
    for (int i = 0; i < 400; ++i) {
      const size_t size = 1 + random() % (i % 10 == 0 ? 200 : 20);
      // About one record in four goes to a random place, the rest follow on. The + 1 allows the
      // very end of the file and avoids a division by zero while the model is empty.
      const int64_t at = random() % 4 == 0 ? static_cast<int64_t>(random() % (model.size() + 1)) : writer.GetPos();
      ASSERT_EQ(writer.SetPos(at), VE_OK);
      std::string record(size, '\0');
      for (char& c : record) c = static_cast<char>('a' + random() % 26);
      ASSERT_EQ(writer.PutData(record.data(), size), VE_OK);
      if (model.size() < at + size) model.resize(at + size, '\0');
      model.replace(static_cast<size_t>(at), size, record);
    }
    ASSERT_EQ(writer.CloseWriting(), VE_OK);
    ASSERT_EQ(TempFolder::Read(temp / "random"), model) << bufferSize;

    VFileStream reader(file.Get());
    reader.SetBufferSize(bufferSize);
    ASSERT_EQ(reader.OpenReading(), VE_OK);
    for (int i = 0; i < 400; ++i) {
      const int64_t at = static_cast<int64_t>(random() % model.size());
      const size_t size = 1 + random() % 100;
      ASSERT_EQ(reader.SetPos(at), VE_OK);
      std::string back(size, '\0');
      size_t read = 0;
      // The result is ignored because a read near the end stops short with an error. `read` then
      // cuts the text, just as substr cuts the model's.
      reader.GetData(back.data(), size, &read);
      back.resize(read);
      ASSERT_EQ(back, model.substr(static_cast<size_t>(at), size)) << bufferSize << " at " << at;
      reader.UngetData(back.data(), 0);
      // A short read has met the end, and that error stays with the stream, so it is closed and
      // opened anew before the next round.
      if (read < size) {
        reader.CloseReading();
        TakeErrors();
        ASSERT_EQ(reader.OpenReading(), VE_OK);
      }
    }
    reader.CloseReading();
    TakeErrors();
  }
}

TEST(VFileStream, CarriesValuesAndTextLines) {
  TempFolder temp;
  VRefPtr<VFile> file = FileAt(temp, "values");
  VValueBag* bag = new VValueBag;
  bag->SetAttribute(StaticKey("name"), VString("caf\xC3\xA9"));
  {
    VFileStream stream(file.Get(), FO_CreateIfNotFound);
    ASSERT_EQ(stream.OpenWriting(), VE_OK);
    EXPECT_EQ(bag->WriteToStream(&stream), VE_OK);
    stream.SetCharSet(VTC_UTF_8);
    EXPECT_EQ(stream.PutText("first line\nsecond\n"), VE_OK);
    EXPECT_EQ(stream.CloseWriting(), VE_OK);
  }
  VValueBag* back = new VValueBag;
  VFileStream stream(file.Get());
  ASSERT_EQ(stream.OpenReading(), VE_OK);
  // The bag and the text follow each other in one file, so they must be read in the order they
  // were written, with the character set chosen at the same point.
  EXPECT_EQ(back->ReadFromStream(&stream), VE_OK);
  VString name;
  EXPECT_TRUE(back->GetAttribute(StaticKey("name"), name));
  EXPECT_EQ(to_string(name), "caf\xC3\xA9");
  stream.SetCharSet(VTC_UTF_8);
  VString line;
  EXPECT_EQ(stream.GetTextLine(line), VE_OK);
  EXPECT_EQ(to_string(line), "first line");
  EXPECT_EQ(stream.GetTextLine(line), VE_OK);
  EXPECT_EQ(to_string(line), "second");
  // The last line end closes "second" and doesn't start another, empty line.
  EXPECT_EQ(stream.GetTextLine(line), VE_STREAM_EOF);
  stream.CloseReading();
  bag->Release();
  back->Release();
  TakeErrors();
}

TEST(VFileStream, ReportsFilesItCannotUse) {
  TempFolder temp;
  VFileStream nothing(nullptr);
  EXPECT_EQ(nothing.OpenReading(), VE_STREAM_NO_FILE);
  EXPECT_EQ(nothing.OpenWriting(), VE_STREAM_NO_FILE);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_STREAM_NO_FILE, VE_STREAM_NO_FILE}));

  VFileStream missing(FileAt(temp, "missing").Get());
  EXPECT_EQ(missing.OpenReading(), VE_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.IsReading());
  TakeErrors();

  // Held exclusively elsewhere: no shared lock for the writer.
  temp.Write("held", "x");
  // The child inherits this descriptor. A flock belongs to the open file that both share, so the
  // parent's close doesn't drop it; it lasts until the child is killed.
  int fd = open((temp / "held").c_str(), O_RDONLY);
  pid_t child = fork();
  if (child == 0) {
    flock(fd, LOCK_EX);
    pause();
    _exit(0);
  }
  close(fd);
  // The child holds the lock once its flock returned.
  EXPECT_TRUE(qorv::testing::Eventually([&] {
    // Opened afresh, since a lock asked for through the shared open file wouldn't conflict.
    // LOCK_NB makes the probe return at once, and closing it gives up a lock it may have got.
    int probe = open((temp / "held").c_str(), O_RDONLY);
    bool held = flock(probe, LOCK_SH | LOCK_NB) != 0;
    close(probe);
    return held;
  }));
  VFileStream held(FileAt(temp, "held").Get());
  EXPECT_EQ(held.OpenWriting(), VE_ACCESS_DENIED);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  TakeErrors();

  std::string reason;
  if (!temp.MountTmpfs("small", "64k", &reason)) GTEST_SKIP() << reason;
  VFileStream full(FileAt(temp, "small/full").Get(), FO_CreateIfNotFound);
  ASSERT_EQ(full.OpenWriting(), VE_OK);
  const std::string chunk(1000, 'f');
  VError error = VE_OK;
  // Up to 300 * 1000 bytes go to a file system of 64k, so a write has to fail well before the loop
  // runs out.
  for (int i = 0; i < 300 && error == VE_OK; ++i) error = full.PutData(chunk.data(), chunk.size());
  EXPECT_EQ(error, VE_FILE_CANNOT_WRITE);
  EXPECT_EQ(full.CloseWriting(), VE_FILE_CANNOT_WRITE);
  TakeErrors();
}
