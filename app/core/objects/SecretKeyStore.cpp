/*
 * Loads a token's secret keys into fixed arrays of ten handles and ten records, and sends the
 * manager's create, edit and destroy requests through the cryptoki wrapper. GetSecretKeys clears
 * both arrays, searches for secret-key objects on the token, then reads each key in two
 * GetAttributeValue calls: the first reports the label and ID lengths, SizedBuffer allocates
 * buffers of those lengths, and the second fills them. Edit and Destroy take an index into the
 * handles of the last load, so they rely on GetSecretKeys having run. The free functions turn
 * record values into the texts the manager shows.
 */
#include "SecretKeyStore.h"

#include <cstring>
#include <vector>

#include <wx/intl.h>

#include "ObjectSearch.h"
#include "SecretKeyTemplate.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"
#include "TolmarException.h"
#include "TolmarFunction.h"

namespace tolmar::secretkeys {

namespace {

// Attributes read of each key; without the last one when the module
// refuses to give the value length.
constexpr CK_ULONG kFullRead = 12;
constexpr CK_ULONG kReducedRead = 11;

// A buffer of the length the module reported, or none when the value does
// not fit the record (it is then only measured again).
struct SizedBuffer {
  std::vector<unsigned char> bytes;
  bool skipped = false;

  void SizeFor(CK_ATTRIBUTE& attribute, const char* name) {
    const CK_ULONG reported = attribute.ulValueLen;
    // Example: a 40-byte label is skipped and its record label stays zero bytes, while an 8-byte
    // ID gets an 8-byte buffer.
    skipped = reported > kReadBufferBytes;
    if (skipped) {
      dc.LOG((std::string("SecretKeyManagerDlg::GetSecretKeys() - ") + name + " does not fit, skipped: length =")
                 .c_str(),
             reported, false, true);
      attribute.pValue = nullptr;
      return;
    }
    bytes.assign(reported, 0);
    // A reported length of 0 gets no buffer, so the second read asks only for the length again.
    attribute.pValue = bytes.empty() ? nullptr : bytes.data();
  }
  // The bytes the second read returned, never more than were allocated.
  size_t Read(const CK_ATTRIBUTE& attribute) const {
    if (skipped || attribute.pValue == nullptr) return 0;
    return attribute.ulValueLen < bytes.size() ? attribute.ulValueLen : bytes.size();
  }
};

}  // namespace

SecretKeyStore::SecretKeyStore(Tavu5Cryptoki* cryptoki) : m_pCryptoki(cryptoki) {}

void SecretKeyStore::InitializeKeyHandles() {
  m_ulSecretKeyCount = 0;
  m_hSecretKeys.fill(0);
  for (CK_VEXA_SK_INFO& key : m_secretKeys) key.Reset();
}

CK_RV SecretKeyStore::GetSecretKeys(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
  InitializeKeyHandles();
  CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
  CK_BBOOL onToken = CK_TRUE;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_TOKEN, &onToken, 1}};
  CK_RV rv = tolmar::objects::FindListedObjects(*m_pCryptoki, slot, session, search, 2, m_hSecretKeys.data(),
                                                kMaxKeys, m_ulSecretKeyCount);
  if (rv != CKR_OK || m_ulSecretKeyCount == 0) return rv;

  // Declared outside the loop, so once one key refuses, every later key is also read with the
  // reduced list.
  CK_ULONG n = kFullRead;
  for (size_t i = 0; i < m_ulSecretKeyCount; ++i) {
    CK_VEXA_SK_INFO& key = m_secretKeys[i];
    // Label and ID start with no buffer, so the first call only reports their lengths; the other
    // entries point straight into the record.
    CK_ATTRIBUTE read[kFullRead] = {
        {CKA_LABEL, nullptr, 0},
        {CKA_ID, nullptr, 0},
        {CKA_KEY_TYPE, &key.keyType, sizeof key.keyType},
        {CKA_MODIFIABLE, &key.modifiable, 1},
        {CKA_DERIVE, &key.derive, 1},
        {CKA_ENCRYPT, &key.encrypt, 1},
        {CKA_DECRYPT, &key.decrypt, 1},
        {CKA_SIGN, &key.sign, 1},
        {CKA_VERIFY, &key.verify, 1},
        {CKA_WRAP, &key.wrap, 1},
        {CKA_UNWRAP, &key.unwrap, 1},
        {CKA_VALUE_LEN, &key.keyValueLen, sizeof key.keyValueLen},
    };
    rv = m_pCryptoki->GetAttributeValue(session, m_hSecretKeys[i], read, n);
    if (rv == CKR_KEY_UNEXTRACTABLE) {
      // Clears whatever lengths the refused call left, so the lengths used below are only those
      // the reduced read reports.
      read[0].ulValueLen = read[1].ulValueLen = 0;
      rv = m_pCryptoki->GetAttributeValue(session, m_hSecretKeys[i], read, kReducedRead);
      if (rv != CKR_OK) return rv;
      n = kReducedRead;
    }
    if (rv != CKR_OK) return rv;

    key.keyIdLen = read[1].ulValueLen;
    SizedBuffer label, id;
    label.SizeFor(read[0], "CKA_LABEL");
    id.SizeFor(read[1], "CKA_ID");
    // Same template, now with the label and ID buffers attached, fills the bytes.
    rv = m_pCryptoki->GetAttributeValue(session, m_hSecretKeys[i], read, n);
    if (rv != CKR_OK) return rv;
    // CKA_VALUE_LEN was not read, so the record gets length 16, which TypeText shows as "AES 128"
    // for an AES key.
    if (n == kReducedRead) key.keyValueLen = 16;

    // Zero-filled, so a label shorter than 32 bytes, or a skipped one, is padded with zero bytes.
    unsigned char label32[kReadBufferBytes] = {};
    if (const size_t length = label.Read(read[0])) std::memcpy(label32, label.bytes.data(), length);
    key.label = TolmarFunction::StringifiedTokenLabel(label32);
    key.keyIdLen = id.skipped ? 0 : id.Read(read[1]);
    // For an ID of length 0 the buffer may be empty and data() may be null, but no bytes are then
    // read.
    key.keyId = TolmarFunction::StringifiedByteArray(id.bytes.data(), key.keyIdLen);
  }
  return CKR_OK;
}

