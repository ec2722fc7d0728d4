// What `cmake --install` lays out, read as a user reads it there: the installed README's pictures
// and links, and the man page's example addresses, must all name files that were installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

#ifndef TALLOWMERE_BUILD_DIR
#error "the build defines TALLOWMERE_BUILD_DIR, the build folder to install from"
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;

/// The relative targets of the Markdown links and pictures in `text`: `](target)` without a
/// scheme or a bare anchor, with any "#anchor" cut off.
std::vector<std::string> RelativeLinks(const std::string& text) {
  std::vector<std::string> links;
  const std::regex link(R"(\]\(([^)\s]+)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator();
       ++it) {
    std::string target = (*it)[1];
    if (target.find("://") != std::string::npos || target.starts_with("#") ||
        target.starts_with("mailto:"))
      continue;
    links.push_back(target.substr(0, target.find('#')));
  }
  return links;
}

TEST(Install, TheInstalledDocumentsNameOnlyInstalledFiles) {
  const std::optional<std::string> cmake = FindOnPath("cmake");
  ASSERT_TRUE(cmake) << "cmake is not on PATH";
  SiteDir site;  // where the tool runs
  ScratchFolder prefix;
  const ToolRun run =
      RunTool(*cmake, site, {"--install", TALLOWMERE_BUILD_DIR, "--prefix", prefix.Root().string()});
  ASSERT_EQ(run.exit, std::optional<int>(0)) << run.out << run.err;

  const fs::path docs = prefix.Root() / "share" / "doc" / "tallowmere";
  int checked = 0;
  for (const fs::path& page : {docs / "README.md", docs / "docs" / "scaling.md"}) {
    const std::string text = ReadFileBytes(page);
    ASSERT_FALSE(text.empty()) << page << " was not installed";
    for (const std::string& target : RelativeLinks(text)) {
      EXPECT_TRUE(fs::exists(page.parent_path() / target)) << page << " links to " << target;
      ++checked;
    }
  }
  EXPECT_GE(checked, 5) << "the README's pictures and links were not found";

  // Every address the man page shows on port 8080 is one the installed example site serves.
  const std::string manual = ReadFileBytes(prefix.Root() / "share" / "man" / "man1" / "tallowmere.1");
  const fs::path site_root = prefix.Root() / "share" / "tallowmere" / "example" / "www";
  const std::regex address(R"(http://localhost:8080/([^\s]*))");
  int addresses = 0;
  for (auto it = std::sregex_iterator(manual.begin(), manual.end(), address);
       it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1];
    EXPECT_TRUE(fs::exists(site_root / path)) << "the man page shows /" << path;
    ++addresses;
  }
  EXPECT_GE(addresses, 2);
}

}  // namespace
}  // namespace e2e
