#include "P12Files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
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

int RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), "openssl");
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("openssl", argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

P12Files::P12Files() {
  char pattern[] = "/tmp/tavu5-p12-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  const std::string key = Path("key.pem"), cert = Path("cert.pem"), pass = std::string("pass:") + kPassword;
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
  for (const auto& [file, name] : FriendlyNames())
    ok_ = ok_ && RunOpenssl({"pkcs12", "-export", "-inkey", key, "-in", cert, "-name", name, "-passout", pass,
                             "-out", Path(file)}) == 0;
  if (ok_) std::filesystem::copy_file(Path("named.p12"), Path(kShellName));
}

const std::vector<std::pair<std::string, std::string>>& FriendlyNames() {
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"latin-cyrillic.p12", "Zo\u00EB \u00C4rger \u0141ukasz \u043A\u043B\u044E\u0447"},
      {"room-ascii.p12", std::string(kLabelRoom, 'a')},
      {"long-cyrillic.p12", [] {
         std::string name;
         for (size_t n = 0; n < kLabelRoom / 2 + 8; ++n) name += "\u0436";
         return name;
       }()},
  };
  return names;
}

P12Files::~P12Files() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<X509, X509Free> P12Files::Certificate() const {
  FILE* f = std::fopen(Path("cert.pem").c_str(), "r");
  if (!f) return nullptr;
  std::unique_ptr<X509, X509Free> x(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return x;
}

const P12Files& Files() {
  static P12Files files;
  return files;
}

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

bool VerifiesRaw(const X509* cert, const std::vector<unsigned char>& signature, const unsigned char* data,
                 size_t length) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr), EVP_PKEY_CTX_free);
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), data, length) == 1;
}

}  // namespace vendortest
