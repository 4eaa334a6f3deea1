#include "SecretKeyTemplate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <VexaPkcs11.h>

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
  struct Token {
    size_t from, length;
  };
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.length()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t from = i;
    while (i < text.length() && text[i] != ' ') ++i;
    tokens.push_back({from, i - from});
  }
  std::memset(bytes, 0, std::min(tokens.size(), capacity));
  for (size_t j = 0; j < tokens.size() && j < capacity; ++j) {
    if (tokens[j].length != 2) break;
    // As strtoul reads it: the leading hexadecimal digits.
    unsigned value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const int digit = HexDigit(text[tokens[j].from + k]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes[j] = static_cast<unsigned char>(value & 0xFF);
  }
  return tokens.size();
}

void LabelBytes(const wxString& label, unsigned char (&bytes)[kLabelBytes]) {
  std::memset(bytes, 0, kLabelBytes);
  for (size_t i = 0; i < label.length() && i < kLabelBytes; ++i)
    bytes[i] = static_cast<unsigned char>(label[i].GetValue() & 0xFF);
}

NewSecretKeyTemplate::NewSecretKeyTemplate(const CK_VEXA_SK_INFO& key)
    : m_derive(key.derive),
      m_encrypt(key.encrypt),
      m_decrypt(key.decrypt),
      m_sign(key.sign),
      m_verify(key.verify),
      m_wrap(key.wrap),
      m_unwrap(key.unwrap),
      m_modifiable(key.modifiable),
      m_keyType(key.keyType) {
  LabelBytes(key.label, m_label);
  GetHexStringValue(key.keyId, m_id, sizeof m_id);
  GetHexStringValue(key.keyValue, m_value.data(), m_value.size());
  m_attributes = {
      Attribute(CKA_LABEL, m_label, kLabelBytes),
      Attribute(CKA_ID, m_id, Within(key.keyIdLen, sizeof m_id)),
      Attribute(CKA_DERIVE, &m_derive, 1),
      Attribute(CKA_ENCRYPT, &m_encrypt, 1),
      Attribute(CKA_DECRYPT, &m_decrypt, 1),
      Attribute(CKA_SIGN, &m_sign, 1),
      Attribute(CKA_VERIFY, &m_verify, 1),
      Attribute(CKA_WRAP, &m_wrap, 1),
      Attribute(CKA_UNWRAP, &m_unwrap, 1),
      Attribute(CKA_MODIFIABLE, &m_modifiable, 1),
      Attribute(kKeyTypeCode, &m_keyType, sizeof m_keyType),
      Attribute(CKA_VALUE, m_value.data(), Within(key.keyValueLen, m_value.size())),
      Attribute(CKA_TOKEN, &m_token, 1),
      Attribute(CKA_CLASS, &m_class, sizeof m_class),
  };
}

EditSecretKeyTemplate::EditSecretKeyTemplate(const CK_VEXA_SK_INFO& key)
    : m_derive(key.derive),
      m_encrypt(key.encrypt),
      m_decrypt(key.decrypt),
      m_sign(key.sign),
      m_verify(key.verify),
      m_wrap(key.wrap),
      m_unwrap(key.unwrap) {
  LabelBytes(key.label, m_label);
  GetHexStringValue(key.keyId, m_id, sizeof m_id);
  m_attributes = {
      Attribute(CKA_LABEL, m_label, kLabelBytes),
      Attribute(CKA_ID, m_id, Within(key.keyIdLen, sizeof m_id)),
      Attribute(CKA_DERIVE, &m_derive, 1),
      Attribute(CKA_ENCRYPT, &m_encrypt, 1),
      Attribute(CKA_DECRYPT, &m_decrypt, 1),
      Attribute(CKA_SIGN, &m_sign, 1),
      Attribute(CKA_VERIFY, &m_verify, 1),
      Attribute(CKA_WRAP, &m_wrap, 1),
      Attribute(CKA_UNWRAP, &m_unwrap, 1),
  };
}

}  // namespace tolmar::secretkeys
