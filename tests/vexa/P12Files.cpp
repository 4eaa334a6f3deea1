/*
 * Builds a private temporary folder of PEM and PKCS#12 files, once per test program, by running
 * the openssl program directly through fork and execvp. Files whose friendly names that program
 * refuses are written with the OpenSSL library instead. The constructor keeps in ok_ whether every
 * step succeeded; each later step runs only while ok_ is true, so the first failure skips the
 * rest, and the destructor removes the folder. Files() hands out one shared instance, and Der,
 * NameDer and VerifiesRaw give tests OpenSSL's view of what the card returns.
 */
#include "P12Files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vendortest {

namespace {

// Returns the program's exit code, or -1 when fork or waitpid fails or the child did not exit
// normally. A failed execvp shows up as 127. The arguments go straight to execvp, so no shell ever
// parses them.
int RunOpenssl(const std::vector<std::string>& args) {
  // execvp needs non-const char* pointers, so they point into this local copy, which stays alive
  // until the call.
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), "openssl");
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's output and errors go to /dev/null to keep test logs quiet; if it cannot be
    // opened, the child keeps the test's streams.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("openssl", argv.data());
    // _exit rather than exit, so the forked child neither runs the parent's atexit handlers nor
    // flushes its copied stdio buffers.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the UTF-8 text has a letter outside the Basic Multilingual Plane
// (four UTF-8 bytes).
bool BeyondBmp(const std::string& text) {
  // A four-byte UTF-8 sequence starts with a lead byte of the form 11110xxx; masking with F8 and
  // comparing with F0 matches only those lead bytes.
  return std::any_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xF8) == 0xF0; });
}

// A PKCS#12 file of the key and certificate whose friendly name is the
// UTF-8 name in UTF-16 (a letter beyond the BMP as a surrogate pair), as
// writers other than the openssl program put it in the BMPString; the openssl
// program refuses such a name. Bags and protection as the program makes them.
bool WriteUtf16Named(const std::string& keyPem, const std::string& certPem, const std::string& name,
                     const char* password, const std::string& out) {
  FILE* f = std::fopen(keyPem.c_str(), "r");
  if (!f) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  std::fclose(f);
  f = std::fopen(certPem.c_str(), "r");
  if (!f) return false;
  std::unique_ptr<X509, X509Free> cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  unsigned char* uni = nullptr;
  int uniLength = 0;
  // A length of -1 makes OPENSSL_utf82uni measure the name up to its terminating zero; uni then
  // receives UTF-16 with a two-byte zero at the end.
  if (!key || !cert || !OPENSSL_utf82uni(name.c_str(), -1, &uni, &uniLength)) return false;
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> uniOwned(uni, [](unsigned char* p) { OPENSSL_free(p); });
  // Without the terminating zero OPENSSL_utf82uni counts in.
  const int nameLength = uniLength - 2;
  unsigned char keyId[EVP_MAX_MD_SIZE];
  unsigned int keyIdLength = 0;
  // The SHA-1 of the certificate's DER is used as the local key ID on both bags, which is what
  // pairs the key with its certificate inside the file.
  if (X509_digest(cert.get(), EVP_sha1(), keyId, &keyIdLength) != 1) return false;

  auto freeBags = [](STACK_OF(PKCS12_SAFEBAG) * bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); };
  auto freeSafes = [](STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); };
  STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
  STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
  STACK_OF(PKCS7)* safes = nullptr;
  // The stacks are created on first use; the key bag is shrouded with AES-256-CBC under the
  // password.
  PKCS12_SAFEBAG* certBag = PKCS12_add_cert(&certBags, cert.get());
  PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keyBags, key.get(), 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, password);
  bool ok = certBag && keyBag;
  // Both bags get the same UTF-16 name and key ID. Once ok is false, the && chain makes no further
  // OpenSSL calls.
  for (PKCS12_SAFEBAG* bag : {certBag, keyBag}) {
    ok = ok && PKCS12_add_friendlyname_uni(bag, uni, nameLength) == 1 &&
         PKCS12_add_localkeyid(bag, keyId, static_cast<int>(keyIdLength)) == 1;
  }
  // The certificate bag goes into a safe encrypted with AES-256-CBC, and the already shrouded key
  // bag goes into an unencrypted one (nid -1).
  ok = ok && PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, PKCS12_DEFAULT_ITER, password) == 1 &&
       PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr) == 1;
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(ok ? PKCS12_add_safes(safes, 0) : nullptr, PKCS12_free);
  // The stacks are freed on every path, whether or not the PKCS12 was made.
  freeBags(certBags);
  freeBags(keyBags);
  freeSafes(safes);
  // The MAC uses SHA-256 and the default iteration count; a password length of -1 makes OpenSSL
  // measure the password itself.
  ok = p12 && PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()) == 1;
  f = ok ? std::fopen(out.c_str(), "wb") : nullptr;
  if (!f) return false;
  ok = i2d_PKCS12_fp(f, p12.get()) == 1;
  // The fclose result counts too, because a write error can surface only when the buffer is
  // flushed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

