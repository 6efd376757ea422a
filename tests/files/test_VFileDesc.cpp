/*
 * Exercises an open file descriptor on real files in a temporary folder: reads and writes by
 * offset and by position, short reads at the end of data, and the lock held while a file is open
 * for writing. The tests check both the returned codes and the errors left in the task's context.
 * TakeErrors empties that context, so attributes of an error are read before it is called.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "tests/files/FileTestSupport.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;

namespace {

// Gives -1 when the bag lacks the key, which cannot be mistaken for the expected values 1 and 3.
int64_t Attribute8(const VErrorBase* inError, const StPackedDictionaryKey& inKey) {
  VLong8 value;
  return inError->GetBag()->GetAttribute(inKey, value) ? value.GetLong8() : -1;
}

}  // namespace

TEST(VFileDesc, ReadsAndWritesAtOffsetsAndAtItsPosition) {
  TempFolder temp;
  VRefPtr<VFile> file = AdoptRef(new VFile(temp.FilePath("data")));
  VFileDesc* open = nullptr;
  ASSERT_EQ(file->Open(FA_READ_WRITE, &open, FO_CreateIfNotFound), VE_OK);
  // Declared after the file, so the descriptor is destroyed before the VFile it came from.
  std::unique_ptr<VFileDesc> desc(open);
  EXPECT_EQ(desc->GetParentVFile(), file.Get());

  EXPECT_EQ(desc->PutData("0123456789", 10, 0), VE_OK);
  EXPECT_EQ(desc->GetPos(), 0);  // absolute writes leave the position
  EXPECT_EQ(desc->PutDataAtPos("ab", 2), VE_OK);
  EXPECT_EQ(desc->PutDataAtPos("cd", 2, 3), VE_OK);  // at the position plus 3
  // The first positioned write ends at 2; the second starts at 2 + 3 = 5 and ends at 7.
  EXPECT_EQ(desc->GetPos(), 7);
  EXPECT_EQ(TempFolder::Read(temp / "data"), "ab234cd789");
  EXPECT_EQ(desc->GetSize(), 10);

  char buffer[8] = {};
  size_t count = 0;
  // With false the move is relative: 7 - 2 = 5, where "cd7" begins.
  EXPECT_EQ(desc->SetPos(-2, false), VE_OK);
  EXPECT_EQ(desc->GetDataAtPos(buffer, 3, 0, &count), VE_OK);
  EXPECT_EQ(std::string(buffer, count), "cd7");
  EXPECT_EQ(desc->GetData(buffer, 4, 6, &count), VE_OK);
  EXPECT_EQ(std::string(buffer, count), "d789");
  EXPECT_EQ(desc->SetSize(4), VE_OK);
  EXPECT_EQ(desc->GetSize(), 4);
  EXPECT_EQ(desc->Flush(), VE_OK);
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VFileDesc, RaisesTheEndOfDataOnlyWhereAsked) {
  TempFolder temp;
  temp.Write("short", "abc");
  VRefPtr<VFile> file = AdoptRef(new VFile(temp.FilePath("short")));
  VFileDesc* open = nullptr;
  ASSERT_EQ(file->Open(FA_READ, &open), VE_OK);
  std::unique_ptr<VFileDesc> desc(open);
  char buffer[8];
  size_t count = 99;
  // Of 3 bytes, 2 remain after offset 1, so the read delivers those and still reports the end of
  // data.
  EXPECT_EQ(desc->GetData(buffer, 5, 1, &count), VE_STREAM_EOF);
  EXPECT_EQ(count, 2u);
  VErrorBase* last = VTask::GetErrorContext(false)->GetLast();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(Attribute8(last, StaticKey("offset")), 1);
  EXPECT_EQ(Attribute8(last, StaticKey("size")), 3);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_STREAM_EOF, VE_STREAM_EOF}));

  // The positioned read reports the end through its result alone. It takes all 3 bytes and leaves
  // the position after them, so the next read gets 0.
  EXPECT_EQ(desc->GetDataAtPos(buffer, 8, 0, &count), VE_STREAM_EOF);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_EQ(desc->GetDataAtPos(buffer, 1, 0, &count), VE_STREAM_EOF);
  EXPECT_EQ(count, 0u);

  // Writing a file opened for reading is refused by the system.
  EXPECT_EQ(desc->PutData("x", 1, 0), VE_FILE_CANNOT_WRITE);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(EBADF), VE_FILE_CANNOT_WRITE}));
  EXPECT_EQ(desc->SetSize(-1), VE_FILE_CANNOT_SET_SIZE);
  EXPECT_EQ(desc->SetPos(-10), VE_FILE_CANNOT_SET_POS);
  TakeErrors();
}

TEST(VFileDesc, GivesUpItsLockWhenItGoes) {
  TempFolder temp;
  VRefPtr<VFile> file = AdoptRef(new VFile(temp.FilePath("shared")));
  VFileDesc* first = nullptr;
  ASSERT_EQ(file->Open(FA_READ_WRITE, &first, FO_CreateIfNotFound), VE_OK);
  EXPECT_FALSE(file->IsWritable());
  EXPECT_TRUE(TakeErrors().empty());  // the question raises nothing
  // Deleting the descriptor is what makes the file writable again; the VFile itself lives on.
  delete first;
  EXPECT_TRUE(file->IsWritable());
}
