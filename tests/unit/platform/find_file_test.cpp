// The directory search on a small tree under a fresh temporary folder, and the wildcard matcher.

#include "platform/find_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/folder_index.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

/// One entry as a test expects it.
using Entry = std::pair<std::string, uint32_t>;

constexpr uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY;
constexpr uint32_t kFile = FILE_ATTRIBUTE_NORMAL;

/// list/ holds files and folders whose order and case matter; empty/ holds nothing.
class FindFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/list/sub");
    fs::create_directories(root_ + "/empty");
    for (const char* name : {"b.txt", "A.txt", "B.txt", "c", "_x", "Index.HTML"}) {
      std::ofstream(root_ + "/list/" + name) << "12345";
    }
    fs::create_symlink("sub", root_ + "/list/to_dir");
    fs::create_symlink("Index.HTML", root_ + "/list/to_file");
    fs::create_symlink("nowhere", root_ + "/list/to_nothing");
  }
  void TearDown() override {
    if (!oldCwd_.empty()) {
      EXPECT_EQ(::chdir(oldCwd_.c_str()), 0);
    }
  }

  /// Every entry the search gives for `pattern`, closing the search; empty when none started.
  /// Bounded: a search that never ends fails the test instead of hanging it.
  static std::vector<Entry> Collect(const std::string& pattern) {
    std::vector<Entry> found;
    WIN32_FIND_DATA data{};
    const FindHandleValue handle = FindFirstFileA(pattern, data);
    if (handle == INVALID_HANDLE_VALUE) return found;
    EXPECT_GT(handle, 0);
    int more = 1;
    for (int step = 0; more != 0 && step < 100; ++step) {
      found.emplace_back(data.cFileName, data.dwFileAttributes);
      std::memset(data.cFileName, ' ', sizeof data.cFileName);  // as the listing does
      more = FindNextFileA(handle, data);
    }
    EXPECT_EQ(more, 0) << "search did not end";
    FindClose(handle);
    return found;
  }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
  std::string oldCwd_;
};

TEST(WildcardMatchTest, MatchesThePlatformWay) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything.txt", true},
      {"*", ".", true},
      {"*.*", "index.html", true},
      {"*.*", "README", true},          // dotless names match "*.*"
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"foo.*", "foo", true},           // the stem alone, when the name has no dot
      {"foo.*", "foo.bar", true},
      {"foo.*", "foobar", false},
      {"foo.*", "foo.bar.baz", true},
      {"*.html", "INDEX.HTML", true},   // without regard to case
      {"*.HTML", "index.html", true},
      {"*.html", "index.htm", false},
      {"*.html", "index.html.bak", false},
      {"*.html", "html", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*c", "ac", true},              // "*" also matches an empty run
      {"a*c", "abxbc", true},
      {"a*c", "abcd", false},
      {"*a*b*c*", "xxaxxbxxcxx", true},
      {"*a*b*c*", "xxcxxbxxaxx", false},
      {"a*", "b", false},
      {"abc", "ABC", true},
      {"abc", "abd", false},
      {"", "a", false},
      {"*.txt", "a.txt.", false},
      {"?.*", "a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST_F(FindFileTest, WildcardSearchGivesDotsFirstThenCaselessOrder) {
  const std::vector<Entry> all = {
      {".", kDir},      {"..", kDir},        {"A.txt", kFile}, {"B.txt", kFile},
      {"b.txt", kFile}, {"c", kFile},        {"Index.HTML", kFile}, {"sub", kDir},
      {"to_dir", kDir}, {"to_file", kFile},  {"to_nothing", kFile}, {"_x", kFile},
  };
  EXPECT_EQ(Collect(root_ + "\\list\\*.*"), all);
  EXPECT_EQ(Collect(root_ + "\\list\\\\*.*"), all);  // the listing's doubled separator
  EXPECT_EQ(Collect(root_ + "/LIST/*"), all);
  EXPECT_EQ(Collect(root_ + "\\list\\*.TXT"),
            (std::vector<Entry>{{"A.txt", kFile}, {"B.txt", kFile}, {"b.txt", kFile}}));
  EXPECT_EQ(Collect(root_ + "\\list\\?"), (std::vector<Entry>{{".", kDir}, {"c", kFile}}));
  EXPECT_EQ(Collect(root_ + "\\list\\*.html"), (std::vector<Entry>{{"Index.HTML", kFile}}));
  EXPECT_EQ(Collect(root_ + "\\empty\\*.*"), (std::vector<Entry>{{".", kDir}, {"..", kDir}}));
}

TEST_F(FindFileTest, CaselessOrderHoldsPastLongSharedBeginnings) {
  // Names that agree in their first sixteen characters, differ in case only, or go beyond ASCII:
  // the order is the folded names' bytes, then the stored bytes, however long the names are.
  fs::create_directories(root_ + "/long");
  const std::vector<std::string> order = {
      "SIXTEEN-CHARS-AB",       // a folded tie with the next, broken by the stored bytes
      "sixteen-chars-ab",       //
      "sixteen-chars-ab-tail",  // the shorter name of a shared beginning goes first
      "sixteen-chars-abc",      // folded 'C' is below '_' although stored 'c' is above it
      "sixteen-chars-abd-and-a-good-deal-longer",
      "sixteen-chars-aB_",  // a folded tie decided before the seventeenth character
      "sixteen-chars-ab_",  //
      "Ã©tÃ©",  // bytes above ASCII come after every letter
  };
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::ofstream(root_ + "/long/" + *it) << "";
  }
  std::vector<Entry> expected = {{".", kDir}, {"..", kDir}};
  for (const std::string& name : order) expected.emplace_back(name, kFile);
  EXPECT_EQ(Collect(root_ + "\\long\\*.*"), expected);
}

