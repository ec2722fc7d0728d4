// Self-signed pairs: a client that trusts the certificate itself verifies it for each name and
// address, the key is P-256, the validity starts an hour back, and the fingerprint is the
// certificate's SHA-256; names that cannot stand in a certificate are refused.

#include "platform/self_signed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/tls_certificates.h"
#include "platform/tls_engine.h"
#include "support/tls_peers.h"

namespace tallowmere {
namespace {

/// The certificate of a PEM text; the caller frees it.
X509* Parse(const std::string& pem) {
  // The BIO reads the text in place without copying it, so it is freed here while `pem` is still
  // alive. A text that does not parse gives null, which callers check before use.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return certificate;
}

/// Seconds from now to `time` (negative: in the past).
double SecondsFromNow(const ASN1_TIME* time) {
  int days = 0;
  int seconds = 0;
  // A null start means the present moment. The failure value is so large that the nearness checks
  // on a single time fail too, rather than passing by chance.
  if (ASN1_TIME_diff(&days, &seconds, nullptr, time) != 1) return 1e18;
  return days * 86400.0 + seconds;
}

TEST(SelfSigned, ServesEveryNameAndAddressItWasMadeFor) {
  const SelfSigned made = MakeSelfSigned({{"localhost", "box.example"}, {"127.0.0.1", "::1"}});
  ASSERT_EQ(made.error, "");
  const CertificateSetLoad load = CertificateSetFromPem({{"*", made.certificatePem, made.keyPem}});
  ASSERT_TRUE(load.set) << load.error;

  // The DNS names are proved by a full handshake with a verifying client. The addresses are
  // checked further down, directly on the certificate.
  for (const char* host : {"localhost", "box.example"}) {
    testing::ClientOptions options;
    options.serverName = host;
    options.trusted = made.certificatePem;  // the certificate is its own authority
    testing::TestClient client(options);
    TlsEngine server(load.set);
    testing::Exchange(client, server);
    EXPECT_TRUE(client.HandshakeDone()) << host << ": " << client.FailureReason();
    EXPECT_TRUE(client.Verified()) << host;
  }

  X509* certificate = Parse(made.certificatePem);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "::1", 0), 1);
  // These checks return 1 for a match, 0 for none and a negative number on error, so a refusal is
  // tested as "not 1".
  EXPECT_NE(X509_check_ip_asc(certificate, "127.0.0.2", 0), 1);
  EXPECT_NE(X509_check_host(certificate, "other.example", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_purpose(certificate, X509_PURPOSE_SSL_SERVER, 0), 1);

  // Borrowed from the certificate: it is not freed here and must not be used after X509_free.
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
  char group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
  // OpenSSL's name for the P-256 curve.
  EXPECT_STREQ(group, "prime256v1");

  const double starts = SecondsFromNow(X509_get0_notBefore(certificate));
  const double ends = SecondsFromNow(X509_get0_notAfter(certificate));
  // The tolerance covers the time between making the certificate and reading the clock here. The
  // length of the validity needs almost none, because the present moment cancels out of the
  // difference.
  EXPECT_NEAR(starts, -3600, 120);
  EXPECT_NEAR(ends - starts, kSelfSignedDays * 86400.0, 1);

  // The fingerprint is the SHA-256 of the certificate's DER form.
  unsigned char* der = nullptr;
  // With a null pointer to start from, i2d_X509 allocates the buffer itself, hence the
  // OPENSSL_free once the digest is taken.
  const int length = i2d_X509(certificate, &der);
  ASSERT_GT(length, 0);
  unsigned char digest[32];
  unsigned int digestLength = 0;
  ASSERT_EQ(EVP_Digest(der, length, digest, &digestLength, EVP_sha256(), nullptr), 1);
  OPENSSL_free(der);
  // Room for 31 groups of two digits and a colon, two last digits and the closing zero: 31 * 3 + 2
  // + 1 = 96. Each snprintf starts on the zero the one before it wrote, so the text stays joined.
  char expected[3 * 32] = {};
  for (unsigned int i = 0; i < digestLength; ++i) {
    std::snprintf(expected + 3 * i, 4, i + 1 < digestLength ? "%02X:" : "%02X", digest[i]);
  }
  EXPECT_EQ(made.fingerprint, expected);
  EXPECT_TRUE(std::regex_match(made.fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
  X509_free(certificate);
}

TEST(SelfSigned, EachPairIsNewAndTheValidityFollowsTheDaysAsked) {
  const SelfSigned first = MakeSelfSigned({{"localhost"}, {}}, 1);
  const SelfSigned second = MakeSelfSigned({{"localhost"}, {}}, 1);
  ASSERT_EQ(first.error, "");
  ASSERT_EQ(second.error, "");
  // Both calls ask for exactly the same names and days, so equal keys would mean that a key was
  // reused.
  EXPECT_NE(first.keyPem, second.keyPem);
  EXPECT_NE(first.fingerprint, second.fingerprint);
  X509* certificate = Parse(first.certificatePem);
  ASSERT_NE(certificate, nullptr);
  // The days count from the start of the validity, which lies an hour back: one day leaves 86400 -
  // 3600 = 82800 seconds from now.
  EXPECT_NEAR(SecondsFromNow(X509_get0_notAfter(certificate)), 86400.0 - 3600, 120);
  X509_free(certificate);
}

TEST(SelfSigned, RefusesWhatCannotStandInACertificate) {
  // Each list has its own check: "localhost" is a good DNS name but is refused among the
  // addresses, and a name with raw UTF-8 bytes is refused as it stands.
  const struct {
    SelfSignedNames names;
    int days;
    std::string error;
  } cases[] = {
      {{{}, {}}, 30, "no name to make it for"},
      {{{"local host"}, {}}, 30, "not a DNS name: \"local host\""},
      {{{""}, {}}, 30, "not a DNS name: \"\""},
      {{{"caf\xc3\xa9.example"}, {}}, 30, "not a DNS name: \"caf\xc3\xa9.example\""},
      {{{"localhost"}, {"300.1.1.1"}}, 30, "not an IP address: \"300.1.1.1\""},
      {{{"localhost"}, {"localhost"}}, 30, "not an IP address: \"localhost\""},
      {{{"localhost"}, {}}, 0, "a validity of 0 days"},
  };
  for (const auto& c : cases) {
    const SelfSigned made = MakeSelfSigned(c.names, c.days);
    EXPECT_EQ(made.error, c.error);
    // A refusal leaves both texts empty, so a caller never gets a key without its certificate.
    EXPECT_EQ(made.keyPem, "") << c.error;
    EXPECT_EQ(made.certificatePem, "") << c.error;
  }
}

TEST(SelfSigned, TheMachinesNamesHoldTheLoopbackOnesOnceEachAndMakeACertificate) {
  const SelfSignedNames names = LocalMachineNames();
  ASSERT_FALSE(names.dnsNames.empty());
  EXPECT_EQ(names.dnsNames.front(), "localhost");
  EXPECT_NE(std::find(names.ipAddresses.begin(), names.ipAddresses.end(), "127.0.0.1"),
            names.ipAddresses.end());
  EXPECT_NE(std::find(names.ipAddresses.begin(), names.ipAddresses.end(), "::1"),
            names.ipAddresses.end());
  // A set drops duplicates, so equal sizes mean that no address is listed twice.
  EXPECT_EQ(std::set<std::string>(names.ipAddresses.begin(), names.ipAddresses.end()).size(),
            names.ipAddresses.size());
  // IPv6 link-local addresses mean something only together with an interface, which a
  // certificate's address entry cannot hold.
  for (const std::string& address : names.ipAddresses) {
    EXPECT_FALSE(address.rfind("fe80:", 0) == 0) << address;
  }
  // Whatever this machine is called, its names must pass the same checks that refuse the cases in
  // the test above.
  EXPECT_EQ(MakeSelfSigned(names).error, "");
}

}  // namespace
}  // namespace tallowmere
