// The link rule: a path below a site folder stays inside it once its links are followed, or it
// names nothing; a verdict is kept per entry version, so asking again reaches no file system,
// and a link pointed elsewhere is judged again. Builds its folders in a scratch folder of its own.

#include "site/link_rule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/win_path.h"
#include "site/configuration.h"
#include "site/site_roots.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

class LinkRuleTest : public ::testing::Test {
 protected:
  LinkRuleTest() {
    site_ = scratch_.Root() / "site";
    const fs::path outside = scratch_.Root() / "outside";
    fs::create_directories(site_ / "inner");
    fs::create_directories(outside);
    std::ofstream(site_ / "inner" / "x.txt") << "x";
    std::ofstream(outside / "secret.txt") << "s";
    fs::create_directory_symlink("inner", site_ / "in");
    fs::create_directory_symlink(outside, site_ / "out");
    fs::create_symlink("../outside/secret.txt", site_ / "climbs");
    fs::create_symlink("inner/x.txt", site_ / "infile");
    root_ = std::make_shared<SiteRoot>();
    root_->posix = site_.string();
    std::string error;
    EXPECT_TRUE(root_->held.Open(root_->posix, error)) << error;
  }

  /// What resolution finds for `relative` below the site folder.
  ResolvedEntry Entry(const std::string& relative) const {
    const std::optional<ResolvedEntry> entry = ResolveWinPathEntry((site_ / relative).string());
    EXPECT_TRUE(entry) << relative;
    return entry.value_or(ResolvedEntry{});
  }

  tallowmere::testing::ScratchFolder scratch_;
  fs::path site_;
  std::shared_ptr<SiteRoot> root_;
};

TEST_F(LinkRuleTest, APathStaysInsideOnlyWhenEveryLinkOnTheWayDoes) {
  const struct {
    const char* relative;
    bool inside;
  } cases[] = {
      {"inner/x.txt", true}, {"in/x.txt", true},         {"infile", true},
      {"in", true},          {"out/secret.txt", false},  {"out", false},
      {"climbs", false},     {"", true},
  };
  for (const auto& c : cases) {
    const std::string path = c.relative[0] == '\0' ? site_.string() : (site_ / c.relative).string();
    // Held open at load, and opened for the check when it could not be held: the same verdict.
    EXPECT_EQ(StaysInsideRoot(root_.get(), root_->posix, path), c.inside) << c.relative;
    EXPECT_EQ(StaysInsideRoot(nullptr, root_->posix, path), c.inside) << c.relative;
  }
  // A path that is not below the folder's own path is none of this site's.
  EXPECT_FALSE(StaysInsideRoot(root_.get(), root_->posix, (scratch_.Root() / "outside").string()));
  EXPECT_FALSE(StaysInsideRoot(root_.get(), root_->posix, site_.string() + "x/y"));
}

TEST_F(LinkRuleTest, AVerdictIsKeptPerEntryVersionAndALinkPointedElsewhereIsJudgedAgain) {
  LinkVerdicts verdicts;
  const ResolvedEntry inside = Entry("infile");
  EXPECT_TRUE(verdicts.Inside(root_.get(), root_->posix, inside));
  EXPECT_TRUE(verdicts.Inside(root_.get(), root_->posix, inside));
  EXPECT_EQ(verdicts.Checks(), 1u) << "the second verdict was kept";

  const ResolvedEntry out = Entry("out/secret.txt");
  EXPECT_FALSE(verdicts.Inside(root_.get(), root_->posix, out));
  EXPECT_FALSE(verdicts.Inside(root_.get(), root_->posix, out));
  EXPECT_EQ(verdicts.Checks(), 2u);

  // The link now leads out: what it names is another file, judged anew.
  fs::remove(site_ / "infile");
  fs::create_symlink(scratch_.Root() / "outside" / "secret.txt", site_ / "infile");
  EXPECT_FALSE(verdicts.Inside(root_.get(), root_->posix, Entry("infile")));
  EXPECT_EQ(verdicts.Checks(), 3u);
}

TEST(SiteRootsTest, EachFolderIsHeldOnceAndNoneWhenLinksMayLeadAnywhere) {
  tallowmere::testing::ScratchFolder scratch;
  fs::create_directories(scratch.Root() / "a");
  Configuration config;
  config.domainFolders[0] = (scratch.Root() / "a").string();
  config.domainFolders[1] = (scratch.Root() / "a").string();
  config.domainFolders[2] = (scratch.Root() / "missing").string();
  OpenSiteRoots(config);
  ASSERT_TRUE(config.siteRoots[0]);
  EXPECT_EQ(config.siteRoots[1], config.siteRoots[0]);
  EXPECT_FALSE(config.siteRoots[2]);
  EXPECT_FALSE(config.siteRoots[3]);
  config.http.FollowLinks = true;
  OpenSiteRoots(config);
  EXPECT_FALSE(config.siteRoots[0]);
}

}  // namespace
}  // namespace tallowmere
