/*
 * Checks the native path texts, where ':' separates names, and their conversion to and from POSIX
 * paths. The tests are mostly tables: a path is built from a text, read or edited, and its text
 * compared with the expected one. In native form a trailing ':' marks a folder and an empty name
 * is a step up, whereas POSIX spells its steps "." and "..", and much of the file guards the
 * border between the two. Later tests work on real temporary folders, to show that a path reaches
 * the entry it names or none. Edits that fail raise errors, which TakeErrors collects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/VURL.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacVolumes.h"
#include "tests/files/FileTestSupport.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::ShowBytes;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;
using qorv::testing::TextOfUnits;

namespace {

std::string Native(const VFilePath& inPath) { return to_string(inPath.GetPath()); }

// POSIX bytes -> native text -> POSIX bytes, through the file layer.
bool RoundTrip(const std::string& inPosix, VString& outNative, std::string& outPosix) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), false, path);
  outNative = path.GetPath();
  // Emptied first, so that an invalid path leaves no bytes of an earlier trip behind: the && below
  // then skips the conversion.
  outPosix.clear();
  return path.IsValid() && XMacFile::GetPosixBytesFromFilePath(path, outPosix);
}

const std::string& RootName() {
  static const std::string name = XMacVolumes::kRootVolumeName;
  return name;
}

}  // namespace

TEST(VFilePath, AcceptsAndResolvesNativeTexts) {
  struct Case {
    // A VString and not a C string, because one row holds a zero unit in its middle, at which a C
    // string would end.
    VString fText;
    bool fValid;
    const char* fResolved;  // the text once valid
    bool fFolder;
    int fDepth;
  };
  // Each ':' beyond the first in a run takes away one more name. "Vol:A:B::D" loses B and gives
  // "Vol:A:D"; "Vol:A:B:::D" loses B and A and gives "Vol:D". At the end of a text the same holds:
  // "Vol:A::" gives "Vol:". The depth counts the names that are left, the volume included, so
  // "Vol:A:f" has 3.
  const Case cases[] = {
      {"", false, "", false, 0},
      {":Vol:", false, "", false, 0},
      {"::::", false, "", false, 0},
      {TextOfUnits(std::u16string(u"Vol:a\0b", 7)), false, "", false, 0},
      {"Vol", true, "Vol", false, 1},
      {"Vol:", true, "Vol:", true, 1},
      {"Vol:A:", true, "Vol:A:", true, 2},
      {"Vol:A:f", true, "Vol:A:f", false, 3},
      {"Vol:A:B::D", true, "Vol:A:D", false, 3},
      {"Vol:A::", true, "Vol:", true, 1},
      {"Vol:A:B:::D", true, "Vol:D", false, 2},
      {"Vol:A::B::C:", true, "Vol:C:", true, 2},
      // A step that would take the volume away climbs out of it.
      {"Vol::", false, "", false, 0},
      {"Vol::x", false, "", false, 0},
      {"Vol:A:::", false, "", false, 0},
      {"Vol:a/b:", true, "Vol:a/b:", true, 2},
      // "." and ".." are steps to POSIX, never names: a path holding one
      // would name a folder as a file, or another entry than it says.
      {"Vol:.", false, "", false, 0},
      {"Vol:..", false, "", false, 0},
      {"Vol:A:.", false, "", false, 0},
      {"Vol:A:..", false, "", false, 0},
      {"Vol:.:", false, "", false, 0},
      {"Vol:..:", false, "", false, 0},
      {"Vol:A:.:f", false, "", false, 0},
      {"Vol:A:..:B:", false, "", false, 0},
      {".:A:", false, "", false, 0},
      {"..:A", false, "", false, 0},
      {".", false, "", false, 0},
      {"Vol:A:B::..", false, "", false, 0},
      // Resolved away, it names nothing any more.
      {"Vol:A:..::f", true, "Vol:A:f", false, 3},
      {"Vol:...", true, "Vol:...", false, 2},
      {"Vol:.a:", true, "Vol:.a:", true, 2},
      {"Vol:a..:..a", true, "Vol:a..:..a", false, 3},
  };
  for (const Case& c : cases) {
    VFilePath path(c.fText);
    EXPECT_EQ(path.IsValid(), c.fValid) << Show(c.fText);
    // The text is compared for valid paths only; the table makes no promise about what an invalid
    // one holds.
    if (c.fValid) {
      EXPECT_EQ(Native(path), c.fResolved) << Show(c.fText);
    }
    EXPECT_EQ(path.IsFolder(), c.fFolder) << Show(c.fText);
    // An invalid path is neither a file nor a folder, so both answers are false for it.
    EXPECT_EQ(path.IsFile(), c.fValid && !c.fFolder) << Show(c.fText);
    EXPECT_EQ(path.GetDepth(), c.fDepth) << Show(c.fText);
  }
}

TEST(VFilePath, ResolvesLongHostileTextsWithoutRecursion) {
  // 64 KiB and more of names and steps: resolved in one pass.
  VString deep("Vol:");
  // The text becomes 4 + 25000 * 2 + 25000 = 75004 units long. Each of the 25000 extra colons
  // takes away one "a", which leaves just the volume.
  for (int i = 0; i < 25000; ++i) deep.AppendCString("a:");
  for (int i = 0; i < 25000; ++i) deep.AppendUniChar(':');
  EXPECT_GT(deep.GetLength(), 65536);
  VFilePath path(deep);
  EXPECT_TRUE(path.IsValid());
  EXPECT_EQ(Native(path), "Vol:");

  // One step more than there are names below the volume: it would take the volume itself, so the
  // whole path is invalid.
  deep.AppendUniChar(':');
  EXPECT_FALSE(VFilePath(deep).IsValid());

  VString colons;
  for (int i = 0; i < 70000; ++i) colons.AppendUniChar(':');
  EXPECT_FALSE(VFilePath(colons).IsValid());

  std::string climbing = "/";
  // Climbing above the POSIX root is refused too, however many steps follow the first.
  for (int i = 0; i < 30000; ++i) climbing += "../";
  EXPECT_FALSE(VFilePath(VString(climbing.c_str()), PosixPathStyle).IsValid());
}

TEST(VFilePath, ReadsNamesAndExtensions) {
  struct Case {
    const char* fPath;
    const char* fName;
    const char* fFileName;    // with extension
    const char* fFileBase;    // without
    const char* fFolderName;  // with extension
    const char* fFolderBase;  // without
    const char* fExtension;
  };
  // Only the last name counts: "Disk:a.b:c" has no extension, though its folder has a dot. A dot
  // at the end starts no extension, so "A." stays whole. A dot at the front does, so ".cfg" has
  // the extension "cfg" and an empty base. A volume's folder name keeps its ':', unlike that of
  // other folders.
  const Case cases[] = {
      {"Vol:", "Vol", "", "", "Vol:", "Vol:", ""},
      {"Vol:A.b:", "A.b", "", "", "A.b", "A", "b"},
      {"Vol:A.", "A.", "A.", "A.", "", "", ""},
      {"Vol:A", "A", "A", "A", "", "", ""},
      {"Vol:.cfg", ".cfg", ".cfg", "", "", "", "cfg"},
      {"Disk:Users:report.txt", "report.txt", "report.txt", "report", "", "", "txt"},
      {"Disk:Apps:Tool.app:", "Tool.app", "", "", "Tool.app", "Tool", "app"},
      {"Disk:a.b:c", "c", "c", "c", "", "", ""},
  };
  for (const Case& c : cases) {
    VFilePath path{VString(c.fPath)};
    VString text;
    // One text serves all the calls, so each must overwrite what the last one left. For "Vol:"
    // GetName puts "Vol" there, and GetFileName has to empty it, as the path names no file.
    path.GetName(text);
    EXPECT_EQ(to_string(text), c.fName) << c.fPath;
    path.GetFileName(text, true);
    EXPECT_EQ(to_string(text), c.fFileName) << c.fPath;
    path.GetFileName(text, false);
    EXPECT_EQ(to_string(text), c.fFileBase) << c.fPath;
    path.GetFolderName(text, true);
    EXPECT_EQ(to_string(text), c.fFolderName) << c.fPath;
    path.GetFolderName(text, false);
    EXPECT_EQ(to_string(text), c.fFolderBase) << c.fPath;
    path.GetExtension(text);
    EXPECT_EQ(to_string(text), c.fExtension) << c.fPath;
  }
  VString name;
  VFilePath(VString(":")).GetName(name);
  EXPECT_EQ(to_string(name), "");
  // The extension matches without regard to case. Folders have extensions too, but the entries
  // inside them don't inherit one.
  EXPECT_TRUE(VFilePath(VString("Vol:A:f.TXT")).MatchExtension("txt"));
  EXPECT_TRUE(VFilePath(VString("Vol:Tool.app:")).MatchExtension("app"));
  EXPECT_FALSE(VFilePath(VString("Vol:Tool.app:x")).MatchExtension("app"));
}

TEST(VFilePath, WalksUpToParentsAndFolders) {
  struct Case {
    const char* fPath;
    const char* fParent;  // empty: none
    const char* fFolder;
  };
  // A folder path is its own folder, while a file's folder is its parent. "Vol" alone has no ':'
  // to make it a folder, so it has neither a parent nor a folder.
  const Case cases[] = {
      {"Vol:", "", "Vol:"},
      {"Vol:A:", "Vol:", "Vol:A:"},
      {"Vol:A:B:", "Vol:A:", "Vol:A:B:"},
      {"Vol:A:f", "Vol:A:", "Vol:A:"},
      {"Vol", "", ""},
  };
  for (const Case& c : cases) {
    VFilePath path{VString(c.fPath)};
    VFilePath parent;
    // An expected text that isn't empty means there is a parent. The answer, the validity of the
    // result and HasParent must all agree on it.
    EXPECT_EQ(path.GetParent(parent), *c.fParent != 0) << c.fPath;
    EXPECT_EQ(parent.IsValid(), *c.fParent != 0) << c.fPath;
    EXPECT_EQ(Native(parent), c.fParent) << c.fPath;
    EXPECT_EQ(path.HasParent(), *c.fParent != 0) << c.fPath;
    VFilePath folder;
    path.GetFolder(folder);
    EXPECT_EQ(Native(folder), c.fFolder) << c.fPath;

    // Works on a copy, since ToParent changes the path in place. Going up from "Vol:" leaves an
    // empty, invalid path.
    VFilePath up(path);
    up.ToParent();
    EXPECT_EQ(Native(up), c.fParent) << c.fPath;
    EXPECT_EQ(up.IsValid(), *c.fParent != 0) << c.fPath;
  }
  // An invalid path has nothing to go up from, so it keeps its text, whereas a volume's path is
  // emptied.
  VFilePath invalid{VString(":x:")};
  invalid.ToParent();
  EXPECT_EQ(Native(invalid), ":x:");
}

TEST(VFilePath, EditsNamesAndExtensions) {
  struct Case {
    const char* fPath;
    // Picks the method under test; the `if` chain below maps it.
    const char* fEdit;
    const char* fName;
    // With true, the new name stands for the whole old one: "f.txt" set to "x" becomes "x". With
    // false the old extension is kept, giving "x.txt". Only the file and folder edits read it.
    bool fWithExtension;
    const char* fResult;
    bool fAnswer;
  };
  // SetFileName on a folder path adds a file to it, so "Vol:A:" becomes "Vol:A:x". A volume can't
  // be renamed: "Vol:" ends up empty and the answer is false. SetFolderName on a file path also
  // answers false but leaves the path alone.
  const Case cases[] = {
      {"Vol:A:f.txt", "file", "x", false, "Vol:A:x.txt", true},
      {"Vol:A:f.txt", "file", "x", true, "Vol:A:x", true},
      {"Vol:A:", "file", "x", true, "Vol:A:x", true},
      {"Vol:A.pkg:", "folder", "B", false, "Vol:B.pkg:", true},
      {"Vol:A.pkg:", "folder", "B", true, "Vol:B:", true},
      {"Vol:", "folder", "B", true, "", false},
      {"Vol:A:f", "folder", "B", true, "Vol:A:f", false},
      {"Vol:A:f", "name", "g", true, "Vol:A:g", true},
      {"Vol:A:B:", "name", "C", true, "Vol:A:C:", true},
      {"Vol:", "name", "C", true, "", false},
      {"Vol:A:f.txt", "extension", "", true, "Vol:A:f", true},
      {"Vol:A:B:", "extension", "app", true, "Vol:A:B.app:", true},
      {"Vol:A:B.", "extension", "c", true, "Vol:A:B.c", true},
      {"Vol:A:.profile", "extension", "txt", true, "Vol:A:.txt", true},
      {"Vol:A:B.old:", "extension", "new", true, "Vol:A:B.new:", true},
      // An extension that would leave "." or ".." as the name changes
      // nothing.
      {"Vol:A:..x", "extension", "", true, "Vol:A:..x", true},
      {"Vol:A:.x", "extension", ".", true, "Vol:A:.x", true},
      {"Vol:A:..x:", "extension", "", true, "Vol:A:..x:", true},
      {"Vol:A:.x:", "extension", ".", true, "Vol:A:.x:", true},
      {"Vol:A:..x", "extension", "y", true, "Vol:A:..y", true},
      // Nor one that would leave no name: a file would become its folder,
      // a folder a parent step.
      {"Vol:A:.x", "extension", "", true, "Vol:A:.x", true},
      {"Vol:A:.x:", "extension", "", true, "Vol:A:.x:", true},
      {"Vol:A:", "subfolder", "B", true, "Vol:A:B:", true},
      {"Vol:A:", "subfile", "f", true, "Vol:A:f", true},
      {"Vol:A:f", "subfile", "g", true, "Vol:A:f", true},
  };
  for (const Case& c : cases) {
    VFilePath path{VString(c.fPath)};
    const std::string edit = c.fEdit;
    // Stays true for the edits that return nothing, and their rows expect true for that reason.
    bool answer = true;
    if (edit == "file") answer = path.SetFileName(c.fName, c.fWithExtension);
    if (edit == "folder") answer = path.SetFolderName(c.fName, c.fWithExtension);
    if (edit == "name") answer = path.SetName(c.fName);
    if (edit == "extension") path.SetExtension(c.fName);
    if (edit == "subfolder") path.ToSubFolder(c.fName);
    if (edit == "subfile") path.ToSubFile(c.fName);
    EXPECT_EQ(Native(path), c.fResult) << c.fPath << " " << edit << " " << c.fName;
    EXPECT_EQ(answer, c.fAnswer) << c.fPath << " " << edit << " " << c.fName;
  }
  // Clears away what the refused edits raised, so that it isn't counted in a later check of
  // errors.
  TakeErrors();
}

TEST(VFilePath, RefusesNamesThatAreNotNames) {
  // A ':' would make two names, an empty name a parent step, and "." or
  // ".." steps on the POSIX side: each edit refuses them alike.
  const VString names[] = {"a:b", "", ".", "..", TextOfUnits(std::u16string(u"a\0b", 3))};
  for (const VString& name : names) {
    for (int edit = 0; edit < 5; ++edit) {
      // SetFileName starts from a file, the other edits from a folder. ToSubFile leaves a file
      // path unchanged even for a good name, so starting there would prove nothing about the bad
      // ones.
      VFilePath path{VString(edit == 1 ? "Vol:A:f" : "Vol:A:B:")};
      const std::string before = Native(path);
      bool answer = true;
      switch (edit) {
        case 0:
          answer = path.SetName(name);
          break;
        case 1:
          answer = path.SetFileName(name);
          break;
        case 2:
          answer = path.SetFolderName(name);
          break;
        case 3:
          path.ToSubFolder(name);
          break;
        case 4:
          path.ToSubFile(name);
          break;
      }
      EXPECT_EQ(Native(path), before) << Show(name) << " edit " << edit;
      // The last two edits return nothing, so for them the unchanged path and the raised error are
      // the only signs of refusal.
      if (edit < 3) {
        EXPECT_FALSE(answer) << Show(name) << " edit " << edit;
      }
      // Exactly one error for each refusal. Taking it also empties the list for the next round.
      EXPECT_EQ(TakeErrors(), std::vector<VError>{VE_FILE_BAD_NAME}) << Show(name) << " edit " << edit;
    }
  }
}

TEST(VFilePath, ComparesAndRelatesPathsExactly) {
  VFilePath file{VString("Vol:A:B:f")};
  VFilePath folderA{VString("Vol:A:")};
  VFilePath otherCase{VString("Vol:a:")};
  EXPECT_TRUE(file.IsChildOf(folderA));
  // A path counts as "same" here but is not its own child in the next line.
  EXPECT_TRUE(folderA.IsSameOrChildOf(folderA));
  EXPECT_FALSE(folderA.IsChildOf(folderA));
  EXPECT_FALSE(file.IsChildOf(otherCase));                    // names are bytes: case counts
  EXPECT_FALSE(file.IsChildOf(VFilePath(VString("Vol:A"))));  // not a folder path

  VString relative;
  EXPECT_TRUE(file.GetRelativePath(folderA, relative));
  EXPECT_EQ(to_string(relative), "B:f");
  // On failure the output isn't left as it was: it receives the full path instead.
  EXPECT_FALSE(file.GetRelativePath(VFilePath(VString("Vol:D:")), relative));
  EXPECT_EQ(to_string(relative), "Vol:A:B:f");
  EXPECT_TRUE(file.GetRelativePosixPath(folderA, relative));
  EXPECT_EQ(to_string(relative), "B/f");
  // The '/' inside a native name turns into ':' for POSIX, and the folder's closing ':' into '/',
  // so "x/y:" gives "x:y/".
  EXPECT_TRUE(VFilePath(VString("Vol:A:x/y:")).GetRelativePosixPath(folderA, relative));
  EXPECT_EQ(to_string(relative), "x:y/");
}

TEST(VFilePath, JoinsRelativePaths) {
  struct Case {
    const char* fBase;
    const char* fRelative;
    FilePathStyle fStyle;
    bool fRelativeOnly;
    bool fValid;
    const char* fResult;
  };
  // In the first row "." is dropped and ".." undoes "y", giving "Vol:F:x:z". Three steps up from
  // "Vol:F:" pass the volume, so the path is invalid. A native ":y" joined to "Vol:F:" reads
  // "Vol:F::y", a step up to "Vol:y", and "::y" steps once more and loses the volume. The row with
  // the base "Vol:F:g" shows a file refused as a base when fRelativeOnly is set.
  const Case cases[] = {
      {"Vol:F:", "x/./y/../z", PosixPathStyle, false, true, "Vol:F:x:z"},
      {"Vol:F:", "../a", PosixPathStyle, false, true, "Vol:a"},
      {"Vol:F:", "a/b/", PosixPathStyle, false, true, "Vol:F:a:b:"},
      {"Vol:F:", "a:b", PosixPathStyle, false, true, "Vol:F:a/b"},
      // POSIX reads a run of '/' as one separator.
      {"Vol:F:", "a//b", PosixPathStyle, false, true, "Vol:F:a:b"},
      {"Vol:F:", "../../..", PosixPathStyle, false, false, ""},
      {"Vol:F:", "x:y", NativePathStyle, false, true, "Vol:F:x:y"},
      {"Vol:F:", ":y", NativePathStyle, false, true, "Vol:y"},
      {"Vol:F:", "::y", NativePathStyle, false, false, ""},
      {"Vol:F:g", "a", PosixPathStyle, true, false, ""},
      {"Vol:F:", "a", PosixPathStyle, true, true, "Vol:F:a"},
  };
  for (const Case& c : cases) {
    VFilePath path(VFilePath(VString(c.fBase)), VString(c.fRelative), c.fStyle, c.fRelativeOnly);
    EXPECT_EQ(path.IsValid(), c.fValid) << c.fBase << " + " << c.fRelative;
    if (c.fValid) {
      EXPECT_EQ(Native(path), c.fResult) << c.fBase << " + " << c.fRelative;
    }
  }
}

TEST(VFilePath, ResolvesPosixSteps) {
  struct Case {
    const char* fText;
    bool fOK;
    const char* fResult;
  };
  // Steps are undone only against names in the text itself: "a/.." cancels out, but a leading ".."
  // has nothing to cancel and stays. An empty name, as in "a//b", is refused here, while a join
  // onto a folder takes the same text as "a/b".
  const Case cases[] = {
      {"", true, ""},         {"x/./y/../z", true, "x/z"}, {"/a/../b", true, "/b"}, {"a/b/", true, "a/b/"},
      {"../a", true, "../a"}, {"a/.//b", false, ""},       {"a//b", false, ""},     {"./a", true, "a"},
  };
  for (const Case& c : cases) {
    VString text(c.fText);
    // The text is changed in place, and what a refused one holds afterwards is not checked.
    EXPECT_EQ(VFilePath::ResolveRelativePosix(text), c.fOK) << c.fText;
    if (c.fOK) {
      EXPECT_EQ(to_string(text), c.fResult) << c.fText;
    }
  }
}

TEST(VFilePath, RemovesBlanksAroundNames) {
  VFilePath path{VString(" Vol : A \u00A0: f ")};
  // The no-break space U+00A0 counts as a blank, like the plain ones around it.
  path.RemoveBlanks();
  EXPECT_EQ(Native(path), "Vol:A:f");
  EXPECT_TRUE(path.IsValid());
  // Names left as "." or "..", or as nothing, are steps, not names.
  for (const char* text : {"Vol:A: . ", "Vol: .. :f", "Vol:A: :f"}) {
    VFilePath blanks{VString(text)};
    // The blanks hide the trouble at first: " . " is an ordinary name until it is trimmed to ".".
    // Trimming "Vol:A: :f" would leave "Vol:A::f", which resolves to "Vol:f", another file
    // altogether; the path has to become invalid instead.
    ASSERT_TRUE(blanks.IsValid()) << text;
    blanks.RemoveBlanks();
    EXPECT_FALSE(blanks.IsValid()) << text;
    EXPECT_FALSE(blanks.IsFile() || blanks.IsFolder()) << text;
  }
}

TEST(VURL, ConvertsRelativePathStyles) {
  struct Case {
    EURLPathStyle fFrom;
    EURLPathStyle fTo;
    const char* fText;
    const char* fResult;
  };
  // Steps are rewritten and not resolved: "a/../b" becomes "a::b", with the empty name as the step
  // up, and "::a" turns back into "../a". A "./" in front just goes. ':' and '/' trade places
  // inside names, so the POSIX text "a:b/c" gives "a/b:c". From HFS to Windows style the text
  // stays as it is.
  const Case cases[] = {
      {URLPosixStyle, URLHfsStyle, "a/b", "a:b"},      {URLPosixStyle, URLHfsStyle, "a/b/", "a:b:"},
      {URLPosixStyle, URLHfsStyle, "./a", "a"},        {URLPosixStyle, URLHfsStyle, "../a", ":a"},
      {URLPosixStyle, URLHfsStyle, "a/../b", "a::b"},  {URLPosixStyle, URLHfsStyle, "a//b", "a:b"},
      {URLPosixStyle, URLHfsStyle, "a/..", "a::"},     {URLPosixStyle, URLHfsStyle, "a:b/c", "a/b:c"},
      {URLHfsStyle, URLPosixStyle, ":a:b", "a/b"},     {URLHfsStyle, URLPosixStyle, "a:b:", "a/b/"},
      {URLHfsStyle, URLPosixStyle, "a::b", "a/../b"},  {URLHfsStyle, URLPosixStyle, "::a", "../a"},
      {URLHfsStyle, URLPosixStyle, "a::", "a/../"},    {URLHfsStyle, URLPosixStyle, ":", ""},
      {URLHfsStyle, URLPosixStyle, "a/b:c", "a:b/c"},  {URLPosixStyle, URLWindowsStyle, "a/b/c", "a\\b\\c"},
      {URLWindowsStyle, URLPosixStyle, "a\\b", "a/b"}, {URLHfsStyle, URLWindowsStyle, "a:b", "a:b"},
      {URLPosixStyle, URLPosixStyle, "a/b", "a/b"},
  };
  for (const Case& c : cases) {
    VString text(c.fText);
    VURL::Convert(text, c.fFrom, c.fTo, true);
    EXPECT_EQ(to_string(text), c.fResult) << c.fText << " " << c.fFrom << "->" << c.fTo;
  }
}

TEST(VFilePath, RoundTripsEveryAbsolutePosixPathByte) {
  // Names with ':', quotes, backslashes, line ends and bytes that are not
  // UTF-8 come back byte for byte.
  const std::string paths[] = {
      "/",
      "/a",
      "/a/",
      "/home/me/report.txt",
      "/a/b:c/d:",
      "/with space/and\"quote'/back\\slash",
      "/line\nend/tab\there",
      "/caf\xC3\xA9/na\xC3\xAFve",
      "/bad\xFF\xFE/half\xC3/overlong\xC0\xAF/surrogate\xED\xA0\x80",
      "/mixed\xE9\xC3\xA9\x80",
      "/emoji\xF0\x9F\x98\x80/",
      "/%41/%zz/100%",
      "/...",
      "/..a/a../.b",
  };
  for (const std::string& posix : paths) {
    VString native;
    std::string back;
    // A conversion could succeed and still lose bytes, so success and the bytes are checked apart.
    // The native text is shown on failure, to tell which direction went wrong.
    EXPECT_TRUE(RoundTrip(posix, native, back)) << ShowBytes(posix);
    EXPECT_EQ(back, posix) << ShowBytes(posix) << " -> " << Show(native);
  }
}

TEST(VFilePath, ConvertsPosixPathsToNativeOnes) {
  struct Case {
    const char* fPosix;
    bool fValid;
    // Left without the volume's name, which is put in front when comparing, so the rows don't
    // depend on what the root volume is called.
    std::string fNative;  // after the root volume's name
    const char* fBack;    // the POSIX path it gives back
  };
  // A path that ends in a step names a folder: "/a/b/.." gives ":a:" and comes back as "/a/", with
  // its slash. Climbing above the root is refused even if names follow, as in "/a/../../b".
  const Case cases[] = {
      {"/", true, ":", "/"},
      {"/a/b:c", true, ":a:b/c", "/a/b:c"},
      {"/a/b/", true, ":a:b:", "/a/b/"},
      // Steps and repeated separators are steps, not names.
      {"/a//b", true, ":a:b", "/a/b"},
      {"/a/./b/../c", true, ":a:c", "/a/c"},
      {"/a/b/..", true, ":a:", "/a/"},
      {"/a/.", true, ":a:", "/a/"},
      {"/..", false, "", ""},
      {"/../../..", false, "", ""},
      {"/a/../../b", false, "", ""},
  };
  for (const Case& c : cases) {
    VString native;
    std::string back;
    bool ok = RoundTrip(c.fPosix, native, back);
    EXPECT_EQ(ok, c.fValid) << c.fPosix;
    if (!c.fValid) continue;
    EXPECT_EQ(to_string(native), RootName() + c.fNative) << c.fPosix;
    EXPECT_EQ(back, c.fBack) << c.fPosix;
  }
  // An empty text names nothing, not the root or the current folder.
  EXPECT_FALSE(VFilePath(VString(""), PosixPathStyle).IsValid());
}

TEST(VFilePath, RefusesTextsWithoutByteForm) {
  // Lone surrogates other than escaped bytes, and escaped bytes that would
  // spell a character, name no file: the path gives no POSIX bytes rather
  // than those of another file.
  const std::u16string names[] = {u"\xD800", u"\xDC41", u"\xDCC3\xDCA9"};
  // A byte that isn't UTF-8 is held as the unit 0xDC00 plus the byte. U+DC41 would stand for 0x41,
  // the plain letter 'A', which needs no escape. U+DCC3 and U+DCA9 would give C3 A9, the UTF-8
  // form of one real character. Turning either into bytes would reach a file that has a different
  // native name.
  for (const std::u16string& name : names) {
    VString native(RootName().c_str());
    native.AppendCString(":a:");
    native.AppendString(TextOfUnits(name));
    VFilePath path(native);
    // The native path itself is valid, as its names break no rule there. Only the step to bytes
    // has to fail.
    ASSERT_TRUE(path.IsValid()) << Show(native);
    std::string bytes;
    EXPECT_FALSE(XMacFile::GetPosixBytesFromFilePath(path, bytes)) << Show(native);
  }
  // An escaped byte alone keeps its byte.
  VFilePath escaped(TextOfUnits(u"/a/\xDCFF"), PosixPathStyle);
  std::string bytes;
  // 0xDCFF less 0xDC00 is 0xFF, a byte that can't occur in UTF-8, so the escape is accepted.
  EXPECT_TRUE(XMacFile::GetPosixBytesFromFilePath(escaped, bytes));
  EXPECT_EQ(bytes, "/a/\xFF");
}

TEST(VFilePath, NamesUnknownVolumesUnderTheRoot) {
  struct Case {
    std::string fNative;
    bool fKnown;
    const char* fPosix;
  };
  // A file path stays a file path: no '/' after a lone name.
  const Case cases[] = {
      {"NoSuchVolume-qorv:a/b:c", false, "/NoSuchVolume-qorv/a:b/c"},
      {"NoSuchVolume-qorv:", false, "/NoSuchVolume-qorv/"},
      {"NoSuchVolume-qorv", false, "/NoSuchVolume-qorv"},
      // A '/' in its name is a ':' to POSIX, as in any other name: never a
      // separator that would make steps of it.
      {"a/..:etc:x", false, "/a:../etc/x"},
      {"a/b:", false, "/a:b/"},
      {RootName(), true, "/"},
  };
  // The answer tells whether the volume is known, but the POSIX text is written either way. Had
  // the '/' in "a/..:etc:x" been kept, the result would be "/a/../etc/x", which means "/etc/x"; as
  // "/a:../etc/x" it stays below a single odd name.
  for (const Case& c : cases) {
    VString posix;
    EXPECT_EQ(XMacFile::HFSFullPathToPosix(VString(c.fNative.c_str()), posix), c.fKnown) << c.fNative;
    EXPECT_EQ(to_string(posix), c.fPosix) << c.fNative;
  }
  VString posix;
  VFilePath(VString("NoSuchVolume-qorv")).GetPosixPath(posix);
  EXPECT_EQ(to_string(posix), "/NoSuchVolume-qorv");
}

// A relative POSIX text names what any program given it would open: an
// entry of the current folder, never one under the root. Joins onto a base
// stay joins (JoinsRelativePaths).
TEST(VFilePath, TakesRelativePosixPathsFromTheCurrentFolder) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "here");
  // The system reports the current folder with symbolic links resolved. The expected paths need
  // the same form, or they would differ wherever the temporary folder is reached through a link.
  const std::string real = std::filesystem::canonical(temp.Path()).string();
  // Relative texts depend on this setting of the whole process. Declared after `temp`, the guard
  // is destroyed before it.
  qorv::testing::ScopedCurrentFolder here(temp / "here");
  struct Case {
    const char* fText;
    const char* fPosix;  // in the temporary folder
    bool fFolder;
  };
  // Apart from "here" none of these entries is created, so the paths come from the texts and the
  // current folder alone. ".." from "here" is the temporary folder itself, hence the empty text,
  // and "." and ".." give folders without a closing slash.
  const Case cases[] = {
      {"notes.txt", "here/notes.txt", false},
      {"rel/x", "here/rel/x", false},
      {"rel/x/", "here/rel/x/", true},
      {"./a", "here/a", false},
      {"a//b/./c", "here/a/b/c", false},
      {"../a", "a", false},
      {".", "here/", true},
      {"..", "", true},
  };
  for (const Case& c : cases) {
    VFilePath path(VString(c.fText), PosixPathStyle);
    ASSERT_TRUE(path.IsValid()) << c.fText;
    EXPECT_EQ(path.IsFolder(), c.fFolder) << c.fText;
    std::string bytes;
    EXPECT_TRUE(XMacFile::GetPosixBytesFromFilePath(path, bytes)) << c.fText;
    EXPECT_EQ(bytes, real + "/" + c.fPosix) << c.fText;
  }
  // The file and folder objects made from such a text.
  VString posix;
  VFile(VString("notes.txt"), PosixPathStyle).GetPlatformPath(posix, PosixPathStyle);
  EXPECT_EQ(to_string(posix), real + "/here/notes.txt");
  VFolder(VString("rel/x/"), PosixPathStyle).GetPlatformPath(posix, PosixPathStyle);
  EXPECT_EQ(to_string(posix), real + "/here/rel/x/");
  EXPECT_TRUE(TakeErrors().empty());
}

// A native path names what it says or nothing: never a folder as a file,
// nor another entry through a "." or ".." name, whether it is given whole
// or joined to a folder.
TEST(VFilePath, NamesNoEntryThroughDotNames) {
  TempFolder temp;
  temp.Write("f", "file");
  std::filesystem::create_directories(temp / "d/e");
  const VFilePath folder = temp.FolderPath();
  // Both "f" and "d" exist. Taken as POSIX steps, "d:.." would reach the temporary folder and
  // "d:e:..:..:f" the file "f", so a lapse would show up as an entry that exists.
  const char* const relatives[] = {"f:.", "f:..", "d:..", "d:.:", "d:..:", "d:.:e:", ".:f", "..:", "d:e:..:..:f"};
  for (const char* relative : relatives) {
    for (const bool joined : {false, true}) {
      VString text = folder.GetPath();
      text.AppendCString(relative);
      // Builds the same text in two ways, as the joining constructor must refuse what the plain
      // one refuses.
      const VFilePath path = joined ? VFilePath(folder, VString(relative)) : VFilePath(text);
      const std::string what = std::string(relative) + (joined ? " joined" : "");
      EXPECT_FALSE(path.IsValid()) << what;
      // An invalid path gives no POSIX text at all, so no caller can pass a half-right one on.
      EXPECT_TRUE(path.GetPath(PosixPathStyle).IsEmpty()) << what;
      EXPECT_FALSE(VFile(path).Exists()) << what;
      EXPECT_FALSE(VFolder(path).Exists()) << what;
    }
  }
  // POSIX steps stay steps: resolved into the path they name.
  struct Case {
    const char* fRelative;
    const char* fPosix;  // in the temporary folder
    bool fFolder;
  };
  // Resolving looks at the text and not at the disk: "f/." becomes the folder path "/f/" though
  // "f" is a file. That it names no folder only shows when Exists is asked below.
  const Case cases[] = {{"d/..", "/", true}, {"f/.", "/f/", true}, {"d/./e/../", "/d/", true}, {"d/../f", "/f", false}};
  for (const Case& c : cases) {
    const VFilePath path(folder, VString(c.fRelative), PosixPathStyle);
    ASSERT_TRUE(path.IsValid()) << c.fRelative;
    EXPECT_EQ(path.IsFolder(), c.fFolder) << c.fRelative;
    EXPECT_EQ(to_string(path.GetPath(PosixPathStyle)), temp.Path() + c.fPosix) << c.fRelative;
  }
  EXPECT_TRUE(VFile(VFilePath(folder, VString("d/../f"), PosixPathStyle)).Exists());
  EXPECT_FALSE(VFolder(VFilePath(folder, VString("f/."), PosixPathStyle)).Exists());
  TakeErrors();
}
