// A real browser against the real binary: Debian's chromium, headless, against a copy of the
// example site. A small page of the test's own frames a directory listing and reports, once the
// frame has loaded, every icon (its HTTP status as the browser got it, and the size it decoded
// to) and every link as the browser resolved it; the links are then followed in the browser,
// and a screenshot of the listing is written to the build folder. Two more pages of its own
// seek within a sound through partial answers and keep images between loads, and with
// persistent connections on a page of twenty images loads over a few kept connections. A served
// folder (tallowmere DIR) loads a page of thirty style sheets over at most six connections, shows
// an edited sheet on the next load, and its listing is shot at a phone's size.
//
// Needs: chromium (or TALLOWMERE_CHROMIUM naming a chromium binary), and python3 to read the
// browser's network log. Skips when one is missing.
// Set TALLOWMERE_UPDATE_DOCS=1 to also copy the screenshot to docs/listing.png for the README.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/test_tools.h"

#ifndef TALLOWMERE_BUILD_DIR
#error "the build defines TALLOWMERE_BUILD_DIR, where the screenshot goes"
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Runs `chromium` headless in `site`'s folder with the profile (and so the browser's cache) in
/// `profile` and only the flags a closed network needs, then `args`; one that has not finished
/// after 30 s is ended by the harness.
ToolRun RunChromium(const std::string& chromium, const SiteDir& site, const ScratchFolder& profile,
                    const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.Root().string()};
  // Its sandbox cannot start as root; any other user keeps it.
  if (::geteuid() == 0) all.push_back("--no-sandbox");
  all.insert(all.end(), args.begin(), args.end());
  return RunTool(chromium, site, all);
}

/// A page of the test's own that frames the listing at /files/ and, when the frame has loaded,
/// writes one line per icon and per link into #report, which --dump-dom then prints. The frame's
/// load event comes after all of its images have loaded or failed, and before the page's own
/// load event, after which chromium dumps the page.
constexpr std::string_view kProbePage = R"(<!DOCTYPE html>
<html><body>
<pre id="report">frame not loaded</pre>
<iframe id="listing" src="/files/" width="800" height="600"></iframe>
<script>
document.getElementById('listing').addEventListener('load', function () {
  var frame = this.contentWindow;
  var status = {};
  frame.performance.getEntriesByType('resource').forEach(function (entry) {
    status[entry.name] = entry.responseStatus;
  });
  var lines = [];
  Array.prototype.forEach.call(frame.document.images, function (image) {
    lines.push('icon ' + image.src + ' status=' + status[image.src] + ' complete=' +
               image.complete + ' size=' + image.naturalWidth + 'x' + image.naturalHeight);
  });
  Array.prototype.forEach.call(frame.document.links, function (link) {
    lines.push('link ' + link.textContent + ' ' + link.href);
  });
  // The closing line keeps the last real line clear of the </pre> that follows in the dump.
  lines.push('end of report');
  document.getElementById('report').textContent = lines.join('\n');
});
</script>
</body></html>
)";

/// A page that plays the part of a media player: once the sound's length is known it seeks to
/// its third second and reports what the element could seek, where it landed, and the status
/// of every answer the element got. Virtual time lets the events run before the dump.
constexpr std::string_view kSeekPage = R"(<!DOCTYPE html>
<html><body>
<pre id="report">not seeked</pre>
<audio id="sound" src="/tone.wav" preload="auto"></audio>
<script>
var sound = document.getElementById('sound');
// The opening line keeps the first real line clear of the <pre> before it in the dump.
var lines = ['start of report'];
sound.addEventListener('loadedmetadata', function () {
  var seekable = sound.seekable;
  lines.push('duration ' + sound.duration + ' seekable ' +
             (seekable.length ? seekable.start(0) + '-' + seekable.end(0) : 'none'));
  sound.currentTime = 3;
});
sound.addEventListener('seeked', function () {
  lines.push('seeked to ' + sound.currentTime);
  performance.getEntriesByType('resource').forEach(function (entry) {
    lines.push('answer ' + entry.name + ' status=' + entry.responseStatus);
  });
  lines.push('end of report');
  document.getElementById('report').textContent = lines.join('\n');
});
sound.addEventListener('error', function () {
  document.getElementById('report').textContent = 'media error ' + sound.error.code;
});
</script>
</body></html>
)";

