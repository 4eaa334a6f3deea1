// Processes that keep a token busy beside others, for the tests of a card that
// many programs use and reset at once. Each loads the token module afresh
// (but `resets`), prints "key value" lines when it ends and exits 0 when it
// ran; 10 and up when the module could not be loaded or the session opened.
//
//   tavu5-busy-client sign MODULE SLOT PIN STOP PUBLIC.pem AES-KEY
//       logs in once and, until the file STOP exists, signs (SHA-256 with
//       RSA, the first private key found) and enciphers a block (AES ECB, the
//       first secret key found); each signature is checked with OpenSSL
//       against PUBLIC.pem and each cipher block against AES-KEY (hex)
//   tavu5-busy-client cycle MODULE SLOT PIN COUNT
//       COUNT times C_Login, a signature with the first private key, C_Logout
//   tavu5-busy-client logins MODULE SLOT PIN COUNT
//       COUNT times C_Login and C_Logout
//   tavu5-busy-client resets SLOT COUNT PAUSE-MS
//       resets the card COUNT times as another application does, with a pause
//   tavu5-busy-client encipher MODULE SLOT PIN STOP THREADS SEED
//       THREADS threads, a session each, encipher blocks (AES ECB) with a
//       token secret key they hold by handle until STOP exists; the keys
//       that may be on the token are Key(SEED, i), and each result is matched
//       with OpenSSL to the one that made it. A handle is tied to the key of
//       its first result; a later result by another key is a wrong one. A
//       handle the module ends is dropped and a key searched for again; a
//       log-in the module ends is made again.
//   tavu5-busy-client replace MODULE SLOT PIN STOP SEED
//       until STOP exists, destroys the token's secret keys and makes the next
//       Key(SEED, i) (i from 1), labelled "mix-a" and "mix-b" in turn
//
// Lines: "calls N" (the calls made), "failed CALL 0xRV N" for each call and
// answer other than CKR_OK with its count, "wrong N" (results that the check
// refused), "state 0xS" (the session's state at the end; sign, encipher),
// "first CALL 0xRV AT" (the first failure, AT its call number).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProbeClient.h"
#include "VirtualCard.h"

