// Fuzzes the mapping of a request to a local path and its resolution on disk: whatever the
// request, the path the server would open lies inside the site folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "http/request_text.h"
#include "platform/win_path.h"

namespace {

namespace fs = std::filesystem;

/// A site "www" with a few names to find, a canary beside it and one in a second site.
const fs::path& SiteFolder() {
  static const fs::path site = [] {
    fuzz::ScratchFolder();
    fuzz::WriteFile("canary.txt", "CANARY-above");
    fuzz::WriteFile("other/canary.txt", "CANARY-other-site");
    fuzz::WriteFile("www/a.txt", "a");
    fuzz::WriteFile("www/Sub/b.txt", "b");
    fuzz::WriteFile("www/my docs/c.txt", "c");
    fuzz::WriteFile("www/dots.d/x.y.z", "x");
    return fs::canonical("www");
  }();
  return site;
}

/// Whether `path` (existing) lies at or below `folder` once links and dots are resolved.
bool Inside(const fs::path& folder, const std::string& path) {
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return false;
  const std::string text = real.string();
  const std::string base = folder.string();
  return text == base || (text.size() > base.size() && text.compare(0, base.size(), base) == 0 &&
                          text[base.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tallowmere;
  const fs::path& site = SiteFolder();
  const std::string_view request(reinterpret_cast<const char*>(data), size);

  const std::string relative = RequestToLocalPath(request);
  FUZZ_CHECK(relative.empty() || relative.front() == '\\', "relative path does not start with \\");
  FUZZ_CHECK(relative.find("..") == std::string::npos, "two dots in a row");

  // The path layer splits at both slashes: no name between separators may be "..".
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    FUZZ_CHECK(relative.compare(start, end - start, "..") != 0, "a \"..\" name");
    start = end + 1;
  }

  const std::string local = "www" + relative;
  const std::optional<std::string> posix = ResolveWinPath(local);
  if (relative.find('\0') != std::string::npos) {
    FUZZ_CHECK(!posix, "a path with a NUL resolved");
  }
  if (posix) FUZZ_CHECK(Inside(site, *posix), "the path left the site folder");

  const std::optional<std::string> created = ResolveWinPathForCreate(local);
  std::error_code missing;  // a name too long to exist is simply not there
  if (created && fs::exists(*created, missing)) {
    FUZZ_CHECK(Inside(site, *created), "create path outside");
  }
  return 0;
}
