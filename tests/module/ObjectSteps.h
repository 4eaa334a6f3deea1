// One client's steps on the token objects of a slot through handles it holds,
// as one line each and one answer line each, the same for a process of its
// own (tavu5-object-client --stay) and for the test program itself. Handles
// are the numbers the module gave; the answer begins with the result.
//
//   data LABEL HEX       a public token data object   "0xRV HANDLE"
//   cert LABEL HEX       a token certificate          "0xRV HANDLE"
//   pair LABEL           a 1024-bit token key pair    "0xRV PRIVATE PUBLIC MODULUS"
//   genkey LABEL KIND ID a generated token secret key (GeneratedSecret)  "0xRV HANDLE"
//   label HANDLE NEW     C_SetAttributeValue of CKA_LABEL           "0xRV"
//   value HANDLE HEX     C_SetAttributeValue of CKA_VALUE           "0xRV"
//   destroy HANDLE       C_DestroyObject                            "0xRV"
//   sign HANDLE          SHA-256 with RSA of kStepMessage           "0xRV SIGNATURE"
//   read HANDLE          class, label and value (modulus of a key)  "0xRV CLASS LABEL HEX"
//   find                 every token object                         "0xRV HANDLE..."
//
// HEX is "-" for no bytes; a step it does not know answers "unknown".
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace steps {

constexpr const char* kStepMessage = "signed by one of two processes";

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  if (bytes.empty()) return "-";
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof(two), "%02X", b);
    out += two;
  }
  return out;
}

// The template of a token secret key generated on the card, as a client asks
// for a key of its own: sensitive, never extractable, with a label and an ID.
// KIND is aes128, aes256 or des3; another leaves the mechanism 0.
class GeneratedSecret {
 public:
  GeneratedSecret(const std::string& kind, std::string label, Bytes id) : label_(std::move(label)), id_(std::move(id)) {
    if (kind == "aes128" || kind == "aes256") {
      mechanism.mechanism = CKM_AES_KEY_GEN;
      type_ = CKK_AES;
      length_ = kind == "aes128" ? 16 : 32;
    } else if (kind == "des3") {
      mechanism.mechanism = CKM_DES3_KEY_GEN;
      type_ = CKK_DES3;
    }
    attributes = {{CKA_CLASS, &class_, sizeof(class_)},          {CKA_KEY_TYPE, &type_, sizeof(type_)},
                  {CKA_TOKEN, &yes_, sizeof(yes_)},              {CKA_SENSITIVE, &yes_, sizeof(yes_)},
                  {CKA_EXTRACTABLE, &no_, sizeof(no_)},          {CKA_LABEL, label_.data(), label_.size()},
                  {CKA_ID, id_.data(), id_.size()}};
    if (length_ != 0) attributes.push_back({CKA_VALUE_LEN, &length_, sizeof(length_)});
  }
  // The attributes point into the object.
  GeneratedSecret(const GeneratedSecret&) = delete;
  GeneratedSecret& operator=(const GeneratedSecret&) = delete;

  CK_MECHANISM mechanism{0, nullptr, 0};
  std::vector<CK_ATTRIBUTE> attributes;

 private:
  CK_OBJECT_CLASS class_ = CKO_SECRET_KEY;
  CK_KEY_TYPE type_ = 0;
  CK_ULONG length_ = 0;
  CK_BBOOL yes_ = CK_TRUE;
  CK_BBOOL no_ = CK_FALSE;
  std::string label_;
  Bytes id_;
};

