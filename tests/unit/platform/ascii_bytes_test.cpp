/*
 * Checks that upper-casing and case-blind comparison touch ASCII letters only: 0xE9 stays as it
 * is, and "[" and "{", 0x20 apart like a letter pair, stay different.
 */
#include "platform/ascii_bytes.h"

#include <gtest/gtest.h>

namespace tallowmere {
namespace {

TEST(CaseHelpersTest, AsciiOnly) {
  EXPECT_EQ(UpperAscii("www.Example.org:8080"), "WWW.EXAMPLE.ORG:8080");
  EXPECT_EQ(UpperAscii("\xe9z"), "\xe9Z");
  EXPECT_TRUE(EqualsIgnoringCase("htm", "HTM"));
  EXPECT_TRUE(EqualsIgnoringCase("", ""));
  EXPECT_FALSE(EqualsIgnoringCase("htm", "html"));
  EXPECT_FALSE(EqualsIgnoringCase("\xe9", "\xc9"));
  EXPECT_FALSE(EqualsIgnoringCase("a[", "A{"));
}

}  // namespace
}  // namespace tallowmere
