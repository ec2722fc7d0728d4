// Making a self-signed ECDSA P-256 certificate in memory, and the names of this machine.

#include "platform/self_signed.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/ascii_bytes.h"

namespace tallowmere {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on each early return in Make. The key
// is reference counted: X509_set_pubkey takes a reference of its own, so key and certificate can
// be freed in either order.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
// Frees the stack together with the names in it, so a name that AddName has pushed must not be
// freed on its own.
struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
struct BnFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

/// Whether `name` can stand in a certificate as a DNS name: printable ASCII, no blank.
bool IsDnsName(std::string_view name) {
  // 253 characters is the longest a DNS name can be as text. Bytes of 0x80 and above are refused
  // whether char is signed or not: signed, they are negative and fail the lower bound; unsigned,
  // they fail the upper one.
  if (name.empty() || name.size() > 253) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

/// The binary form of an IPv4 or IPv6 text; empty when it is neither.
std::string IpBytes(const std::string& text) {
  unsigned char bytes[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes), 4);
  }
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes), 16);
  }
  return {};
}

/// Adds one name of `type` (GEN_DNS or GEN_IPADD) with the bytes `value`; false when out of
/// memory.
bool AddName(GENERAL_NAMES* names, int type, std::string_view value) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  // A certificate holds a DNS name as an IA5 string and an IP address as raw octets, so the
  // string's type has to follow the name's type.
  ASN1_STRING* text =
      ASN1_STRING_type_new(type == GEN_DNS ? V_ASN1_IA5STRING : V_ASN1_OCTET_STRING);
  // Both allocations are checked together, since OpenSSL's free functions accept null and one
  // failure path can then release whichever of the two exists.
  if (name == nullptr || text == nullptr ||
      ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
    GENERAL_NAME_free(name);
    ASN1_STRING_free(text);
    return false;
  }
  // From here `name` owns `text`, so if the push fails, freeing `name` alone releases both. After
  // a successful push the stack owns `name`.
  GENERAL_NAME_set0_value(name, type, text);
  if (sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

/// Adds the extension `nid` with the value `value` in OpenSSL's configuration syntax.
bool AddExtension(X509* certificate, int nid, const char* value) {
  // The certificate is given as both issuer and subject because it signs itself. The "hash" value
  // of the subject key identifier is computed from the subject's public key, so the key must be
  // set before that extension is added.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension made here is freed whether or not it was added;
  // -1 appends it after those already there.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

/// A positive random serial number of 16 bytes.
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // The top bit is the sign in a DER integer. Clearing it and setting the next leaves a first byte
  // from 0x40 to 0x7F: 0x00 becomes 0x40 and 0xFF becomes 0x7F. The serial is thus never zero and
  // always encodes in exactly 16 bytes.
  bytes[0] &= 0x7F;  // positive
  bytes[0] |= 0x40;  // and of its full length
  std::unique_ptr<BIGNUM, BnFree> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // X509_get_serialNumber returns the certificate's own integer, so the conversion writes the
  // serial in place and there is nothing further to free.
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

/// Everything in `bio` as text.
std::string TextOf(BIO* bio) {
  char* data = nullptr;
  // Yields a pointer into the BIO's own buffer and consumes nothing, which is why Make can ask for
  // the same bytes again afterwards and wipe them.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

/// The SHA-256 fingerprint of `certificate` in upper-case hex pairs joined by ':'.
std::string FingerprintOf(const X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest covers the certificate's DER form, signature included, so it is taken only after
  // signing. 32 bytes give 95 characters: 64 digits and 31 colons. A failure returns empty text,
  // which Make reports as an error.
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text.push_back(':');
    text.push_back(kUpperHexDigits[digest[i] >> 4]);
    text.push_back(kUpperHexDigits[digest[i] & 0x0F]);
  }
  return text;
}

/// Makes the pair; "" or why not, with OpenSSL's errors still queued.
std::string Make(const SelfSignedNames& names, int days, SelfSigned& made) {
  // The names and the validity are checked before the key is generated, so a refused request costs
  // no key.
  if (names.dnsNames.empty() && names.ipAddresses.empty()) return "no name to make it for";
  if (days < 1 || days > 3650) return "a validity of " + std::to_string(days) + " days";
  std::unique_ptr<GENERAL_NAMES, NamesFree> alternatives(sk_GENERAL_NAME_new_null());
  if (!alternatives) return "out of memory";
  for (const std::string& name : names.dnsNames) {
    // Only the first 64 characters are quoted, which keeps the message short however long the
    // refused name is.
    if (!IsDnsName(name)) return "not a DNS name: \"" + name.substr(0, 64) + "\"";
    if (!AddName(alternatives.get(), GEN_DNS, name)) return "out of memory";
  }
  for (const std::string& address : names.ipAddresses) {
    const std::string bytes = IpBytes(address);
    if (bytes.empty()) return "not an IP address: \"" + address.substr(0, 64) + "\"";
    if (!AddName(alternatives.get(), GEN_IPADD, bytes)) return "out of memory";
  }

  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) return "no key could be made";
  std::unique_ptr<X509, X509Free> certificate(X509_new());
  if (!certificate) return "out of memory";
  X509* x = certificate.get();
  const std::string commonName =
      names.dnsNames.empty() ? names.ipAddresses.front() : names.dnsNames.front();
  // This is the certificate's own name object, not a copy: the entry added below changes the
  // certificate, and the pointer must not be freed.
  X509_NAME* subject = X509_get_subject_name(x);
  // The order matters. The subject is filled before it is copied as issuer, the key is set before
  // the key identifier is hashed from it, and signing comes last because the signature covers
  // everything before it. Both ends of the validity are shifted back an hour, so its length stays
  // exact: 30 days run from one hour ago to 30 days less one hour from now. X509_sign returns the
  // signature's size, hence the comparison with 0.
  const bool built =
      X509_set_version(x, X509_VERSION_3) == 1 && SetRandomSerial(x) &&
      X509_gmtime_adj(X509_getm_notBefore(x), -60L * 60) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(x), days, -60L * 60, nullptr) != nullptr &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                 static_cast<int>(commonName.size()), -1, 0) == 1 &&
      X509_set_issuer_name(x, subject) == 1 && X509_set_pubkey(x, key.get()) == 1 &&
      AddExtension(x, NID_basic_constraints, "critical,CA:FALSE") &&
      AddExtension(x, NID_key_usage, "critical,digitalSignature") &&
      AddExtension(x, NID_ext_key_usage, "serverAuth") &&
      AddExtension(x, NID_subject_key_identifier, "hash") &&
      X509_add1_ext_i2d(x, NID_subject_alt_name, alternatives.get(), 0, X509V3_ADD_DEFAULT) == 1 &&
      X509_sign(x, key.get(), EVP_sha256()) > 0;
  if (!built) return "the certificate could not be made";

  std::unique_ptr<BIO, BioFree> certificateText(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, BioFree> keyText(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the key is written as unencrypted PEM.
  if (!certificateText || !keyText || PEM_write_bio_X509(certificateText.get(), x) != 1 ||
      PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return "the certificate could not be written";
  }
  made.certificatePem = TextOf(certificateText.get());
  made.keyPem = TextOf(keyText.get());
  // The memory BIO's copy of the key is wiped before it is freed.
  char* data = nullptr;
  const long size = BIO_get_mem_data(keyText.get(), &data);
  if (size > 0) OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  made.fingerprint = FingerprintOf(x);
  if (made.fingerprint.empty()) return "the fingerprint could not be taken";
  return {};
}

}  // namespace

