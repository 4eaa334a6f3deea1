/*
 * Turns a key record's text fields into the byte buffers a PKCS#11 template points into.
 * KeyDescription converts the label and the hex key ID and fills the nine attributes both
 * templates share. NewSecretKeyTemplate then appends modifiable flag, key type, value, token flag
 * and class. The attribute arrays hold pointers into the template's own members, so a template has
 * to stay alive until the cryptoki call that uses it has returned.
 */
#include "SecretKeyTemplate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <VexaPkcs11.h>

#include "SecretKeyForm.h"

namespace tolmar::secretkeys {

namespace {

CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length) { return {type, value, length}; }

// A length from the record never reaches beyond the buffer it describes.
CK_ULONG Within(CK_ULONG length, size_t capacity) { return std::min<CK_ULONG>(length, capacity); }

int HexDigit(wxUniChar c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c.GetValue() - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c.GetValue() - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c.GetValue() - 'a' + 10);
  return -1;
}

}  // namespace

size_t GetHexStringValue(const wxString& text, unsigned char* bytes, size_t capacity) {
  // Read straight from the text: a key value leaves no copy behind.
  const std::vector<tolmar::skform::Piece> tokens = tolmar::skform::Pieces(text);
  // Only the bytes the tokens will cover are zeroed. Example: "0A 1f G2" returns 3 and writes
  // 0x0A, 0x1F and 0x00, because G stops the inner loop at value 0; "ABC 12" stops at the
  // three-character token and leaves byte 0 at zero.
  std::memset(bytes, 0, std::min(tokens.size(), capacity));
  for (size_t j = 0; j < tokens.size() && j < capacity; ++j) {
    if (tokens[j].to - tokens[j].from != 2) break;
    // As strtoul reads it: the leading hexadecimal digits.
    unsigned value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const int digit = HexDigit(text[tokens[j].from + k]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes[j] = static_cast<unsigned char>(value & 0xFF);
  }
  // Counts every token, even those past `capacity` or after the token where conversion stopped.
  return tokens.size();
}

void LabelBytes(const wxString& label, unsigned char (&bytes)[kLabelBytes]) {
  std::memset(bytes, 0, kLabelBytes);
  // Example: U+00E9 becomes byte 0xE9, but U+0100 becomes 0x00.
  for (size_t i = 0; i < label.length() && i < kLabelBytes; ++i)
    bytes[i] = static_cast<unsigned char>(label[i].GetValue() & 0xFF);
}

KeyDescription::KeyDescription(const CK_VEXA_SK_INFO& key)
    : m_idLength(Within(key.keyIdLen, kHexBufferBytes)),
      m_usage{key.derive, key.encrypt, key.decrypt, key.sign, key.verify, key.wrap, key.unwrap} {
  LabelBytes(key.label, m_label);
  GetHexStringValue(key.keyId, m_id, sizeof m_id);
}

void KeyDescription::Fill(CK_ATTRIBUTE* attributes) {
  static const CK_ATTRIBUTE_TYPE kUsage[7] = {CKA_DERIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN,
                                              CKA_VERIFY, CKA_WRAP,    CKA_UNWRAP};
  attributes[0] = Attribute(CKA_LABEL, m_label, kLabelBytes);
  attributes[1] = Attribute(CKA_ID, m_id, m_idLength);
  // The usage flags take slots 2 to 8, in the order of m_usage; the caller's array must hold at
  // least nine entries.
  for (size_t i = 0; i < 7; ++i) attributes[2 + i] = Attribute(kUsage[i], &m_usage[i], 1);
}

NewSecretKeyTemplate::NewSecretKeyTemplate(const CK_VEXA_SK_INFO& key)
    : m_description(key), m_modifiable(key.modifiable), m_keyType(key.keyType) {
  GetHexStringValue(key.keyValue, m_value.data(), m_value.size());
  m_description.Fill(m_attributes.data());
  m_attributes[9] = Attribute(CKA_MODIFIABLE, &m_modifiable, 1);
  m_attributes[10] = Attribute(kKeyTypeCode, &m_keyType, sizeof m_keyType);
  // The value's length also comes from the record, clamped to the buffer, not from the number of
  // hex tokens parsed.
  m_attributes[11] = Attribute(CKA_VALUE, m_value.data(), Within(key.keyValueLen, m_value.size()));
  m_attributes[12] = Attribute(CKA_TOKEN, &m_token, 1);
  m_attributes[13] = Attribute(CKA_CLASS, &m_class, sizeof m_class);
}

EditSecretKeyTemplate::EditSecretKeyTemplate(const CK_VEXA_SK_INFO& key) : m_description(key) {
  m_description.Fill(m_attributes.data());
}

}  // namespace tolmar::secretkeys
