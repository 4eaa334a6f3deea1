// The secret keys of one token as the secret key manager lists them: at
// most ten token objects of class CKO_SECRET_KEY, each with its handle and
// record, read through the token wrapper; and the writes of the manager's
// actions (create, edit, destroy). Every call runs while the caller has the
// polling thread paused.
#pragma once

#include <array>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "SecretKeyInfo.h"

class Tavu5Cryptoki;

namespace tolmar::secretkeys {

constexpr CK_ULONG kMaxKeys = 10;
// Label and key ID are read into buffers of the reported length, up to
// this many bytes; a longer value is left out of the record.
constexpr size_t kReadBufferBytes = 32;

class SecretKeyStore {
 public:
  explicit SecretKeyStore(Tavu5Cryptoki* cryptoki);

  // Count 0, every handle 0, every record reset.
  void InitializeKeyHandles();
  // Refreshes the token flag of the slot, searches the session's token for
  // its secret keys and reads each one's attributes. A failed call ends the
  // load with its result; what was read until then stays.
  CK_RV GetSecretKeys(CK_SLOT_ID slot, CK_SESSION_HANDLE session);

  CK_ULONG Count() const { return m_ulSecretKeyCount; }
  const CK_VEXA_SK_INFO& Key(size_t index) const { return m_secretKeys.at(index); }
  CK_OBJECT_HANDLE Handle(size_t index) const { return m_hSecretKeys.at(index); }
  // The key IDs handed to the properties form: the listed keys' IDs, the
  // entries beyond the count empty.
  std::array<wxString, kMaxKeys> KeyIds() const;

  // A new token secret key from the form's record (its handle is not kept).
  CK_RV Create(CK_SESSION_HANDLE session, const CK_VEXA_SK_INFO& key);
  // Label, key ID and usage flags of the listed key at `index`.
  CK_RV Edit(CK_SESSION_HANDLE session, size_t index, const CK_VEXA_SK_INFO& key);
  CK_RV Destroy(CK_SESSION_HANDLE session, size_t index);

 private:
  Tavu5Cryptoki* m_pCryptoki;
  std::array<CK_VEXA_SK_INFO, kMaxKeys> m_secretKeys;
  std::array<CK_OBJECT_HANDLE, kMaxKeys> m_hSecretKeys{};
  CK_ULONG m_ulSecretKeyCount = 0;
};

// The "Type" column: "AES 128/192/256" by length (empty for another AES
// length), "DES3" for two-key triple DES, "DES", and "ERROR" for any other
// type. Not translated.
wxString TypeText(CK_KEY_TYPE keyType, CK_ULONG keyValueLength);
wxString ModifiableText(CK_BBOOL modifiable);
// The status line after a load.
wxString FoundText(CK_ULONG count);
// The failure text of a refused creation.
wxString AddFailureText(CK_RV rv);

}  // namespace tolmar::secretkeys