/// A page with two images, a file and an icon, that reloads itself once and then reports, for
/// both loads, how the browser got each image: its status and the bytes it took from the
/// network (0 when it came from the browser's cache).
constexpr std::string_view kReloadPage = R"(<!DOCTYPE html>
<html><body>
<pre id="report">not reloaded</pre>
<img src="/pic.gif"><img src="/?WS=Folder.gif">
<script>
window.addEventListener('load', function () {
  var load = sessionStorage.getItem('first') ? 'reload' : 'first';
  var lines = [];
  performance.getEntriesByType('resource').forEach(function (entry) {
    lines.push(load + ' ' + entry.name + ' status=' + entry.responseStatus + ' network=' +
               entry.transferSize);
  });
  if (load == 'first') {
    sessionStorage.setItem('first', lines.join('\n'));
    location.reload();
  } else {
    // The opening line keeps the first real line clear of the <pre> before it in the dump.
    lines.unshift('start of report', sessionStorage.getItem('first'));
    lines.push('end of report');
    document.getElementById('report').textContent = lines.join('\n');
  }
});
</script>
</body></html>
)";

/// The big-endian 32-bit number at `at` in `bytes`.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

/// The example site served by the real binary, a probe page added, and a headless chromium.
class Browser : public ServedExampleSite {
 protected:
  void SetUp() override {
    const auto chromium = FindChromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (or TALLOWMERE_CHROMIUM is wrong)";
    chromium_ = *chromium;
    site_.Write("www/probe.html", kProbePage);
    site_.Write("www/seek.html", kSeekPage);
    site_.Write("www/tone.wav", ToneWav(4));
    site_.Write("www/reload.html", kReloadPage);
    site_.Write("www/pic.gif", site_.Read("options/IconS/Binary.gif"));
    Serve();
  }

  /// Runs chromium headless with a new empty profile and only the flags a closed network needs,
  /// then `args`; one that has not finished after 30 s is ended by the harness.
  ToolRun Chromium(const std::vector<std::string>& args) const {
    ScratchFolder profile;
    return ChromiumWithProfile(profile, args);
  }

  /// As Chromium, with the profile (and so the browser's cache) in `profile`, kept between runs.
  ToolRun ChromiumWithProfile(const ScratchFolder& profile, const std::vector<std::string>& args) const {
    return RunChromium(chromium_, site_, profile, args);
  }

  /// The probe page's report, after the frame loaded.
  std::string Probe() const {
    ToolRun run = Chromium({"--dump-dom", Url("/probe.html")});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out.find("frame not loaded"), std::string::npos) << run.out;
    return run.out;
  }

  std::string chromium_;
};

TEST_F(Browser, ListingLoadsBothIconsAtSixteenBySixteen) {
  const std::string report = Probe();
  // Every image of the page is one of the two icons, answered 200 and decoded to 16x16; a
  // failed or empty answer would leave the size 0x0.
  const std::string ok = " status=200 complete=true size=16x16";
  EXPECT_EQ(LinesStartingWith(report, "icon "),
            (std::set<std::string>{"icon " + Url("/?WS=Binary.gif") + ok,
                                   "icon " + Url("/?WS=Folder.gif") + ok}))
      << report;
  // Files get the file icon and folders the folder icon: the example's files/ holds two files
  // and one folder besides "." and "..".
  EXPECT_EQ(Count(report, "/?WS=Binary.gif status="), 2u) << report;
  EXPECT_EQ(Count(report, "/?WS=Folder.gif status="), 3u) << report;

  // The server saw the requests: the page, the listing and each icon once (a new profile has
  // no cache), each accepted on a connection of its own.
  const std::string log = site_.Read("logs/main.log");
  EXPECT_GE(Count(log, "Incomming request from 127.0.0.1 on socket"), 4u) << log;
}

TEST_F(Browser, LinksToAFileAndToASubfolderWork) {
  const std::string report = Probe();
  // The browser resolves the listing's relative links against the listed folder.
  const std::set<std::string> links = LinesStartingWith(report, "link ");
  EXPECT_EQ(links, (std::set<std::string>{
                       "link . " + Url("/files/"), "link .. " + Url("/"),
                       "link archive " + Url("/files/archive"),
                       "link data.json " + Url("/files/data.json"),
                       "link notes.txt " + Url("/files/notes.txt")}))
      << report;

  // The file link shows the file: chromium wraps plain text in a <pre>.
  ToolRun file = Chromium({"--dump-dom", Url("/files/notes.txt")});
  ASSERT_EQ(file.exit, 0) << file.err;
  EXPECT_NE(file.out.find(site_.Read("www/files/notes.txt")), std::string::npos) << file.out;

  // The folder link has no slash: the browser follows the redirect and shows that listing.
  ToolRun folder = Chromium({"--dump-dom", Url("/files/archive")});
  ASSERT_EQ(folder.exit, 0) << folder.err;
  EXPECT_NE(folder.out.find("Directory Listing of: " + Host() + "/files/archive/</h1>"),
            std::string::npos)
      << folder.out;
  EXPECT_NE(folder.out.find("<a href=\"readme.txt\">"), std::string::npos) << folder.out;
}