// Make reports through its returned text and may already have filled in the PEM texts when the
// fingerprint fails, so all three results are emptied on an error: a caller gets either a whole
// pair or none. The error queue belongs to the thread and SSL_get_error consults it, so entries
// left behind could make a later TLS call look failed.
SelfSigned MakeSelfSigned(const SelfSignedNames& names, int days) {
  SelfSigned made;
  ERR_clear_error();
  made.error = Make(names, days, made);
  ERR_clear_error();
  if (!made.error.empty()) {
    made.certificatePem.clear();
    made.keyPem.clear();
    made.fingerprint.clear();
  }
  return made;
}

// Puts "localhost" first, so Make uses it as the common name. The host name passes the same
// IsDnsName check that Make applies, so an unusual one is left out here instead of making the
// whole certificate fail.
SelfSignedNames LocalMachineNames() {
  SelfSignedNames names;
  names.dnsNames.push_back("localhost");
  // gethostname need not terminate a name it cuts short; the zeroed array and the size less one
  // keep a terminator in place.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && IsDnsName(host) &&
      !EqualsIgnoringCase(host, "localhost")) {
    names.dnsNames.push_back(host);
  }
  names.ipAddresses = {"127.0.0.1", "::1"};
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return names;  // the loopback names still serve
  for (const ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
    // An interface without an address is listed with a null pointer.
    if (at->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = at->ifa_addr->sa_family;
    if (family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    } else if (family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
      if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) == nullptr) continue;
    } else {
      // Other families, such as the link-layer entries Linux lists, have no IP address to put in a
      // certificate.
      continue;
    }
    if (std::find(names.ipAddresses.begin(), names.ipAddresses.end(), text) ==
        names.ipAddresses.end()) {
      names.ipAddresses.push_back(text);
    }
  }
  ::freeifaddrs(interfaces);
  return names;
}

}  // namespace tallowmere
