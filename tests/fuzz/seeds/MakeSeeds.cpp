// tavu5-fuzz-seeds DIR [--trace]: writes the seed corpora of the fuzz targets into
// DIR/corpus/<target>/: each target's scenario run over the virtual card, with
// the card's answers written down in the input format. The cards are tokens
// made through the token module itself: a 64 KB and a 32 KB token from the
// standard initialisation and a 64 KB token in the RX7 profile, each with a
// certificate, a data object, a key pair and a secret key. The TLV target
// gets the data of the answers the record loaders read. Every scenario runs as
// in a new process, as the targets run each input.
//
// It also writes the module target's kept regression inputs into
// DIR/regressions/module/: each is the module scenario over one of the tokens
// with the fault that made a fuzzed input a regression put into the card, so
// that it follows the module's commands as the seeds do:
//   sign-length-zero-1  64 KB token; its private key record gives a modulus
//                       length of 0 bits (C_SignInit once answered CKR_OK and
//                       C_Sign a signature length of 0)
//   sign-length-zero-2  32 KB token; the key attributes of its private key
//                       record are no sequence, so it gives no modulus length
//                       (nor key path) at all
// --trace prints every scenario's commands and answers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CardStateFile.h"
#include "Harness.h"
#include "ModulePcsc.h"
#include "ModuleReach.h"
#include "Token.h"
#include "VexaPkcs11.h"
#include "VirtualCard.h"

namespace {

using fuzz::Bytes;

constexpr char kSoPin[] = "87654321";

CK_UTF8CHAR_PTR Text(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }

void Must(CK_RV rv, const char* what) {
  if (rv == CKR_OK) return;
  std::fprintf(stderr, "tavu5-fuzz-seeds: %s answered 0x%lX\n", what, rv);
  std::exit(1);
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02X ", b);
    out += two;
  }
  return out;
}

// A reader whose answers come from the card; with trace, each command and
// answer printed.
fuzz::FakeReader ReaderOf(vcard::VirtualCard& card, bool trace = false) {
  return fuzz::FakeReader([&card, trace](const Bytes& command, Bytes* answer) {
    *answer = card.transmit(command);
    if (trace) std::printf("  > %s\n  < %s\n", Hex(command).c_str(), Hex(*answer).c_str());
    return static_cast<LONG>(SCARD_S_SUCCESS);
  });
}

struct Attribute {
  CK_ATTRIBUTE_TYPE type;
  Bytes value;
};

CK_RV Create(CK_SESSION_HANDLE h, std::vector<Attribute>& attributes, CK_OBJECT_HANDLE* object) {
  std::vector<CK_ATTRIBUTE> t;
  for (auto& a : attributes) t.push_back({a.type, a.value.data(), a.value.size()});
  return C_CreateObject(h, t.data(), t.size(), object);
}

Bytes Ulong(CK_ULONG v) { return Bytes(reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + sizeof(v)); }
Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }
const Bytes kTrue{1};

