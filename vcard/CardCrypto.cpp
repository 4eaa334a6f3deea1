/*
 * Wraps OpenSSL's EVP interface for the card. RSA keys are built from big-endian components
 * through a parameter builder, and they can also be generated and taken apart again. The raw,
 * PKCS#1 type 1 signing and recovery operations all run through one shared helper. Block ciphers
 * run unpadded ECB or CBC, with the IV carried forward between calls. OpenSSL objects are held by
 * unique_ptrs with freeing deleters, so early returns release them. Failures give nullptr or
 * nothing rather than a partial result.
 */
#include "CardCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>

namespace vcard {

namespace {

struct BnDeleter {
  // BN_clear_free zeroes the number before freeing it, because these BIGNUMs can hold private key
  // components.
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct ParamBldDeleter {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamDeleter {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

// Reads the bytes as an unsigned big-endian number. An empty input gives zero.
Bn toBn(const Bytes& bytes) { return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr)); }

// Writes at least width bytes, zero-padded on the left. A width of 0, or one shorter than the
// number, gives the number's minimal length. For example, 0x0102 at width 4 gives 00 00 01 02.
Bytes fromBn(const BIGNUM* bn, size_t width) {
  const size_t size = static_cast<size_t>(BN_num_bytes(bn));
  Bytes out(std::max(width, size));
  BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
  return out;
}

// Pushes each named component into a builder, turns it into an OSSL_PARAM array and imports it as
// an RSA key. selection picks a public-only key or a full key pair. Any failing step gives
// nullptr.
Pkey fromParams(const std::vector<std::pair<const char*, const BIGNUM*>>& values, int selection) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  for (const auto& [name, value] : values)
    if (OSSL_PARAM_BLD_push_BN(bld.get(), name, value) != 1) return nullptr;
  std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // EVP_PKEY_fromdata allocates the key on success. It is wrapped at once so the caller owns it.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return nullptr;
  return Pkey(key);
}

size_t modulusBytes(EVP_PKEY* key) { return static_cast<size_t>(EVP_PKEY_get_size(key)); }

// Shared body of the four RSA operations. Init and Run are the matching EVP init and operation
// functions. Padding is set after init because the context must first know which operation it
// runs.
template <typename Init, typename Run>
std::optional<Bytes> runRsa(EVP_PKEY* key, const Bytes& in, int padding, Init init, Run run) {
  if (key == nullptr || in.empty()) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return std::nullopt;
  // The output buffer is sized to the modulus, the most any of these operations produce. length
  // comes back as the bytes actually written; for recovery, that is only the unpadded payload.
  size_t length = modulusBytes(key);
  Bytes out(length);
  if (run(ctx.get(), out.data(), &length, in.data(), in.size()) != 1) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

// Wipes the secret this object held before taking over the other's, so the replaced bytes are not
// left in freed memory. A self-move does nothing.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    // A moved-from vector is valid but unspecified. Clearing it makes the source reliably empty,
    // so its later wipe has nothing to touch.
    other.bytes_.clear();
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

// Drops leading zero bytes only while the number is longer than width, then pads on the left with
// zeros. For example, 00 00 12 34 at width 3 drops one zero and gives 00 12 34. 01 12 34 at width
// 2 stays too long and gives nothing.
std::optional<Bytes> leftPad(const Bytes& value, size_t width) {
  size_t start = 0;
  while (start < value.size() && value[start] == 0 && value.size() - start > width) ++start;
  if (value.size() - start > width) return std::nullopt;
  Bytes out(width - (value.size() - start), 0x00);
  out.insert(out.end(), value.begin() + static_cast<long>(start), value.end());
  return out;
}

Pkey rsaPublicKey(const RsaPublicParts& parts) {
  Bn n = toBn(parts.n), e = toBn(parts.e);
  // A zero modulus or zero exponent is refused here, before OpenSSL sees it.
  if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get())) return nullptr;
  return fromParams({{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}}, EVP_PKEY_PUBLIC_KEY);
}

// Rebuilds the full key from the five CRT components: n = p*q, e from dp, and d from e. It then
// imports all eight values as a key pair.
Pkey rsaCrtKey(const RsaCrtParts& parts) {
  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  Bn p = toBn(parts.p.get()), q = toBn(parts.q.get()), dp = toBn(parts.dp.get()), dq = toBn(parts.dq.get()),
     qinv = toBn(parts.qinv.get());
  Bn n(BN_new()), e(BN_new()), d(BN_new()), p1(BN_new()), q1(BN_new()), gcd(BN_new()), lcm(BN_new()),
      rem(BN_new());
  if (!ctx || !p || !q || !dp || !dq || !qinv || !n || !e || !d || !p1 || !q1 || !gcd || !lcm || !rem) return nullptr;
  // A p or q of 0 or 1 would make the modulus zero, or make p-1 or q-1 zero. The inverses below
  // would then have no modulus to work in.
  if (BN_is_zero(p.get()) || BN_is_zero(q.get()) || BN_is_one(p.get()) || BN_is_one(q.get())) return nullptr;
  if (BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1) return nullptr;
  if (BN_sub(p1.get(), p.get(), BN_value_one()) != 1 || BN_sub(q1.get(), q.get(), BN_value_one()) != 1) return nullptr;
  // Example with p = 11: dp = 3 gives e = 7, since 3*7 = 21 = 2*10 + 1. If dp shares a factor with
  // p-1 there is no inverse, and the result is nullptr.
  if (BN_mod_inverse(e.get(), dp.get(), p1.get(), ctx.get()) == nullptr) return nullptr;
  // d = e^-1 mod lcm(p-1, q-1)
  if (BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get()) != 1 || BN_mul(lcm.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
      BN_div(lcm.get(), rem.get(), lcm.get(), gcd.get(), ctx.get()) != 1)
    return nullptr;
  // Continuing with p = 11 and q = 7: lcm(10, 6) = 30, and e = 7 gives d = 13, since 7*13 = 91 =
  // 3*30 + 1.
  if (BN_mod_inverse(d.get(), e.get(), lcm.get(), ctx.get()) == nullptr) return nullptr;
  return fromParams({{OSSL_PKEY_PARAM_RSA_N, n.get()},
                     {OSSL_PKEY_PARAM_RSA_E, e.get()},
                     {OSSL_PKEY_PARAM_RSA_D, d.get()},
                     {OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
                     {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},
                     {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                     {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                     {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()}},
                    EVP_PKEY_KEYPAIR);
}

Pkey rsaExponentKey(const Bytes& n, const Bytes& e, const SecretBytes& d) {
  Bn bn = toBn(n), be = toBn(e), bd = toBn(d.get());
  // Unlike rsaCrtKey, e is taken as given; only n and d are checked for zero.
  if (!bn || !be || !bd || BN_is_zero(bn.get()) || BN_is_zero(bd.get())) return nullptr;
  return fromParams({{OSSL_PKEY_PARAM_RSA_N, bn.get()}, {OSSL_PKEY_PARAM_RSA_E, be.get()},
                     {OSSL_PKEY_PARAM_RSA_D, bd.get()}},
                    EVP_PKEY_KEYPAIR);
}

std::optional<Bytes> rsaRawPublic(EVP_PKEY* key, const Bytes& in) {
  // Raw RSA takes input of exactly the modulus length. A shorter value has to be left-padded
  // first, for instance with leftPad.
  if (key == nullptr || in.size() != modulusBytes(key)) return std::nullopt;
  return runRsa(key, in, RSA_NO_PADDING, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

std::optional<Bytes> rsaRawPrivate(EVP_PKEY* key, const Bytes& in) {
  if (key == nullptr || in.size() != modulusBytes(key)) return std::nullopt;
  return runRsa(key, in, RSA_NO_PADDING, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
}

std::optional<Bytes> rsaSignPkcs1(EVP_PKEY* key, const Bytes& in) {
  // Without a digest set, RSA signing applies type 1 padding to the raw input.
  if (key == nullptr || in.size() + 11 > modulusBytes(key)) return std::nullopt;
  return runRsa(key, in, RSA_PKCS1_PADDING, EVP_PKEY_sign_init, EVP_PKEY_sign);
}

std::optional<Bytes> rsaRecoverPkcs1(EVP_PKEY* key, const Bytes& signature) {
  if (key == nullptr || signature.size() != modulusBytes(key)) return std::nullopt;
  // Only a signature of exactly the modulus length is accepted. The result is the data that
  // follows the padding.
  return runRsa(key, signature, RSA_PKCS1_PADDING, EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover);
}

RunningSha1::RunningSha1() : context_(EVP_MD_CTX_new()) {
  // started_ records whether the digest initialised. Every later call checks it rather than the
  // context pointer.
  started_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) == 1;
}

bool RunningSha1::update(const Bytes& data) {
  // An empty piece succeeds without calling OpenSSL. After finish, or a failed init, update
  // returns false.
  return started_ && (data.empty() || EVP_DigestUpdate(context_.get(), data.data(), data.size()) == 1);
}

std::optional<Bytes> RunningSha1::finish() {
  if (!started_) return std::nullopt;
  // Cleared before finalising, so even a failed final ends this hash. A second finish gives
  // nothing.
  started_ = false;
  // Sized for the largest digest, then cut to what SHA-1 actually wrote.
  Bytes hash(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), hash.data(), &length) != 1) return std::nullopt;
  hash.resize(length);
  return hash;
}

Pkey rsaGenerate(unsigned bits, uint64_t exponent) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Bn e(BN_new());
  // The public exponent is turned into a BIGNUM because the keygen setter takes one. ctx and e are
  // freed on every exit.
  if (!ctx || !e || BN_set_word(e.get(), exponent) != 1) return nullptr;
  if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1)
    return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &key) != 1) return nullptr;
  return Pkey(key);
}

