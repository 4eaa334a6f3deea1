// Fixture of the key entry tests: a logged-in session on an initialised
// virtual token, templates with owned values, attribute reading through the
// module, and OpenSSL as the oracle for keys and ciphers.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TokenRig.h"

namespace keytest {

using Bytes = std::vector<unsigned char>;

// A template whose values live as long as it does (copies included).
class Tmpl {
 public:
  // Stores the flag as a single byte, 1 or 0, the size of a CK_BBOOL.
  Tmpl& Bool(CK_ATTRIBUTE_TYPE type, bool value) { return Raw(type, Bytes{static_cast<unsigned char>(value)}); }
  // Copies the value's bytes in host byte order, sizeof(CK_ULONG) of them, so the module reads
  // back exactly the number given.
  Tmpl& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    Bytes b(sizeof(value));
    std::memcpy(b.data(), &value, sizeof(value));
    return Raw(type, b);
  }
  Tmpl& Text(CK_ATTRIBUTE_TYPE type, const std::string& text) { return Raw(type, Bytes(text.begin(), text.end())); }
  // Appends and never replaces: adding a type twice leaves two entries, in the order added, and
  // the module sees both.
  Tmpl& Raw(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
    items_.emplace_back(type, value);
    return *this;
  }
  // An entry that gives a length but no value.
  Tmpl& NoValue(CK_ATTRIBUTE_TYPE type, CK_ULONG length) {
    // The key is the index the entry is about to take, items_.size() before the append, which is
    // how data() finds it; the stored value stays empty.
    bare_[items_.size()] = length;
    return Raw(type, {});
  }
  // Rebuilds the CK_ATTRIBUTE array from items_ on every call, so the pointers are fresh; the
  // result is valid only until the next data() call or the next added entry, since either may
  // reallocate. Entries from NoValue get a null pValue with their stored length.
  CK_ATTRIBUTE_PTR data() {
    attributes_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
      auto& item = items_[i];
      const auto bare = bare_.find(i);
      attributes_.push_back(bare != bare_.end() ? CK_ATTRIBUTE{item.first, nullptr, bare->second}
                                                : CK_ATTRIBUTE{item.first, item.second.data(),
                                                               static_cast<CK_ULONG>(item.second.size())});
    }
    // An empty template gives nullptr together with size() 0.
    return attributes_.empty() ? nullptr : attributes_.data();
  }
  CK_ULONG size() const { return static_cast<CK_ULONG>(items_.size()); }

 private:
  // Owns every value that the pointers from data() point into.
  std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> items_;
  // Index into items_ mapped to the length reported for a value-less entry.
  std::map<size_t, CK_ULONG> bare_;
  // Scratch array handed to the module; it is refilled by data().
  std::vector<CK_ATTRIBUTE> attributes_;
};

// Uppercase digit pairs joined by single spaces, e.g. {0x00, 0xA4} gives "00 A4", the form the
// command strings are compared in; empty input gives "".
inline std::string Hex(const Bytes& bytes) {
  std::string out;
  // Room for a space, two digits and the terminator.
  char two[4];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof(two), out.empty() ? "%02X" : " %02X", b);
    out += two;
  }
  return out;
}

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  // Skips spaces and reads two characters at a time; the loop ends with fewer than two left, so a
  // lone trailing digit is dropped.
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An RSA public key from its big-endian modulus and exponent.
inline Pkey RsaPublicKey(const Bytes& modulus, const Bytes& exponent) {
  // BN_bin2bn reads big-endian, so leading zero bytes do not change the number: exponents {0x00,
  // 0x00, 0x03} and {0x03} give the same key.
  BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // If any step fails, key stays nullptr and the returned Pkey is empty, which callers check
  // before use.
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return Pkey(key);
}

// SHA-256 with RSA PKCS#1 v1.5 verification.
inline bool VerifySha256(EVP_PKEY* key, const Bytes& data, const Bytes& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Any failing step, including a signature that does not match, gives false.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// RSA PKCS#1 v1.5 or raw public-key encryption with OpenSSL.
inline Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& data, bool raw) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  // Sized to the modulus in bytes; with raw set, OpenSSL needs input of exactly that length.
  Bytes out(EVP_PKEY_get_size(key));
  size_t length = out.size();
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, raw ? RSA_NO_PADDING : RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, out.data(), &length, data.data(), data.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  // Failure is reported as an empty result, not as a code.
  if (!ok) return {};
  out.resize(length);
  return out;
}

