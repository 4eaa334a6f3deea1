// The PKCS#11 templates with which the secret key manager creates and edits
// a token's secret keys. Each template owns the buffers its attributes
// point into (the key value in a buffer wiped on destruction), so it cannot
// be copied.
#pragma once

#include <array>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "SecretKeyInfo.h"
#include "SecureBuffer.h"

namespace tolmar::secretkeys {

// Sizes of the write buffers: the label, and the key ID and key value.
constexpr size_t kLabelBytes = 32;
constexpr size_t kHexBufferBytes = 256;

// Blank-separated hexadecimal pairs into bytes: token j (a run of blanks is
// one separator) goes to byte j, low 8 bits; the conversion stops at the
// first token that is not two characters long and never writes past
// `capacity`. Returns the number of tokens, whose first bytes are zeroed.
size_t GetHexStringValue(const wxString& text, unsigned char* bytes, size_t capacity);

// The label as one byte per character (its low 8 bits) in a zeroed 32-byte
// buffer; characters beyond 32 are dropped.
void LabelBytes(const wxString& label, unsigned char (&bytes)[kLabelBytes]);

// Label, key ID and the seven usage flags: how both templates begin.
class KeyDescription {
 public:
  static constexpr CK_ULONG kCount = 9;

  explicit KeyDescription(const CK_VEXA_SK_INFO& key);
  KeyDescription(const KeyDescription&) = delete;
  KeyDescription& operator=(const KeyDescription&) = delete;

  // The nine attributes, pointing into this object.
  void Fill(CK_ATTRIBUTE* attributes);

 private:
  unsigned char m_label[kLabelBytes] = {};
  unsigned char m_id[kHexBufferBytes] = {};
  CK_ULONG m_idLength;
  CK_BBOOL m_usage[7];  // derive, encrypt, decrypt, sign, verify, wrap, unwrap
};

// The 14 attributes of a new token secret key, in the order the token
// module relies on: it finds the key type only as the 11th attribute, under
// the type code with all 64 bits set.
class NewSecretKeyTemplate {
 public:
  static constexpr CK_ULONG kCount = 14;
  static constexpr CK_ATTRIBUTE_TYPE kKeyTypeCode = ~CK_ATTRIBUTE_TYPE{0};

  explicit NewSecretKeyTemplate(const CK_VEXA_SK_INFO& key);
  NewSecretKeyTemplate(const NewSecretKeyTemplate&) = delete;
  NewSecretKeyTemplate& operator=(const NewSecretKeyTemplate&) = delete;

  CK_ATTRIBUTE_PTR Attributes() { return m_attributes.data(); }
  CK_ULONG Count() const { return kCount; }

 private:
  KeyDescription m_description;
  CK_BBOOL m_modifiable;
  CK_KEY_TYPE m_keyType;
  SecureBuffer m_value{kHexBufferBytes};
  CK_BBOOL m_token = CK_TRUE;
  CK_OBJECT_CLASS m_class = CKO_SECRET_KEY;
  std::array<CK_ATTRIBUTE, kCount> m_attributes;
};

// The 9 attributes an edit writes. Key type, value and the modifiable flag
// are never changed.
class EditSecretKeyTemplate {
 public:
  static constexpr CK_ULONG kCount = KeyDescription::kCount;

  explicit EditSecretKeyTemplate(const CK_VEXA_SK_INFO& key);
  EditSecretKeyTemplate(const EditSecretKeyTemplate&) = delete;
  EditSecretKeyTemplate& operator=(const EditSecretKeyTemplate&) = delete;

  CK_ATTRIBUTE_PTR Attributes() { return m_attributes.data(); }
  CK_ULONG Count() const { return kCount; }

 private:
  KeyDescription m_description;
  std::array<CK_ATTRIBUTE, kCount> m_attributes;
};

}  // namespace tolmar::secretkeys
