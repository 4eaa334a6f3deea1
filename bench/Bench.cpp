// Measures a PKCS#11 module against a peer module and against OpenSSL's own
// EVP speed, in one run: SHA-256 of 1 MiB, AES-128-CBC encryption of 1 MiB
// with a session key, RSA-2048 signing (SHA256_RSA_PKCS), and the cost of a
// small call: C_DigestInit + C_Digest of 64 bytes, C_GenerateRandom of 32
// bytes, C_GetSessionInfo and C_GetAttributeValue of three attributes of a
// session object, each timed over a batch of calls. Each module is loaded with
// dlopen; a token with a user PIN must be in the given slot.
//
//   tavu5-p11-bench --module PATH --slot N --pin PIN [--init-so-pin PIN]
//                   --peer PATH --peer-slot N --peer-pin PIN [--runs N] [--sign-runs N]
//                   [--batch N]
//
// --init-so-pin initialises the module's token first (C_InitToken). A module
// without an RSA private key gets a 2048-bit token key pair from
// C_GenerateKeyPair. Figures are medians; ratios are speed over speed (above
// 1: the module is faster).
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// One mebibyte, 1048576 bytes; it is the size of the bulk input and the numerator of the MB/s
// figure.
constexpr size_t kMiB = 1 << 20;

struct Options {
  std::string module, pin, soPin, peer, peerPin;
  CK_SLOT_ID slot = 0, peerSlot = 0;
  int runs = 20;
  int signRuns = 10;
  // Small calls per timed batch.
  int batch = 500;
};

// Appends the return value in hex, so CKR_PIN_INCORRECT (0xA0) reads as " (0xA0)". The 32-byte
// buffer holds the longest 64-bit value: four leading characters, 16 digits, the parenthesis and
// the terminator.
[[noreturn]] void Fail(const std::string& what, CK_RV rv) {
  char text[32];
  std::snprintf(text, sizeof(text), " (0x%lX)", rv);
  throw std::runtime_error(what + text);
}

void Check(CK_RV rv, const char* what) {
  if (rv != CKR_OK) Fail(what, rv);
}

