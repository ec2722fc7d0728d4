// The status window on a virtual X display: the server is started without --no-window under a
// private Xvfb, and the test finds its window, measures it, takes a screenshot, reads the value
// labels (through the window's TALLOWMERE_DUMP_LABELS=1 hook, which prints "label NAME=TEXT" after
// every update) and the pixels, and closes it the way a window manager does.
//
// Needs: xvfb, x11-utils (xdpyinfo, xwininfo, xprop), xdotool, imagemagick (import), libx11-dev.
// Skips when a tool is missing or the server was built without the window.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

#if __has_include(<X11/Xlib.h>)
#include <dlfcn.h>
// Last, after everything else: Xlib defines short macros (None, Bool, Status) of its own.
#include <X11/Xlib.h>
#define TALLOWMERE_TEST_HAVE_XLIB 1
#endif

extern char** environ;

namespace e2e {
namespace {

using namespace std::chrono_literals;

/// The window's caption, as the window manager sees it.
constexpr const char* kCaption = "Tallowmere v0.1a";

/// What a finished helper program gave back.
struct Finished {
  int status = -1;  // exit status, -1 when it could not run or was killed
  std::string out;  // its stdout; stderr is dropped
};

/// Runs `argv` (looked up on PATH) to its end and collects its stdout.
Finished RunProgram(const std::vector<std::string>& argv) {
  Finished result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int error = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, got);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  ::close(out[0]);
  return result;
}

/// A private X server on a display number nobody uses, ended (by its pid) with the object.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int number = 90; number <= 140 && pid_ < 0; ++number) {
      const std::string n = std::to_string(number);
      struct stat info;
      if (::stat(("/tmp/.X11-unix/X" + n).c_str(), &info) == 0) continue;
      if (::stat(("/tmp/.X" + n + "-lock").c_str(), &info) == 0) continue;
      TryStart(":" + n);
    }
  }
  ~VirtualDisplay() { End(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  /// The display name (":93"), empty when no server could be started.
  const std::string& Name() const { return name_; }

 private:
  void TryStart(const std::string& name) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t child = -1;
    const int error = ::posix_spawnp(&child, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return;
    pid_ = child;
    // Up to about ten seconds for the server to answer; it may also lose the number to another
    // server starting at the same moment and end, and then the next number is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      // Answering is not enough: a server of a test running alongside may hold the number.
      if (RunProgram({"xdpyinfo", "-display", name}).status == 0) {
        if (LockHolder(name) == pid_) {
          name_ = name;
          return;
        }
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    End();
  }

  /// The pid written in the display's lock file, or -1.
  static pid_t LockHolder(const std::string& name) {
    const std::string lock = ReadFileBytes("/tmp/.X" + name.substr(1) + "-lock");
    return lock.empty() ? -1 : static_cast<pid_t>(std::strtol(lock.c_str(), nullptr, 10));
  }

  void End() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    name_.clear();
  }

  pid_t pid_ = -1;
  std::string name_;
};

/// Sets an environment variable for the test's lifetime (child processes inherit it), then puts
/// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// The id of the window captioned kCaption on the current display, waiting up to about ten
/// seconds for it to appear.
std::optional<unsigned long> FindWindow() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const Finished found = RunProgram({"xdotool", "search", "--name", std::string("^") + kCaption + "$"});
    if (found.status == 0 && !found.out.empty()) return std::stoul(found.out, nullptr, 10);
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

/// The number after `key` in `text` ("Width: 306"), or -1.
long NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

/// A screenshot as plain RGB pixels.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  /// How many pixels inside the rectangle satisfy `test(r, g, b)`.
  template <typename Test>
  int Count(int left, int top, int w, int h, Test test) const {
    int count = 0;
    for (int y = top; y < top + h && y < height; ++y) {
      for (int x = left; x < left + w && x < width; ++x) {
        const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        if (test(p[0], p[1], p[2])) ++count;
      }
    }
    return count;
  }
};

/// Parses a binary PPM (P6, maxval 255), as `import ... ppm:-` writes it.
std::optional<Picture> ParsePpm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  Picture picture;
  in >> magic >> picture.width >> picture.height >> maxval;
  if (magic != "P6" || maxval != 255 || picture.width <= 0 || picture.height <= 0) return std::nullopt;
  in.get();  // the one whitespace byte before the pixels
  const size_t size = static_cast<size_t>(picture.width) * picture.height * 3;
  const size_t start = static_cast<size_t>(in.tellg());
  if (data.size() < start + size) return std::nullopt;
  picture.rgb.assign(data.begin() + start, data.begin() + start + size);
  return picture;
}