std::array<wxString, kMaxKeys> SecretKeyStore::KeyIds() const {
  std::array<wxString, kMaxKeys> ids;
  // Entries from the count up to ten stay default-constructed empty strings.
  for (size_t i = 0; i < m_ulSecretKeyCount; ++i) ids[i] = m_secretKeys[i].keyId;
  return ids;
}

CK_RV SecretKeyStore::Create(CK_SESSION_HANDLE session, const CK_VEXA_SK_INFO& key) {
  NewSecretKeyTemplate attributes(key);
  CK_OBJECT_HANDLE created = 0;
  // The new object's handle is discarded; the key appears in the list only after the next
  // GetSecretKeys.
  return m_pCryptoki->CreateCryptoObject(session, attributes.Attributes(), attributes.Count(), &created);
}

CK_RV SecretKeyStore::Edit(CK_SESSION_HANDLE session, size_t index, const CK_VEXA_SK_INFO& key) {
  EditSecretKeyTemplate attributes(key);
  // at() throws std::out_of_range for an index of ten or more; an index at or past the count
  // refers to a handle cleared to 0 by the last load.
  return m_pCryptoki->SetAttributeValue(session, m_hSecretKeys.at(index), attributes.Attributes(),
                                        attributes.Count());
}

CK_RV SecretKeyStore::Destroy(CK_SESSION_HANDLE session, size_t index) {
  return m_pCryptoki->DestroyObject(session, m_hSecretKeys.at(index));
}

wxString TypeText(CK_KEY_TYPE keyType, CK_ULONG keyValueLength) {
  switch (keyType) {
    case CKK_AES:
      if (keyValueLength == 32) return "AES 256";
      if (keyValueLength == 24) return "AES 192";
      if (keyValueLength == 16) return "AES 128";
      return wxString();
    case CKK_DES2:
      return "DES3";
    case CKK_DES:
      return "DES";
    default:
      return "ERROR";
  }
}

wxString ModifiableText(CK_BBOOL modifiable) { return modifiable ? "True" : "False"; }

wxString FoundText(CK_ULONG count) {
  if (count == 0) return _("There is no secret key in the token.");
  if (count == 1) return _("There is only 1 secret key found in the token.");
  // TRANSLATORS: %d is 2 or more; one secret key has its own text.
  return wxString::Format(_("There are %d secret keys found in the token."), static_cast<int>(count));
}

wxString AddFailureText(CK_RV rv) {
  const wxString context = _("Failed to add the secret key.");
  // These two result codes get the secret-key description; every other code gets the generic
  // cryptoki description.
  if (rv == CKR_DEVICE_MEMORY || rv == static_cast<CK_RV>(-2))
    return TolmarException::GetSecretKeyErrDescription(rv, context);
  return CryptokiException::GetErrDescription(rv, context);
}

}  // namespace tolmar::secretkeys
