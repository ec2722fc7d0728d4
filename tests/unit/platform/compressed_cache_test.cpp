// The compressed cache: what is found for which version and coding, the claim that lets one
// asker compress a version at a time, the budget and what goes first, and several threads
// finding, claiming and storing the same keys at once.

#include "platform/compressed_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tallowmere {
namespace {

constexpr ContentCoding B = ContentCoding::Brotli;
constexpr ContentCoding G = ContentCoding::Gzip;

/// A version of a file: the same file (device and inode) with a size and a modification time.
FileIdentity Version(int64_t mtimeNsec, uint64_t inode = 7) {
  FileIdentity identity;
  identity.device = 0x801;
  identity.inode = inode;
  identity.mode = 0100644;
  identity.size = 1000;
  identity.mtimeSec = 1700000000;
  identity.mtimeNsec = mtimeNsec;
  return identity;
}

std::shared_ptr<const std::string> Bytes(std::size_t size, char fill) {
  return std::make_shared<const std::string>(size, fill);
}

/// What a body for `path` counts against the budget.
std::size_t Weight(const std::string& path, std::size_t size) {
  return size + path.size() + CompressedCache::kEntryOverhead;
}

TEST(CompressedCacheTest, ABodyIsFoundOnlyForItsPathVersionAndCoding) {
  CompressedCache cache;
  const std::string path = "/srv/www/app.js";
  const CompressedKey key{path, Version(1), G};
  ASSERT_TRUE(cache.Claim(key));
  ASSERT_TRUE(cache.Store(key, Bytes(300, 'g')));
  const auto found = cache.Find(key);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, std::string(300, 'g'));
  EXPECT_EQ(cache.Find({path, Version(1), B}), nullptr);
  EXPECT_EQ(cache.Find({"/srv/www/app.css", Version(1), G}), nullptr);
  EXPECT_EQ(cache.Entries(), 1u);
  EXPECT_EQ(cache.Bytes(), Weight(path, 300));
  EXPECT_EQ(cache.Budget(), std::size_t{64} << 20);
}

TEST(CompressedCacheTest, AChangedFileIsNeverAnsweredFromAnOlderCopy) {
  CompressedCache cache;
  const std::string path = "/srv/www/index.html";
  ASSERT_TRUE(cache.Store({path, Version(1), G}, Bytes(400, '1')));
  ASSERT_TRUE(cache.Store({path, Version(1), B}, Bytes(300, '1')));
  // Each field of the identity counts: a rewrite in place, a new inode, a new size.
  FileIdentity resized = Version(1);
  resized.size = 1001;
  for (const FileIdentity& changed : {Version(2), Version(1, 8), resized}) {
    EXPECT_EQ(cache.Find({path, changed, G}), nullptr);
  }
  EXPECT_EQ(cache.Find({path, Version(1), G}), nullptr) << "the old copy was dropped";
  EXPECT_EQ(cache.Entries(), 1u);  // the brotli copy waits for its own asker
  EXPECT_EQ(cache.Bytes(), Weight(path, 300));
  EXPECT_EQ(cache.Find({path, Version(2), B}), nullptr);
  EXPECT_EQ(cache.Entries(), 0u);
  EXPECT_EQ(cache.Bytes(), 0u);
}

TEST(CompressedCacheTest, OneAskerAtATimeCompressesAVersionInACoding) {
  CompressedCache cache;
  const std::string path = "/srv/www/data.json";
  const CompressedKey key{path, Version(1), G};
  ASSERT_TRUE(cache.Claim(key));
  EXPECT_FALSE(cache.Claim(key)) << "in progress";
  EXPECT_EQ(cache.Find(key), nullptr);
  EXPECT_TRUE(cache.Claim({path, Version(1), B})) << "another coding is another body";
  EXPECT_TRUE(cache.Claim({"/srv/www/other.json", Version(1), G}));

  cache.Abandon(key);
  ASSERT_TRUE(cache.Claim(key)) << "an abandoned claim is free again";
  ASSERT_TRUE(cache.Store(key, Bytes(500, 'j')));
  EXPECT_FALSE(cache.Claim(key)) << "kept: there to be found";
  ASSERT_NE(cache.Find(key), nullptr);

  // A new version may be compressed while the old one still is; the old one's body then goes
  // unkept, since the file has changed.
  const CompressedKey next{path, Version(2), B};
  ASSERT_TRUE(cache.Claim(next));  // version 1's brotli claim is still held
  EXPECT_FALSE(cache.Claim(next));
  EXPECT_FALSE(cache.Store({path, Version(1), B}, Bytes(200, 'o')));
  EXPECT_EQ(cache.Find({path, Version(1), B}), nullptr);
  ASSERT_TRUE(cache.Store(next, Bytes(200, 'n')));
  EXPECT_NE(cache.Find(next), nullptr);
  EXPECT_TRUE(cache.Claim({path, Version(1), B})) << "the refused Store ended its claim";
}

