// The entity tags of coded bodies: one per coding, never a file's own, and what If-None-Match
// makes of them.

#include "http/coded_etag.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "http/conditional.h"
#include "platform/file_identity.h"

namespace tallowmere {
namespace {

TEST(CodedEtagTest, EachCodingEndsTheTagInsideItsQuotes) {
  EXPECT_EQ(CodedEtag("\"801-2a-1f-6b9c3a\"", ContentCoding::Brotli), "\"801-2a-1f-6b9c3a-br\"");
  EXPECT_EQ(CodedEtag("\"801-2a-1f-6b9c3a\"", ContentCoding::Zstd), "\"801-2a-1f-6b9c3a-zst\"");
  EXPECT_EQ(CodedEtag("\"801-2a-1f-6b9c3a\"", ContentCoding::Gzip), "\"801-2a-1f-6b9c3a-gz\"");
  EXPECT_EQ(CodedEtag("\"801-2a-1f-6b9c3a\"", ContentCoding::Identity), "\"801-2a-1f-6b9c3a\"");
  // Text that is no quoted tag still gets a tag of its own for each coding.
  EXPECT_EQ(CodedEtag("abc", ContentCoding::Gzip), "abc-gz");
  EXPECT_EQ(CodedEtag("\"", ContentCoding::Gzip), "\"-gz");
  EXPECT_EQ(CodedEtag("", ContentCoding::Brotli), "-br");
}

TEST(CodedEtagTest, AClientHoldingOneRepresentationIsNotToldItHoldsAnother) {
  FileVersion identity;
  identity.device = 0x801;
  identity.inode = 0x2a;
  identity.size = 0x1f;
  identity.mtimeSec = 1700000000;
  identity.mtimeNsec = 123456789;
  const std::string fileTag(FileValidators(identity).Etag());
  std::set<std::string> tags{fileTag};
  for (const ContentCoding coding : kCompressedCodings) {
    const std::string coded = CodedEtag(fileTag, coding);
    EXPECT_TRUE(tags.insert(coded).second) << coded;  // distinct from the file's and each other's
    EXPECT_TRUE(NoneMatchNames(coded, coded)) << coded;
    EXPECT_TRUE(NoneMatchNames("W/" + coded, coded)) << coded;
    EXPECT_FALSE(NoneMatchNames(fileTag, coded)) << coded;
    EXPECT_FALSE(NoneMatchNames(coded, fileTag)) << coded;
    for (const ContentCoding other : kCompressedCodings) {
      if (other == coding) continue;
      EXPECT_FALSE(NoneMatchNames(CodedEtag(fileTag, other), coded)) << coded;
    }
  }
  // What keeps coded tags apart from every file's: a file's tag holds hex digits and dashes only.
  EXPECT_EQ(fileTag.find_first_not_of("\"0123456789abcdef-"), std::string::npos) << fileTag;
}

}  // namespace
}  // namespace tallowmere