/// A pixel of the dark-green value text, whole or blended into the grey background.
bool Greenish(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return g >= r + 20 && g >= b + 20; }
/// A pixel of dark text of any hue.
bool Dark(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r + g + b < 3 * 110; }

/// Asks the window to close as a window manager's close box does: a WM_DELETE_WINDOW message
/// (xdotool's windowclose would destroy the window instead). Xlib is loaded at run time, so the
/// test binary links nothing of X.
bool SendDeleteRequest(const std::string& display_name, unsigned long window) {
#ifdef TALLOWMERE_TEST_HAVE_XLIB
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, int)>(::dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<int (*)(Display*, Window, int, long, XEvent*)>(::dlsym(x11, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(Display*, int)>(::dlsym(x11, "XSync"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  if (open_display && intern_atom && send_event && sync && close_display) {
    if (Display* display = open_display(display_name.c_str())) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", 0);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", 0));
      event.xclient.data.l[1] = CurrentTime;
      sent = send_event(display, window, 0, NoEventMask, &event) != 0;
      sync(display, 0);
      close_display(display);
    }
  }
  ::dlclose(x11);
  return sent;
#else
  (void)display_name;
  (void)window;
  return false;
#endif
}

/// Why this machine cannot run the window test, or empty when it can.
std::string MissingForWindowTest() {
#ifndef TALLOWMERE_TEST_HAVE_XLIB
  return "the Xlib headers (libx11-dev)";
#endif
  for (const char* tool : {"Xvfb", "xdpyinfo", "xwininfo", "xprop", "xdotool", "import"}) {
    if (!FindOnPath(tool)) return std::string("the program ") + tool;
  }
  // Built without FLTK, the server falls back to the console and there is no window to test.
  const Finished linked = RunProgram({"ldd", TALLOWMERE_BINARY});
  if (linked.out.find("libfltk") == std::string::npos) return "a server built with the window";
  return "";
}

/// The value-label lines of the labels hook, in the order printed.
std::vector<std::string> LabelLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("label ", 0) == 0) lines.push_back(line.substr(6));
  }
  return lines;
}

