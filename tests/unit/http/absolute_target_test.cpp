// Request targets in absolute form: which are, what their authority and origin form are, and
// which must be refused.

#include "http/absolute_target.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowmere {
namespace {

using Kind = AbsoluteTarget::Kind;

TEST(AbsoluteTarget, SplitsTheAuthorityFromTheOriginForm) {
  const struct {
    std::string target;
    bool https;
    std::string authority;
    std::string origin;
  } cases[] = {
      {"http://example.org/a/b.html?x=1", false, "example.org", "/a/b.html?x=1"},
      {"http://example.org:8080/", false, "example.org:8080", "/"},
      {"HTTP://Example.ORG/Path", false, "Example.ORG", "/Path"},
      {"https://example.org/s", true, "example.org", "/s"},
      {"hTtPs://example.org", true, "example.org", "/"},
      {"http://example.org", false, "example.org", "/"},
      {"http://example.org?q=1", false, "example.org", "/?q=1"},
      {"http://example.org:81?q", false, "example.org:81", "/?q"},
      {"http://example.org#top", false, "example.org", "/#top"},
      {"http://127.0.0.1:8080/x", false, "127.0.0.1:8080", "/x"},
      {"http://[::1]:8080/x", false, "[::1]:8080", "/x"},
      {"http://[::1]/", false, "[::1]", "/"},
      {"http://example.org//twice", false, "example.org", "//twice"},
      // The path may hold what it likes: only the authority is judged here.
      {"http://h/a@b:c?d@e", false, "h", "/a@b:c?d@e"},
      {"http://h/%2e%2e/x", false, "h", "/%2e%2e/x"},
      // A port left empty is allowed by the URI syntax; the host is still there.
      {"http://example.org:/", false, "example.org:", "/"},
  };
  for (const auto& c : cases) {
    const AbsoluteTarget split = SplitAbsoluteTarget(c.target);
    EXPECT_EQ(split.kind, Kind::kAbsolute) << c.target;
    EXPECT_EQ(split.https, c.https) << c.target;
    EXPECT_EQ(split.authority, c.authority) << c.target;
    EXPECT_EQ(split.origin, c.origin) << c.target;
  }
}

TEST(AbsoluteTarget, TellsOtherTargetsApartFromRefusedOnes) {
  const struct {
    std::string target;
    Kind kind;
  } cases[] = {
      // Not absolute forms: the target is used as it is.
      {"/index.html", Kind::kNotAbsolute},
      {"/http://example.org/", Kind::kNotAbsolute},
      {"", Kind::kNotAbsolute},
      {"*", Kind::kNotAbsolute},
      {"example.org:443", Kind::kNotAbsolute},
      {"http:/example.org/", Kind::kNotAbsolute},
      {"http:example.org", Kind::kNotAbsolute},
      {"http//example.org/", Kind::kNotAbsolute},
      {"ftp://example.org/", Kind::kNotAbsolute},
      {"httpx://example.org/", Kind::kNotAbsolute},
      {"ws://example.org/", Kind::kNotAbsolute},
      {"http:", Kind::kNotAbsolute},
      // Absolute forms without a host to answer for.
      {"http://", Kind::kRefused},
      {"http:///path", Kind::kRefused},
      {"https://?q", Kind::kRefused},
      {"http://:8080/", Kind::kRefused},
      {"http://user@example.org/", Kind::kRefused},
      {"http://user:secret@example.org/", Kind::kRefused},
      {"http://@example.org/", Kind::kRefused},
      {"http://example.org@evil.test/", Kind::kRefused},
      {"http://[]/", Kind::kRefused},
      {"http://[]:80/", Kind::kRefused},
      {"http://[::1/", Kind::kRefused},
      {"http://" + std::string(kMaxAuthorityBytes + 1, 'a') + "/", Kind::kRefused},
  };
  for (const auto& c : cases) {
    const AbsoluteTarget split = SplitAbsoluteTarget(c.target);
    EXPECT_EQ(split.kind, c.kind) << c.target;
    // Nothing of a target that is not split may leak into the parts.
    EXPECT_EQ(split.authority, "") << c.target;
    EXPECT_EQ(split.origin, "") << c.target;
  }
}

TEST(AbsoluteTarget, TheLongestAuthorityIsStillAHost) {
  const std::string host(kMaxAuthorityBytes, 'a');
  const std::string target = "http://" + host + "/x";
  const AbsoluteTarget split = SplitAbsoluteTarget(target);
  EXPECT_EQ(split.kind, Kind::kAbsolute);
  EXPECT_EQ(split.authority, host);
  EXPECT_EQ(split.origin, "/x");
  EXPECT_EQ(SplitAbsoluteTarget("http://h:1").authority, "h:1");
}

}  // namespace
}  // namespace tallowmere