class Module {
 public:
  // The steps run in a fixed order. C_InitToken comes before C_OpenSession because PKCS#11 refuses
  // to initialise a token that has open sessions. The session is opened read/write because the
  // later C_CreateObject and token-key generation need it. Any failing step throws from the
  // constructor.
  Module(const std::string& path, CK_SLOT_ID slot, const std::string& pin, const std::string& soPin) : slot_(slot) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    if (!get) throw std::runtime_error("no C_GetFunctionList in " + path);
    Check(get(&p11_), "C_GetFunctionList");
    Check(p11_->C_Initialize(nullptr), "C_Initialize");
    CK_ULONG count = 0;
    Check(p11_->C_GetSlotList(CK_FALSE, nullptr, &count), "C_GetSlotList");
    if (!soPin.empty()) {
      CK_UTF8CHAR label[32];
      std::memset(label, ' ', sizeof(label));
      std::memcpy(label, "Bench", 5);
      Check(p11_->C_InitToken(slot, Utf8(soPin), soPin.size(), label), "C_InitToken");
    }
    Check(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_),
          "C_OpenSession");
    Check(p11_->C_Login(session_, CKU_USER, Utf8(pin), pin.size()), "C_Login");
  }
  // Runs only for a fully built object, so it can assume the constructor's C_Initialize has
  // succeeded. It closes the session before C_Finalize, and calls dlclose last because the
  // function table lives inside the unloaded library.
  ~Module() {
    if (p11_) {
      p11_->C_CloseSession(session_);
      p11_->C_Finalize(nullptr);
    }
    if (handle_) dlclose(handle_);
  }
  // Copying is disabled because two copies would each close the same session and finalise and
  // unload the same library.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // C_Digest is single-part and ends the operation, so every call needs its own C_DigestInit. Each
  // timed call therefore includes the init. The 32-byte result is the SHA-256 size and is
  // discarded.
  void Digest(Bytes& data) {
    CK_MECHANISM m{CKM_SHA256, nullptr, 0};
    Check(p11_->C_DigestInit(session_, &m), "C_DigestInit");
    unsigned char out[32];
    CK_ULONG length = sizeof(out);
    Check(p11_->C_Digest(session_, data.data(), data.size(), out, &length), "C_Digest");
  }

  // Fills all of out.size() bytes, which is 32 for Inputs::random, overwriting the previous call's
  // output.
  void Random(Bytes& out) { Check(p11_->C_GenerateRandom(session_, out.data(), out.size()), "C_GenerateRandom"); }

  void SessionInfo() {
    CK_SESSION_INFO info{};
    Check(p11_->C_GetSessionInfo(session_, &info), "C_GetSessionInfo");
  }

  // The class, key type and CKA_ENCRYPT of the AES key (a session object).
  void ReadKeyAttributes() {
    CK_OBJECT_CLASS keyClass = 0;
    CK_KEY_TYPE type = 0;
    CK_BBOOL encrypt = CK_FALSE;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                                 {CKA_KEY_TYPE, &type, sizeof(type)},
                                 {CKA_ENCRYPT, &encrypt, sizeof(encrypt)}};
    Check(p11_->C_GetAttributeValue(session_, aesKey_, attributes, 3), "C_GetAttributeValue");
  }

  // The value is copied because CKA_VALUE takes a non-const pointer while the argument is const. A
  // 16-byte value gives AES-128. CKA_TOKEN false makes it a session object, which goes away with
  // the session. The count 6 must match the array.
  void MakeAesKey(const Bytes& value) {
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    Bytes copy = value;
    CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_KEY_TYPE, &type, sizeof(type)},
                                 {CKA_TOKEN, &no, sizeof(no)},             {CKA_ENCRYPT, &yes, sizeof(yes)},
                                 {CKA_DECRYPT, &yes, sizeof(yes)},         {CKA_VALUE, copy.data(), copy.size()}};
    Check(p11_->C_CreateObject(session_, attributes, 6, &aesKey_), "C_CreateObject (AES key)");
  }

  // CKM_AES_CBC has no padding, so the input must be a whole number of blocks: 1048576 / 16 =
  // 65536 blocks. The output length starts at out.size(), one block more than needed. The same IV
  // is passed on every call, so each run does identical work.
  void Encrypt(Bytes& data, Bytes& iv, Bytes& out) {
    CK_MECHANISM m{CKM_AES_CBC, iv.data(), iv.size()};
    Check(p11_->C_EncryptInit(session_, &m, aesKey_), "C_EncryptInit");
    CK_ULONG length = out.size();
    Check(p11_->C_Encrypt(session_, data.data(), data.size(), out.data(), &length), "C_Encrypt");
  }

  // An RSA private key that can sign: the token's first, or a new pair.
  void FindOrMakeSigningKey() {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}};
    Check(p11_->C_FindObjectsInit(session_, search, 1), "C_FindObjectsInit");
    CK_ULONG count = 0;
    Check(p11_->C_FindObjects(session_, &signKey_, 1, &count), "C_FindObjects");
    // The search is closed here, before any generation, so the session holds no active find when
    // later operations start.
    Check(p11_->C_FindObjectsFinal(session_), "C_FindObjectsFinal");
    if (count == 1) return;
    CK_MECHANISM m{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 2048;
    // The public exponent 65537, big-endian.
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, sizeof(yes)},
                          {CKA_VERIFY, &yes, sizeof(yes)},
                          {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                          {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, sizeof(yes)}, {CKA_PRIVATE, &yes, sizeof(yes)},
                           {CKA_SIGN, &yes, sizeof(yes)}};
    CK_OBJECT_HANDLE pubKey = 0;
    CK_RV rv = p11_->C_GenerateKeyPair(session_, &m, pub, 4, priv, 3, &pubKey, &signKey_);
    // Only these two codes lead to the retry with fuller templates. Any other failure, or a
    // failure of the retry, reaches Check below and throws.
    if (rv == CKR_ATTRIBUTE_VALUE_INVALID || rv == CKR_TEMPLATE_INCOMPLETE) {
      // Modules that want every attribute of the pair spelled out.
      CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY, privClass = CKO_PRIVATE_KEY;
      CK_KEY_TYPE rsa = CKK_RSA;
      CK_MECHANISM_TYPE gen = CKM_RSA_PKCS_KEY_PAIR_GEN;
      CK_ATTRIBUTE fullPub[] = {{CKA_CLASS, &pubClass, sizeof(pubClass)},
                                {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                                {CKA_TOKEN, &yes, sizeof(yes)},
                                {CKA_LOCAL, &yes, sizeof(yes)},
                                {CKA_KEY_GEN_MECHANISM, &gen, sizeof(gen)},
                                {CKA_DERIVE, &no, sizeof(no)},
                                {CKA_ENCRYPT, &yes, sizeof(yes)},
                                {CKA_VERIFY, &yes, sizeof(yes)},
                                {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                                {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}};
      CK_ATTRIBUTE fullPriv[] = {{CKA_CLASS, &privClass, sizeof(privClass)},
                                 {CKA_KEY_TYPE, &rsa, sizeof(rsa)},
                                 {CKA_TOKEN, &yes, sizeof(yes)},
                                 {CKA_PRIVATE, &yes, sizeof(yes)},
                                 {CKA_LOCAL, &yes, sizeof(yes)},
                                 {CKA_KEY_GEN_MECHANISM, &gen, sizeof(gen)},
                                 {CKA_DERIVE, &no, sizeof(no)},
                                 {CKA_SIGN, &yes, sizeof(yes)},
                                 {CKA_DECRYPT, &yes, sizeof(yes)},
                                 {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
      rv = p11_->C_GenerateKeyPair(session_, &m, fullPub, 10, fullPriv, 10, &pubKey, &signKey_);
    }
    // On success signKey_ holds the private key. The public key handle is not kept.
    Check(rv, "C_GenerateKeyPair");
  }

  // The mechanism hashes inside the module, so the 32-byte message goes in unhashed. A 2048-bit
  // key yields a 256-byte signature, and the 512-byte buffer would fit keys up to 4096 bits.
  void Sign(Bytes& data) {
    CK_MECHANISM m{CKM_SHA256_RSA_PKCS, nullptr, 0};
    Check(p11_->C_SignInit(session_, &m, signKey_), "C_SignInit");
    unsigned char signature[512];
    CK_ULONG length = sizeof(signature);
    Check(p11_->C_Sign(session_, data.data(), data.size(), signature, &length), "C_Sign");
  }

 private:
  // PKCS#11 takes non-const UTF-8 pointers with a separate length, so no terminator is needed.
  // Callers always pass size() alongside.
  static CK_UTF8CHAR_PTR Utf8(const std::string& s) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s.data()));
  }

  // The dlopen handle, the module's function table and the session handle. The session is shared
  // by all operations of this object, which run one after another.
  void* handle_ = nullptr;
  CK_FUNCTION_LIST_PTR p11_ = nullptr;
  CK_SLOT_ID slot_;
  CK_SESSION_HANDLE session_ = 0;
  // Both stay 0 until MakeAesKey and FindOrMakeSigningKey set them.
  CK_OBJECT_HANDLE aesKey_ = 0;
  CK_OBJECT_HANDLE signKey_ = 0;
};