TEST_F(Browser, AMediaElementSeeksThroughPartialContent) {
  // The element asks "bytes=0-" first; a 206 with Accept-Ranges tells it the file can seek.
  ToolRun run = Chromium({"--virtual-time-budget=10000", "--dump-dom", Url("/seek.html")});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(LinesStartingWith(run.out, "duration "),
            std::set<std::string>{"duration 4 seekable 0-4"})
      << run.out;
  EXPECT_EQ(LinesStartingWith(run.out, "seeked "), std::set<std::string>{"seeked to 3"})
      << run.out;
  const std::set<std::string> answers = LinesStartingWith(run.out, "answer ");
  EXPECT_FALSE(answers.empty()) << run.out;
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer, "answer " + Url("/tone.wav") + " status=206");
  }
}

TEST_F(Browser, ImagesComeFromTheCacheOrAs304OnAReloadAndTheNextVisit) {
  ScratchFolder profile;
  const std::string pic = Url("/pic.gif");
  const std::string icon = Url("/?WS=Folder.gif");
  // A visit with a new profile: both images come from the server, then the page reloads.
  ToolRun first = ChromiumWithProfile(
      profile, {"--virtual-time-budget=10000", "--dump-dom", Url("/reload.html")});
  ASSERT_EQ(first.exit, 0) << first.err;
  ASSERT_NE(first.out.find("end of report"), std::string::npos) << first.out;
  const std::set<std::string> fetched = LinesStartingWith(first.out, "first ");
  EXPECT_EQ(fetched.size(), 2u) << first.out;
  for (const std::string& line : fetched) {
    EXPECT_NE(line.find(" status=200 "), std::string::npos) << line;
    EXPECT_FALSE(line.ends_with(" network=0")) << "a new profile has nothing kept: " << line;
  }

  // On the reload, and on the next visit with the same profile, no image is sent again: the
  // browser keeps it (max-age) or the server answers its question with 304.
  ToolRun next = ChromiumWithProfile(
      profile, {"--virtual-time-budget=10000", "--dump-dom", Url("/reload.html")});
  ASSERT_EQ(next.exit, 0) << next.err;
  ASSERT_NE(next.out.find("end of report"), std::string::npos) << next.out;
  std::vector<std::string> kept;
  for (const std::string& line : LinesStartingWith(first.out, "reload ")) kept.push_back(line);
  for (const char* prefix : {"first ", "reload "}) {
    for (const std::string& line : LinesStartingWith(next.out, prefix)) kept.push_back(line);
  }
  EXPECT_EQ(kept.size(), 6u) << first.out << next.out;
  for (const std::string& line : kept) {
    const bool cached = line.ends_with(" network=0");
    const bool notModified = line.find(" status=304 ") != std::string::npos;
    EXPECT_TRUE(cached || notModified) << line;
    EXPECT_TRUE(line.find(" " + pic + " ") != std::string::npos ||
                line.find(" " + icon + " ") != std::string::npos)
        << line;
  }
}

/// A page of twenty images, each at its own address, that reports once all have loaded how each
/// came (its status and size) and ends with a line of its own.
std::string TwentyImagesPage() {
  std::string page = "<!DOCTYPE html>\n<html><body>\n<pre id=\"report\">not loaded</pre>\n";
  for (int i = 0; i < 20; ++i) page += "<img src=\"/images/" + std::to_string(i) + ".gif\">";
  page += R"(
<script>
window.addEventListener('load', function () {
  var status = {};
  performance.getEntriesByType('resource').forEach(function (entry) {
    status[entry.name] = entry.responseStatus;
  });
  var lines = ['start of report'];
  Array.prototype.forEach.call(document.images, function (image) {
    lines.push('image ' + image.src + ' status=' + status[image.src] + ' size=' +
               image.naturalWidth + 'x' + image.naturalHeight);
  });
  lines.push('end of report');
  document.getElementById('report').textContent = lines.join('\n');
});
</script>
</body></html>
)";
  return page;
}

/// The example site with persistent connections on and the page of twenty images.
class KeptBrowser : public Browser {
 protected:
  void SetUp() override {
    site_.Write("options/http.dat", "keepalive,5\r\nipv6,0\r\naccesslog,1\r\n");
    site_.Write("www/images.html", TwentyImagesPage());
    for (int i = 0; i < 20; ++i)
      site_.Write("www/images/" + std::to_string(i) + ".gif", site_.Read("options/IconS/Binary.gif"));
    Browser::SetUp();
  }
};