// OpenSSL's cipher, without padding; single DES through the legacy provider
// of a private library context.
inline Bytes Cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
  // Built once, on the first call, with the legacy and default providers loaded so that single DES
  // can be fetched alongside the other ciphers.
  static OSSL_LIB_CTX* legacy = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(ctx, "legacy");
    OSSL_PROVIDER_load(ctx, "default");
    return ctx;
  }();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(legacy, name, nullptr);
  if (!cipher) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // With padding off, a successful run outputs exactly the input length, trimmed at the end; input
  // that is not a whole number of blocks makes the final step fail.
  Bytes out(data.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok =
      EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

class KeyRig : public module::TokenRig {
 protected:
  // An initialised token of the class in slot 0 and a logged-in read/write
  // session on it.
  CK_SESSION_HANDLE LoggedIn(unsigned cardClass) {
    // Records the card so that Card, Mark and Since refer to it; those need this call first. A
    // failed login is recorded as a test failure, but the handle is still returned.
    card_ = &InsertToken(0, cardClass);
    const CK_SESSION_HANDLE h = Open(0);
    EXPECT_EQ(module::P11().C_Login(h, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)),
              CKR_OK);
    return h;
  }
  rig::VirtualCard& Card() { return *card_; }

  // The attribute's value; empty when the module refused it (rv to *rv).
  static Bytes Attr(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr) {
    // The first call passes no buffer to learn the length, the second fills a buffer of that size.
    // An unavailable length leaves the result empty while *rv still reads CKR_OK.
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV r = module::P11().C_GetAttributeValue(h, object, &a, 1);
    Bytes value;
    if (r == CKR_OK && a.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      value.resize(a.ulValueLen);
      a.pValue = value.data();
      r = module::P11().C_GetAttributeValue(h, object, &a, 1);
    }
    if (rv) *rv = r;
    return r == CKR_OK ? value : Bytes{};
  }
  static CK_ULONG UlongAttr(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const Bytes b = Attr(h, object, type);
    // ~0UL marks a value that is missing or not the size of a CK_ULONG.
    CK_ULONG v = ~0UL;
    if (b.size() == sizeof(v)) std::memcpy(&v, b.data(), sizeof(v));
    return v;
  }

  static std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE h, Tmpl& t) {
    std::vector<CK_OBJECT_HANDLE> found;
    // A failed init returns an empty list without calling C_FindObjectsFinal; otherwise batches of
    // 16 are gathered until a call returns none or fails.
    if (module::P11().C_FindObjectsInit(h, t.data(), t.size()) != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    while (module::P11().C_FindObjects(h, batch, 16, &count) == CKR_OK && count > 0)
      found.insert(found.end(), batch, batch + count);
    module::P11().C_FindObjectsFinal(h);
    return found;
  }

  // No key value reaches the module's log, in any of its hex forms.
  static void ExpectNotInLog(const Bytes& value) {
    // Only the first eight bytes are searched for, spaced with a trailing space and packed.
    // Shorter values, or an empty log, fail the test instead of passing trivially; a hit prints up
    // to 800 characters starting up to 600 before it.
    ASSERT_GE(value.size(), 8u);
    const std::string log = module::ReadFile(module::Get().logPath);
    ASSERT_FALSE(log.empty());
    const Bytes head(value.begin(), value.begin() + 8);
    const std::string spaced = Hex(head) + " ";
    std::string packed;
    for (char ch : Hex(head))
      if (ch != ' ') packed += ch;
    const size_t at = log.find(spaced);
    EXPECT_EQ(at, std::string::npos) << spaced << "\n"
                                     << (at == std::string::npos ? "" : log.substr(at > 600 ? at - 600 : 0, 800));
    EXPECT_EQ(log.find(packed), std::string::npos) << packed;
  }

  // Commands sent since the mark.
  size_t Mark() { return CommandCount(*card_); }
  // The commands sent from the mark onward.
  std::vector<std::string> Since(size_t mark) { return Commands(*card_, mark); }
  static bool Has(const std::vector<std::string>& commands, const std::string& prefix) {
    for (const std::string& c : commands)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  // Null until LoggedIn sets it.
  rig::VirtualCard* card_ = nullptr;
};

}  // namespace keytest