P12Files::P12Files() {
  // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700, so pattern names
  // the new folder afterwards.
  char pattern[] = "/tmp/tavu5-p12-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  // The "pass:" prefix makes the openssl program take the password from the argument itself.
  const std::string key = Path("key.pem"), cert = Path("cert.pem"), pass = std::string("pass:") + kPassword;
  // Two self-signed certificates, each valid for two days; -nodes leaves the PEM keys unencrypted
  // so later steps read them without a password.
  ok_ = RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Vendor Import Test/O=Tavu5",
                    "-days", "2", "-keyout", key, "-out", cert}) == 0 &&
        RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Chain CA", "-days", "2",
                    "-keyout", Path("ca.key"), "-out", Path("ca.pem")}) == 0 &&
        RunOpenssl({"pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", Path("ca.pem"), "-name",
                    "Vendor Import", "-passout", pass, "-out", Path("named.p12")}) == 0 &&
        RunOpenssl({"pkcs12", "-export", "-inkey", key, "-in", cert, "-passout", pass, "-out",
                    Path("unnamed.p12")}) == 0 &&
        RunOpenssl({"pkcs12", "-export", "-legacy", "-inkey", key, "-in", cert, "-name", "Legacy Import",
                    "-passout", pass, "-out", Path("legacy.p12")}) == 0 &&
        RunOpenssl({"pkcs12", "-export", "-nokeys", "-in", cert, "-passout", pass, "-out", Path("certonly.p12")}) ==
            0;
  // A name with a four-byte UTF-8 letter goes through WriteUtf16Named; every other name goes
  // through the program's -name option.
  for (const auto& [file, name] : FriendlyNames()) {
    if (BeyondBmp(name)) {
      ok_ = ok_ && WriteUtf16Named(key, cert, name, kPassword, Path(file));
    } else {
      ok_ = ok_ && RunOpenssl({"pkcs12", "-export", "-inkey", key, "-in", cert, "-name", name, "-passout", pass,
                               "-out", Path(file)}) == 0;
    }
  }
  // The shell-syntax name is made by copying named.p12, and only when every earlier step
  // succeeded.
  if (ok_) std::filesystem::copy_file(Path("named.p12"), Path(kShellName));
}

// Built on the first call. The long names are sized against kLabelRoom (145): 80 two-byte Cyrillic
// letters make 160 bytes, and 60 three-byte CJK letters make 180.
const std::vector<std::pair<std::string, std::string>>& FriendlyNames() {
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"latin-cyrillic.p12", "Zo\u00EB \u00C4rger \u0141ukasz \u043A\u043B\u044E\u0447"},
      {"room-ascii.p12", std::string(kLabelRoom, 'a')},
      {"long-cyrillic.p12", [] {
         std::string name;
         for (size_t n = 0; n < kLabelRoom / 2 + 8; ++n) name += "\u0436";
         return name;
       }()},
      {"cjk.p12", "\u7F72\u540D\u7528\u306E\u9375 \u7B7E\u540D\u5BC6\u94A5"},
      {"long-cjk.p12", [] {
         std::string name;
         for (int n = 0; n < 60; ++n) name += "\u5B57";
         return name;
       }()},
      {"euro.p12", "Invoice \u20AC"},
      {"check.p12", "Signed \u2713"},
      {"astral.p12", "\U00020BB7\u91CE\u5BB6\u306E\u9375"},
  };
  return names;
}

// The error_code overload of remove_all does not throw, so a failed cleanup cannot escape the
// destructor.
P12Files::~P12Files() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Reads cert.pem again on each call, so each caller owns its own X509; returns null when the file
// cannot be opened or parsed.
std::unique_ptr<X509, X509Free> P12Files::Certificate() const {
  FILE* f = std::fopen(Path("cert.pem").c_str(), "r");
  if (!f) return nullptr;
  std::unique_ptr<X509, X509Free> x(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return x;
}

// A function-local static: the files are made on the first call, shared by every test in the
// program, and removed at exit.
const P12Files& Files() {
  static P12Files files;
  return files;
}

// With out null, i2d_X509 allocates the buffer itself; a negative result yields an empty vector.
std::vector<unsigned char> Der(const X509* cert) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  std::vector<unsigned char> der(out, out + std::max(n, 0));
  OPENSSL_free(out);
  return der;
}

std::vector<unsigned char> NameDer(const X509_NAME* name) {
  unsigned char* out = nullptr;
  const int n = i2d_X509_NAME(name, &out);
  std::vector<unsigned char> der(out, out + std::max(n, 0));
  OPENSSL_free(out);
  return der;
}

// No digest is set on the context, so the signature's padded content is compared with data exactly
// as given, here the bare 20-byte hash the card signed.
bool VerifiesRaw(const X509* cert, const std::vector<unsigned char>& signature, const unsigned char* data,
                 size_t length) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr), EVP_PKEY_CTX_free);
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data, length) == 1;
}

}  // namespace vendortest