// Buffers shared by the modules and EVP. main fills data, key, iv and message with random bytes
// before any module loads. out has one spare block past 1 MiB, matching the length Encrypt
// declares.
struct Inputs {
  Bytes data = Bytes(kMiB);
  Bytes small = Bytes(64);
  Bytes random = Bytes(32);
  Bytes key = Bytes(16);
  Bytes iv = Bytes(16);
  Bytes message = Bytes(32);
  Bytes out = Bytes(kMiB + 16);
};

// OpenSSL's own speed on the same data, for the reference column.
class Evp {
 public:
  // The key is generated once here, so signing runs time only the signature.
  Evp() : key_(EVP_RSA_gen(2048), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("EVP_RSA_gen");
  }
  void Digest(Inputs& in) {
    unsigned char out[32];
    unsigned int length = 0;
    if (EVP_Digest(in.data.data(), in.data.size(), out, &length, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("EVP_Digest");
  }
  void SmallDigest(Inputs& in) {
    unsigned char out[32];
    unsigned int length = 0;
    if (EVP_Digest(in.small.data(), in.small.size(), out, &length, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("EVP_Digest");
  }
  void Random(Inputs& in) {
    if (RAND_bytes(in.random.data(), static_cast<int>(in.random.size())) != 1) throw std::runtime_error("RAND_bytes");
  }
  // A fresh context per call mirrors the per-call C_EncryptInit. Padding is off, so 1 MiB of input
  // gives exactly 1 MiB out, and the final step writes nothing (tail stays 0).
  void Encrypt(Inputs& in) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_128_cbc(), in.key.data(), in.iv.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), in.out.data(), &n, in.data.data(), static_cast<int>(in.data.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), in.out.data() + n, &tail) != 1)
      throw std::runtime_error("EVP AES-128-CBC");
  }
  // OpenSSL's default RSA padding for signing is PKCS#1 v1.5, which makes this comparable to
  // CKM_SHA256_RSA_PKCS on the same 32-byte message.
  void Sign(Inputs& in) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[512];
    size_t length = sizeof(signature);
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, in.message.data(), in.message.size()) != 1)
      throw std::runtime_error("EVP RSA sign");
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// The three contenders in turn, run after run, so a drift of the machine's
// speed touches them alike; medians of each. A PKCS#11 call without an
// OpenSSL counterpart has no EVP figure (NaN).
struct Trio {
  // Median seconds of one timed run of each contender.
  double ours, peer, evp;
};
Trio Interleaved(int runs, const std::function<void()>& ours, const std::function<void()>& peer,
                 const std::function<void()>& evp = nullptr) {
  // One untimed warm-up call each, so first-use costs such as lazy setup in the module do not land
  // in the samples.
  ours();
  peer();
  if (evp) evp();
  std::vector<double> a, b, c;
  auto time = [](const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (int i = 0; i < runs; ++i) {
    a.push_back(time(ours));
    b.push_back(time(peer));
    // With no EVP call, c stays empty and the result gets NaN, which Row shows as "-".
    if (evp) c.push_back(time(evp));
  }
  // Takes the upper middle element. For 20 runs that is index 10, the 11th smallest; for one run
  // it is the only sample.
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b), c.empty() ? std::nan("") : median(c)};
}