// One start of the windowed server covers the window's life: shown with the loaded values, the
// connection count after the first tick, its geometry and colours, and closing it stops the server.
TEST(StatusWindow, ShowsLoadedValuesAndClosingEndsTheServer) {
  const std::string missing = MissingForWindowTest();
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing;

  VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "no Xvfb could be started on :90 to :140";
  ScopedEnv display_env("DISPLAY", display.Name());
  ScopedEnv dump_env("TALLOWMERE_DUMP_LABELS", "1");

  SiteDir site;
  site.Write("options/sockets.dat", "16\r\n");
  site.Write("options/loginfo.dat", "1,0,1\r\n");
  ServerProcess server(site, {});
  ASSERT_TRUE(server.WaitListening(site.Port())) << server.Stderr();

  const std::string port = std::to_string(site.Port());
  ASSERT_TRUE(server.WaitForStdout("label lblCurrentConnections=0")) << server.Stdout();

  // The load's update comes before any tick: the five load-time labels hold their values and the
  // connection count still shows its initial text. Replaying the hook's lines up to the first
  // tick's count gives what the window held when it was first shown.
  std::map<std::string, std::string> shown;
  for (const std::string& line : LabelLines(server.Stdout())) {
    const size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (name == "lblCurrentConnections" && value != "xx") break;
    shown[name] = value;
  }
  const std::map<std::string, std::string> after_load = {
      {"lblPort", port},       {"lblSockets", "16"},  {"lblLogToFile", "Yes"},
      {"lblLockLog", "No"},    {"lblReferLog", "Yes"}, {"lblCurrentConnections", "xx"},
      {"lblOpenConnections", "xx"},
  };
  EXPECT_EQ(shown, after_load) << server.Stdout();
  EXPECT_EQ(server.Stdout().find("=Maybe"), std::string::npos) << server.Stdout();

  const std::optional<unsigned long> window = FindWindow();
  ASSERT_TRUE(window) << "no window captioned " << kCaption;
  const std::string id = std::to_string(*window);

  const Finished info = RunProgram({"xwininfo", "-id", id});
  ASSERT_EQ(info.status, 0);
  EXPECT_EQ(NumberAfter(info.out, "Width: "), 306) << info.out;
  EXPECT_EQ(NumberAfter(info.out, "Height: "), 213) << info.out;
  EXPECT_NE(info.out.find("IsViewable"), std::string::npos) << info.out;

  // A fixed border: the window manager is told the smallest and largest size are this size.
  const Finished hints = RunProgram({"xprop", "-id", id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.out.find("minimum size: 306 by 213"), std::string::npos) << hints.out;
  EXPECT_NE(hints.out.find("maximum size: 306 by 213"), std::string::npos) << hints.out;

  // The last tick's count is drawn by now; the screenshot is kept for a person to look at.
  const std::string screenshot = std::string(TALLOWMERE_BUILD_DIR) + "/window.png";
  EXPECT_EQ(RunProgram({"import", "-window", id, screenshot}).status, 0);
  const Finished raw = RunProgram({"import", "-window", id, "-depth", "8", "ppm:-"});
  const std::optional<Picture> picture = ParsePpm(raw.out);
  ASSERT_TRUE(picture) << "no screenshot of the window";
  ASSERT_EQ(picture->width, 306);
  ASSERT_EQ(picture->height, 213);

  // Pixel rectangles (left, top, width, height) in the client area: value texts are green,
  // captions are dark and not green.
  struct Area {
    const char* name;
    int left, top, width, height;
    bool value;
  };
  const Area areas[] = {
      {"lblPort", 64, 16, 49, 17, true},
      {"lblReferLog", 192, 16, 57, 17, true},
      {"lblSockets", 64, 32, 57, 17, true},
      {"lblLogToFile", 64, 48, 49, 17, true},
      {"lblLockLog", 64, 64, 41, 17, true},
      {"lblCurrentConnections", 112, 112, 49, 17, true},
      {"lblPortCaption", 8, 16, 25, 17, false},
      {"LblLogReferrs", 120, 16, 72, 17, false},
      {"lblLockFileCaption", 8, 64, 49, 17, false},
      {"lblCurrentConnectionsLBL", 8, 112, 104, 17, false},
      {"lblOpenConnections", 112, 128, 49, 17, true},
      {"lblOpenConnectionsLBL", 8, 128, 104, 17, false},
      {"fraCurrent caption", 8, 96, 200, 12, false},
  };
  for (const Area& area : areas) {
    const int green = picture->Count(area.left, area.top, area.width, area.height, Greenish);
    const int dark = picture->Count(area.left, area.top, area.width, area.height, Dark);
    if (area.value) {
      EXPECT_GE(green, 5) << area.name << " is not drawn in green";
    } else {
      EXPECT_EQ(green, 0) << area.name << " has green in it";
      EXPECT_GE(dark, 5) << area.name << " shows no text";
    }
  }
  // Below the two rows of the lower frame there is nothing but background and the border.
  EXPECT_EQ(picture->Count(8, 152, 290, 44, Dark), 0);

  ASSERT_TRUE(SendDeleteRequest(display.Name(), *window));
  const std::optional<int> status = server.WaitExit(10s);
  ASSERT_TRUE(status) << "the server kept running after its window was closed";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(server.Stderr(), "");
}

// A missing options file in windowed mode: the text goes to stderr and appears in a box titled
// "Tallowmere"; dismissing the box ends the program with status 1.
TEST(StatusWindow, FatalMessageIsABoxAndDismissingItEndsWithStatusOne) {
  const std::string missing = MissingForWindowTest();
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing;

  VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "no Xvfb could be started on :90 to :140";
  ScopedEnv display_env("DISPLAY", display.Name());

  SiteDir site;
  site.Remove("options/port.dat");
  ServerProcess server(site, {});
  const std::string text =
      "Fatal Error.  The file \"options\\port.dat\" Could not be located; Program Closing.";
  ASSERT_TRUE(server.WaitForStderr(text)) << server.Stderr();

  std::optional<unsigned long> box;
  for (int attempt = 0; attempt < 100 && !box; ++attempt) {
    const Finished found = RunProgram({"xdotool", "search", "--name", "^Tallowmere$"});
    if (found.status == 0 && !found.out.empty()) box = std::stoul(found.out, nullptr, 10);
    if (!box) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(box) << "no message box titled Tallowmere";
  // The box waits for the person: the program must still be running.
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(RunProgram({"import", "-window", std::to_string(*box),
                        std::string(TALLOWMERE_BUILD_DIR) + "/fatal-box.png"})
                .status,
            0);

  ASSERT_TRUE(SendDeleteRequest(display.Name(), *box));
  const std::optional<int> status = server.WaitExit(10s);
  ASSERT_TRUE(status) << "the program kept running after the box was dismissed";
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(server.Stderr(), text + "\n");
}

}  // namespace
}  // namespace e2e
