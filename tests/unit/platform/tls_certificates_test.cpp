// Certificate sets: which pair serves which name, a test authority's hosts verified in memory,
// pairs read from files (with a chain, through symlinks) and the errors that name the file,
// and the ticket keys: resumption, sharing across loads, rotation, and use from many threads.

#include "platform/tls_certificates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "platform/tls_engine.h"
#include "support/temp_folder.h"
#include "support/tls_peers.h"

namespace tallowmere {
namespace {

using testing::ClientOptions;
using testing::Exchange;
using testing::PemPair;
using testing::ScratchFolder;
using testing::TestAuthority;
using testing::TestClient;

// The stream is a temporary that closes at the end of the statement, so the content is on disk
// before the caller's next line loads or stats the file. Binary mode keeps the PEM bytes as given,
// and an existing file is emptied first.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(TlsCertificates, HostMatchesExactNamesWithoutCaseAndOneLabelUnderAWildcard) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"example.com", "example.com", true},
      {"Example.COM", "eXample.com", true},
      {"example.com", "www.example.com", false},
      {"example.com", "example.co", false},
      {"example.com", "", false},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "WWW.Example.Com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", ".example.com", false},
      {"*.example.com", "a.b.example.com", false},
      {"*.example.com", "wwwexample.com", false},
      {"*.example.com", "*.example.com", true},  // a name equal to the record is the record
      {"www.*.com", "www.example.com", false},   // only the leftmost label may be a wildcard
      {"*", "example.com", false},
      {"*.", "a.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostMatches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

// The tests share one authority, made before the first of them and deleted after the last.
// Certificates that any test issues from it therefore chain to the same root, which is the one
// Checking makes its clients trust.
class TlsCertificatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { authority_ = new TestAuthority("Certificates Test Root"); }
  static void TearDownTestSuite() { delete authority_; }

  /// A client that trusts the authority and checks the certificate for `expected`.
  static ClientOptions Checking(const std::string& serverName, const std::string& expected) {
    // The name sent and the name verified are kept apart because they differ whenever the last
    // record answers for an unknown host: a client can send "c.test" and still check the
    // certificate for "default.test".
    ClientOptions options;
    options.serverName = serverName;
    options.trusted = authority_->CertificatePem();
    options.verifyHost = expected;
    return options;
  }

  static TestAuthority* authority_;
};

TestAuthority* TlsCertificatesTest::authority_ = nullptr;

TEST_F(TlsCertificatesTest, PairForPrefersAnExactNameThenAWildcardThenTheLastRecord) {
  const auto set =
      testing::SetFor(*authority_, {"*.shop.test", "a.test", "www.shop.test", "default.test"});
  const struct {
    const char* name;
    std::size_t pair;
  } cases[] = {
      {"a.test", 1},    {"A.TEST", 1},     {"www.shop.test", 2}, {"cart.shop.test", 0},
      {"shop.test", 3}, {"other.test", 3}, {"default.test", 3},  {"", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(set->PairFor(c.name), c.pair) << c.name;
}

TEST_F(TlsCertificatesTest, SniPicksEachHostsCertificateAndTheLastServesEveryOtherName) {
  const auto set = testing::SetFor(*authority_, {"a.test", "b.test", "default.test"});
  const struct {
    const char* sent;  // "" sends no SNI
    const char* served;
  } cases[] = {
      {"a.test", "a.test"},       {"b.test", "b.test"}, {"B.Test", "b.test"},
      {"c.test", "default.test"}, {"", "default.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    // Each case gets a new client and a new engine, since both hold the state of a single
    // connection. Only the set is shared, as it would be between a server's connections.
    TestClient client(Checking(c.sent, c.served));
    TlsEngine server(set);
    Exchange(client, server);
    ASSERT_TRUE(client.HandshakeDone()) << client.FailureReason();
    EXPECT_TRUE(client.Verified());
    EXPECT_TRUE(client.PeerCertificateFor(c.served));
    // The engine reports the name as the client spelled it: for the third case that is "B.Test",
    // although the pair was found without regard to case. With no SNI it reports an empty name.
    EXPECT_EQ(server.ServerName(), c.sent);
    // The answer travels in the context SNI switched to.
    client.Write("ping");
    server.Receive(client.TakeOutput());
    std::string plain;
    server.TakePlain(plain, 100);
    EXPECT_EQ(plain, "ping");
  }
}

TEST_F(TlsCertificatesTest, PairsLoadFromFilesWithTheirChainAndKnowTheFilesTheyCameFrom) {
  // The client trusts only the root: the handshake verifies only if the chain is sent.
  TestAuthority intermediate("Certificates Test Intermediate", authority_);
  const PemPair site = intermediate.Issue("site.test");
  const PemPair other = authority_->Issue("other.test");
  ScratchFolder folder;
  // The host's own certificate comes first and its issuer after it, the order in which TLS sends a
  // chain. The key loaded beside the file has to match that first certificate.
  WriteFile(folder.Path("site.pem"), site.certificate + intermediate.CertificatePem());
  WriteFile(folder.Path("site.key"), site.key);
  // One file holding both is a pair too, here reached through a symlink.
  WriteFile(folder.Path("other-both.pem"), other.certificate + other.key);
  // The link's target is a bare file name, which the system resolves from the folder that holds
  // the link, so it works wherever the scratch folder lies.
  ASSERT_EQ(::symlink("other-both.pem", folder.Path("other.pem").c_str()), 0);

  const std::vector<CertificateRecord> records = {
      {"site.test", folder.Path("site.pem"), folder.Path("site.key")},
      {"other.test", folder.Path("other.pem"), folder.Path("other.pem")},
  };
  const CertificateSetLoad load = LoadCertificateSet(records);
  ASSERT_TRUE(load.set) << load.error;
  EXPECT_EQ(load.error, "");
  for (const char* host : {"site.test", "other.test"}) {
    TestClient client(Checking(host, host));
    TlsEngine server(load.set);
    Exchange(client, server);
    EXPECT_TRUE(client.HandshakeDone()) << host << ": " << client.FailureReason();
    EXPECT_TRUE(client.Verified()) << host;
  }

  ASSERT_EQ(load.set->Pairs().size(), 2u);
  // Pairs keep the order of their records, so one index serves both. The identities are read from
  // disk a second time and must equal those stored while loading, because nothing has touched the
  // files since.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PairIdentityRead now = IdentitiesOf(records[i]);
    ASSERT_EQ(now.error, "");
    EXPECT_EQ(now.identity, load.set->Pairs()[i].identity) << records[i].host;
    EXPECT_TRUE(now.identity.certificate.Regular()) << "the symlink's target, not the link";
  }
  // stat follows the link, where lstat would describe the link itself, so this inode is the one of
  // other-both.pem.
  struct stat target {};
  ASSERT_EQ(::stat(folder.Path("other-both.pem").c_str(), &target), 0);
  EXPECT_EQ(load.set->Pairs()[1].identity.certificate.inode, static_cast<uint64_t>(target.st_ino));

  // A renewed file shows as a different identity, which is what tells the caller to reload.
  const PemPair renewed = intermediate.Issue("site.test");
  // The new key is written beside the old one and then renamed over it. As both files exist at the
  // same moment they cannot share an inode, so the identity changes even if size and times happen
  // to agree.
  WriteFile(folder.Path("site.key.new"), renewed.key);
  std::filesystem::rename(folder.Path("site.key.new"), folder.Path("site.key"));
  const PairIdentityRead after = IdentitiesOf(records[0]);
  ASSERT_EQ(after.error, "");
  // Only the key was replaced, so only its half of the identity may differ. This is the state
  // halfway through a renewal, and loading in it has to give an error instead of a set whose key
  // and certificate do not belong together.
  EXPECT_EQ(after.identity.certificate, load.set->Pairs()[0].identity.certificate);
  EXPECT_NE(after.identity.key, load.set->Pairs()[0].identity.key);
  EXPECT_NE(LoadCertificateSet(records).error, "") << "new key, old certificate";

  const PairIdentityRead gone = IdentitiesOf({"x", folder.Path("missing.pem"), records[0].keyFile});
  EXPECT_EQ(gone.error,
            "\"" + folder.Path("missing.pem") + "\" could not be read: No such file or directory");
}

// Each case expects no set at all and compares the whole error text, so a change to the wording or
// to the order of the checks shows up here. One bad pair is enough to refuse the others with it,
// as the last case shows.
TEST_F(TlsCertificatesTest, AFailingPairRefusesTheSetWithAnErrorThatNamesItsFile) {
  const PemPair site = authority_->Issue("site.test");
  const PemPair other = authority_->Issue("other.test");
  ScratchFolder folder;
  const std::string cert = folder.Path("site.pem");
  const std::string key = folder.Path("site.key");
  const std::string otherKey = folder.Path("other.key");
  const std::string garbage = folder.Path("garbage.pem");
  const std::string locked = folder.Path("locked.key");
  const std::string lockedOld = folder.Path("locked-old.key");
  const std::string big = folder.Path("big.pem");
  WriteFile(cert, site.certificate);
  WriteFile(key, site.key);
  WriteFile(otherKey, other.key);
  WriteFile(garbage, "this is no PEM at all\n");
  // One byte over the limit. The content is no PEM either, so the error expected below also shows
  // that the size is checked before the content is parsed.
  WriteFile(big, std::string(kMaxPemFileBytes + 1, 'x'));
  const std::string fifo = folder.Path("fifo.key");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // A key under a passphrase must be refused, never prompted for on a terminal.
    BIO* in = BIO_new_mem_buf(site.key.data(), static_cast<int>(site.key.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    // With no callback given, OpenSSL takes the last argument of the write calls as a passphrase
    // ending in a null byte. The parameter is not const, hence an array and not a string literal.
    char passphrase[] = "passphrase";
    // The same key is written in both encrypted PEM forms. They mark the encryption differently,
    // PKCS#8 in the BEGIN line and the older form in header lines below it, so recognising one
    // does not prove the other is recognised.
    for (const bool older : {false, true}) {
      BIO* out = BIO_new(BIO_s_mem());
      const int written = older ? PEM_write_bio_PrivateKey_traditional(
                                      out, pkey, EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase)
                                : PEM_write_bio_PrivateKey(out, pkey, EVP_aes_256_cbc(), nullptr, 0,
                                                           nullptr, passphrase);
      ASSERT_EQ(written, 1);
      char* data = nullptr;
      // The pointer leads into the BIO's own buffer, so the bytes are copied to the file before
      // BIO_free releases them.
      const long size = BIO_get_mem_data(out, &data);
      WriteFile(older ? lockedOld : locked, std::string(data, static_cast<std::size_t>(size)));
      BIO_free(out);
    }
    EVP_PKEY_free(pkey);
    BIO_free(in);
  }
  // Error texts put paths in double quotes; this builds the same form for the expected strings.
  const auto q = [](const std::string& path) { return "\"" + path + "\""; };
  const struct {
    const char* what;
    std::vector<CertificateRecord> records;
    std::string error;
  } cases[] = {
      {"no records", {}, "no certificate records"},
      {"a missing certificate",
       {{"a", folder.Path("none.pem"), key}},
       q(folder.Path("none.pem")) + " could not be read: No such file or directory"},
      {"a missing key",
       {{"a", cert, folder.Path("none.key")}},
       q(folder.Path("none.key")) + " could not be read: No such file or directory"},
      {"a folder",
       {{"a", folder.Path(""), key}},
       q(folder.Path("")) + " could not be read: not a regular file"},
      // Refused at once: opening one to read would wait for a writer that never comes.
      {"a FIFO", {{"a", cert, fifo}}, q(fifo) + " could not be read: not a regular file"},
      {"a huge file", {{"a", big, key}}, q(big) + " could not be read: larger than 1 MiB"},
      {"no PEM in the certificate file",
       {{"a", garbage, key}},
       q(garbage) + " holds no certificate"},
      {"a key file without a key", {{"a", cert, cert}}, q(cert) + " holds no private key"},
      {"another certificate's key",
       {{"a", cert, otherKey}},
       "the key in " + q(otherKey) + " does not match the certificate in " + q(cert)},
      {"a key under a passphrase (PKCS#8)",
       {{"a", cert, locked}},
       q(locked) + " holds a key under a passphrase, which the server cannot ask for"},
      {"a key under a passphrase (the older form)",
       {{"a", cert, lockedOld}},
       q(lockedOld) + " holds a key under a passphrase, which the server cannot ask for"},
      {"a good pair, then a bad one",
       {{"a", cert, key}, {"b", cert, otherKey}},
       "the key in " + q(otherKey) + " does not match the certificate in " + q(cert)},
  };
  for (const auto& c : cases) {
    const CertificateSetLoad load = LoadCertificateSet(c.records);
    EXPECT_FALSE(load.set) << c.what;
    EXPECT_EQ(load.error, c.error) << c.what;
  }

  // Pairs given as text have no path to report, so the error names the record's host instead.
  const CertificateSetLoad fromText = CertificateSetFromPem({{"a", site.certificate, other.key}});
  EXPECT_EQ(fromText.error, "the key text for \"a\" does not match its certificate");
}

TEST_F(TlsCertificatesTest, SetAfterSetLoadsAndServesForAsLongAsTheProcessRuns) {
  // Every reload and renewal makes a set; none may use up something the process has only so much
  // of (the library hands out a few hundred BIO type numbers, for one).
  const PemPair pair = authority_->Issue("site.test");
  ClientOptions options;
  options.serverName = "site.test";
  options.trusted = authority_->CertificatePem();
  // 400 rounds go past a supply of a few hundred: if each set used up even one such number for
  // good, a later load would fail before the loop ends.
  for (int load = 0; load < 400; ++load) {
    const CertificateSetLoad made = CertificateSetFromPem({{"site.test", pair.certificate, pair.key}});
    ASSERT_TRUE(made.set) << "load " << load << ": " << made.error;
    // Loading is what is under test, so a handshake is made only after loads 99, 199, 299 and 399.
    // Those four show that late sets also serve and do not merely load.
    if (load % 100 != 99) continue;
    TestClient client(options);
    TlsEngine server(made.set);
    Exchange(client, server);
    EXPECT_TRUE(client.HandshakeDone() && client.Verified()) << "load " << load;
  }
}

/// One full handshake and then, with its session, a second, and with the second's a third:
/// whether the second resumed, whether it gave the client a ticket of its own, and whether the
/// third resumed.
struct Resumption {
  // All start as false, so when ResumeAcross returns early for want of a session, the steps it did
  // not reach read as not done.
  bool firstDone = false;
  bool resumed = false;
  bool secondDone = false;
  bool newTicket = false;
  bool resumedAgain = false;
};

/// The ticket `session` holds, as bytes.
std::string TicketOf(const SSL_SESSION* session) {
  // The library keeps ownership of these bytes, and they live only as long as the session. The
  // returned copy can outlast it; a session without a ticket gives an empty string.
  const unsigned char* ticket = nullptr;
  std::size_t length = 0;
  SSL_SESSION_get0_ticket(session, &ticket, &length);
  if (ticket == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ticket), length);
}

// The first handshake runs against `first`, the other two against `second`. Passing one set twice
// tests plain resumption; passing two tests whether the second can open tickets the first sealed.
Resumption ResumeAcross(const std::shared_ptr<const CertificateSet>& first,
                        const std::shared_ptr<const CertificateSet>& second,
                        const ClientOptions& options) {
  Resumption result;
  SSL_SESSION* session = nullptr;
  {
    TestClient client(options);
    TlsEngine server(first);
    Exchange(client, server);
    // The first handshake counts only if it was a full one, since a resumed one would make the
    // later results meaningless.
    result.firstDone = client.HandshakeDone() && server.HandshakeDone() && !server.Resumed();
    // Taken after Exchange because in TLS 1.3 the ticket arrives only once the handshake is over.
    // The session outlives the client in this block and is freed further down.
    session = client.Session();
  }
  if (session == nullptr) return result;
  ClientOptions again = options;
  again.session = session;
  SSL_SESSION* next = nullptr;
  {
    TestClient client(again);
    TlsEngine server(second);
    Exchange(client, server);
    result.secondDone = client.HandshakeDone() && server.HandshakeDone();
    // Both ends have to report it, so a disagreement between client and server counts as not
    // resumed.
    result.resumed = client.Resumed() && server.Resumed();
    next = client.Session();
  }
  if (next != nullptr) {
    // A resumed connection can end with a session that still carries the ticket it was offered, so
    // having a ticket is not enough: its bytes must differ from the old one's.
    result.newTicket = !TicketOf(next).empty() && TicketOf(next) != TicketOf(session);
  }
  // Released only now because the comparison above still reads its ticket. It comes before the
  // early return, so that path leaks nothing.
  SSL_SESSION_free(session);
  if (next == nullptr) return result;
  again.session = next;
  {
    TestClient client(again);
    TlsEngine server(second);
    Exchange(client, server);
    result.resumedAgain = client.Resumed() && server.Resumed();
  }
  SSL_SESSION_free(next);
  return result;
}

TEST_F(TlsCertificatesTest, ASecondHandshakeWithTheTicketResumesInTls12And13) {
  const auto set = testing::SetFor(*authority_, {"a.test", "default.test"});
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const char* host : {"a.test", "other.test"}) {  // a switched context, and the default
      SCOPED_TRACE(std::to_string(version) + " " + host);
      ClientOptions options =
          Checking(host, std::string(host) == "a.test" ? "a.test" : "default.test");
      // Equal bounds pin the version, so a TLS 1.2 run cannot quietly negotiate 1.3.
      options.minVersion = options.maxVersion = version;
      const Resumption result = ResumeAcross(set, set, options);
      EXPECT_TRUE(result.firstDone);
      EXPECT_TRUE(result.secondDone);
      EXPECT_TRUE(result.resumed);
      EXPECT_TRUE(result.resumedAgain);
      // A TLS 1.3 client uses a ticket once: a resumed connection must hand it a new one, or
      // every other connection of a client that keeps to this rule makes a full handshake.
      if (version == TLS1_3_VERSION) {
        EXPECT_TRUE(result.newTicket);
      }
    }
  }
}

TEST_F(TlsCertificatesTest, ASetLoadedAnewResumesOnlyWithThePreviousSetsKeys) {
  const auto first = testing::SetFor(*authority_, {"a.test"});
  const auto sharing = testing::SetFor(*authority_, {"a.test"}, first->Tickets());
  const auto own = testing::SetFor(*authority_, {"a.test"});
  // The same object is expected here, not merely equal keys: a later rotation then reaches both
  // sets at once.
  EXPECT_EQ(sharing->Tickets(), first->Tickets());
  const ClientOptions options = Checking("a.test", "a.test");

  const Resumption kept = ResumeAcross(first, sharing, options);
  EXPECT_TRUE(kept.secondDone);
  EXPECT_TRUE(kept.resumed);
  // The counterpart to the case above: with keys of its own the set cannot open the ticket, which
  // shows that the shared keys made the difference there.
  const Resumption fresh = ResumeAcross(first, own, options);
  EXPECT_TRUE(fresh.secondDone) << "a ticket it cannot read means a full handshake, no failure";
  EXPECT_FALSE(fresh.resumed);
}

TEST_F(TlsCertificatesTest, TicketKeysRotateWithTimeAndTheTwoBeforeStillResume) {
  // A clock of our own: twelve hours pass in a step.
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  const auto tickets = std::make_shared<TicketKeys>(std::chrono::hours(12), [now] {
    return std::chrono::steady_clock::time_point(std::chrono::hours(now->load()));
  });
  const auto set = testing::SetFor(*authority_, {"a.test"}, tickets);
  const ClientOptions options = Checking("a.test", "a.test");

  // The first ticket is sealed with the first key.
  SSL_SESSION* session = nullptr;
  {
    TestClient client(options);
    TlsEngine server(set);
    Exchange(client, server);
    session = client.Session();
  }
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(tickets->Count(), 1u);

  // Offers the very first ticket each time and leaves `session` alone: any newer ticket from these
  // connections is dropped, so the result always speaks of the first key.
  const auto resumesWithFirstTicket = [&] {
    ClientOptions again = options;
    again.session = session;
    TestClient client(again);
    TlsEngine server(set);
    Exchange(client, server);
    EXPECT_TRUE(client.HandshakeDone());
    return client.Resumed() && server.Resumed();
  };
  // A full handshake makes the server seal a ticket, and sealing is where a key past its lifetime
  // gets replaced. Moving the clock alone would leave the count as it was.
  const auto handshakeWithoutTicket = [&] {
    TestClient client(options);
    TlsEngine server(set);
    Exchange(client, server);
  };

  *now = 11;
  handshakeWithoutTicket();
  EXPECT_EQ(tickets->Count(), 1u) << "no new key before the lifetime is up";
  for (const int hours : {12, 24}) {
    *now = hours;
    handshakeWithoutTicket();  // a ticket to seal: the key is due for rotation
    EXPECT_TRUE(resumesWithFirstTicket()) << "an older key still opens its tickets";
  }
  // The keys now held began at hours 0, 12 and 24. The handshake at hour 36 adds a fourth, which
  // pushes out the one from hour 0 and with it the means to open the first ticket.
  EXPECT_EQ(tickets->Count(), 3u);
  *now = 36;
  handshakeWithoutTicket();
  EXPECT_EQ(tickets->Count(), TicketKeys::kKept);
  EXPECT_FALSE(resumesWithFirstTicket()) << "the first key is forgotten after two rotations more";
  SSL_SESSION_free(session);

  // A rotation by hand needs no time to pass, and it too drops the oldest key instead of letting
  // the count grow.
  EXPECT_TRUE(tickets->Rotate());
  EXPECT_EQ(tickets->Count(), TicketKeys::kKept);
}

TEST_F(TlsCertificatesTest, ManyThreadsShareOneSetAndItsTicketKeys) {
  const auto set = testing::SetFor(*authority_, {"a.test", "b.test"});
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  std::atomic<int> resumed{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it while the threads run. The rest is
    // captured by reference, which holds because every thread is joined before those locals go
    // away.
    threads.emplace_back([&, t] {
      const std::string host = t % 2 == 0 ? "a.test" : "b.test";
      for (int round = 0; round < kRounds; ++round) {
        // One rotation in the midst of the other threads' handshakes. A ticket sealed just before
        // it stays readable, as the previous key is still kept, so all 4 * 8 = 32 rounds are
        // expected to resume.
        if (round == kRounds / 2 && t == 0) set->Tickets()->Rotate();
        const Resumption result = ResumeAcross(set, set, Checking(host, host));
        if (!result.firstDone || !result.secondDone) failures.fetch_add(1);
        if (result.resumed) resumed.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(resumed.load(), kThreads * kRounds);
}

TEST(TicketKeys, SealAndOpenFromManyThreadsWhileOneRotates) {
  TicketKeys keys;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> sealFailures{0};
  std::atomic<int> openErrors{0};
  std::atomic<int> opened{0};
  std::atomic<bool> tooMany{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      for (int round = 0; round < kRounds; ++round) {
        // Thread 0 rotates every tenth round, 30 times in all, while the others seal and open.
        if (t == 0 && round % 10 == 0) keys.Rotate();
        EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
        EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
        unsigned char name[16];
        unsigned char iv[EVP_MAX_IV_LENGTH];
        // Encrypt fills in the key's name and the IV and sets up both contexts. Decrypt later
        // finds the key by that name, which is how a ticket sealed before a rotation can still be
        // opened after it.
        if (keys.Encrypt(name, iv, cipher, mac) != 1) sealFailures.fetch_add(1);
        // Clears the encrypting state, so Decrypt has to set up the cipher entirely from the key
        // it looks up.
        EVP_CIPHER_CTX_reset(cipher);
        // A negative result is an error and a positive one means the key was found. Zero is
        // counted as neither: it is the answer for a name whose key has been forgotten, which can
        // rightly happen here.
        const int open = keys.Decrypt(name, iv, cipher, mac);
        if (open < 0) openErrors.fetch_add(1);
        if (open > 0) opened.fetch_add(1);
        // Checked while rotations are under way, so the limit must hold at every moment another
        // thread can look, not just once a rotation has finished.
        if (keys.Count() > TicketKeys::kKept) tooMany = true;
        EVP_MAC_CTX_free(mac);
        EVP_CIPHER_CTX_free(cipher);
      }
      EVP_MAC_free(hmac);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sealFailures.load(), 0);
  EXPECT_EQ(openErrors.load(), 0);
  // A ticket is opened right after it was sealed: only three rotations in between forget it.
  EXPECT_GT(opened.load(), kThreads * kRounds * 9 / 10);
  EXPECT_FALSE(tooMany.load());
}

}  // namespace
}  // namespace tallowmere