TEST_F(KeptBrowser, APageOfTwentyImagesLoadsOverAtMostSixConnections) {
  // The start's own probe is logged once the server gets to it; counts begin after it.
  const auto accepted = [&] { return Count(site_.Read("logs/main.log"), "Incomming request from"); };
  for (int i = 0; i < 200 && accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
  const std::size_t before = accepted();
  ToolRun run = Chromium({"--virtual-time-budget=10000", "--dump-dom", Url("/images.html")});
  ASSERT_EQ(run.exit, 0) << run.err;
  ASSERT_NE(run.out.find("end of report"), std::string::npos) << run.out;
  const std::set<std::string> images = LinesStartingWith(run.out, "image ");
  EXPECT_EQ(images.size(), 20u) << run.out;
  for (const std::string& line : images)
    EXPECT_TRUE(line.ends_with(" status=200 size=16x16")) << line;
  const std::size_t connections = accepted() - before;
  EXPECT_GE(connections, 1u);
  EXPECT_LE(connections, 6u) << site_.Read("logs/main.log");
  // Every request got its line in the access log, and there were more of them than connections.
  std::this_thread::sleep_for(1500ms);
  const std::string access = site_.Read("logs/access.log");
  EXPECT_GE(Count(access, "\"GET /images/"), 20u) << access;
}

TEST_F(Browser, ScreenshotOfTheListingGoesToTheBuildFolder) {
  const fs::path shot = fs::path(TALLOWMERE_BUILD_DIR) / "listing.png";
  std::error_code ignored;  // nothing there yet is fine; a stale one must not pass the test
  fs::remove(shot, ignored);
  ToolRun run = Chromium({"--screenshot=" + shot.string(), "--window-size=800,600",
                          "--hide-scrollbars", Url("/files/")});
  ASSERT_EQ(run.exit, 0) << run.err;

  // A PNG whose header chunk says 800 by 600.
  const std::string png = ReadFileBytes(shot);
  ASSERT_GE(png.size(), 24u) << "no screenshot at " << shot;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(BigEndian32(png, 16), 800u);
  EXPECT_EQ(BigEndian32(png, 20), 600u);

  if (const char* update = std::getenv("TALLOWMERE_UPDATE_DOCS"); update && *update == '1') {
    const fs::path docs = fs::path(TALLOWMERE_SOURCE_DIR) / "docs" / "listing.png";
    std::error_code error;
    fs::copy_file(shot, docs, fs::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << "cannot copy to " << docs << ": " << error.message();
  }
}

/// How many sheets the served folder's page links, one colour rule each.
constexpr int kSheets = 30;

/// A page linking kSheets style sheets, each colouring one paragraph, that reports once all
/// have loaded the colour every paragraph got and ends with a line of its own.
std::string SheetsPage() {
  std::string page = "<!DOCTYPE html>\n<html><head>\n";
  for (int i = 0; i < kSheets; ++i)
    page += "<link rel=\"stylesheet\" href=\"css/" + std::to_string(i) + ".css\">\n";
  page += "</head><body>\n<pre id=\"report\">not loaded</pre>\n";
  for (int i = 0; i < kSheets; ++i) page += "<p class=\"c" + std::to_string(i) + "\">p</p>";
  page += R"(
<script>
window.addEventListener('load', function () {
  var lines = ['start of report'];
  Array.prototype.forEach.call(document.querySelectorAll('p'), function (p) {
    lines.push('colour ' + p.className + ' ' + getComputedStyle(p).color);
  });
  lines.push('end of report');
  document.getElementById('report').textContent = lines.join('\n');
});
</script>
</body></html>
)";
  return page;
}

/// The sheet that colours paragraph `i` with `rgb` ("1, 2, 3").
std::string Sheet(int i, const std::string& rgb) {
  return "p.c" + std::to_string(i) + " { color: rgb(" + rgb + "); }\n";
}

/// A folder served as `tallowmere DIR` with its defaults, and a headless chromium.
class ServedFolderBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto chromium = FindChromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (or TALLOWMERE_CHROMIUM is wrong)";
    const auto python = FindOnPath("python3");
    if (!python) GTEST_SKIP() << "python3 is not installed";
    chromium_ = *chromium;
    python_ = *python;
    const fs::path root = served_.Root();
    std::ofstream(root / "index.html") << SheetsPage();
    fs::create_directory(root / "css");
    for (int i = 0; i < kSheets; ++i)
      std::ofstream(root / "css" / (std::to_string(i) + ".css")) << Sheet(i, "0, 0, 255");
    for (const char* folder : {"photos", "notes from the trip", "src"})
      fs::create_directories(root / "files" / folder);
    std::ofstream(root / "files" / "a rather long file name, as people give them.pdf")
        << std::string(123456, 'x');
    std::ofstream(root / "files" / "README.md") << "# read me\n";
    std::ofstream(root / "files" / "video.mp4") << std::string(3 << 20, 'v');
    server_.emplace(site_, std::vector<std::string>{"--no-window", root.string(), "-p",
                                                    std::to_string(site_.Port()), "--quiet"});
    ASSERT_TRUE(server_->WaitServing(site_.Port()));
  }
  void TearDown() override {
    if (server_) StopCleanly(*server_);
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(site_.Port()) + std::string(path);
  }
  /// Loads the page with `profile`, writing the browser's network log to `log`; the report.
  std::string LoadPage(const ScratchFolder& profile, const fs::path& log) const {
    const ToolRun run = RunChromium(chromium_, site_, profile,
                                    {"--log-net-log=" + log.string(), "--virtual-time-budget=10000",
                                     "--dump-dom", Url("/")});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.out.find("end of report"), std::string::npos) << run.out;
    return run.out;
  }
  /// How many TCP connections the network log at `log` says the browser made.
  std::string ConnectionsIn(const fs::path& log) const {
    const ToolRun run = RunTool(
        python_, site_,
        {"-c",
         "import json,sys\n"
         "d=json.load(open(sys.argv[1]))\n"
         "t=d['constants']['logEventTypes']['TCP_CONNECT']\n"
         "print(sum(1 for e in d['events'] if e.get('type')==t and e.get('phase')==1))\n",
         log.string()});
    EXPECT_EQ(run.exit, 0) << run.err;
    return run.out;
  }

  SiteDir site_;  // the working folder: nothing of it is served
  ScratchFolder served_;
  std::optional<ServerProcess> server_;
  std::string chromium_;
  std::string python_;
};