TEST_F(FindFileTest, AFolderLargerThanOneReadingBatchIsListedWhole) {
  // 600 names of 120 characters take far more than one batch of the folder reader, so the
  // entries cross batch boundaries; each must come out once, in order, with its type.
  fs::create_directories(root_ + "/many");
  constexpr int kCount = 600;
  std::vector<Entry> expected = {{".", kDir}, {"..", kDir}};
  for (int i = 0; i < kCount; ++i) {
    std::string name = std::to_string(1000 + i) + std::string(116, i % 2 == 0 ? 'f' : 'd');
    if (i % 2 == 0) {
      std::ofstream(root_ + "/many/" + name) << "";
      expected.emplace_back(name, kFile);
    } else {
      fs::create_directory(root_ + "/many/" + name);
      expected.emplace_back(name, kDir);
    }
  }
  std::vector<Entry> found;
  WIN32_FIND_DATA data{};
  const FindHandleValue handle = FindFirstFileA(root_ + "\\many\\*.*", data);
  ASSERT_GT(handle, 0);
  int more = 1;
  for (int step = 0; more != 0 && step < 2 * kCount; ++step) {
    found.emplace_back(data.cFileName, data.dwFileAttributes);
    more = FindNextFileA(handle, data);
  }
  FindClose(handle);
  EXPECT_EQ(more, 0) << "search did not end";
  EXPECT_EQ(found, expected);
}

TEST_F(FindFileTest, AFolderTooBigForASnapshotIsListedWholeAsTheFileSystemReadsIt) {
  // Past the index's budget no snapshot is made: "." and "..", then every entry once, a batch
  // at a time, in the file system's own order, with its type.
  fs::create_directories(root_ + "/many");
  std::vector<Entry> expected;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "entry-" + std::to_string(i) + std::string(60, 'x');
    if (i % 3 == 0) {
      fs::create_directory(root_ + "/many/" + name);
      expected.emplace_back(name, kDir);
    } else {
      std::ofstream(root_ + "/many/" + name) << "";
      expected.emplace_back(name, kFile);
    }
  }
  FolderIndex& index = SharedFolderIndex();
  const std::size_t budget = index.MaxBytes();
  index.SetMaxBytes(4096);
  std::vector<Entry> found;
  WIN32_FIND_DATA data{};
  const FindHandleValue handle = FindFirstFileA(root_ + "\\many\\*.*", data);
  index.SetMaxBytes(budget);
  ASSERT_GT(handle, 0);
  int more = 1;
  for (int step = 0; more != 0 && step < 1000; ++step) {
    found.emplace_back(data.cFileName, data.dwFileAttributes);
    more = FindNextFileA(handle, data);
  }
  FindClose(handle);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], Entry(".", kDir));
  EXPECT_EQ(found[1], Entry("..", kDir));
  found.erase(found.begin(), found.begin() + 2);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST_F(FindFileTest, NameWithoutWildcardsGivesOneEntryAsStored) {
  struct Case {
    const char* below;
    Entry entry;
  };
  const Case cases[] = {
      {"\\list\\index.html", {"Index.HTML", kFile}},
      {"\\LIST\\SUB", {"sub", kDir}},
      {"\\list", {"list", kDir}},
      {"\\list\\to_dir", {"to_dir", kDir}},            // links are followed
      {"\\list\\TO_FILE", {"to_file", kFile}},
      {"\\list\\to_nothing", {"to_nothing", kFile}},   // a dangling link is a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.below);
    EXPECT_EQ(Collect(root_ + c.below), std::vector<Entry>{c.entry});
  }
}

TEST_F(FindFileTest, SingleEntryCarriesSizeAndWriteTime) {
  const std::string path = root_ + "/list/Index.HTML";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  WIN32_FIND_DATA data{};
  const FindHandleValue handle = FindFirstFileA(root_ + "\\list\\INDEX.html", data);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FindClose(handle);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  const uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(static_cast<int64_t>(ticks / 10000000) - 11644473600LL,
            static_cast<int64_t>(info.st_mtim.tv_sec));
}