// A token with one object of each kind, made through the module.
vcard::CardState MakeToken(uint16_t cardClass, bool rx7, uint8_t serialEnd) {
  vcard::VirtualCard card(vcard::blankCard(cardClass, vcard::Serial{0x01, 0x02, 0x03, 0x04, 0x05, serialEnd}));
  fuzz::FakeReader reader = ReaderOf(card);
  fuzz::StartNewProcess();
  fuzz::UseReader(&reader);
  Must(C_Initialize(nullptr), "C_Initialize");
  CK_UTF8CHAR label[32];
  std::memset(label, ' ', sizeof(label));
  std::memcpy(label, "Seed Token", 10);
  if (rx7) {
    Must(C_RX7_InitToken(0, Text(kSoPin), std::strlen(kSoPin), label), "C_RX7_InitToken");
  } else {
    Must(C_InitToken(0, Text(kSoPin), std::strlen(kSoPin), label), "C_InitToken");
  }
  CK_TOKEN_INFO info{};
  Must(C_GetTokenInfo(0, &info), "C_GetTokenInfo");
  CK_SESSION_HANDLE h = 0;
  Must(C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), "C_OpenSession");
  Must(C_Login(h, CKU_USER, Text(fuzz::kUserPin), std::strlen(fuzz::kUserPin)), "C_Login");

  CK_OBJECT_HANDLE o = 0;
  // Not a parseable certificate: the record and data file are what count.
  std::vector<Attribute> certificate = {{CKA_CLASS, Ulong(CKO_CERTIFICATE)}, {CKA_TOKEN, kTrue},
                                        {CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)}, {CKA_LABEL, Str("Seed cert")},
                                        {CKA_ID, Str("seed-1")}, {CKA_VALUE, Bytes(300, 0x5A)}};
  Must(Create(h, certificate, &o), "C_CreateObject (certificate)");
  std::vector<Attribute> data = {{CKA_CLASS, Ulong(CKO_DATA)},         {CKA_TOKEN, kTrue},
                                 {CKA_LABEL, Str("Seed data")},        {CKA_APPLICATION, Str("seeds")},
                                 {CKA_VALUE, Str("a data object's value")}};
  Must(Create(h, data, &o), "C_CreateObject (data)");

  CK_MECHANISM pairGen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  std::vector<Attribute> pub = {{CKA_TOKEN, kTrue}, {CKA_ENCRYPT, kTrue}, {CKA_VERIFY, kTrue},
                                {CKA_MODULUS_BITS, Ulong(fuzz::kSeedModulusBits)},
                                {CKA_PUBLIC_EXPONENT, Bytes{0x01, 0x00, 0x01}}, {CKA_LABEL, Str("Seed key")},
                                {CKA_ID, Str("seed-1")}};
  std::vector<Attribute> pri = {{CKA_TOKEN, kTrue}, {CKA_SIGN, kTrue}, {CKA_PRIVATE, kTrue},
                                {CKA_LABEL, Str("Seed key")}, {CKA_ID, Str("seed-1")}};
  std::vector<CK_ATTRIBUTE> pubT, priT;
  for (auto& a : pub) pubT.push_back({a.type, a.value.data(), a.value.size()});
  for (auto& a : pri) priT.push_back({a.type, a.value.data(), a.value.size()});
  CK_OBJECT_HANDLE hPub = 0, hPri = 0;
  Must(C_GenerateKeyPair(h, &pairGen, pubT.data(), pubT.size(), priT.data(), priT.size(), &hPub, &hPri),
       "C_GenerateKeyPair");

  CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
  std::vector<Attribute> secret = {{CKA_CLASS, Ulong(CKO_SECRET_KEY)}, {CKA_KEY_TYPE, Ulong(CKK_AES)},
                                   {CKA_VALUE_LEN, Ulong(16)},          {CKA_TOKEN, kTrue},
                                   {CKA_EXTRACTABLE, Bytes{0}},         {CKA_LABEL, Str("Seed secret")},
                                   {CKA_ID, Bytes{0x01}}};
  std::vector<CK_ATTRIBUTE> secretT;
  for (auto& a : secret) secretT.push_back({a.type, a.value.data(), a.value.size()});
  Must(C_GenerateKey(h, &aesGen, secretT.data(), secretT.size(), &o), "C_GenerateKey");

  Must(C_CloseSession(h), "C_CloseSession");
  Must(C_Finalize(nullptr), "C_Finalize");
  fuzz::UseReader(nullptr);
  // The state goes through its file form: the card object keeps it.
  const std::string text = vcard::formatState(card.state());
  return vcard::parseState(text);
}

// One element of a record's BER-TLV (one-byte tags; lengths below 0x80 or
// 81 xx): the offsets of its tag and value, and its value's length.
struct Element {
  size_t tag = 0;
  size_t value = 0;
  size_t length = 0;
};

std::optional<Element> ElementAt(const Bytes& bytes, size_t at) {
  if (at + 2 > bytes.size()) return std::nullopt;
  Element e{at, at + 2, bytes[at + 1]};
  if (bytes[at + 1] == 0x81) {
    if (at + 3 > bytes.size()) return std::nullopt;
    e = Element{at, at + 3, bytes[at + 2]};
  } else if (bytes[at + 1] > 0x80) {
    return std::nullopt;
  }
  if (e.value + e.length > bytes.size()) return std::nullopt;
  return e;
}

// The first element with the tag inside the parent's value.
std::optional<Element> Child(const Bytes& bytes, const std::optional<Element>& parent, uint8_t tag) {
  if (!parent) return std::nullopt;
  for (size_t at = parent->value; at < parent->value + parent->length;) {
    const std::optional<Element> e = ElementAt(bytes, at);
    if (!e) return std::nullopt;
    if (bytes[at] == tag) return e;
    at = e->value + e->length;
  }
  return std::nullopt;
}

vcard::CardFile* FindFile(vcard::CardFile* dir, uint16_t fid) {
  if (!dir || dir->fid() == fid) return dir;
  for (const auto& child : dir->children)
    if (vcard::CardFile* found = FindFile(child.get(), fid)) return found;
  return nullptr;
}

// The private key's record (30 { common, key, [1] { 30 { path, modulus
// length } } }), and the sequence of its key attributes within it.
struct PrivateKeyRecord {
  Bytes* record = nullptr;
  Element attributes;
};

