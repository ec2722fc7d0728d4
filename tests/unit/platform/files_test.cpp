// File access on a fresh temporary folder.

#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, with helpers that write and read through plain streams, so a
// fault in the code under test cannot hide itself in the checking.
class FilesTest : public ::testing::Test {
 protected:
  /// Writes `content` byte for byte to `name` below the root; returns its path.
  std::string Make(const std::string& name, const std::string& content) {
    const std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  /// The bytes of `path` as they stand, read without the code under test.
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Must stay above root_: members are initialised in the order they are declared, and root_ takes
  // its path from this one.
  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
};

/// Bytes that text-mode handling would spoil: NUL, CR LF, a lone CR, the high half.
const std::string kAwkward = std::string("a\0b\r\nc\rd\n\xff\x80", 11);

TEST_F(FilesTest, ReadFileWholeReadsRegularFilesOnly) {
  // All 11 bytes must come back. A reader that stopped at the NUL would return just "a", and one
  // that translated line ends would return fewer bytes.
  EXPECT_EQ(ReadFileWhole(Make("awkward.bin", kAwkward)), kAwkward);
  const std::string big(200000, 'z');  // more than one read's worth
  EXPECT_EQ(ReadFileWhole(Make("big.txt", big)), big);
  // An empty file and a failed read must stay distinguishable: the first is a present but empty
  // string, the second no value at all.
  const std::optional<std::string> empty = ReadFileWhole(Make("empty.txt", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  EXPECT_FALSE(ReadFileWhole(root_ + "/missing.txt"));
  EXPECT_FALSE(ReadFileWhole(root_));  // a folder
  const std::string fifo = root_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileWhole(fifo));  // refused, and without waiting for a writer
}

TEST_F(FilesTest, AppendToFileCreatesThenAppends) {
  const std::string path = root_ + "/log.txt";
  ASSERT_TRUE(AppendToFile(path, "one\r\n"));
  ASSERT_TRUE(AppendToFile(path, kAwkward));
  const std::string big(300000, 'q');
  ASSERT_TRUE(AppendToFile(path, big));
  // The three appends add up to 5 + 11 + 300000 bytes, so a partial write of the big one, or a
  // truncation by a later open, shows here.
  EXPECT_EQ(Content(path), "one\r\n" + kAwkward + big);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The process's umask can take permission bits away but not add them, so this tests the mode the
  // file was created with.
  EXPECT_EQ(info.st_mode & 0111, 0u) << "a log is not executable";
  EXPECT_EQ(info.st_mode & 0600, 0600u);

  EXPECT_FALSE(AppendToFile(root_ + "/no/such/folder.txt", "x"));
  EXPECT_FALSE(AppendToFile(root_, "x"));  // a folder
}

TEST_F(FilesTest, ReadOnlyFileOpensWithoutCreating) {
  ReadOnlyFile file;
  EXPECT_FALSE(file.Open(root_ + "/missing.txt"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(fs::exists(root_ + "/missing.txt"));
  EXPECT_FALSE(file.Open(root_));  // a folder is no file to send
  // Without an open file the answer is -1, kept apart from 0, which for ReadAt means that nothing
  // was left to read.
  EXPECT_EQ(file.Length(), -1);
  char byte = 0;
  EXPECT_EQ(file.ReadAt(0, &byte, 1), -1);
}

TEST_F(FilesTest, ReadOnlyFileReadsAtPositions) {
  ReadOnlyFile file;
  ASSERT_TRUE(file.Open(Make("digits.txt", "0123456789")));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_GE(file.Descriptor(), 0);
  EXPECT_EQ(file.Length(), 10);

  struct Case {
    int64_t offset;
    int64_t count;
    int64_t got;
    const char* bytes;
  };
  // The file has 10 bytes, so 4 bytes asked at offset 8 give the 2 that remain. Starting at or
  // past the end gives 0 and is no error; a negative offset or count gives -1.
  const Case cases[] = {
      {0, 4, 4, "0123"}, {6, 4, 4, "6789"}, {8, 4, 2, "89"},  // short at the end
      {10, 4, 0, ""},    {50, 4, 0, ""},    {3, 0, 0, ""},
      {-1, 4, -1, ""},   {0, -1, -1, ""},
  };
  for (const Case& c : cases) {
    char buffer[8] = {};
    const int64_t got = file.ReadAt(c.offset, buffer, c.count);
    EXPECT_EQ(got, c.got) << "offset " << c.offset << " count " << c.count;
    // Keeps a -1 from being cast to a huge size_t and read as a length far beyond the buffer.
    if (got > 0) {
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), c.bytes);
    }
  }

  // The length is the file's as it is now, not as it was when opened.
  ASSERT_TRUE(AppendToFile(root_ + "/digits.txt", "ab"));
  EXPECT_EQ(file.Length(), 12);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  file.Close();  // twice is harmless
}

// The two files differ in length and content, so the final read tells whose descriptor third
// holds: "abc" came from a.txt through first and second, in place of the b.txt it had open.
TEST_F(FilesTest, ReadOnlyFileMovesItsDescriptor) {
  ReadOnlyFile first;
  ASSERT_TRUE(first.Open(Make("a.txt", "abc")));
  ReadOnlyFile second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(second.Length(), 3);

  ReadOnlyFile third;
  ASSERT_TRUE(third.Open(Make("b.txt", "defgh")));
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  char buffer[4] = {};
  EXPECT_EQ(third.ReadAt(0, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(FilesTest, AppendFileKeepsAppendingUntilClosed) {
  const std::string path = Make("held.log", "old\r\n");
  AppendFile log;
  EXPECT_FALSE(log.Write("lost"));  // not open yet
  ASSERT_TRUE(log.Open(path));
  ASSERT_TRUE(log.Write("one\r\n"));
  // The held file has 10 bytes by now and this makes it 19. The next write through log must land
  // at 19; one made at a remembered offset of 10 would overwrite "between".
  ASSERT_TRUE(AppendToFile(path, "between\r\n"));  // another writer appends in between
  ASSERT_TRUE(log.Write("two\r\n"));
  log.Close();
  EXPECT_FALSE(log.IsOpen());
  log.Close();
  EXPECT_FALSE(log.Write("after"));
  EXPECT_EQ(Content(path), "old\r\none\r\nbetween\r\ntwo\r\n");

  AppendFile fresh;
  ASSERT_TRUE(fresh.Open(root_ + "/fresh.log"));
  ASSERT_TRUE(fresh.Write(kAwkward));
  fresh.Close();
  EXPECT_EQ(Content(root_ + "/fresh.log"), kAwkward);

  AppendFile nowhere;
  EXPECT_FALSE(nowhere.Open(root_ + "/no/such.log"));
  EXPECT_FALSE(nowhere.IsOpen());
}

// Makes one level at a time: no/parent fails because "no" does not exist. A folder that is already
// there counts as success, a plain file of that name does not.
TEST_F(FilesTest, EnsureFolderMakesMissingFoldersOnly) {
  const std::string logs = root_ + "/logs";
  EXPECT_TRUE(EnsureFolder(logs));
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_TRUE(EnsureFolder(logs));  // already there
  EXPECT_FALSE(EnsureFolder(Make("plain.txt", "")));
  EXPECT_FALSE(EnsureFolder(root_ + "/no/parent"));
  EXPECT_FALSE(EnsureFolder(""));
}

TEST_F(FilesTest, ReadableFolderPathGivesTheRealFolderOrWhyNot) {
  fs::create_directories(root_ + "/site/inner");
  fs::create_directory_symlink(root_ + "/site", root_ + "/link");
  // Compared in canonical form, since the temporary folder's own path may run through a link.
  const std::string real = fs::canonical(root_ + "/site").string();
  std::string problem;
  EXPECT_EQ(ReadableFolderPath(root_ + "/site", problem), real);
  EXPECT_EQ(ReadableFolderPath(root_ + "/link/", problem), real) << "links are followed";
  EXPECT_EQ(ReadableFolderPath(root_ + "/site/inner/..", problem), real);

  // The working folder belongs to the whole process. The check in between is an EXPECT, which does
  // not leave the test on failure, so the old folder is put back either way.
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(ReadableFolderPath("site", problem), real) << "relative to the working folder";
  fs::current_path(previous);

  struct Case {
    std::string path;
    const char* problem;
  };
  // The last row relies on plain.txt, made by the row before it; a braced list is evaluated in
  // order. The trailing slash changes the answer: the system refuses to resolve the path, and its
  // own error text is reported instead of "not a folder".
  const Case refused[] = {
      {root_ + "/missing", "no such folder"},
      {"", "no such folder"},
      {Make("plain.txt", "x"), "not a folder"},
      {root_ + "/plain.txt/", "Not a directory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    // Emptied so that a message left by the previous row cannot satisfy this one.
    problem.clear();
    EXPECT_EQ(ReadableFolderPath(c.path, problem), std::nullopt);
    EXPECT_EQ(problem, c.problem);
  }
  if (::geteuid() != 0) {  // permissions do not stop root
    fs::create_directory(root_ + "/closed");
    fs::permissions(root_ + "/closed", fs::perms::none);
    EXPECT_EQ(ReadableFolderPath(root_ + "/closed", problem), std::nullopt);
    EXPECT_EQ(problem, "Permission denied");
    // Permissions are given back because a folder that cannot be listed would stand in the way of
    // removing the tree recursively.
    fs::permissions(root_ + "/closed", fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace tallowmere
