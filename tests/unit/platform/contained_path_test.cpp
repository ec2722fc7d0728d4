// Containment of paths below a served folder: links that stay inside, leave it, or lead nowhere,
// by the kernel's resolution beneath the folder and by the realpath fallback alike.

#include "platform/contained_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using Method = ContainedRoot::Method;

/// A served folder `root` beside a folder `outside`, with links of every kind.
class ContainedFixture : public ::testing::Test {
 protected:
  // Builds the tree anew for each test, as base/root (served) with base/outside and
  // base/rootish.txt beside it. A relative link target is read from the folder that holds the
  // link, not from the working folder, so "../outside/secret.txt" in root means
  // base/outside/secret.txt. Creating a link does not look at its target, which is how the
  // dangling links and the loop can be made at all.
  ContainedFixture() {
    const fs::path base = scratch_.Root();
    root_ = base / "root";
    fs::create_directories(root_ / "sub" / "deeper");
    fs::create_directories(base / "outside" / "dir");
    Write(root_ / "file.txt");
    Write(root_ / "sub" / "inner.txt");
    Write(base / "outside" / "secret.txt");
    Write(base / "outside" / "dir" / "x.txt");
    Write(base / "rootish.txt");  // shares the folder's name as a prefix: "root" + "ish.txt"
    fs::create_symlink("sub/inner.txt", root_ / "link-inside");
    fs::create_symlink(root_ / "sub" / "inner.txt", root_ / "link-inside-absolute");
    fs::create_symlink("sub", root_ / "link-folder-inside");
    // Climbs out through ".." and comes back: root/../root/file.txt is root/file.txt. The verdict
    // is about where a path ends, not about the folders it crosses on the way.
    fs::create_symlink("../root/file.txt", root_ / "link-out-and-back");
    fs::create_symlink("../outside/secret.txt", root_ / "link-outside");
    fs::create_symlink(base / "outside" / "secret.txt", root_ / "link-outside-absolute");
    fs::create_symlink("../outside/dir", root_ / "link-folder-outside");
    // Resolves to base/rootish.txt, a string that begins with base/root. A comparison of prefixes
    // that did not also demand a separator after "root" would take it for inside.
    fs::create_symlink("../rootish.txt", root_ / "link-prefix-sibling");
    fs::create_symlink("/", root_ / "link-system-root");
    fs::create_symlink("nothing-here", root_ / "dangling");
    fs::create_symlink("../nothing-outside", root_ / "dangling-outside");
    fs::create_symlink("loop-b", root_ / "loop-a");
    fs::create_symlink("loop-a", root_ / "loop-b");
    // Two links in a row: from sub/deeper this leads to root/link-outside, still inside, and that
    // one leads to base/outside/secret.txt. Judging the first hop alone would give the wrong
    // answer.
    fs::create_symlink("../../link-outside", root_ / "sub" / "deeper" / "link-up-out");
    fs::create_symlink("../../file.txt", root_ / "sub" / "deeper" / "link-up-in");
    fs::create_symlink(root_, base / "root-link");
  }

  // The parent folder must exist already, since a stream creates no folders. The temporary stream
  // closes at the end of the statement, so the file is complete when the next line runs.
  static void Write(const fs::path& file) { std::ofstream(file) << "x"; }

  testing::ScratchFolder scratch_;
  fs::path root_;
};

struct Case {
  const char* path;
  Containment expected;
};

// One table serves both methods and the threaded test, so the two ways of resolving must agree on
// every row. A leading slash means the served folder, not the system's root. Existence is settled
// before place: link-folder-outside/x.txt is outside, while link-folder-outside/missing is merely
// missing. A loop of links and a path that goes on below a plain file count as missing too.
const Case kCases[] = {
    {"", Containment::kInside},
    {".", Containment::kInside},
    {"/", Containment::kInside},
    {"file.txt", Containment::kInside},
    {"/file.txt", Containment::kInside},
    {"//sub/inner.txt", Containment::kInside},
    {"sub", Containment::kInside},
    {"sub/", Containment::kInside},
    {"sub/inner.txt", Containment::kInside},
    {"sub/../file.txt", Containment::kInside},
    {"sub/deeper/../../file.txt", Containment::kInside},
    {"link-inside", Containment::kInside},
    {"link-inside-absolute", Containment::kInside},
    {"link-folder-inside/inner.txt", Containment::kInside},
    {"link-out-and-back", Containment::kInside},
    {"sub/deeper/link-up-in", Containment::kInside},
    {"../root/file.txt", Containment::kInside},
    {"link-outside", Containment::kOutside},
    {"link-outside-absolute", Containment::kOutside},
    {"link-folder-outside", Containment::kOutside},
    {"link-folder-outside/x.txt", Containment::kOutside},
    {"link-prefix-sibling", Containment::kOutside},
    {"link-system-root", Containment::kOutside},
    {"link-system-root/etc", Containment::kOutside},
    {"sub/deeper/link-up-out", Containment::kOutside},
    {"..", Containment::kOutside},
    {"../outside/secret.txt", Containment::kOutside},
    {"sub/../../outside", Containment::kOutside},
    {"missing.txt", Containment::kMissing},
    {"sub/missing.txt", Containment::kMissing},
    {"file.txt/below", Containment::kMissing},
    {"dangling", Containment::kMissing},
    {"dangling-outside", Containment::kMissing},
    {"link-folder-outside/missing", Containment::kMissing},
    {"loop-a", Containment::kMissing},
    {"../nothing-outside", Containment::kMissing},
};