TEST_F(FindFileTest, NameFieldIsTheNameThenZeros) {
  WIN32_FIND_DATA data{};
  std::memset(static_cast<void*>(&data), 'x', sizeof data);  // stale bytes must not survive
  const std::string longName(255, 'n');
  std::ofstream(root_ + "/list/" + longName) << "";
  const FindHandleValue handle = FindFirstFileA(root_ + "\\list\\" + longName, data);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FindClose(handle);
  EXPECT_EQ(std::string(data.cFileName), longName);
  for (size_t i = longName.size(); i < sizeof data.cFileName; ++i) {
    EXPECT_EQ(data.cFileName[i], '\0') << "at " << i;
  }
  EXPECT_EQ(data.cAlternateFileName[0], '\0');
  EXPECT_EQ(data.dwReserved0, 0u);
}

TEST_F(FindFileTest, PatternsThatCannotBeSearchedGiveNoHandle) {
  const std::string cases[] = {
      "",
      root_ + "\\list\\",                              // ends in a separator
      root_ + "\\list/",
      root_ + "\\list\\c\\*.*",                        // a file is no folder
      root_ + "\\missing\\*.*",
      root_ + "\\missing",
      root_ + "\\list\\*.none",                        // nothing matches
      root_ + "\\list\\c" + std::string(1, '\0'),      // a NUL
      root_ + std::string("\\li\0st\\*.*", 10),
  };
  for (const std::string& pattern : cases) {
    WIN32_FIND_DATA data{};
    EXPECT_EQ(FindFirstFileA(pattern, data), INVALID_HANDLE_VALUE) << pattern;
  }
}

TEST_F(FindFileTest, SearchesAreIndependentSnapshots) {
  WIN32_FIND_DATA first{};
  WIN32_FIND_DATA second{};
  const FindHandleValue a = FindFirstFileA(root_ + "\\list\\*.txt", first);
  const FindHandleValue b = FindFirstFileA(root_ + "\\list\\*.txt", second);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  // Changes after the start do not reach a search already made.
  fs::remove(root_ + "/list/B.txt");
  std::ofstream(root_ + "/list/AA.txt") << "";

  EXPECT_STREQ(first.cFileName, "A.txt");
  ASSERT_NE(FindNextFileA(a, first), 0);
  EXPECT_STREQ(first.cFileName, "B.txt");
  EXPECT_STREQ(second.cFileName, "A.txt");  // b has not moved
  ASSERT_NE(FindNextFileA(b, second), 0);
  EXPECT_STREQ(second.cFileName, "B.txt");
  FindClose(b);
  EXPECT_EQ(FindNextFileA(b, second), 0);  // a closed search gives nothing more
  ASSERT_NE(FindNextFileA(a, first), 0);   // while the other goes on
  EXPECT_STREQ(first.cFileName, "b.txt");
  EXPECT_EQ(FindNextFileA(a, first), 0);
  FindClose(a);

  // A fresh search sees the change.
  EXPECT_EQ(Collect(root_ + "\\list\\*.txt"),
            (std::vector<Entry>{{"A.txt", kFile}, {"AA.txt", kFile}, {"b.txt", kFile}}));
}

TEST_F(FindFileTest, UnknownHandlesAreHarmless) {
  WIN32_FIND_DATA data{};
  EXPECT_EQ(FindNextFileA(INVALID_HANDLE_VALUE, data), 0);
  EXPECT_EQ(FindNextFileA(0, data), 0);
  EXPECT_EQ(FindNextFileA(123456, data), 0);
  FindClose(INVALID_HANDLE_VALUE);
  FindClose(123456);
  const FindHandleValue single = FindFirstFileA(root_ + "\\list\\c", data);
  ASSERT_GT(single, 0);
  EXPECT_EQ(FindNextFileA(single, data), 0);  // its one entry was the first
  FindClose(single);
  FindClose(single);  // twice is harmless
  EXPECT_EQ(Collect(root_ + "\\list\\?").size(), 2u);
}

TEST_F(FindFileTest, RelativePatternsSearchTheWorkingDirectory) {
  oldCwd_ = fs::current_path().string();
  ASSERT_EQ(::chdir((root_ + "/list").c_str()), 0);
  EXPECT_EQ(Collect("*.txt"),
            (std::vector<Entry>{{"A.txt", kFile}, {"B.txt", kFile}, {"b.txt", kFile}}));
  EXPECT_EQ(Collect("SUB\\*.*"), (std::vector<Entry>{{".", kDir}, {"..", kDir}}));
  EXPECT_EQ(Collect("index.html"), (std::vector<Entry>{{"Index.HTML", kFile}}));
  EXPECT_EQ(Collect("..\\empty\\*"), (std::vector<Entry>{{".", kDir}, {"..", kDir}}));
}

}  // namespace
}  // namespace tallowmere
