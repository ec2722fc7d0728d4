// Folder loans with a runner the test drives: probes inside loans never read a folder, they wait
// for the workers' read and answer from it; requests share a read that has not begun, and one
// that has, only for a settled folder; settled reads reach the index for everyone.

#include "platform/folder_loans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/find_file.h"
#include "platform/folder_index.h"
#include "platform/task.h"
#include "platform/win_path.h"
#include "support/fake_background_work.h"
#include "support/settled_clock.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

using testing::FakeBackgroundWork;

/// One request's probe of `path`, again after every round of reads it waited for.
struct Request {
  FolderLoans loans;
  std::optional<std::string> found;
  int probes = 0;
  bool done = false;
};

Task Probe(Request& request, std::string path) {
  const auto probe = [&] {
    ++request.probes;
    request.found = request.loans.Within([&] { return ResolveWinPath(path); });
  };
  probe();
  while (request.loans.Lacking()) {
    co_await request.loans.Fetch();
    probe();
  }
  request.done = true;
}

class FolderLoansTest : public ::testing::Test {
 protected:
  void Make(const std::string& name) const { std::ofstream(root_ + "/" + name) << name; }
  std::string Path(const std::string& name) const { return root_ + "\\" + name; }
  FileIdentity Identity() const {
    struct stat info {};
    EXPECT_EQ(::stat(root_.c_str(), &info), 0);
    return IdentityOf(info);
  }

  testing::ScratchFolder scratch_;
  const std::string root_ = scratch_.Path();
  TaskRoots roots_;
  FakeBackgroundWork workers_;
};

TEST_F(FolderLoansTest, AProbeWaitsForTheWorkersReadAndThenAnswersFromIt) {
  Make("Real.txt");
  Request request;
  roots_.Spawn(Probe(request, Path("real.TXT")));
  // The name is not there as written and the folder is not in memory: nothing read yet.
  EXPECT_FALSE(request.done);
  EXPECT_EQ(request.found, std::nullopt);
  EXPECT_EQ(workers_.Queued(), 1u);
  workers_.RunAll();
  EXPECT_TRUE(request.done);
  EXPECT_EQ(request.probes, 2);
  EXPECT_EQ(request.found, root_ + "/Real.txt");
  // An exact name needs no read at all.
  Request exact;
  roots_.Spawn(Probe(exact, Path("Real.txt")));
  EXPECT_TRUE(exact.done);
  EXPECT_EQ(workers_.Queued(), 0u);
}

TEST_F(FolderLoansTest, RequestsShareAReadThatHasNotBegun) {
  Make("Real.txt");
  Request first;
  Request second;
  roots_.Spawn(Probe(first, Path("REAL.txt")));
  roots_.Spawn(Probe(second, Path("missing")));
  EXPECT_EQ(workers_.Queued(), 1u);
  workers_.RunAll();
  EXPECT_EQ(first.found, root_ + "/Real.txt");
  EXPECT_TRUE(second.done);
  EXPECT_EQ(second.found, std::nullopt);
  EXPECT_EQ(second.probes, 2);  // answered from the shared read, not a read of its own
}

TEST_F(FolderLoansTest, AReadUnderWayIsSharedOnlyWhenTheFolderHasSettled) {
  Make("Real.txt");
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled" : "changed just now");
    std::optional<testing::SettledClockOf<FolderIndex>> clock;
    if (settled) clock.emplace(SharedFolderIndex());
    const FileIdentity before = Identity();
    Request first;
    roots_.Spawn(Probe(first, Path("REAL.txt")));
    workers_.Begin();  // the read is under way
    Request late;
    roots_.Spawn(Probe(late, Path("real.txt")));
    EXPECT_EQ(workers_.Queued(), settled ? 0u : 1u);
    workers_.RunAll();
    EXPECT_EQ(first.found, root_ + "/Real.txt");
    EXPECT_EQ(late.found, root_ + "/Real.txt");
    // A settled folder's read is kept for everyone; the other is lent to its waiters only.
    EXPECT_EQ(SharedFolderIndex().Find(root_, before) != nullptr, settled);
  }
}

TEST_F(FolderLoansTest, ALateRequestThatFindsTheFolderChangedReadsAgain) {
  testing::SettledClockOf<FolderIndex> settled(SharedFolderIndex());
  Make("Real.txt");
  Request first;
  roots_.Spawn(Probe(first, Path("REAL.txt")));
  workers_.Begin();  // read as it was
  Make("NEW.txt");   // then changed while that read is under way
  Request late;
  roots_.Spawn(Probe(late, Path("new.TXT")));
  EXPECT_EQ(workers_.Queued(), 0u);  // it joined the read under way
  workers_.Finish();
  EXPECT_TRUE(first.done);
  EXPECT_FALSE(late.done);
  EXPECT_EQ(workers_.Queued(), 1u);  // a read of its own
  workers_.RunAll();
  EXPECT_EQ(late.found, root_ + "/NEW.txt");
}

TEST_F(FolderLoansTest, ARequestThatEndsWhileWaitingIsForgotten) {
  Make("Real.txt");
  auto request = std::make_unique<Request>();
  {
    TaskRoots roots;
    roots.Spawn(Probe(*request, Path("real.txt")));
    EXPECT_EQ(roots.Count(), 1u);
  }  // the paused frame goes, as on the stop path
  request.reset();
  workers_.RunAll();  // its read comes back to nobody
  Request next;
  roots_.Spawn(Probe(next, Path("real.txt")));
  workers_.RunAll();
  EXPECT_EQ(next.found, root_ + "/Real.txt");
}

TEST_F(FolderLoansTest, AListingWaitsForItsFolderToo) {
  Make("b");
  Make("A");
  FolderLoans loans;
  WIN32_FIND_DATA data{};
  EXPECT_EQ(loans.Within([&] { return FindFirstFileA(Path("*.*"), data); }), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(loans.Lacking());
  bool resumed = false;
  const auto wait = [](FolderLoans& l, bool& flag) -> Task {
    co_await l.Fetch();
    flag = true;
  };
  roots_.Spawn(wait(loans, resumed));
  workers_.RunAll();
  EXPECT_TRUE(resumed);
  const FindHandleValue handle = loans.Within([&] { return FindFirstFileA(Path("*.*"), data); });
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  std::string names = data.cFileName;
  while (FindNextFileA(handle, data) != 0) names += std::string(",") + data.cFileName;
  FindClose(handle);
  EXPECT_EQ(names, ".,..,A,b");
  EXPECT_FALSE(loans.Lacking());
}

TEST(FolderLoansWithoutWorkers, ProbesReadAtOnce) {
  testing::ScratchFolder scratch;
  std::ofstream(scratch.Path() + "/Real.txt") << "x";
  FolderLoans loans;
  EXPECT_EQ(loans.Within([&] { return ResolveWinPath(scratch.Path() + "\\REAL.TXT"); }),
            scratch.Path() + "/Real.txt");
  EXPECT_FALSE(loans.Lacking());
}

}  // namespace
}  // namespace tallowmere
