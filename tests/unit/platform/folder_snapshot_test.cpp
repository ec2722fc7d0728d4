// Folder snapshots: the case-blind match against a plain reference, and reading real folders,
// whole or, past the size limit, only for the names asked.

#include "platform/folder_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

/// What a scan of `names` would answer for `name`: the name itself, else the first in byte order
/// equal to it without regard to ASCII case.
std::optional<std::string> ReferenceMatch(const std::vector<std::string>& names,
                                          const std::string& name) {
  std::optional<std::string> best;
  for (const std::string& candidate : names) {
    if (candidate == name) return candidate;
    if (EqualsIgnoringAsciiCase(candidate, name) && (!best || candidate < *best)) best = candidate;
  }
  return best;
}

/// The names of `snapshot`, in its order.
std::vector<std::string> NamesOf(const FolderSnapshot& snapshot) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < snapshot.Size(); ++i) names.emplace_back(snapshot.Name(i));
  return names;
}

TEST(FolderSnapshot, MatchAnswersAsAScanOfTheSameNamesWould) {
  const std::vector<std::string> names = {
      "abc", "ABC", "aBc", "Other", "x.TXT", "\xc3\xa9t\xc3\xa9", "a_b", "A^B", "ab", "abcd", "Z",
      "sixteen-chars-ab", "SIXTEEN-CHARS-AB", "sixteen-chars-abX", "sixteen-chars-AB-tail"};
  const FolderSnapshot snapshot(names, {});
  std::vector<std::string> all = names;
  all.insert(all.begin(), {".", ".."});
  for (const char* query :
       {"abc", "Abc", "ABC", "abC", "OTHER", "other", "X.txt", "\xc3\xa9T\xc3\xa9",
        "\xc3\x89t\xc3\xa9", "A_B", "a^b", "AB", "ABCD", "z", "nothing", "a", "abcde", ".", "..",
        "Sixteen-Chars-AB", "SIXTEEN-CHARS-ABx", "sixteen-chars-ab-TAIL", "sixteen-chars-a", ""}) {
    const std::optional<std::string_view> found = snapshot.Match(query);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt,
              ReferenceMatch(all, query))
        << query;
  }
  EXPECT_EQ(*snapshot.Match("Abc"), "ABC");  // the first in byte order, not the first given
  EXPECT_EQ(*snapshot.Match("aBc"), "aBc");  // the exact name before any other case
}

class ReadFolderTest : public ::testing::Test {
 protected:
  void Make(const std::string& name) const { std::ofstream(root_ + "/" + name) << name; }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
};

TEST_F(ReadFolderTest, ReadsEveryEntryDotsFirstThenCaselessWithTypesAndIdentity) {
  for (const char* name : {"b.txt", "A.txt", "B.txt", "c"}) Make(name);
  fs::create_directory(root_ + "/Sub");
  fs::create_symlink("Sub", root_ + "/to_dir");
  fs::create_symlink("nowhere", root_ + "/to_nothing");
  const FolderRead read = ReadFolder(root_, 1 << 20, {});
  ASSERT_TRUE(read.opened);
  ASSERT_NE(read.snapshot, nullptr);
  EXPECT_FALSE(read.tooBig);
  const FolderSnapshot& snapshot = *read.snapshot;
  EXPECT_EQ(NamesOf(snapshot), (std::vector<std::string>{".", "..", "A.txt", "B.txt", "b.txt", "c",
                                                        "Sub", "to_dir", "to_nothing"}));
  const std::vector<uint32_t> expected = {
      kFolderAttribute, kFolderAttribute, kFileAttribute,
      kFileAttribute,    kFileAttribute,    kFileAttribute,
      kFolderAttribute, kFolderAttribute, kFileAttribute};
  for (std::size_t i = 0; i < snapshot.Size(); ++i) {
    EXPECT_EQ(snapshot.Attributes(i), expected[i]) << snapshot.Name(i);
    EXPECT_EQ(snapshot.Linked(i), snapshot.Name(i).substr(0, 3) == "to_") << snapshot.Name(i);
  }
  struct stat info {};
  ASSERT_EQ(::stat(root_.c_str(), &info), 0);
  EXPECT_EQ(read.identity, IdentityOf(info));
  // A snapshot costs its names and 32 bytes an entry, with little beyond.
  std::size_t nameBytes = 0;
  for (std::size_t i = 0; i < snapshot.Size(); ++i) nameBytes += snapshot.Name(i).size();
  EXPECT_LE(snapshot.Bytes(), nameBytes + 32 * snapshot.Size() + sizeof(FolderSnapshot));

  EXPECT_FALSE(ReadFolder(root_ + "/missing", 1 << 20, {}).opened);
  EXPECT_FALSE(ReadFolder(root_ + "/c", 1 << 20, {}).opened);  // a file is no folder
}

TEST_F(ReadFolderTest, PastTheLimitOnlyTheNamesAskedForAreKept) {
  for (int i = 0; i < 300; ++i) Make("name-" + std::to_string(i));
  Make("Wanted");
  Make("WANTED");
  Make("other");
  const FolderRead read = ReadFolder(root_, 4096, {"wanted", "MISSING"});
  ASSERT_TRUE(read.opened);
  EXPECT_TRUE(read.tooBig);
  EXPECT_EQ(read.snapshot, nullptr);
  ASSERT_NE(read.partial, nullptr);
  EXPECT_EQ(NamesOf(*read.partial), (std::vector<std::string>{".", "..", "WANTED", "Wanted"}));
  EXPECT_EQ(*read.partial->Match("wanted"), "WANTED");
  // Below the limit nothing changes.
  EXPECT_FALSE(ReadFolder(root_, 1 << 20, {"wanted"}).tooBig);
}

TEST_F(ReadFolderTest, BatchesGiveEveryEntryOnceAndEnd) {
  std::vector<std::string> expected;
  for (int i = 0; i < 600; ++i) {
    expected.push_back(std::to_string(1000 + i) + std::string(116, 'n'));
    Make(expected.back());
  }
  std::vector<BatchEntry> entries;
  int64_t position = 0;
  int batches = 0;
  while (ReadFolderBatch(root_, position, entries) && batches < 1000) ++batches;
  EXPECT_GT(batches, 1);  // the names take several batches
  std::vector<std::string> found;
  for (const BatchEntry& entry : entries) {
    found.push_back(entry.name);
    EXPECT_EQ(entry.attributes, kFileAttribute);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);  // "." and ".." are not among them
}

}  // namespace
}  // namespace tallowmere
