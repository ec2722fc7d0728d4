// The sidecar probe on real entries in a fresh temporary folder: regular copies, a link, a
// folder and a FIFO where a copy would be, a file reached through a link, and a missing file;
// then what the sidecar rule makes of what it saw.

#include "platform/sidecar_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/sidecar_rule.h"
#include "platform/file_identity.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

constexpr ContentCoding B = ContentCoding::Brotli;
constexpr ContentCoding Z = ContentCoding::Zstd;
constexpr ContentCoding G = ContentCoding::Gzip;

class SidecarProbeTest : public ::testing::Test {
 protected:
  /// Writes `name` below the root and sets its modification time to `sec`.`nsec`; its path.
  std::string Make(const std::string& name, int64_t sec, int64_t nsec = 0) {
    const std::string path = scratch_.Path(name);
    std::ofstream(path, std::ios::binary) << "content of " << name;
    SetTime(path, sec, nsec);
    return path;
  }

  /// Sets the modification time of `path` itself (a link's own, not its target's).
  static void SetTime(const std::string& path, int64_t sec, int64_t nsec) {
    const timespec times[2] = {{static_cast<time_t>(sec), static_cast<long>(nsec)},
                               {static_cast<time_t>(sec), static_cast<long>(nsec)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  testing::ScratchFolder scratch_;
};

TEST_F(SidecarProbeTest, RegularCopiesNotOlderThanTheFileAreUsable) {
  const std::string page = Make("page.html", 1700000000, 500);
  Make("page.html.br", 1700000000, 500);  // equal to the nanosecond
  Make("page.html.zst", 1700000000, 499);  // a nanosecond older: made from the version before
  Make("page.html.gz", 1700000100);
  const SidecarFacts facts = ProbeSidecars(page);
  EXPECT_TRUE(facts.original.exists);
  EXPECT_TRUE(facts.original.regular);
  EXPECT_EQ(facts.original.mtimeNsec, 500);
  EXPECT_TRUE(facts.Sidecar(Z).exists);
  EXPECT_EQ(facts.Sidecar(Z).mtimeNsec, 499);
  EXPECT_FALSE(facts.Sidecar(ContentCoding::Identity).exists);
  EXPECT_EQ(UsableSidecars(facts), (CodingSet{B, G}));

  struct stat info {};
  ASSERT_EQ(::lstat((page + ".gz").c_str(), &info), 0);
  EXPECT_EQ(facts.Sidecar(G).inode, static_cast<uint64_t>(info.st_ino));
  EXPECT_EQ(facts.Sidecar(G).device, static_cast<uint64_t>(info.st_dev));
}

TEST_F(SidecarProbeTest, ALinkAFolderOrAFifoWhereACopyWouldBeIsNeverUsed) {
  const std::string page = Make("app.js", 1700000000);
  const std::string elsewhere = Make("elsewhere.br", 1700000500);
  fs::create_symlink(elsewhere, page + ".br");
  SetTime(page + ".br", 1700000600, 0);
  fs::create_directory(page + ".zst");
  SetTime(page + ".zst", 1700000600, 0);
  ASSERT_EQ(::mkfifo((page + ".gz").c_str(), 0600), 0);
  SetTime(page + ".gz", 1700000600, 0);
  const SidecarFacts facts = ProbeSidecars(page);
  EXPECT_TRUE(facts.Sidecar(B).exists);
  EXPECT_TRUE(facts.Sidecar(B).link);
  EXPECT_FALSE(facts.Sidecar(B).regular);
  EXPECT_TRUE(facts.Sidecar(Z).exists);
  EXPECT_FALSE(facts.Sidecar(Z).regular);
  EXPECT_TRUE(facts.Sidecar(G).exists);
  EXPECT_FALSE(facts.Sidecar(G).regular);
  EXPECT_EQ(UsableSidecars(facts), CodingSet{});
}

TEST_F(SidecarProbeTest, AMissingFileHasNoCopiesEvenWhenTheyAreThere) {
  const std::string page = scratch_.Path("gone.css");
  Make("gone.css.br", 1700000000);
  Make("gone.css.gz", 1700000000);
  const SidecarFacts facts = ProbeSidecars(page);
  EXPECT_FALSE(facts.original.exists);
  EXPECT_FALSE(facts.Sidecar(B).exists);
  EXPECT_EQ(UsableSidecars(facts), CodingSet{});
}

TEST_F(SidecarProbeTest, AFileReachedThroughALinkIsJudgedByWhatItSends) {
  const std::string target = Make("real.css", 1700000000, 700);
  const std::string page = scratch_.Path("style.css");
  fs::create_symlink(target, page);
  SetTime(page, 1600000000, 0);  // the link itself is older than everything
  Make("style.css.gz", 1700000000, 600);
  const SidecarFacts facts = ProbeSidecars(page);
  EXPECT_TRUE(facts.original.regular);
  EXPECT_FALSE(facts.original.link);
  EXPECT_EQ(facts.original.mtimeSec, 1700000000);
  EXPECT_EQ(facts.original.mtimeNsec, 700);
  EXPECT_EQ(UsableSidecars(facts), CodingSet{});  // the copy is older than the target
}

TEST_F(SidecarProbeTest, ALookBesideAFileJustFoundSeesOnlyTheCopiesAskedAndAsTheFullProbeDoes) {
  const std::string page = Make("page.css", 1700000000);
  Make("page.css.br", 1700000001);
  Make("page.css.gz", 1699999999);  // older: stale
  Make("page.css.zst", 1700000001);
  const SidecarFacts full = ProbeSidecars(page);
  struct stat info {};
  ASSERT_EQ(::stat(page.c_str(), &info), 0);
  const FileIdentity original = IdentityOf(info);
  const SidecarFacts all = ProbeSidecarsOf(page, original, CodingSet{B, Z, G});
  EXPECT_EQ(UsableSidecars(all), UsableSidecars(full));
  EXPECT_EQ(UsableSidecars(all), (CodingSet{B, Z}));
  for (const ContentCoding coding : {B, Z, G}) {
    EXPECT_EQ(all.Sidecar(coding).identity, full.Sidecar(coding).identity) << CodingToken(coding);
  }
  // The copy's whole status, so it can be opened and kept as any file.
  ASSERT_EQ(::lstat((page + ".br").c_str(), &info), 0);
  EXPECT_EQ(all.Sidecar(B).identity, IdentityOf(info));
  EXPECT_EQ(all.Sidecar(B).identity.size, static_cast<int64_t>(info.st_size));
  // Only the codings asked for are looked at.
  const SidecarFacts some = ProbeSidecarsOf(page, original, CodingSet{G});
  EXPECT_FALSE(some.Sidecar(B).exists);
  EXPECT_FALSE(some.Sidecar(Z).exists);
  EXPECT_TRUE(some.Sidecar(G).exists);
  EXPECT_TRUE(UsableSidecars(some).Empty());
  EXPECT_TRUE(UsableSidecars(ProbeSidecarsOf(page, original, {})).Empty());
}

TEST(SidecarPathTest, TheCodingsEndingAfterTheWholeName) {
  EXPECT_EQ(SidecarPath("/srv/www/app.js", B), "/srv/www/app.js.br");
  EXPECT_EQ(SidecarPath("/srv/www/app.js", Z), "/srv/www/app.js.zst");
  EXPECT_EQ(SidecarPath("/srv/www/app.js", G), "/srv/www/app.js.gz");
  EXPECT_EQ(SidecarPath("/srv/www/app.js", ContentCoding::Identity), "/srv/www/app.js");
}

}  // namespace
}  // namespace tallowmere