TEST_F(ServedFolderBrowser, APageOfThirtySheetsLoadsOverAtMostSixConnectionsAndShowsAnEdit) {
  ScratchFolder profile;  // kept between the loads: the second may use the browser's cache
  ScratchFolder logs;
  const std::string first = LoadPage(profile, logs.Root() / "first.json");
  const std::set<std::string> colours = LinesStartingWith(first, "colour ");
  EXPECT_EQ(colours.size(), static_cast<std::size_t>(kSheets)) << first;
  for (const std::string& line : colours) EXPECT_TRUE(line.ends_with(" rgb(0, 0, 255)")) << line;
  const std::string connections = ConnectionsIn(logs.Root() / "first.json");
  ASSERT_FALSE(connections.empty());
  const int count = std::stoi(connections);
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 6) << "one connection per answer is no kept connection";

  // One sheet edited: the next load of the page shows it, the others as they were.
  std::ofstream(served_.Root() / "css" / "7.css") << Sheet(7, "255, 0, 0") << "/* edited */\n";
  const std::string second = LoadPage(profile, logs.Root() / "second.json");
  const std::set<std::string> after = LinesStartingWith(second, "colour ");
  EXPECT_EQ(after.size(), static_cast<std::size_t>(kSheets)) << second;
  EXPECT_EQ(after.count("colour c7 rgb(255, 0, 0)"), 1u) << second;
  EXPECT_EQ(after.count("colour c6 rgb(0, 0, 255)"), 1u) << second;
}

TEST_F(ServedFolderBrowser, ScreenshotOfTheListingAtAPhonesSizeGoesToTheBuildFolder) {
  const fs::path shot = fs::path(TALLOWMERE_BUILD_DIR) / "served-listing-phone.png";
  std::error_code ignored;  // nothing there yet is fine; a stale one must not pass the test
  fs::remove(shot, ignored);
  ScratchFolder profile;
  // A phone's viewport in CSS pixels, drawn at its device's three pixels to one.
  const ToolRun run = RunChromium(chromium_, site_, profile,
                                  {"--screenshot=" + shot.string(), "--window-size=390,844",
                                   "--force-device-scale-factor=3", "--hide-scrollbars",
                                   Url("/files/")});
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::string png = ReadFileBytes(shot);
  ASSERT_GE(png.size(), 24u) << "no screenshot at " << shot;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(BigEndian32(png, 16), 390u * 3);
  EXPECT_EQ(BigEndian32(png, 20), 844u * 3);
}

}  // namespace
}  // namespace e2e
