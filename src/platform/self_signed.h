#pragma once
// A self-signed certificate made in memory for HTTPS without any certificate files: a fresh
// ECDSA P-256 key, the certificate for the given DNS names and IP addresses, valid from an hour
// ago for a number of days, and its SHA-256 fingerprint for the operator to compare. Nothing is
// written anywhere.

#include <string>
#include <vector>

namespace tallowmere {

/// The names a self-signed certificate is made for.
struct SelfSignedNames {
  std::vector<std::string> dnsNames;     // the first is also the subject's common name
  std::vector<std::string> ipAddresses;  // IPv4 or IPv6 text
};

/// A self-signed pair as PEM text.
struct SelfSigned {
  std::string certificatePem;
  std::string keyPem;       // secret: never logged
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:...", 32 upper-case hex pairs
  std::string error;        // why none was made ("" when it was)
};

/// Days a self-signed certificate is valid by default.
constexpr int kSelfSignedDays = 30;

/// Makes a key and a certificate for `names`, valid from an hour ago (a client's clock a little
/// behind still accepts it) for `days`. A name that is no plain printable ASCII, an address
/// that is no IP address, or no name at all is refused.
SelfSigned MakeSelfSigned(const SelfSignedNames& names, int days = kSelfSignedDays);

/// The names of this machine: "localhost" and its host name, 127.0.0.1, ::1 and the addresses
/// of its interfaces (link-local IPv6 ones left out: they mean nothing without their interface).
SelfSignedNames LocalMachineNames();

}  // namespace tallowmere
