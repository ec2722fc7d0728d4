// Dotfiles in local paths and listing entries.

#include "http/hidden_path.h"

#include <gtest/gtest.h>

#include <string>

#include "http/request_text.h"

namespace tallowmere {
namespace {

TEST(HiddenPath, ANameStartingWithADotAnywhereHidesThePath) {
  const struct {
    std::string path;
    bool hidden;
  } cases[] = {
      {"", false},
      {"\\", false},
      {"\\index.html", false},
      {"\\a\\b\\c.txt", false},
      {"\\a.b\\c.", false},
      {"\\.git", true},
      {"\\.git\\", true},
      {"\\.git\\config", true},
      {"\\a\\.env", true},
      {"\\a\\.b\\c", true},
      // "." alone is the folder it stands in, which a request's ".." also becomes.
      {"\\a\\b\\.", false},
      {"\\.", false},
      {"\\.\\notes.txt", false},
      {"\\.\\.env", true},
      {"\\.x", true},
      // A decoded %2F stays a "/", and the path layer separates there as well.
      {"\\a/.git/config", true},
      {"/.env", true},
      {"\\a\\\\.hidden", true},
      // The first name .well-known alone is public, not what lies under it that is hidden.
      {"\\.well-known", false},
      {"\\.well-known\\", false},
      {"\\.well-known\\acme-challenge\\token", false},
      {"\\.well-known/security.txt", false},
      {"\\.well-known\\.secret", true},
      {"\\.well-known\\a\\.b", true},
      {"\\a\\.well-known\\x", true},
      {"\\.WELL-KNOWN\\x", true},
      {"\\.well-known-not\\x", true},
      {"\\.well-knownx", true},
      {"\\\\.well-known\\x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesHiddenPath(c.path), c.hidden) << c.path;
  }
}

TEST(HiddenPath, EscapedDotsAndSlashesOfARequestAreCaughtAfterDecoding) {
  const struct {
    const char* request;
    bool hidden;
  } cases[] = {
      {"GET /%2egit/config HTTP/1.0\r\n\r\n", true},
      {"GET /a%2f.env HTTP/1.0\r\n\r\n", true},
      {"GET /a%5c.env HTTP/1.0\r\n\r\n", true},
      {"GET /.well-known/acme-challenge/x HTTP/1.0\r\n\r\n", false},
      {"GET /%2ewell-known/x HTTP/1.0\r\n\r\n", false},
      {"GET /docs/page.html?.hidden HTTP/1.0\r\n\r\n", false},
      {"GET /../notes.txt HTTP/1.0\r\n\r\n", false},
      {"GET /.../.env HTTP/1.0\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesHiddenPath(RequestToLocalPath(c.request)), c.hidden) << c.request;
  }
}

TEST(HiddenPath, ListingEntriesStartingWithADotAreHidden) {
  EXPECT_TRUE(IsHiddenEntryName(".htaccess"));
  EXPECT_TRUE(IsHiddenEntryName(".."));
  EXPECT_TRUE(IsHiddenEntryName("."));
  EXPECT_FALSE(IsHiddenEntryName("a.b"));
  EXPECT_FALSE(IsHiddenEntryName(""));
  EXPECT_FALSE(IsHiddenEntryName(" .x"));
}

}  // namespace
}  // namespace tallowmere
