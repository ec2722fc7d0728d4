#pragma once
// Temporary folders for tests: a scratch folder of their own, or one that is also the working
// directory, for tests that read options files or write logs. Nothing here may touch a path
// outside the folder it made; the end-to-end tests use it too, so it needs no server code.

#include <filesystem>
#include <string>
#include <string_view>

namespace tallowmere::testing {

/// A fresh folder below the system's temporary folder, removed with all it holds at the end;
/// a machine that cannot make one ends the test process, since nothing could run.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  const std::string& Path() const { return path_; }
  /// The path of `name` inside the folder.
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

 private:
  std::filesystem::path root_;
  std::string path_;
};

/// Creates a fresh folder, makes it the working directory, and undoes both at the end.
class TempWorkingFolder {
 public:
  TempWorkingFolder();
  ~TempWorkingFolder();
  TempWorkingFolder(const TempWorkingFolder&) = delete;
  TempWorkingFolder& operator=(const TempWorkingFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  /// Writes `content` to `relative` ("/"-separated), creating folders on the way.
  void Write(const std::string& relative, std::string_view content) const;
  /// The content of `relative`, or "" when it is missing.
  std::string Read(const std::string& relative) const;
  void Remove(const std::string& relative) const;

  /// Writes the nine options files of a small working site (port 8080, 4 sockets, log on).
  void WriteStandardOptions() const;

 private:
  std::filesystem::path previous_;
  ScratchFolder folder_;  // removed after the destructor has left it
  std::filesystem::path path_;
};

}  // namespace tallowmere::testing
