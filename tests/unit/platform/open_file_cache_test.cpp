// The open-file cache on real files in a fresh temporary folder: a kept file is handed out only
// while the path shows the status it was opened with, only once it has settled, and given back
// when nobody asks for it.

#include "platform/open_file_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "support/settled_clock.h"
#include "support/temp_folder.h"

namespace tallowmere {
namespace {

using testing::Later;

/// The identity a resolution's stat would hand on for `path`.
FileIdentity Identity(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return IdentityOf(info);
}

/// `path` opened for reading, as the transfer opens it.
std::shared_ptr<const ReadOnlyFile> Opened(const std::string& path) {
  auto file = std::make_shared<ReadOnlyFile>();
  EXPECT_TRUE(file->Open(path)) << path;
  return file;
}

TEST(OpenFileCache, HandsOutAKeptFileOnlyWhileThePathShowsItsStatus) {
  testing::TempWorkingFolder folder;
  const std::string path = folder.Path().string() + "/big.bin";
  std::ofstream(path, std::ios::binary) << std::string(100000, 'b');
  OpenFileCache cache(4, Later);
  const FileIdentity identity = Identity(path);
  const auto file = Opened(path);
  cache.Keep(path, identity, file, 0);
  EXPECT_EQ(cache.Find(path, identity, 1), file);
  // Written to: the status differs, and the kept file is closed.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(cache.Find(path, Identity(path), 2), nullptr);
  EXPECT_EQ(cache.Files(), 0u);
  // A status that is not the open file's is never kept.
  cache.Keep(path, identity, Opened(path), 3);
  EXPECT_EQ(cache.Files(), 0u);
}

TEST(OpenFileCache, KeepsOnlySettledFilesWithinItsBoundAndClosesIdleOnes) {
  testing::TempWorkingFolder folder;
  std::string paths[6];
  for (int i = 0; i < 6; ++i) {
    paths[i] = folder.Path().string() + "/f" + std::to_string(i);
    std::ofstream(paths[i], std::ios::binary) << "file " << i;
  }
  {
    OpenFileCache unsettled(4, WallClockNow);  // written a moment ago: might change unseen
    unsettled.Keep(paths[0], Identity(paths[0]), Opened(paths[0]), 0);
    EXPECT_EQ(unsettled.Files(), 0u);
  }
  OpenFileCache cache(4, Later);
  for (int i = 0; i < 6; ++i) cache.Keep(paths[i], Identity(paths[i]), Opened(paths[i]), i * 1000);
  EXPECT_EQ(cache.Files(), 4u) << "the bound holds";
  EXPECT_EQ(cache.Find(paths[0], Identity(paths[0]), 6000), nullptr) << "the oldest went first";
  EXPECT_NE(cache.Find(paths[5], Identity(paths[5]), 6000), nullptr);
  // Files 2 to 4 were last asked for at 2, 3 and 4 s; file 5 just now.
  cache.CloseIdle(8500);
  EXPECT_EQ(cache.Files(), 2u);
  EXPECT_NE(cache.Find(paths[4], Identity(paths[4]), 8500), nullptr);
  cache.Clear();
  EXPECT_EQ(cache.Files(), 0u);
}

}  // namespace
}  // namespace tallowmere
