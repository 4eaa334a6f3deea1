// PKCS#12 test files made once per test program with the openssl program
// (run without a shell), and OpenSSL checks of what the card produced.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vendortest {

constexpr const char* kPassword = "s3cret pass";
constexpr const char* kShellName = "odd ;touch PWNED;$(touch PWNED2)`touch PWNED3`'\".p12";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// In one private folder: cert.pem and key.pem (2048-bit RSA), ca.pem, and
//   named.p12     certificate, key and chain, friendly name "Vendor Import"
//   unnamed.p12   no friendly name
//   legacy.p12    -legacy (RC2-40 and 3DES), friendly name "Legacy Import"
//   certonly.p12  the certificate alone (no local key ID)
//   kShellName    a copy of named.p12 under a name full of shell syntax
//   and one file of each friendly name of FriendlyNames()
class P12Files {
 public:
  P12Files();
  ~P12Files();
  P12Files(const P12Files&) = delete;
  P12Files& operator=(const P12Files&) = delete;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  bool ok() const { return ok_; }
  std::unique_ptr<X509, X509Free> Certificate() const;

 private:
  std::string dir_;
  bool ok_ = false;
};

const P12Files& Files();

// The most bytes of label a certificate record of the import holds.
constexpr size_t kLabelRoom = 145;
// Files with the certificate and key of named.p12 under other friendly
// names (UTF-8): Latin and Cyrillic letters, an ASCII name as long as the
// label's room, a Cyrillic one longer than that room, Japanese and Chinese
// letters, sixty of one Chinese letter (longer than the room), names ending
// in a euro sign and a check mark, and one beginning with a letter outside
// the Basic Multilingual Plane.
const std::vector<std::pair<std::string, std::string>>& FriendlyNames();

std::vector<unsigned char> Der(const X509* cert);
std::vector<unsigned char> NameDer(const X509_NAME* name);
// Whether signature is PKCS#1 type 1 of data under the certificate's key.
bool VerifiesRaw(const X509* cert, const std::vector<unsigned char>& signature, const unsigned char* data,
                 size_t length);

}  // namespace vendortest
