// PKCS#12 decoding with OpenSSL 3. Old files protected with RC2 or single DES
// need the legacy provider; it is loaded into a library context of this
// importer only, never into the host process's default context.
#include "MyP12Class.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "Debug.h"
#include "OpenSslPtr.h"
#include "SecureBuffer.h"

namespace {

void FreeSafes(STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
void FreeBags(STACK_OF(PKCS12_SAFEBAG) * bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
using SafesPtr = OpenSslPtr<STACK_OF(PKCS7), FreeSafes>;
using BagsPtr = OpenSslPtr<STACK_OF(PKCS12_SAFEBAG), FreeBags>;

constexpr size_t kContainerNameLength = 20;
constexpr size_t kExponentLength = 8;

bool ValidModulus(int bytes) { return bytes == 64 || bytes == 128 || bytes == 256 || bytes == 512; }

// A DER encoding into a byte string.
template <class T, class Encode>
bool AssignDer(DataObjectType& out, const T* object, Encode encode) {
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  if (length <= 0 || !der) return false;
  out.Assign(static_cast<uint32_t>(length), der);
  OPENSSL_free(der);
  return true;
}

// The most label bytes a certificate record holds beside the other fields
// of the import (a 200-byte record with the 20-byte container name).
constexpr size_t kLabelRoom = 145;

// A friendly name in UTF-8 (a PKCS#11 label's encoding), cut to the label's
// room at a character boundary.
std::string FittedLabel(const char* utf8) {
  std::string text(utf8);
  if (text.size() <= kLabelRoom) return text;
  size_t end = kLabelRoom;
  // Continuation bytes (10xxxxxx) belong to the character before them.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// A BMPString friendly name as a UTF-8 label. OPENSSL_uni2utf8 takes
// surrogate pairs (letters beyond the BMP, as Windows writes them), which
// ASN1_STRING_to_UTF8 refuses; without a terminating zero it sizes its last
// letter by the bytes left of the input and gives nothing for one of three
// UTF-8 bytes, so it is given the name with its terminating zero.
std::string BmpToUtf8(const ASN1_BMPSTRING* bmp) {
  if (!bmp || bmp->length < 0 || bmp->length % 2 != 0) return {};
  std::string uni(reinterpret_cast<const char*>(bmp->data), static_cast<size_t>(bmp->length));
  uni.append(2, '\0');
  char* utf8 = OPENSSL_uni2utf8(reinterpret_cast<const unsigned char*>(uni.data()), static_cast<int>(uni.size()));
  const std::string text = utf8 ? FittedLabel(utf8) : std::string();
  OPENSSL_free(utf8);
  return text;
}

void Wipe(DataObjectType& value) {
  if (value.Value && value.Length) OPENSSL_cleanse(value.Value, value.Length);
  value.Assign(0, nullptr);
}

}  // namespace

// The walk over the file's safes and bags.
struct MyP12Class::Decoder {
  MyP12Class& self;
  DebugClass& log;
  OSSL_LIB_CTX* ctx;
  const char* password;

  bool GetAttribs(const STACK_OF(X509_ATTRIBUTE) * attributes) {
    if (!attributes || sk_X509_ATTRIBUTE_num(attributes) == 0) return false;
    auto longNameStarts = [](const X509_ATTRIBUTE* attribute, const char* prefix) {
      const int nid = OBJ_obj2nid(X509_ATTRIBUTE_get0_object(const_cast<X509_ATTRIBUTE*>(attribute)));
      const char* name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
      return name && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
    };
    bool localKeyId = false;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes) && !localKeyId; ++i)
      localKeyId = longNameStarts(sk_X509_ATTRIBUTE_value(attributes, i), "local");
    if (!localKeyId) return false;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
      X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
      if (!longNameStarts(attribute, "friendlyNa") || X509_ATTRIBUTE_count(attribute) < 1) continue;
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
      if (!value) return false;
      std::string text;
      if (value->type == V_ASN1_BMPSTRING) {
        text = BmpToUtf8(value->value.bmpstring);
      } else if (value->type == V_ASN1_OCTET_STRING || value->type == V_ASN1_BIT_STRING) {
        const ASN1_STRING* bytes = value->value.asn1_string;
        text.assign(reinterpret_cast<const char*>(bytes->data), static_cast<size_t>(bytes->length));
      } else {
        return false;
      }
      if (self.Info.Label.Length == 0 && !text.empty()) {
        log.LOG("LoacalID == NULL, Assign p");
        self.Info.Label.Assign(static_cast<uint32_t>(text.size()), reinterpret_cast<const unsigned char*>(text.data()));
      }
      return true;
    }
    return true;
  }

