#pragma once
// A scratch folder for the fuzz targets that touch the file system: made once per run under the
// temporary folder, made the working directory, and removed when the run ends normally. Inputs
// may name any path, so nothing here may write outside that folder.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

/// The scratch folder of this run (created on first use).
inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tallowmere-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();  // without a folder no input can be tried
    }
    std::filesystem::current_path(pattern);
    std::atexit([] {
      std::error_code ignored;  // a folder left behind in /tmp harms nothing
      std::filesystem::current_path("/", ignored);
      std::filesystem::remove_all(ScratchFolder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

/// Writes `content` to `relative` below the working directory, creating folders on the way.
inline void WriteFile(const std::string& relative, std::string_view content) {
  const std::filesystem::path file = std::filesystem::current_path() / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace fuzz
