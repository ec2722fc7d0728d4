// Loading the options files of the working folder into a configuration: the load's log lines and
// when they are written, the fatal texts of missing files and values out of range, the MIME
// table's two spellings, a reload that starts from the previous load and keeps what the new
// files do not reach, http.dat at the start and at a reload, tls.dat and the pairs it names at
// the start and at a reload, the icon folder, and what the raw pages' own heads tell. Each test
// works in a temporary working folder of its own and must never read or write a path outside it.

#include "site/options_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"
#include "support/tls_peers.h"

namespace tallowmere {
namespace {

using testing::TempWorkingFolder;

/// What a load told its log, in order: the switches as "switches <log> <lock>", then each line.
class CollectedLog final : public LoadLog {
 public:
  void Switches(bool logToFile, bool lockLog) override {
    told.push_back(std::string("switches ") + (logToFile ? "1" : "0") + " " + (lockLog ? "1" : "0"));
  }
  void Line(std::string_view text) override { told.emplace_back(text); }

  std::vector<std::string> told;
};

/// The lines of a load that goes through, in their order.
const std::vector<std::string> kLoadLines = {
    "Loaded Log Info; Loading Port", "Loading Sockets",         "Loading Reload String",
    "Loading \"Index\" Page Names",  "Loading MIME types",      "Loading Domains",
    "Loading BAD REQUEST page",      "Loading FourOhFour Page"};

/// What a load with the log on and not held tells: the switches, then `lines`.
std::vector<std::string> LogOn(std::vector<std::string> lines = kLoadLines) {
  lines.insert(lines.begin(), "switches 1 0");
  return lines;
}

/// A working folder with the standard options.
struct Options {
  Options() { folder.WriteStandardOptions(); }

  /// A load from `previous` (null: the start); the outcome, the log's lines in `log`.
  LoadOutcome Load(const Configuration* previous = nullptr) {
    log = CollectedLog();
    return LoadOptions(previous, log);
  }