TEST(CompressedCacheTest, TheBodyUsedLongestAgoGoesFirstWithinTheBudget) {
  const std::string a = "/a", b = "/b", c = "/c", d = "/d";
  const std::size_t one = Weight(a, 1000);
  CompressedCache cache(3 * one);
  for (const std::string* path : {&a, &b, &c}) {
    ASSERT_TRUE(cache.Store({*path, Version(1), G}, Bytes(1000, (*path)[1])));
  }
  EXPECT_EQ(cache.Bytes(), 3 * one);
  ASSERT_NE(cache.Find({a, Version(1), G}), nullptr);  // a is used last now, b longest ago
  const auto heldB = cache.Find({b, Version(1), G});
  ASSERT_NE(cache.Find({c, Version(1), G}), nullptr);
  ASSERT_NE(cache.Find({a, Version(1), G}), nullptr);
  ASSERT_TRUE(cache.Store({d, Version(1), G}, Bytes(1000, 'd')));
  EXPECT_EQ(cache.Find({b, Version(1), G}), nullptr);
  EXPECT_NE(cache.Find({c, Version(1), G}), nullptr);
  EXPECT_NE(cache.Find({a, Version(1), G}), nullptr);
  EXPECT_NE(cache.Find({d, Version(1), G}), nullptr);
  EXPECT_EQ(cache.Bytes(), 3 * one);
  EXPECT_EQ(*heldB, std::string(1000, 'b')) << "an asker's body outlives its eviction";

  // A body larger than the budget is never kept, and evicts nothing.
  EXPECT_FALSE(cache.Store({"/huge", Version(1), G}, Bytes(3 * one, 'h')));
  EXPECT_EQ(cache.Entries(), 3u);
  // A smaller budget evicts at once, from the body used longest ago (c, then a; d is last).
  cache.SetBudget(one + 1);
  EXPECT_EQ(cache.Budget(), one + 1);
  EXPECT_EQ(cache.Entries(), 1u);
  EXPECT_EQ(cache.Bytes(), one);
  EXPECT_NE(cache.Find({d, Version(1), G}), nullptr);
  // Storing again in place counts the body once.
  ASSERT_TRUE(cache.Store({d, Version(1), G}, Bytes(1000, 'e')));
  EXPECT_EQ(cache.Bytes(), one);
  EXPECT_EQ(*cache.Find({d, Version(1), G}), std::string(1000, 'e'));
}

TEST(CompressedCacheTest, ThreadsFindingAndClaimingTheSameKeysNeverCompressOneVersionTwice) {
  // Four paths, two versions, two codings; a budget for about six bodies, so evictions run too.
  const std::vector<std::string> paths = {"/w/a.css", "/w/b.js", "/w/c.svg", "/w/d.html"};
  constexpr int kKeys = 16;
  auto keyOf = [&](int k) {
    return CompressedKey{paths[k % 4], Version(k / 4 % 2), k / 8 == 0 ? G : B};
  };
  auto bodyOf = [](int k) { return std::string(300 + 10 * k, static_cast<char>('a' + k)); };
  CompressedCache cache(6 * Weight(paths[0], 450));

  std::atomic<int> compressing[kKeys] = {};
  std::atomic<int> overlaps{0}, wrongBodies{0}, claims{0}, found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 4000; ++i) {
        const int k = static_cast<int>(random() % kKeys);
        const CompressedKey key = keyOf(k);
        if (const auto body = cache.Find(key)) {
          if (*body != bodyOf(k)) ++wrongBodies;
          ++found;
          continue;
        }
        if (!cache.Claim(key)) continue;  // another asker compresses it: send it as it is
        ++claims;
        if (compressing[k].fetch_add(1) != 0) ++overlaps;
        auto made = std::make_shared<const std::string>(bodyOf(k));
        std::this_thread::yield();  // a longer compression, for others to run into
        compressing[k].fetch_sub(1);
        if (random() % 8 == 0) {
          cache.Abandon(key);
        } else {
          cache.Store(key, std::move(made));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(wrongBodies.load(), 0);
  EXPECT_GT(claims.load(), 0);
  EXPECT_GT(found.load(), 0);
  EXPECT_LE(cache.Bytes(), cache.Budget());
  // Every claim was ended: each key is either kept or free to claim.
  for (int k = 0; k < kKeys; ++k) {
    const CompressedKey key = keyOf(k);
    EXPECT_TRUE(cache.Find(key) != nullptr || cache.Claim(key)) << k;
  }
}

}  // namespace
}  // namespace tallowmere