  // Components go least significant byte first, padded to their field.
  static bool TakeComponent(DataObjectType& field, const BIGNUM* value, size_t length) {
    if (!value || static_cast<size_t>(BN_num_bytes(value)) > length) return false;
    field.Assign(static_cast<uint32_t>(length), nullptr);
    return BN_bn2lebinpad(value, field.Value, static_cast<int>(length)) == static_cast<int>(length);
  }

  int GetKey(EVP_PKEY* key) {
    log.LOG("MyP12Class::GetKey - Enter()");
    // Only RSA keys go to the card.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return 0;
    P12Info& info = self.Info;
    // The first key in the file wins.
    if (info.Modulus.Length) return 1;
    BIGNUM* raw[7] = {};
    const char* names[7] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                            OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,
                            OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                            OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    SecretBignumPtr owned[7];
    for (int i = 0; i < 7; ++i) {
      EVP_PKEY_get_bn_param(key, names[i], &raw[i]);
      owned[i].reset(raw[i]);
    }
    if (!raw[0]) return 0;
    const int length = BN_num_bytes(raw[0]);
    log.LOG("pkey->pkey.rsa->n->top = ", static_cast<unsigned long>((length + 7) / 8));
    log.LOG("MyP12Class::GetKey - len is ", static_cast<unsigned long>(length));
    if (!ValidModulus(length)) return 0;
    const size_t half = static_cast<size_t>(length) / 2;
    // A key without every CRT component cannot be written in the card's form:
    // it is refused before anything is kept.
    const bool complete = TakeComponent(info.PublicExponent, raw[1], kExponentLength) &&
                          TakeComponent(info.Modulus, raw[0], static_cast<size_t>(length)) &&
                          TakeComponent(info.Prime1, raw[2], half) && TakeComponent(info.Prime2, raw[3], half) &&
                          TakeComponent(info.Exponent1, raw[4], half) && TakeComponent(info.Exponent2, raw[5], half) &&
                          TakeComponent(info.Coefficient, raw[6], half);
    if (!complete) {
      self.WipeKey();
      return 0;
    }
    unsigned char name[kContainerNameLength];
    unsigned long nameLength = 0;
    if (!GenerateContainerName(name, &nameLength)) {
      self.WipeKey();
      return 0;
    }
    info.ContainerName.Assign(static_cast<uint32_t>(nameLength), name);
    return 1;
  }

  int CertificateBag(const PKCS12_SAFEBAG* bag) {
    if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return 1;
    X509Ptr certificate(PKCS12_SAFEBAG_get1_cert(bag));
    if (!certificate) return 0;
    // Certificates without a local key ID (the chain) are not imported.
    if (!GetAttribs(PKCS12_SAFEBAG_get0_attrs(bag))) return 1;
    P12Info& info = self.Info;
    if (!AssignDer(info.Certificate, certificate.get(), [](const X509* c, unsigned char** out) {
          return i2d_X509(c, out);
        }))
      return 0;
    info.FileSize = info.Certificate.Length;
    const bool parts =
        AssignDer(info.SerialNumber, X509_get0_serialNumber(certificate.get()),
                  [](const ASN1_INTEGER* s, unsigned char** out) { return i2d_ASN1_INTEGER(s, out); }) &&
        AssignDer(info.Issuer, X509_get_issuer_name(certificate.get()),
                  [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); }) &&
        AssignDer(info.Subject, X509_get_subject_name(certificate.get()),
                  [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
    return parts ? 1 : 0;
  }

  int Bag(const PKCS12_SAFEBAG* bag) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_certBag: return CertificateBag(bag);
      case NID_pkcs8ShroudedKeyBag: {
        log.LOG("NID_pkcs8ShroudedKeyBag");
        GetAttribs(PKCS12_SAFEBAG_get0_attrs(bag));
        Pkcs8Ptr p8(PKCS12_decrypt_skey_ex(bag, password, -1, ctx, nullptr));
        if (!p8) {
          log.LOG("pass error");
          self.IsBadPassword = true;
          return 0;
        }
        PkeyPtr key(EVP_PKCS82PKEY_ex(p8.get(), ctx, nullptr));
        return key ? GetKey(key.get()) : 0;
      }
      case NID_keyBag: {
        GetAttribs(PKCS12_SAFEBAG_get0_attrs(bag));
        const PKCS8_PRIV_KEY_INFO* p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
        PkeyPtr key(p8 ? EVP_PKCS82PKEY_ex(p8, ctx, nullptr) : nullptr);
        return key ? GetKey(key.get()) : 0;
      }
      default: return 1;
    }
  }

  int Bags(const STACK_OF(PKCS12_SAFEBAG) * bags) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i)
      if (!Bag(sk_PKCS12_SAFEBAG_value(bags, i))) return 0;
    return 1;
  }

  int Safes(PKCS12* p12) {
    log.LOG("dump_certs_keys_p12");
    SafesPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes) {
      log.LOG("dump_certs_keys_p12 - !(asafes = PKCS12_unpack_authsafes(p12)");
      return 0;
    }
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
      PKCS7* safe = sk_PKCS7_value(safes.get(), i);
      BagsPtr bags;
      const int type = OBJ_obj2nid(safe->type);
      if (type == NID_pkcs7_data) {
        bags.reset(PKCS12_unpack_p7data(safe));
      } else if (type == NID_pkcs7_encrypted) {
        // Decrypted in the importer's own context, where the legacy ciphers live.
        const PKCS7_ENC_CONTENT* content =
            safe->d.encrypted ? safe->d.encrypted->enc_data : nullptr;
        if (content && content->algorithm && content->enc_data)
          bags.reset(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
              content->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password, -1, content->enc_data, 1, ctx,
              nullptr)));
      } else {
        continue;
      }
      if (!bags) {
        log.LOG("dump_certs_keys_p12 - !bags");
        return 0;
      }
      if (!Bags(bags.get())) {
        log.LOG("dump_certs_keys_p12 - !dump_certs_pkeys_bags");
        return 0;
      }
    }
    return 1;
  }
};