  TempWorkingFolder folder;
  CollectedLog log;
};

/// The fatal text of the required options file `file` missing.
std::string Missing(const char* file) {
  return std::string("Fatal Error.  The file \"options\\") + file +
         "\" Could not be located; Program Closing.";
}

/// The fatal text of the options file `file` holding a value out of its range.
std::string Invalid(const char* file) {
  return std::string("Fatal Error.  The file \"options\\") + file +
         "\" holds an invalid value; Program Closing.";
}

TEST(OptionsLoader, AStartReadsEveryFileAndTellsItsLinesInOrder) {
  Options o;
  const LoadOutcome out = o.Load();
  ASSERT_NE(out.configuration, nullptr) << out.fatal;
  EXPECT_EQ(out.fatal, "");
  EXPECT_EQ(o.log.told, LogOn());
  const Configuration& c = *out.configuration;
  EXPECT_TRUE(c.logToFile);
  EXPECT_FALSE(c.lockLog);
  EXPECT_FALSE(c.logReferrers);
  EXPECT_EQ(c.port, 8080);
  EXPECT_EQ(c.sockets, 4);
  EXPECT_EQ(c.reloadString, "/reload-now");
  EXPECT_EQ(c.defaultPageCount, 2);
  EXPECT_EQ(c.defaultPages[0], "index.html");
  EXPECT_EQ(c.defaultPages[1], "index.htm");
  EXPECT_EQ(c.defaultPages[2], "");
  EXPECT_EQ(c.mimeExtensions[0], "HTML");  // upper-cased once, at load
  EXPECT_EQ(c.mimeTypes[2], "application/octet-stream");
  EXPECT_EQ(c.mimeTypes[3], "");
  EXPECT_EQ(c.mimeIndex.Find("Txt"), "text/plain");
  EXPECT_EQ(c.mimeIndex.Find("png"), "application/octet-stream") << "the last record answers";
  EXPECT_EQ(c.domainNames[1], "OTHER.TEST");
  EXPECT_EQ(c.domainFolders[1], "other");
  EXPECT_EQ(c.domainNames[3], "");
  EXPECT_EQ(c.page400.text, "HTTP/1.0 400 Bad Request\r\n\r\nbad");
  EXPECT_EQ(c.page404.text, "HTTP/1.0 404 Not Found\r\n\r\nmissing");
  EXPECT_EQ(c.http, HttpOptions{}) << "no http.dat: the defaults";
  EXPECT_FALSE(c.builtInIcons);
}

TEST(OptionsLoader, TheLinesAreWrittenOnlyWithTheLogOn) {
  const struct {
    const char* loginfo;
    std::vector<std::string> told;
  } cases[] = {
      {"1,0,0\r\n", LogOn()},
      {"0,1,0\r\n", {"switches 0 1"}},  // a held log that stays empty
      {"0,0,1\r\n", {"switches 0 0"}},
      {"1,1,0\r\n", [] {
         std::vector<std::string> lines = kLoadLines;
         lines.insert(lines.begin(), "switches 1 1");
         return lines;
       }()},
  };
  for (const auto& c : cases) {
    Options o;
    o.folder.Write("options/loginfo.dat", c.loginfo);
    ASSERT_NE(o.Load().configuration, nullptr) << c.loginfo;
    EXPECT_EQ(o.log.told, c.told) << c.loginfo;
  }
}

TEST(OptionsLoader, OnlyTheValueOneSwitchesALogOn) {
  const struct {
    const char* text;
    bool logToFile;
    bool lockLog;
    bool logReferrers;
  } cases[] = {
      {"1,0,1", true, false, true},
      {"1\r\n0\r\n1\r\n", true, false, true},
      {"1.0,2,-1", true, false, false},
      {"yes,0,1", false, false, true},
      {"1", true, false, false},  // the other fields missing
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    Options o;
    o.folder.Write("options/loginfo.dat", c.text);
    const LoadOutcome out = o.Load();
    ASSERT_NE(out.configuration, nullptr) << c.text;
    EXPECT_EQ(out.configuration->logToFile, c.logToFile) << c.text;
    EXPECT_EQ(out.configuration->lockLog, c.lockLog) << c.text;
    EXPECT_EQ(out.configuration->logReferrers, c.logReferrers) << c.text;
  }
}

TEST(OptionsLoader, EachMissingRequiredFileStopsTheLoadWithItsFatalText) {
  // In the order of the load; the lines stop with the one before the missing file's read.
  const char* const files[] = {"loginfo.dat", "port.dat",    "sockets.dat", "reload.dat", "defaults.dat",
                               "mime.dat",    "domains.dat", "400.dat",     "404.dat"};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    for (const bool asFolder : {false, true}) {
      SCOPED_TRACE(std::string(files[i]) + (asFolder ? " as a folder" : " removed"));
      Options o;
      o.folder.Remove(std::string("options/") + files[i]);
      if (asFolder) std::filesystem::create_directories(o.folder.Path() / "options" / files[i]);
      const LoadOutcome out = o.Load();
      EXPECT_EQ(out.configuration, nullptr);
      EXPECT_EQ(out.fatal, Missing(files[i]));
      // Without loginfo.dat nothing switches the log on; otherwise every line up to the file's.
      const std::vector<std::string> expected =
          i == 0 ? std::vector<std::string>{}
                 : LogOn(std::vector<std::string>(kLoadLines.begin(), kLoadLines.begin() + i));
      EXPECT_EQ(o.log.told, expected);
    }
  }
}

TEST(OptionsLoader, NumbersAreRoundedHalfToEvenAndMustLieInTheirRange) {
  const struct {
    const char* file;
    const char* text;
    int32_t value;  // 0: the load is fatal with the invalid-value text
  } cases[] = {
      {"port.dat", "1\r\n", 1},
      {"port.dat", "65535\r\n", 65535},
      {"port.dat", "80.5\r\n", 80},
      {"port.dat", "81.5\r\n", 82},
      {"port.dat", "1.5\r\n", 2},
      {"port.dat", "  8081  \r\n", 8081},
      {"port.dat", "8.08e3\r\n", 8080},
      {"port.dat", "0\r\n", 0},
      {"port.dat", "0.5\r\n", 0},
      {"port.dat", "65535.5\r\n", 0},
      {"port.dat", "65536\r\n", 0},
      {"port.dat", "70000\r\n", 0},
      {"port.dat", "4294975488\r\n", 0},  // 2^32 + 8192: never cut down to a port in range
      {"port.dat", "1e300\r\n", 0},
      {"port.dat", "-80\r\n", 0},
      {"port.dat", "http\r\n", 0},
      {"port.dat", "", 0},
      {"sockets.dat", "1\r\n", 1},
      {"sockets.dat", "1023\r\n", 1023},
      {"sockets.dat", "1022.5\r\n", 1022},
      {"sockets.dat", "0\r\n", 0},
      {"sockets.dat", "1023.5\r\n", 0},
      {"sockets.dat", "1024\r\n", 0},
      {"sockets.dat", "65540\r\n", 0},  // 2^16 + 4: never cut down to a pool in range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    Options o;
    o.folder.Write(std::string("options/") + c.file, c.text);
    const LoadOutcome out = o.Load();
    if (c.value == 0) {
      EXPECT_EQ(out.configuration, nullptr);
      EXPECT_EQ(out.fatal, Invalid(c.file));
      continue;
    }
    ASSERT_NE(out.configuration, nullptr) << out.fatal;
    EXPECT_EQ(std::string_view(c.file) == "port.dat" ? out.configuration->port
                                                     : out.configuration->sockets,
              c.value);
  }
}

TEST(OptionsLoader, AnInvalidPortStopsTheLinesAfterIt) {
  Options o;
  o.folder.Write("options/port.dat", "0\r\n");
  EXPECT_EQ(o.Load().fatal, Invalid("port.dat"));
  EXPECT_EQ(o.log.told, LogOn({"Loaded Log Info; Loading Port"}));
}

TEST(OptionsLoader, FieldsPairAcrossLinesAndQuotesKeepBlanksAndCommas) {
  Options o;
  o.folder.Write("options/mime.dat", "htm\r\ntext/html\r\n007,x/seven\r\n");
  o.folder.Write("options/defaults.dat", "index.html,index.htm\r\n");
  o.folder.Write("options/reload.dat", "\"/re load, now\"\r\n");
  const LoadOutcome out = o.Load();
  ASSERT_NE(out.configuration, nullptr) << out.fatal;
  const Configuration& c = *out.configuration;
  EXPECT_EQ(c.mimeExtensions[0], "HTM");
  EXPECT_EQ(c.mimeTypes[0], "text/html");
  EXPECT_EQ(c.mimeExtensions[1], "007");
  EXPECT_EQ(c.mimeTypes[1], "x/seven");
  EXPECT_EQ(c.defaultPageCount, 2);
  EXPECT_EQ(c.defaultPages[1], "index.htm");
  EXPECT_EQ(c.reloadString, "/re load, now");
}

TEST(OptionsLoader, TablesStopAtTheirLimitsAndKeepTheLastEntryEmpty) {
  Options o;
  std::string names, mime, domains;
  for (int i = 0; i < 300; ++i) names += "page" + std::to_string(i) + ".html\r\n";
  for (int i = 0; i < 1100; ++i) mime += "e" + std::to_string(i) + ",t/" + std::to_string(i) + "\r\n";
  for (int i = 0; i < 300; ++i) domains += "h" + std::to_string(i) + ",f" + std::to_string(i) + "\r\n";
  o.folder.Write("options/defaults.dat", names);
  o.folder.Write("options/mime.dat", mime);
  o.folder.Write("options/domains.dat", domains);
  const LoadOutcome out = o.Load();
  ASSERT_NE(out.configuration, nullptr) << out.fatal;
  const Configuration& c = *out.configuration;
  EXPECT_EQ(c.defaultPageCount, 255);
  EXPECT_EQ(c.defaultPages[254], "page254.html");
  EXPECT_EQ(c.defaultPages[255], "");
  EXPECT_EQ(c.mimeTypes[1022], "t/1022");
  EXPECT_EQ(c.mimeTypes[1023], "");
  EXPECT_EQ(c.mimeIndex.Find("E500"), "t/500");
  EXPECT_EQ(c.mimeIndex.Find("e1099"), "t/1022") << "not loaded: the last entry answers";
  EXPECT_EQ(c.domainNames[254], "H254");
  EXPECT_EQ(c.domainFolders[254], "f254");
  EXPECT_EQ(c.domainNames[255], "");
}

TEST(OptionsLoader, TheMimeTableIsCheckedAsLowerCaseAndReadAsUpperCase) {
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // name below options/, content
    const char* type;  // what "x" finds; nullptr: the load is fatal
  } cases[] = {
      {"both spellings: the read takes MIME.dat", {{"mime.dat", "x,t/lower\r\n"}, {"MIME.dat", "x,t/upper\r\n"}},
       "t/upper"},
      {"MIME.dat alone", {{"MIME.dat", "x,t/upper\r\n"}}, "t/upper"},
      {"mime.dat alone", {{"mime.dat", "x,t/lower\r\n"}}, "t/lower"},
      {"another case", {{"Mime.Dat", "x,t/other\r\n"}}, "t/other"},
      {"neither", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.folder.Remove("options/mime.dat");
    for (const auto& [name, text] : c.files) o.folder.Write(std::string("options/") + name, text);
    const LoadOutcome out = o.Load();
    if (c.type == nullptr) {
      EXPECT_EQ(out.fatal, Missing("mime.dat"));
      continue;
    }
    ASSERT_NE(out.configuration, nullptr) << out.fatal;
    EXPECT_EQ(out.configuration->mimeIndex.Find("X"), c.type);
  }
}

TEST(OptionsLoader, AReloadStartsFromThePreviousLoadAndKeepsWhatTheNewFilesDoNotReach) {
  Options o;
  o.folder.Write("options/mime.dat", "a,t/a\r\nb,t/b\r\nc,t/c\r\nd,t/d\r\n");
  o.folder.Write("options/defaults.dat", "a.html\r\nb.html\r\nc.html\r\n");
  const LoadOutcome first = o.Load();
  ASSERT_NE(first.configuration, nullptr) << first.fatal;

  o.folder.Write("options/mime.dat", "x,t/x\r\ny,t/y\r\n");
  o.folder.Write("options/defaults.dat", "z.html\r\n");
  o.folder.Write("options/domains.dat", "\"new.test\",\"new\"\r\n");
  o.folder.Write("options/sockets.dat", "9\r\n");
  const LoadOutcome reload = o.Load(first.configuration.get());
  ASSERT_NE(reload.configuration, nullptr) << reload.fatal;
  EXPECT_EQ(o.log.told, LogOn()) << "a reload tells the same lines";
  const Configuration& c = *reload.configuration;
  EXPECT_EQ(c.sockets, 9);
  EXPECT_EQ(c.mimeExtensions[0], "X");
  EXPECT_EQ(c.mimeExtensions[1], "Y");
  EXPECT_EQ(c.mimeExtensions[2], "C");
  EXPECT_EQ(c.mimeTypes[3], "t/d");
  // The index is made from the table, leftovers and all.
  EXPECT_EQ(c.mimeIndex.Find("x"), "t/x");
  EXPECT_EQ(c.mimeIndex.Find("c"), "t/c");
  EXPECT_EQ(c.mimeIndex.Find("a"), "t/d") << "overwritten: the last record answers";
  EXPECT_EQ(c.defaultPageCount, 1);
  EXPECT_EQ(c.defaultPages[0], "z.html");
  EXPECT_EQ(c.defaultPages[1], "b.html");
  EXPECT_EQ(c.defaultPages[2], "c.html");
  EXPECT_EQ(c.domainNames[0], "NEW.TEST");
  EXPECT_EQ(c.domainNames[1], "OTHER.TEST");
  EXPECT_EQ(c.domainFolders[2], "www");

  // The previous value is left as it was: requests still reading it see one load only.
  const Configuration& old = *first.configuration;
  EXPECT_EQ(old.sockets, 4);
  EXPECT_EQ(old.mimeExtensions[0], "A");
  EXPECT_EQ(old.mimeIndex.Find("a"), "t/a");
  EXPECT_EQ(old.defaultPageCount, 3);
  EXPECT_EQ(old.domainNames[0], "SITE.TEST");

  // A fresh start with the same files has nothing left over.
  const LoadOutcome fresh = o.Load();
  ASSERT_NE(fresh.configuration, nullptr);
  EXPECT_EQ(fresh.configuration->mimeExtensions[2], "");
  EXPECT_EQ(fresh.configuration->defaultPages[1], "");
  EXPECT_EQ(fresh.configuration->domainNames[1], "");
}

TEST(OptionsLoader, AnAbsentOrEmptyHttpFileGivesTheDefaultsAndNoLineOfItsOwn) {
  const char* const texts[] = {nullptr, "", "\r\n", "keepalive,0\r\nipv6,0\r\naccesslog,0\r\n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text ? text : "absent");
    Options o;
    if (text) o.folder.Write("options/http.dat", text);
    const LoadOutcome first = o.Load();
    ASSERT_NE(first.configuration, nullptr) << first.fatal;
    EXPECT_EQ(first.configuration->http, HttpOptions{});
    EXPECT_EQ(o.log.told, LogOn());
    // A reload from settings that had the file gives the defaults again.
    Configuration previous = *first.configuration;
    previous.http.KeepAliveSeconds = 5;
    previous.http.ListenIPv6 = true;
    const LoadOutcome reload = o.Load(&previous);
    ASSERT_NE(reload.configuration, nullptr) << reload.fatal;
    EXPECT_EQ(reload.configuration->http, HttpOptions{});
    EXPECT_EQ(o.log.told, LogOn());
  }
}

TEST(OptionsLoader, AnInvalidHttpFileIsFatalAtTheStart) {
  for (const char* text : {"keepalive,3601\r\n", "ipv6,yes\r\n", "frob,1\r\n", "keepalive"}) {
    SCOPED_TRACE(text);
    Options o;
    o.folder.Write("options/http.dat", text);
    const LoadOutcome out = o.Load();
    EXPECT_EQ(out.configuration, nullptr);
    EXPECT_EQ(out.fatal, Invalid("http.dat"));
    EXPECT_EQ(o.log.told, LogOn()) << "every line of the load came before it";
  }
}

TEST(OptionsLoader, AnInvalidHttpFileAtAReloadIsOneLineAndThePreviousSettingsStay) {
  Options o;
  o.folder.Write("options/http.dat", "keepalive,5\r\nipv6,1\r\n");
  const LoadOutcome first = o.Load();
  ASSERT_NE(first.configuration, nullptr) << first.fatal;
  const HttpOptions kept = first.configuration->http;
  ASSERT_EQ(kept.KeepAliveSeconds, 5);
  ASSERT_TRUE(kept.ListenIPv6);

  o.folder.Write("options/http.dat", "keepalive,3601\r\n");
  o.folder.Write("options/404.dat", "HTTP/1.0 404 Not Found\r\n\r\nnew");
  const LoadOutcome reload = o.Load(first.configuration.get());
  ASSERT_NE(reload.configuration, nullptr) << reload.fatal;
  EXPECT_EQ(reload.fatal, "");
  EXPECT_EQ(reload.configuration->http, kept);
  EXPECT_EQ(reload.configuration->page404.text, "HTTP/1.0 404 Not Found\r\n\r\nnew")
      << "the rest still loads";
  std::vector<std::string> expected = LogOn();
  expected.push_back(
      "The file \"options\\http.dat\" holds an invalid value (keepalive,3601: not a whole number "
      "from 0 to 3600); the previous settings stay");
  EXPECT_EQ(o.log.told, expected);

  // With the log off the settings stay all the same, and nothing is told but the switches.
  o.folder.Write("options/loginfo.dat", "0,0,0\r\n");
  const LoadOutcome quiet = o.Load(reload.configuration.get());
  ASSERT_NE(quiet.configuration, nullptr) << quiet.fatal;
  EXPECT_EQ(quiet.configuration->http, kept);
  EXPECT_EQ(o.log.told, std::vector<std::string>{"switches 0 0"});

  // A valid file at the next reload is taken.
  o.folder.Write("options/http.dat", "keepalive,9\r\n");
  const LoadOutcome valid = o.Load(quiet.configuration.get());
  ASSERT_NE(valid.configuration, nullptr) << valid.fatal;
  EXPECT_EQ(valid.configuration->http.KeepAliveSeconds, 9);
  EXPECT_FALSE(valid.configuration->http.ListenIPv6) << "a record left out is its default again";
}

/// A working folder whose http.dat asks for HTTPS, with two pairs an authority issued for it
/// in certs/ and a tls.dat naming them, the second the default.
struct TlsOptions : Options {
  TlsOptions() {
    folder.Write("options/http.dat", "tls,8443\r\n");
    const testing::PemPair a = authority.Issue("a.test");
    const testing::PemPair other = authority.Issue("default.test");
    folder.Write("certs/a.pem", a.certificate);
    folder.Write("certs/a.key", a.key);
    folder.Write("certs/default.pem", other.certificate);
    folder.Write("certs/default.key", other.key);
    folder.Write("options/tls.dat",
                 "\"a.test\",\"certs/a.pem\",\"certs/a.key\"\r\n"
                 "\"*\",\"certs/default.pem\",\"certs/default.key\"\r\n");
  }
  const testing::TestAuthority authority{"Loader Test Root"};
};

TEST(OptionsLoader, TlsDatIsReadOnlyForAnHttpsPortAndItsPairsAreLoaded) {
  TlsOptions o;
  const LoadOutcome out = o.Load();
  ASSERT_NE(out.configuration, nullptr) << out.fatal;
  const Configuration& c = *out.configuration;
  ASSERT_NE(c.certificates, nullptr);
  ASSERT_EQ(c.certificates->Pairs().size(), 2u);
  EXPECT_EQ(c.certificates->PairFor("a.test"), 0u);
  EXPECT_EQ(c.certificates->PairFor("b.test"), 1u);
  const std::vector<CertificateRecord> records = {{"a.test", "certs/a.pem", "certs/a.key"},
                                                  {"*", "certs/default.pem", "certs/default.key"}};
  EXPECT_EQ(c.certificateRecords, records);
  EXPECT_EQ(c.certificates->Pairs()[0].identity, IdentitiesOf(records[0]).identity)
      << "the files the renewal check watches";
  EXPECT_EQ(o.log.told, LogOn()) << "a load that goes through tells no line of its own";

  // Without the port the file is not read at all: not even a broken one stops the start.
  o.folder.Write("options/http.dat", "tls,0\r\n");
  o.folder.Write("options/tls.dat", "broken\r\n");
  const LoadOutcome off = o.Load();
  ASSERT_NE(off.configuration, nullptr) << off.fatal;
  EXPECT_EQ(off.configuration->certificates, nullptr);
  EXPECT_TRUE(off.configuration->certificateRecords.empty());
}

TEST(OptionsLoader, ATlsFileThatCannotServeIsFatalAtTheStartAndNamesTheFileAtFault) {
  const std::string cannot = "Fatal Error.  The file \"options\\tls.dat\" names a certificate that "
                             "cannot serve: ";
  const struct {
    const char* what;
    std::string tls;    // tls.dat; null-like "-" for none
    std::string fatal;
  } cases[] = {
      {"no tls.dat", "-", Missing("tls.dat")},
      {"a record without its key", "a.test,certs/a.pem\r\n", Invalid("tls.dat")},
      {"a certificate file that is not there", "a.test,certs/none.pem,certs/a.key\r\n",
       cannot + "\"certs/none.pem\" could not be read: No such file or directory; Program Closing."},
      {"a key of another certificate", "a.test,certs/a.pem,certs/default.key\r\n",
       cannot + "the key in \"certs/default.key\" does not match the certificate in "
                "\"certs/a.pem\"; Program Closing."},
      {"a key file holding a certificate", "a.test,certs/a.pem,certs/a.pem\r\n",
       cannot + "\"certs/a.pem\" holds no private key; Program Closing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsOptions o;
    if (c.tls == "-") {
      std::filesystem::remove("options/tls.dat");
    } else {
      o.folder.Write("options/tls.dat", c.tls);
    }
    const LoadOutcome out = o.Load();
    EXPECT_EQ(out.configuration, nullptr);
    EXPECT_EQ(out.fatal, c.fatal);
  }
}

TEST(OptionsLoader, ATlsFileThatCannotServeAtAReloadIsOneLineAndTheCertificatesInForceStay) {
  TlsOptions o;
  const LoadOutcome first = o.Load();
  ASSERT_NE(first.configuration, nullptr) << first.fatal;
  const std::shared_ptr<const CertificateSet> inForce = first.configuration->certificates;
  ASSERT_NE(inForce, nullptr);

  o.folder.Write("certs/a.key", o.authority.Issue("a.test").key);  // a key of another pair
  const LoadOutcome bad = o.Load(first.configuration.get());
  ASSERT_NE(bad.configuration, nullptr) << bad.fatal;
  EXPECT_EQ(bad.configuration->certificates, inForce);
  std::vector<std::string> expected = LogOn();
  expected.push_back(
      "The file \"options\\tls.dat\" could not be used (the key in \"certs/a.key\" does not "
      "match the certificate in \"certs/a.pem\"); the certificates in force stay");
  EXPECT_EQ(o.log.told, expected);

  // Put right, the next reload loads the pairs anew, and their tickets still open with the keys
  // of the set before.
  const testing::PemPair renewed = o.authority.Issue("a.test");
  o.folder.Write("certs/a.pem", renewed.certificate);
  o.folder.Write("certs/a.key", renewed.key);
  const LoadOutcome good = o.Load(bad.configuration.get());
  ASSERT_NE(good.configuration, nullptr) << good.fatal;
  ASSERT_NE(good.configuration->certificates, nullptr);
  EXPECT_NE(good.configuration->certificates, inForce);
  EXPECT_EQ(good.configuration->certificates->Tickets(), inForce->Tickets());
  EXPECT_EQ(o.log.told, LogOn());

  // A reload that switches the port off lets the certificates go.
  o.folder.Write("options/http.dat", "tls,0\r\n");
  const LoadOutcome off = o.Load(good.configuration.get());
  ASSERT_NE(off.configuration, nullptr) << off.fatal;
  EXPECT_EQ(off.configuration->certificates, nullptr);
}

TEST(OptionsLoader, TheIconFolderIsFoundAtLoadInAnyCase) {
  const struct {
    const char* what;
    const char* folder;  // below options/; nullptr: none
  } cases[] = {
      {"as the server names it", "IconS"},
      {"in another case", "icons"},
      {"missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.folder.Remove("options/IconS");
    if (c.folder) o.folder.Write(std::string("options/") + c.folder + "/Folder.gif", "GIF89a");
    const LoadOutcome out = o.Load();
    ASSERT_NE(out.configuration, nullptr) << out.fatal;
    const std::string& found = out.configuration->iconFolder;
    EXPECT_FALSE(out.configuration->builtInIcons);
    if (!c.folder) {
      EXPECT_EQ(found, "");
      continue;
    }
    EXPECT_EQ(found, std::string("options/") + c.folder) << "its POSIX path as it is spelled";
    EXPECT_TRUE(std::filesystem::is_directory(found));
  }

  // A reload looks again: a folder gone since is not kept from the previous load.
  Options o;
  const LoadOutcome first = o.Load();
  ASSERT_NE(first.configuration, nullptr);
  ASSERT_NE(first.configuration->iconFolder, "");
  o.folder.Remove("options/IconS");
  const LoadOutcome reload = o.Load(first.configuration.get());
  ASSERT_NE(reload.configuration, nullptr);
  EXPECT_EQ(reload.configuration->iconFolder, "");
}

TEST(OptionsLoader, TheRawPagesAreReadWithWhatTheirOwnHeadsTell) {
  const struct {
    const char* what;
    std::string text;
    int status;
    std::size_t headLength;
    bool keeps10;
    bool keeps11;
  } cases[] = {
      {"the usual page", "HTTP/1.0 404 Not Found\r\n\r\nmissing", 404, 26, false, false},
      {"framed for HTTP/1.1", "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing", 404,
       45, false, true},
      {"framed and saying keep-alive",
       "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\nmissing", 404,
       69, true, true},
      {"a length that is not its body's", "HTTP/1.1 404 Not Found\r\nContent-Length: 6\r\n\r\nmissing",
       404, 45, false, false},
      {"framed but closing",
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 7\r\n\r\nmissing", 404, 64,
       false, false},
      {"another status", "HTTP/1.0 410 Gone\r\n\r\ngone", 410, 21, false, false},
      {"lines ending in LF alone", "HTTP/1.0 404 Not Found\n\nmissing", 404, 24, false, false},
      {"no empty line: all head", "HTTP/1.0 404 Not Found\r\nmissing", 404, 31, false, false},
      {"no status", "missing", 0, 7, false, false},
      {"empty", "", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.folder.Write("options/404.dat", c.text);
    o.folder.Write("options/400.dat", c.text);
    const LoadOutcome out = o.Load();
    ASSERT_NE(out.configuration, nullptr) << out.fatal;
    for (const RawPage* page : {&out.configuration->page404, &out.configuration->page400}) {
      EXPECT_EQ(page->text, c.text) << "kept byte for byte";
      EXPECT_EQ(page->status, c.status);
      EXPECT_EQ(page->headLength, c.headLength);
      EXPECT_EQ(page->Head(), c.text.substr(0, c.headLength));
      EXPECT_EQ(page->keeps10, c.keeps10);
      EXPECT_EQ(page->keeps11, c.keeps11);
    }
  }
  // The standard pages.
  Options o;
  const LoadOutcome out = o.Load();
  ASSERT_NE(out.configuration, nullptr);
  EXPECT_EQ(out.configuration->page400.status, 400);
  EXPECT_EQ(out.configuration->page400.Head(), "HTTP/1.0 400 Bad Request\r\n\r\n");
  EXPECT_EQ(out.configuration->page404.Head(), "HTTP/1.0 404 Not Found\r\n\r\n");
}

}  // namespace
}  // namespace tallowmere