PrivateKeyRecord FindPrivateKeyRecord(vcard::CardState& state) {
  const uint16_t fid = static_cast<uint16_t>(TokenRecords::kPrKDF[0] << 8 | TokenRecords::kPrKDF[1]);
  vcard::CardFile* directory = FindFile(state.mf.get(), fid);
  if (directory && !directory->records.empty()) {
    Bytes& record = directory->records.front();
    const std::optional<Element> attributes = Child(record, Child(record, ElementAt(record, 0), 0xA1), 0x30);
    if (attributes) return {&record, *attributes};
  }
  std::fprintf(stderr, "tavu5-fuzz-seeds: the token's private key record has no key attributes\n");
  std::exit(1);
}

void ZeroModulusLength(vcard::CardState& state) {
  const PrivateKeyRecord key = FindPrivateKeyRecord(state);
  const std::optional<Element> modulus = Child(*key.record, key.attributes, 0x02);
  if (!modulus) {
    std::fprintf(stderr, "tavu5-fuzz-seeds: the token's private key record has no modulus length\n");
    std::exit(1);
  }
  std::fill_n(key.record->begin() + static_cast<long>(modulus->value), modulus->length, 0);
}

void BreakKeyAttributes(vcard::CardState& state) {
  const PrivateKeyRecord key = FindPrivateKeyRecord(state);
  (*key.record)[key.attributes.tag] = 0x20;
}

void Write(const std::filesystem::path& file, const Bytes& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The answers' data, each as one input of the TLV target.
std::vector<Bytes> AnswerData(const Bytes& recorded) {
  std::vector<Bytes> out;
  for (const fuzz::InputAnswer& answer : fuzz::SplitInput(recorded))
    if (!answer.failure && answer.bytes.size() > 4) out.emplace_back(answer.bytes.begin(), answer.bytes.end() - 2);
  return out;
}

// The scenario run as in a new process over a card in the state, with the
// card's answers written down into the file, and after them an empty answer
// that no command takes: it keeps the card in the reader after the last
// command, as it was while recording, so that the calls after it (a search, a
// C_SignInit) run as they did.
Bytes Record(const fuzz::Target& target, const vcard::CardState& state, const std::string& title, bool trace,
             const std::filesystem::path& file) {
  vcard::VirtualCard card(state.clone());
  fuzz::FakeReader reader = ReaderOf(card, trace);
  if (trace) std::printf("%s:\n", title.c_str());
  fuzz::StartNewProcess();
  target.scenario(reader);
  Bytes input = reader.Recorded();
  fuzz::AppendAnswer(input, {});
  Write(file, input);
  std::printf("%s: %zu commands, %zu bytes\n", title.c_str(), reader.CommandCount(), input.size());
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  const bool trace = argc == 3 && std::strcmp(argv[2], "--trace") == 0;
  if (argc != 2 && !trace) {
    std::fprintf(stderr, "usage: %s DIR [--trace]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = std::filesystem::path(argv[1]) / "corpus";
  const std::filesystem::path regressions = std::filesystem::path(argv[1]) / "regressions";
  struct Token {
    const char* name;
    uint16_t cardClass;
    bool rx7;
    uint8_t serialEnd;
  };
  const Token tokens[] = {{"token64", 0x9540, false, 0x40}, {"token32", 0x9520, false, 0x20},
                          {"rx7", 0x9540, true, 0xE7}};
  std::map<std::string, vcard::CardState> made;
  std::set<Bytes> tlvSeeds;
  for (const Token& t : tokens) {
    const vcard::CardState& state = made[t.name] = MakeToken(t.cardClass, t.rx7, t.serialEnd);
    for (const fuzz::Target& target : fuzz::Targets()) {
      // Each scenario on a fresh copy of the token: some of them write.
      const Bytes recorded = Record(target, state, target.name + "/" + t.name, trace, corpus / target.name / t.name);
      if (target.name == "records")
        for (Bytes& data : AnswerData(recorded)) tlvSeeds.insert(std::move(data));
    }
  }
  size_t n = 0;
  for (const Bytes& data : tlvSeeds) {
    char name[32];
    std::snprintf(name, sizeof(name), "answer-%02zu", ++n);
    Write(corpus / "tlv" / name, data);
  }
  std::printf("tlv: %zu answers\n", n);

  struct Regression {
    const char* name;
    const char* token;
    void (*fault)(vcard::CardState&);
  };
  const Regression kept[] = {{"sign-length-zero-1", "token64", ZeroModulusLength},
                             {"sign-length-zero-2", "token32", BreakKeyAttributes}};
  for (const fuzz::Target& target : fuzz::Targets()) {
    if (target.name != "module") continue;
    for (const Regression& r : kept) {
      vcard::CardState state = made.at(r.token).clone();
      r.fault(state);
      Record(target, state, std::string("regression ") + r.name, trace, regressions / "module" / r.name);
    }
  }
  return 0;
}