std::optional<RsaPublicParts> rsaPublicOf(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // Each successful read allocates a new BIGNUM that this function must free. If the second read
  // fails, only n can be set, and BN_free on a null pointer does nothing.
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    return std::nullopt;
  }
  Bn bn(n), be(e);
  // Width 0 keeps n and e at their minimal big-endian length.
  return RsaPublicParts{fromBn(bn.get(), 0), fromBn(be.get(), 0)};
}

std::optional<RsaCrtParts> rsaCrtOf(EVP_PKEY* key, size_t width) {
  // names and slots are paired by index, in the order p, q, dp, dq, qinv, so the two arrays must
  // stay in step.
  const char* names[5] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                          OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  RsaCrtParts parts;
  SecretBytes* slots[5] = {&parts.p, &parts.q, &parts.dp, &parts.dq, &parts.qinv};
  for (int i = 0; i < 5; ++i) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, names[i], &raw) != 1) return std::nullopt;
    Bn value(raw);
    // A component longer than width gives nothing at all, rather than a truncated value.
    if (static_cast<size_t>(BN_num_bytes(value.get())) > width) return std::nullopt;
    *slots[i] = SecretBytes(fromBn(value.get(), width));
  }
  return parts;
}

// AES uses 16-byte blocks; every DES variant here uses 8.
size_t blockSize(BlockCipher cipher) { return cipher == BlockCipher::Aes ? 16 : 8; }

