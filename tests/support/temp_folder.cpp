/*
 * Makes uniquely named folders and deletes them with their contents when their owner ends.
 * TempWorkingFolder holds such a folder and enters it; the working directory belongs to the whole
 * process, so nested ones must end in reverse order.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tallowmere::testing {

ScratchFolder::ScratchFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tallowmere-scratch-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern must be writable and afterwards holds the
  // real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();  // no temporary folder: nothing can run
  }
  root_ = pattern;
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;  // a test that already failed may have left it in any state
  std::filesystem::remove_all(root_, ignored);
}

// Members are set in the order the class declares them: previous_ before the directory changes,
// and folder_ before path_, which copies its path.
TempWorkingFolder::TempWorkingFolder()
    : previous_(std::filesystem::current_path()), path_(folder_.Path()) {
  std::filesystem::current_path(path_);
}

TempWorkingFolder::~TempWorkingFolder() {
  std::error_code ignored;  // a test that already failed may have left it in any state
  std::filesystem::current_path(previous_, ignored);
}

void TempWorkingFolder::Write(const std::string& relative, std::string_view content) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps the \r\n of the options files exactly as given.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(content.data(), content.size());
}

std::string TempWorkingFolder::Read(const std::string& relative) const {
  // A stream that failed to open yields no characters, which is how a missing file reads as "".
  std::ifstream in(path_ / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempWorkingFolder::Remove(const std::string& relative) const {
  std::error_code ignored;  // removing what is not there is fine
  std::filesystem::remove_all(path_ / relative, ignored);
}

void TempWorkingFolder::WriteStandardOptions() const {
  // Every path here is relative to path_, so this works even if a test has since changed the
  // working directory.
  Write("options/loginfo.dat", "1,0,0\r\n");
  Write("options/port.dat", "8080\r\n");
  Write("options/sockets.dat", "4\r\n");
  Write("options/reload.dat", "\"/reload-now\"\r\n");
  Write("options/defaults.dat", "index.html\r\nindex.htm\r\n");
  Write("options/mime.dat", "html,text/html\r\ntxt,text/plain\r\nbin,application/octet-stream\r\n");
  Write("options/domains.dat", "\"site.test\",\"www\"\r\n\"other.test\",\"other\"\r\n\"default.test\",\"www\"\r\n");
  Write("options/400.dat", "HTTP/1.0 400 Bad Request\r\n\r\nbad");
  Write("options/404.dat", "HTTP/1.0 404 Not Found\r\n\r\nmissing");
  Write("options/IconS/Binary.gif", "GIF89a-binary");
  Write("options/IconS/Folder.gif", "GIF89a-folder");
  std::filesystem::create_directories(path_ / "www");
  std::filesystem::create_directories(path_ / "logs");
}

}  // namespace tallowmere::testing