MyP12Class::MyP12Class(DebugClass* log) : pDebug(log ? log : &dc), pInfo(&Info) {}

MyP12Class::~MyP12Class() { WipeKey(); }

void MyP12Class::WipeKey() {
  for (DataObjectType* part : {&Info.PublicExponent, &Info.Modulus, &Info.PrivateExponent, &Info.Exponent1,
                               &Info.Exponent2, &Info.Prime1, &Info.Prime2, &Info.Coefficient, &Info.ContainerName})
    Wipe(*part);
}

bool MyP12Class::GenerateContainerName(unsigned char* out, unsigned long* length) {
  if (!out || !length || RAND_bytes(out, static_cast<int>(kContainerNameLength)) != 1) return false;
  *length = kContainerNameLength;
  return true;
}

int MyP12Class::Execute(const char* path, const unsigned char* password, unsigned long passwordLength) {
  DebugClass& log = *pDebug;
  Info.FileName = path;
  log.LOG("myp12Class.Execute");
  IsBadPassword = false;
  CannotOpenFile = false;
  if (!path) {
    CannotOpenFile = true;
    return 0;
  }
  if (passwordLength > kMaxPasswordLength) return 0;

  LibCtxPtr ctx(OSSL_LIB_CTX_new());
  if (!ctx) return 0;
  ProviderPtr defaults(OSSL_PROVIDER_load(ctx.get(), "default"));
  // Without the legacy module only files with modern ciphers can be read.
  ProviderPtr legacy(OSSL_PROVIDER_load(ctx.get(), "legacy"));
  if (!defaults) return 0;

  log.LOG("filename", path);
  BioPtr file(BIO_new_file(path, "rb"));
  if (!file) {
    CannotOpenFile = true;
    ERR_clear_error();
    return 0;
  }
  log.LOG("d2i pkcs12 bio");
  Pkcs12Ptr p12(d2i_PKCS12_bio(file.get(), nullptr));
  ERR_clear_error();
  if (!p12) return 0;
  log.LOG("result=", 1ul);

  // The password as text of the given length.
  SecureBuffer text(passwordLength + 1);
  if (password && passwordLength) std::memcpy(text.data(), password, passwordLength);
  const char* pass = reinterpret_cast<const char*>(text.data());

  // A wrong password shows first in the integrity check, before any safe is
  // decrypted.
  if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), pass, -1)) {
    log.LOG("pass error");
    IsBadPassword = true;
    ERR_clear_error();
    return 0;
  }
  Decoder decoder{*this, log, ctx.get(), pass};
  int result = decoder.Safes(p12.get());
  // The certificate that carries the local key ID is what gets imported.
  if (result == 1 && Info.Certificate.Length == 0) result = 0;
  log.LOG("result", static_cast<unsigned long>(result));
  if (result != 1) WipeKey();
  ERR_clear_error();
  return result;
}