namespace {

constexpr const char* kProgram = "tavu5-busy-client";
// No run of a test waits on a process longer than this.
constexpr auto kLongest = std::chrono::minutes(5);
constexpr size_t kKeyTable = 64;

using Bytes = std::vector<unsigned char>;

CK_FUNCTION_LIST* p11 = nullptr;
CK_SLOT_ID slot = 0;
std::string userPin;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A block of random bytes; the threads of `encipher` draw them at once.
Bytes Random16() {
  Bytes block(16);
  RAND_bytes(block.data(), static_cast<int>(block.size()));
  return block;
}

// The i-th key of a replacement run: 16 bytes of SHA-256 of "SEED:i".
Bytes Key(const std::string& seed, size_t i) {
  const std::string text = seed + ":" + std::to_string(i % kKeyTable);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Bytes(digest, digest + 16);
}

Bytes AesEcb(const Bytes& key, const Bytes& block) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(block.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  EVP_EncryptUpdate(ctx.get(), out.data(), &n, block.data(), static_cast<int>(block.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// A breath between uses, as programs take: pcscd lets a client that waits
// for the card (to connect, reset it or begin a transaction) in only when it
// finds no transaction holding it, looking every 100 ms, and a loop without
// one would keep every other program out.
void Breathe(int ms = 2) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Stopped(const std::string& stop, std::chrono::steady_clock::time_point start) {
  return access(stop.c_str(), F_OK) == 0 || std::chrono::steady_clock::now() - start > kLongest;
}

// What a run counts; shared by the threads of one process.
class Tally {
 public:
  void Call() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
  }
  void Failed(const std::string& call, CK_RV rv) {
    std::lock_guard<std::mutex> lock(mutex_);
    char key[64];
    std::snprintf(key, sizeof(key), "%s 0x%lX", call.c_str(), rv);
    if (failures_.empty()) first_ = std::string(key) + " " + std::to_string(calls_);
    ++failures_[key];
  }
  void Wrong() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wrong_;
  }
  void Print() const {
    std::printf("calls %lu\n", calls_);
    for (const auto& [key, count] : failures_) std::printf("failed %s %lu\n", key.c_str(), count);
    std::printf("wrong %lu\n", wrong_);
    if (!first_.empty()) std::printf("first %s\n", first_.c_str());
  }

 private:
  std::mutex mutex_;
  unsigned long calls_ = 0;
  unsigned long wrong_ = 0;
  std::map<std::string, unsigned long> failures_;
  std::string first_;
};

// The answer of one call, counted.
bool Ok(Tally& tally, const char* call, CK_RV rv) {
  tally.Call();
  if (rv == CKR_OK) return true;
  tally.Failed(call, rv);
  return false;
}

CK_SESSION_HANDLE OpenSession() {
  CK_SESSION_HANDLE session = 0;
  probe::Must(kProgram, p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
              "C_OpenSession", 13);
  return session;
}

CK_RV LogIn(CK_SESSION_HANDLE session) {
  return p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(userPin.data()), userPin.size());
}

CK_OBJECT_HANDLE FindFirst(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass) {
  CK_ATTRIBUTE search{CKA_CLASS, &objectClass, sizeof(objectClass)};
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG count = 0;
  if (p11->C_FindObjectsInit(session, &search, 1) != CKR_OK) return 0;
  if (p11->C_FindObjects(session, &found, 1, &count) != CKR_OK) count = 0;
  p11->C_FindObjectsFinal(session);
  return count ? found : 0;
}

CK_STATE State(CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info{};
  return p11->C_GetSessionInfo(session, &info) == CKR_OK ? info.state : ~CK_STATE{0};
}

// A signature of the text with the key; empty when a call failed.
Bytes Sign(Tally& tally, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const std::string& text) {
  CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
  if (!Ok(tally, "C_SignInit", p11->C_SignInit(session, &mechanism, key))) return {};
  Bytes signature(512);
  CK_ULONG length = signature.size();
  Bytes data(text.begin(), text.end());
  if (!Ok(tally, "C_Sign", p11->C_Sign(session, data.data(), data.size(), signature.data(), &length))) return {};
  signature.resize(length);
  return signature;
}

// The block enciphered with the key; empty when a call failed, and the
// failing call's answer in *rv.
Bytes Encipher(Tally& tally, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, Bytes block, CK_RV* rv) {
  CK_MECHANISM mechanism{CKM_AES_ECB, nullptr, 0};
  *rv = p11->C_EncryptInit(session, &mechanism, key);
  if (!Ok(tally, "C_EncryptInit", *rv)) return {};
  Bytes out(block.size());
  CK_ULONG length = out.size();
  *rv = p11->C_Encrypt(session, block.data(), block.size(), out.data(), &length);
  if (!Ok(tally, "C_Encrypt", *rv)) return {};
  out.resize(length);
  return out;
}

bool VerifySignature(EVP_PKEY* key, const std::string& text, const Bytes& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

int RunSign(const std::string& stop, const std::string& publicPem, const Bytes& aesKey) {
  FILE* file = std::fopen(publicPem.c_str(), "r");
  if (!file) return 20;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr),
                                                               EVP_PKEY_free);
  std::fclose(file);
  if (!publicKey) return 21;
  const CK_SESSION_HANDLE session = OpenSession();
  probe::Must(kProgram, LogIn(session), "C_Login", 14);
  const CK_OBJECT_HANDLE privateKey = FindFirst(session, CKO_PRIVATE_KEY);
  const CK_OBJECT_HANDLE secretKey = FindFirst(session, CKO_SECRET_KEY);
  if (!privateKey || !secretKey) return 22;

  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned long i = 0; !Stopped(stop, start); ++i) {
    const std::string text = "busy signer " + std::to_string(i);
    const Bytes signature = Sign(tally, session, privateKey, text);
    if (!signature.empty() && !VerifySignature(publicKey.get(), text, signature)) tally.Wrong();
    const Bytes block = Random16();
    CK_RV rv = CKR_OK;
    const Bytes cipher = Encipher(tally, session, secretKey, block, &rv);
    if (!cipher.empty() && cipher != AesEcb(aesKey, block)) tally.Wrong();
    Breathe();
  }
  tally.Print();
  std::printf("state 0x%lX\n", State(session));
  return 0;
}

int RunCycles(unsigned long count, bool sign) {
  const CK_SESSION_HANDLE session = OpenSession();
  Tally tally;
  for (unsigned long i = 0; i < count; ++i) {
    if (!Ok(tally, "C_Login", LogIn(session))) continue;
    if (sign) {
      const CK_OBJECT_HANDLE key = FindFirst(session, CKO_PRIVATE_KEY);
      if (!key) tally.Failed("find", CKR_GENERAL_ERROR);
      else Sign(tally, session, key, "cycle " + std::to_string(i));
    }
    Ok(tally, "C_Logout", p11->C_Logout(session));
  }
  tally.Print();
  return 0;
}