std::optional<Bytes> blockCrypt(BlockCipher cipher, const Bytes& key, Bytes* iv, const Bytes& in, bool encrypt) {
  // A null or empty iv selects ECB; only a non-empty iv selects CBC.
  const bool cbc = iv != nullptr && !iv->empty();
  const size_t block = blockSize(cipher);
  // With padding off, input must be whole blocks. For example, 24 bytes is three DES blocks but
  // fails for AES.
  if (in.size() % block != 0 || (cbc && iv->size() != block)) return std::nullopt;
  const EVP_CIPHER* type = nullptr;
  SecretBytes material;
  switch (cipher) {
    case BlockCipher::Des:
      // Triple DES with three equal keys is single DES (no legacy provider needed).
      if (key.size() != 8) return std::nullopt;
      // The 8-byte key is copied three times into 24 bytes of material. That material is a
      // SecretBytes, so it is wiped when it goes out of scope.
      material = SecretBytes(Bytes(key.begin(), key.end()));
      material.get().insert(material.get().end(), key.begin(), key.end());
      material.get().insert(material.get().end(), key.begin(), key.end());
      type = cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
      break;
    case BlockCipher::Tdes2:
      if (key.size() != 16) return std::nullopt;
      material = SecretBytes(Bytes(key.begin(), key.end()));
      type = cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
      break;
    case BlockCipher::Tdes3:
      if (key.size() != 24) return std::nullopt;
      material = SecretBytes(Bytes(key.begin(), key.end()));
      type = cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
      break;
    case BlockCipher::Aes:
      material = SecretBytes(Bytes(key.begin(), key.end()));
      // The AES variant is picked from the key length; any other length gives nothing.
      if (key.size() == 16)
        type = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
      else if (key.size() == 24)
        type = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
      else if (key.size() == 32)
        type = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
      else
        return std::nullopt;
      break;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), type, nullptr, material.get().data(), cbc ? iv->data() : nullptr,
                                encrypt ? 1 : 0) != 1)
    return std::nullopt;
  // Padding is turned off, so the output is exactly as long as the input; the whole-block check
  // above keeps EVP from failing on a partial block.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP may write up to one block beyond its input across update and final. The buffer gets that
  // spare room, then is cut to what was written.
  Bytes out(in.size() + block);
  int written = 0;
  int tail = 0;
  // Empty input skips the update. Final then writes nothing, giving an empty result with iv
  // unchanged.
  if (!in.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())) != 1)
    return std::nullopt;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(written + tail));
  if (cbc && !in.empty()) {
    const Bytes& cipherText = encrypt ? out : in;
    // The next CBC call chains from the last ciphertext block. That is the output when encrypting
    // and the input when decrypting.
    iv->assign(cipherText.end() - static_cast<long>(block), cipherText.end());
  }
  return out;
}

std::optional<Bytes> tdes2Cbc(const Bytes& key16, const Bytes& iv8, const Bytes& in, bool encrypt) {
  // Works on a copy, so the caller's iv is not advanced. It requires 8 bytes because an empty iv
  // would switch blockCrypt to ECB.
  Bytes iv = iv8;
  if (iv.size() != 8) return std::nullopt;
  return blockCrypt(BlockCipher::Tdes2, key16, &iv, in, encrypt);
}

}  // namespace vcard