// Figures as megabytes per second of 1 MiB, milliseconds, or microseconds
// per call of a batch.
enum class Unit { Throughput, Milliseconds, MicrosecondsPerCall };

// The call `batch` times in a row, as one timed run.
std::function<void()> Batch(int batch, std::function<void()> call) {
  // The call is moved into the closure and batch is captured by value, so the closure outlives the
  // arguments.
  return [batch, call = std::move(call)] {
    for (int i = 0; i < batch; ++i) call();
  };
}

// batch divides the time per run into a per-call figure and is only read for MicrosecondsPerCall.
void Row(const char* name, const Trio& trio, Unit unit, int batch = 1) {
  const double ours = trio.ours, peer = trio.peer, evp = trio.evp;
  auto show = [&](double seconds) {
    switch (unit) {
      // For example, 4 ms per run gives 1048576 / 0.004 / 1e6 ≈ 262.14 MB/s. At 10 ms for a batch
      // of 500, MicrosecondsPerCall gives 0.01 * 1e6 / 500 = 20 µs.
      case Unit::Throughput: return static_cast<double>(kMiB) / seconds / 1e6;
      case Unit::Milliseconds: return seconds * 1e3;
      case Unit::MicrosecondsPerCall: return seconds * 1e6 / batch;
    }
    // Not reached for a valid Unit, since the switch returns for all three values.
    return 0.0;
  };
  // Speed ratios: time of the other over our time.
  std::printf("%-44s %12.2f %12.2f ", name, show(ours), show(peer));
  // Time ratios equal inverse speed ratios. A peer at 3 ms against ours at 2 ms prints 1.500.
  if (std::isnan(evp)) {
    std::printf("%12s %10.3f %10s\n", "-", peer / ours, "-");
  } else {
    std::printf("%12.2f %10.3f %10.3f\n", show(evp), peer / ours, evp / ours);
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i, so an option's value is consumed and not read as the next option. A missing
    // value throws.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
      return argv[++i];
    };
    // std::stoul and std::stoi throw on non-numeric or out-of-range text, and main reports these
    // like any other error. The slots default to 0 when not given.
    if (a == "--module") o.module = next();
    else if (a == "--slot") o.slot = std::stoul(next());
    else if (a == "--pin") o.pin = next();
    else if (a == "--init-so-pin") o.soPin = next();
    else if (a == "--peer") o.peer = next();
    else if (a == "--peer-slot") o.peerSlot = std::stoul(next());
    else if (a == "--peer-pin") o.peerPin = next();
    else if (a == "--runs") o.runs = std::stoi(next());
    else if (a == "--sign-runs") o.signRuns = std::stoi(next());
    else if (a == "--batch") o.batch = std::stoi(next());
    else throw std::runtime_error("unknown option " + a);
  }
  // Both module paths and both PINs are required, and every count must be at least 1, so each
  // median has a sample.
  if (o.module.empty() || o.peer.empty() || o.pin.empty() || o.peerPin.empty() || o.runs < 1 || o.signRuns < 1 ||
      o.batch < 1)
    throw std::runtime_error(
        "usage: tavu5-p11-bench --module PATH --slot N --pin PIN [--init-so-pin PIN] --peer PATH --peer-slot N "
        "--peer-pin PIN [--runs N] [--sign-runs N] [--batch N]");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Every error, from parsing to any PKCS#11 call, ends up in the catch below with exit status
    // 1. Objects built inside the try are destroyed in reverse order (evp, peer, ours) as the
    // exception leaves the block.
    const Options o = Parse(argc, argv);
    Inputs in;
    // Inputs are randomised before the modules load. Both modules and EVP then see the same data,
    // key, IV and message.
    if (RAND_bytes(in.data.data(), static_cast<int>(in.data.size())) != 1 || RAND_bytes(in.key.data(), 16) != 1 ||
        RAND_bytes(in.iv.data(), 16) != 1 || RAND_bytes(in.message.data(), 32) != 1)
      throw std::runtime_error("RAND_bytes");
    Module ours(o.module, o.slot, o.pin, o.soPin);
    Module peer(o.peer, o.peerSlot, o.peerPin, "");
    Evp evp;
    // Key setup runs for both modules before any timing, so creating or generating keys never
    // enters a figure.
    for (Module* m : {&ours, &peer}) {
      m->MakeAesKey(in.key);
      m->FindOrMakeSigningKey();
    }
    const Trio digest = Interleaved(
        o.runs, [&] { ours.Digest(in.data); }, [&] { peer.Digest(in.data); }, [&] { evp.Digest(in); });
    const Trio cipher = Interleaved(
        o.runs, [&] { ours.Encrypt(in.data, in.iv, in.out); }, [&] { peer.Encrypt(in.data, in.iv, in.out); },
        [&] { evp.Encrypt(in); });
    const Trio sign = Interleaved(
        o.signRuns, [&] { ours.Sign(in.message); }, [&] { peer.Sign(in.message); }, [&] { evp.Sign(in); });
    const Trio smallDigest = Interleaved(o.runs, Batch(o.batch, [&] { ours.Digest(in.small); }),
                                         Batch(o.batch, [&] { peer.Digest(in.small); }),
                                         Batch(o.batch, [&] { evp.SmallDigest(in); }));
    const Trio random = Interleaved(o.runs, Batch(o.batch, [&] { ours.Random(in.random); }),
                                    Batch(o.batch, [&] { peer.Random(in.random); }),
                                    Batch(o.batch, [&] { evp.Random(in); }));
    // These two calls have no OpenSSL counterpart, so no EVP closure is passed.
    const Trio sessionInfo = Interleaved(o.runs, Batch(o.batch, [&] { ours.SessionInfo(); }),
                                         Batch(o.batch, [&] { peer.SessionInfo(); }));
    const Trio attributes = Interleaved(o.runs, Batch(o.batch, [&] { ours.ReadKeyAttributes(); }),
                                        Batch(o.batch, [&] { peer.ReadKeyAttributes(); }));
    // Output is printed only after all measurements, so console writes do not disturb the timings.
    std::printf("module: %s\npeer:   %s\n", o.module.c_str(), o.peer.c_str());
    std::printf(
        "runs: %d (signing %d; small calls in batches of %d), interleaved, medians; ratios are speed over speed "
        "(>1: module faster)\n\n",
        o.runs, o.signRuns, o.batch);
    std::printf("%-44s %12s %12s %12s %10s %10s\n", "operation", "module", "peer", "EVP", "vs peer", "vs EVP");
    Row("SHA-256 1 MiB (MB/s)", digest, Unit::Throughput);
    Row("AES-128-CBC 1 MiB (MB/s)", cipher, Unit::Throughput);
    Row("RSA-2048 sign (ms)", sign, Unit::Milliseconds);
    Row("SHA-256 64 B Init+Digest (us/call)", smallDigest, Unit::MicrosecondsPerCall, o.batch);
    Row("GenerateRandom 32 B (us/call)", random, Unit::MicrosecondsPerCall, o.batch);
    Row("GetSessionInfo (us/call)", sessionInfo, Unit::MicrosecondsPerCall, o.batch);
    Row("GetAttributeValue, session object (us/call)", attributes, Unit::MicrosecondsPerCall, o.batch);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavu5-p11-bench: %s\n", e.what());
    return 1;
  }
}