int RunResets(unsigned long count, unsigned long pauseMs) {
  unsigned long failed = 0;
  for (unsigned long i = 0; i < count; ++i) {
    if (!rig::ResetCard(static_cast<int>(slot))) ++failed;
    if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  std::printf("resets %lu\nrefused %lu\n", count, failed);
  return 0;
}

int RunEncipher(const std::string& stop, unsigned threads, const std::string& seed) {
  std::vector<Bytes> keys;
  for (size_t i = 0; i < kKeyTable; ++i) keys.push_back(Key(seed, i));
  // The process's log-in, made in a session of its own that stays open.
  const CK_SESSION_HANDLE login = OpenSession();
  probe::Must(kProgram, LogIn(login), "C_Login", 14);
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const CK_SESSION_HANDLE session = OpenSession();
      CK_OBJECT_HANDLE held = 0;
      long heldKey = -1;  // the key of the handle's first result
      while (!Stopped(stop, start)) {
        if (!held) {
          held = FindFirst(session, CKO_SECRET_KEY);
          heldKey = -1;
          if (!held) continue;
        }
        const Bytes block = Random16();
        CK_RV rv = CKR_OK;
        const Bytes cipher = Encipher(tally, session, held, block, &rv);
        if (cipher.empty()) {
          if (rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID) held = 0;
          // A log-in lost is made again, as a program would.
          if (rv == CKR_USER_NOT_LOGGED_IN) LogIn(session);
          continue;
        }
        long by = -1;
        for (size_t k = 0; k < keys.size() && by < 0; ++k)
          if (AesEcb(keys[k], block) == cipher) by = static_cast<long>(k);
        if (by < 0 || (heldKey >= 0 && by != heldKey)) tally.Wrong();
        if (heldKey < 0) heldKey = by;
        Breathe(10);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  tally.Print();
  std::printf("state 0x%lX\n", State(login));
  return 0;
}

int RunReplace(const std::string& stop, const std::string& seed) {
  const CK_SESSION_HANDLE session = OpenSession();
  probe::Must(kProgram, LogIn(session), "C_Login", 14);
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 1; !Stopped(stop, start); ++i) {
    for (CK_OBJECT_HANDLE key; (key = FindFirst(session, CKO_SECRET_KEY)) != 0;)
      if (!Ok(tally, "C_DestroyObject", p11->C_DestroyObject(session, key))) break;
    Bytes value = Key(seed, i);
    std::string label = i % 2 ? "mix-a" : "mix-b";
    std::string id = "mix";
    CK_OBJECT_CLASS objectClass = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                   {CKA_TOKEN, &yes, sizeof(yes)},
                                   {CKA_LABEL, label.data(), label.size()},
                                   {CKA_ID, id.data(), id.size()},
                                   {CKA_ENCRYPT, &yes, sizeof(yes)},
                                   {CKA_DECRYPT, &yes, sizeof(yes)},
                                   {0xFFFFFFFFul, &aes, sizeof(aes)},
                                   {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE made = 0;
    Ok(tally, "C_CreateObject", p11->C_CreateObject(session, t.data(), t.size(), &made));
    Breathe(10);
  }
  tally.Print();
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: %s sign|cycle|logins|encipher|replace MODULE SLOT PIN ...; resets SLOT COUNT PAUSE-MS\n",
               kProgram);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "resets") {
    if (argc != 5) return Usage();
    slot = std::strtoul(argv[2], nullptr, 10);
    return RunResets(std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  }
  if (argc < 5) return Usage();
  p11 = probe::LoadModule(kProgram, argv[2]);
  slot = std::strtoul(argv[3], nullptr, 10);
  userPin = argv[4];
  int code = 2;
  if (mode == "sign" && argc == 8) code = RunSign(argv[5], argv[6], FromHex(argv[7]));
  else if ((mode == "cycle" || mode == "logins") && argc == 6) code = RunCycles(std::strtoul(argv[5], nullptr, 10), mode == "cycle");
  else if (mode == "encipher" && argc == 8) code = RunEncipher(argv[5], static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)), argv[7]);
  else if (mode == "replace" && argc == 7) code = RunReplace(argv[5], argv[6]);
  else return Usage();
  std::fflush(stdout);
  // Every client that ends as programs do: the module finalised.
  p11->C_Finalize(nullptr);
  return code;
}