TEST_F(ContainedFixture, EveryKindOfPathByEitherMethod) {
  for (const Method method : {Method::kAuto, Method::kRealPath}) {
    ContainedRoot root;
    std::string error;
    ASSERT_TRUE(root.Open(root_.string(), error, method)) << error;
    // Under kAuto this demands the kernel's own resolution. Without the check, a quiet fall back
    // to realpath would let both rounds test the same method and still pass.
    EXPECT_EQ(root.ResolvesBeneath(), method == Method::kAuto) << "this kernel has openat2";
    for (const Case& c : kCases) {
      EXPECT_EQ(root.Check(c.path), c.expected)
          << c.path << (method == Method::kAuto ? " (beneath)" : " (realpath)");
    }
    // The length 15 is 8 for "file.txt", 1 for the NUL and 6 for "/../..". It has to be given,
    // because a string built from the bare literal would stop at the NUL and name file.txt, which
    // is inside.
    EXPECT_EQ(root.Check(std::string("file.txt\0/../..", 15)), Containment::kMissing);
  }
}

// The absolute link's target is spelled through root, not through root-link. If the folder were
// remembered under the name it was opened by, base/root/sub/inner.txt would not lie below
// base/root-link and would be judged outside.
TEST_F(ContainedFixture, AFolderOpenedThroughALinkIsJudgedWhereItReallyIs) {
  for (const Method method : {Method::kAuto, Method::kRealPath}) {
    ContainedRoot root;
    std::string error;
    ASSERT_TRUE(root.Open((scratch_.Root() / "root-link").string(), error, method)) << error;
    EXPECT_EQ(root.Check("link-inside-absolute"), Containment::kInside);
    EXPECT_EQ(root.Check("link-outside"), Containment::kOutside);
    EXPECT_EQ(root.Check("file.txt"), Containment::kInside);
  }
}

// Asks about one name three times through one open root while the link behind it comes and goes. A
// verdict remembered from an earlier check would fail the second or third expectation.
TEST_F(ContainedFixture, ALinkChangedBetweenChecksIsJudgedAsItIsNow) {
  ContainedRoot root;
  std::string error;
  ASSERT_TRUE(root.Open(root_.string(), error)) << error;
  EXPECT_EQ(root.Check("changing"), Containment::kMissing);
  fs::create_symlink("file.txt", root_ / "changing");
  EXPECT_EQ(root.Check("changing"), Containment::kInside);
  // Removes the link itself and leaves file.txt alone. It must go first, because create_symlink
  // throws when the name is taken.
  fs::remove(root_ / "changing");
  fs::create_symlink("../outside/secret.txt", root_ / "changing");
  EXPECT_EQ(root.Check("changing"), Containment::kOutside);
}

TEST_F(ContainedFixture, OnlyAFolderCanBeOpenedAndAnEmptyRootHoldsNothing) {
  ContainedRoot root;
  std::string error;
  EXPECT_FALSE(root.Open((root_ / "missing").string(), error));
  EXPECT_EQ(error, (root_ / "missing").string() + ": No such file or directory");
  EXPECT_FALSE(root.Open((root_ / "file.txt").string(), error));
  EXPECT_EQ(error, (root_ / "file.txt").string() + ": Not a directory");
  // Neither failed Open may leave the object half open, and the same object must still accept a
  // good folder below.
  EXPECT_FALSE(root.IsOpen());
  EXPECT_EQ(root.Check("file.txt"), Containment::kMissing);

  ASSERT_TRUE(root.Open(root_.string(), error));
  ContainedRoot moved(std::move(root));
  EXPECT_EQ(moved.Check("file.txt"), Containment::kInside);
  EXPECT_FALSE(root.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(root.Check("file.txt"), Containment::kMissing);
  ContainedRoot assigned;
  assigned = std::move(moved);
  // A closed root answers kMissing to the checks above, so kOutside here shows that the assignment
  // really carried the open folder over.
  EXPECT_EQ(assigned.Check("link-outside"), Containment::kOutside);
}

// Four threads make 50 rounds over the 36 rows, 7200 checks in all, through two const roots that
// they share without a lock.
TEST_F(ContainedFixture, ManyThreadsCheckThroughOneHeldFolder) {
  ContainedRoot beneath;
  ContainedRoot byRealPath;
  std::string error;
  ASSERT_TRUE(beneath.Open(root_.string(), error, Method::kAuto)) << error;
  ASSERT_TRUE(byRealPath.Open(root_.string(), error, Method::kRealPath)) << error;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the thread
    // runs; the rest is shared by reference and outlives the threads through the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (const Case& c : kCases) {
          // Neighbouring threads start on different roots and swap each round: in round 0, threads
          // 0 and 2 use beneath while 1 and 3 use byRealPath.
          const ContainedRoot& root = (round + t) % 2 == 0 ? beneath : byRealPath;
          if (root.Check(c.path) != c.expected) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tallowmere
