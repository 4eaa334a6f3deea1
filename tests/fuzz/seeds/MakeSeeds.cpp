// tavu5-fuzz-seeds DIR [--trace]: writes the seed corpora of the fuzz targets into
// DIR/<target>/: each target's scenario run over the virtual card, with the
// card's answers written down in the input format. The cards are tokens made
// through the token module itself: a 64 KB and a 32 KB token from the
// standard initialisation and a 64 KB token in the RX7 profile, each with a
// certificate, a data object, a key pair and a secret key. The TLV target
// gets the data of the answers the record loaders read. --trace prints every
// scenario's commands and answers.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "CardStateFile.h"
#include "Harness.h"
#include "ModulePcsc.h"
#include "VexaPkcs11.h"
#include "VirtualCard.h"

namespace {

using fuzz::Bytes;

constexpr char kSoPin[] = "87654321";
constexpr char kUserPin[] = "29470381";

CK_UTF8CHAR_PTR Text(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }

void Must(CK_RV rv, const char* what) {
  if (rv == CKR_OK) return;
  std::fprintf(stderr, "tavu5-fuzz-seeds: %s answered 0x%lX\n", what, rv);
  std::exit(1);
}

// A reader whose answers come from the card.
fuzz::FakeReader ReaderOf(vcard::VirtualCard& card) {
  return fuzz::FakeReader([&card](const Bytes& command, Bytes* answer) {
    *answer = card.transmit(command);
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
  fuzz::ForgetSlotState();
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
  Must(C_Login(h, CKU_USER, Text(kUserPin), std::strlen(kUserPin)), "C_Login");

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
                                {CKA_MODULUS_BITS, Ulong(1024)},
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

std::string Hex(const Bytes& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02X ", b);
    out += two;
  }
  return out;
}

void Write(const std::filesystem::path& file, const Bytes& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The answers' data, each as one input of the TLV target.
std::vector<Bytes> AnswerData(const Bytes& recorded) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos + 2 <= recorded.size()) {
    const size_t length = static_cast<size_t>(recorded[pos] << 8 | recorded[pos + 1]);
    pos += 2;
    if (length >= fuzz::FakeReader::kFailureMark) continue;
    if (length > 4) out.emplace_back(recorded.begin() + static_cast<long>(pos),
                                     recorded.begin() + static_cast<long>(pos + length - 2));
    pos += length;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool trace = argc == 3 && std::strcmp(argv[2], "--trace") == 0;
  if (argc != 2 && !trace) {
    std::fprintf(stderr, "usage: %s DIR [--trace]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  struct Token {
    const char* name;
    uint16_t cardClass;
    bool rx7;
    uint8_t serialEnd;
  };
  const Token tokens[] = {{"token64", 0x9540, false, 0x40}, {"token32", 0x9520, false, 0x20},
                          {"rx7", 0x9540, true, 0xE7}};
  std::set<Bytes> tlvSeeds;
  for (const Token& t : tokens) {
    const std::string state = vcard::formatState(MakeToken(t.cardClass, t.rx7, t.serialEnd));
    for (const fuzz::Target& target : fuzz::Targets()) {
      // Each scenario on a fresh copy of the token: some of them write.
      vcard::VirtualCard card(vcard::parseState(state));
      fuzz::FakeReader reader(ReaderOf(card));
      if (trace) {
        reader = fuzz::FakeReader([&card](const Bytes& command, Bytes* answer) {
          *answer = card.transmit(command);
          std::printf("  > %s\n  < %s\n", Hex(command).c_str(), Hex(*answer).c_str());
          return static_cast<LONG>(SCARD_S_SUCCESS);
        });
        std::printf("%s/%s:\n", target.name.c_str(), t.name);
      }
      fuzz::ForgetSlotState();
      target.scenario(reader);
      Write(dir / target.name / t.name, reader.Recorded());
      std::printf("%s/%s: %zu commands, %zu bytes\n", target.name.c_str(), t.name, reader.CommandCount(),
                  reader.Recorded().size());
      if (target.name == "records")
        for (Bytes& data : AnswerData(reader.Recorded())) tlvSeeds.insert(std::move(data));
    }
  }
  size_t n = 0;
  for (const Bytes& data : tlvSeeds) {
    char name[32];
    std::snprintf(name, sizeof(name), "answer-%02zu", ++n);
    Write(dir / "tlv" / name, data);
  }
  std::printf("tlv: %zu answers\n", n);
  return 0;
}