class ObjectSteps {
 public:
  ObjectSteps(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session) : p11_(p11), session_(session) {}

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string step;
    in >> step;
    std::vector<std::string> args;
    for (std::string word; in >> word;) args.push_back(word);
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
    if ((step == "data" || step == "cert") && args.size() == 2) return Create(step == "data", arg(0), FromHex(arg(1)));
    if (step == "pair" && args.size() == 1) return Pair(arg(0));
    if (step == "genkey" && args.size() == 3) {
      GeneratedSecret secret(arg(1), arg(0), FromHex(arg(2)));
      CK_OBJECT_HANDLE made = 0;
      const CK_RV rv = p11_->C_GenerateKey(session_, &secret.mechanism, secret.attributes.data(),
                                           secret.attributes.size(), &made);
      return Rv(rv) + " " + std::to_string(made);
    }
    if (step == "label" && args.size() == 2) {
      std::string label = arg(1);
      CK_ATTRIBUTE a{CKA_LABEL, label.data(), label.size()};
      return Rv(p11_->C_SetAttributeValue(session_, Handle(arg(0)), &a, 1));
    }
    if (step == "value" && args.size() == 2) {
      Bytes value = FromHex(arg(1));
      CK_ATTRIBUTE a{CKA_VALUE, value.data(), value.size()};
      return Rv(p11_->C_SetAttributeValue(session_, Handle(arg(0)), &a, 1));
    }
    if (step == "destroy" && args.size() == 1) return Rv(p11_->C_DestroyObject(session_, Handle(arg(0))));
    if (step == "sign" && args.size() == 1) return Sign(Handle(arg(0)));
    if (step == "read" && args.size() == 1) return Read(Handle(arg(0)));
    if (step == "find" && args.empty()) return Find();
    return "unknown";
  }

 private:
  static CK_OBJECT_HANDLE Handle(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 10); }
  static std::string Rv(CK_RV rv) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%lX", rv);
    return text;
  }

  std::string Create(bool data, std::string label, Bytes value) {
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_OBJECT_CLASS objectClass = data ? CKO_DATA : CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    std::string id = "id-" + label;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                   {CKA_TOKEN, &yes, sizeof(yes)},
                                   {CKA_LABEL, label.data(), label.size()},
                                   {CKA_ID, id.data(), id.size()},
                                   {CKA_VALUE, value.data(), value.size()}};
    if (data) t.push_back({CKA_PRIVATE, &no, sizeof(no)});
    if (!data) t.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)});
    CK_OBJECT_HANDLE made = 0;
    const CK_RV rv = p11_->C_CreateObject(session_, t.data(), t.size(), &made);
    return Rv(rv) + " " + std::to_string(made);
  }

  std::string Pair(std::string label) {
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = 1024;
    unsigned char exponent[3] = {0x01, 0x00, 0x01};
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, sizeof(yes)},          {CKA_ENCRYPT, &yes, sizeof(yes)},
                          {CKA_VERIFY, &yes, sizeof(yes)},         {CKA_MODULUS_BITS, &bits, sizeof(bits)},
                          {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}, {CKA_LABEL, label.data(), label.size()}};
    CK_ATTRIBUTE pri[] = {{CKA_TOKEN, &yes, sizeof(yes)},
                          {CKA_PRIVATE, &yes, sizeof(yes)},
                          {CKA_SIGN, &yes, sizeof(yes)},
                          {CKA_LABEL, label.data(), label.size()}};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPub = 0, hPri = 0;
    const CK_RV rv = p11_->C_GenerateKeyPair(session_, &mechanism, pub, 6, pri, 4, &hPub, &hPri);
    Bytes modulus;
    if (rv == CKR_OK) Attribute(hPub, CKA_MODULUS, &modulus);
    return Rv(rv) + " " + std::to_string(hPri) + " " + std::to_string(hPub) + " " + ToHex(modulus);
  }

  std::string Sign(CK_OBJECT_HANDLE key) {
    CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_RV rv = p11_->C_SignInit(session_, &sha256, key);
    Bytes signature(512);
    CK_ULONG length = signature.size();
    if (rv == CKR_OK) {
      Bytes message(kStepMessage, kStepMessage + std::strlen(kStepMessage));
      rv = p11_->C_Sign(session_, message.data(), message.size(), signature.data(), &length);
    }
    signature.resize(rv == CKR_OK ? length : 0);
    return Rv(rv) + " " + ToHex(signature);
  }

  // The attribute's bytes; the answer of the call.
  CK_RV Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes* out) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV rv = p11_->C_GetAttributeValue(session_, object, &a, 1);
    if (rv != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return rv;
    out->resize(a.ulValueLen);
    a.pValue = out->data();
    rv = p11_->C_GetAttributeValue(session_, object, &a, 1);
    if (rv != CKR_OK) out->clear();
    return rv;
  }

  std::string Read(CK_OBJECT_HANDLE object) {
    Bytes label, classBytes, value;
    CK_RV rv = Attribute(object, CKA_LABEL, &label);
    if (rv == CKR_OK) rv = Attribute(object, CKA_CLASS, &classBytes);
    CK_OBJECT_CLASS objectClass = ~CK_OBJECT_CLASS{0};
    if (classBytes.size() == sizeof(objectClass)) std::memcpy(&objectClass, classBytes.data(), sizeof(objectClass));
    const bool key = objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY;
    if (rv == CKR_OK) rv = Attribute(object, key ? CKA_MODULUS : CKA_VALUE, &value);
    const char* name = objectClass == CKO_DATA              ? "data"
                       : objectClass == CKO_CERTIFICATE     ? "cert"
                       : objectClass == CKO_PUBLIC_KEY      ? "public"
                       : objectClass == CKO_PRIVATE_KEY     ? "private"
                                                            : "other";
    return Rv(rv) + " " + name + " " + (label.empty() ? "-" : std::string(label.begin(), label.end())) + " " +
           ToHex(value);
  }

  std::string Find() {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE token{CKA_TOKEN, &yes, sizeof(yes)};
    std::vector<CK_OBJECT_HANDLE> found(128);
    CK_ULONG count = 0;
    CK_RV rv = p11_->C_FindObjectsInit(session_, &token, 1);
    if (rv == CKR_OK) rv = p11_->C_FindObjects(session_, found.data(), found.size(), &count);
    p11_->C_FindObjectsFinal(session_);
    std::string out = Rv(rv);
    for (CK_ULONG i = 0; i < count; ++i) out += " " + std::to_string(found[i]);
    return out;
  }

  CK_FUNCTION_LIST* p11_;
  CK_SESSION_HANDLE session_;
};

}  // namespace steps
