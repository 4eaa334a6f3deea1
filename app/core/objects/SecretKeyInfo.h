// The record of one secret key, shared by the secret key manager (which
// lists ten of them) and the secret key properties form (which edits one).
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "TolmarFunction.h"

struct CK_VEXA_SK_INFO {
  wxString label;                        // CKA_LABEL
  CK_KEY_TYPE keyType = ~CK_KEY_TYPE{0};  // CKK_DES, CKK_DES2 or CKK_AES; all bits set: none read
  wxString keyId;                        // CKA_ID as "0A 1B 2C"
  CK_ULONG keyIdLen = 0;                 // bytes of the key ID, 1 to 32
  wxString keyValue;                     // CKA_VALUE as hex pairs; only a new key carries one
  CK_ULONG keyValueLen = 0;              // 8, 16, 24 or 32
  CK_BBOOL modifiable = CK_FALSE;
  CK_BBOOL encrypt = CK_FALSE;
  CK_BBOOL decrypt = CK_FALSE;
  CK_BBOOL sign = CK_FALSE;
  CK_BBOOL verify = CK_FALSE;
  CK_BBOOL wrap = CK_FALSE;
  CK_BBOOL unwrap = CK_FALSE;
  CK_BBOOL derive = CK_FALSE;

  CK_VEXA_SK_INFO() = default;
  CK_VEXA_SK_INFO(const CK_VEXA_SK_INFO&) = default;
  // The key value is overwritten before it is replaced or dropped.
  CK_VEXA_SK_INFO& operator=(const CK_VEXA_SK_INFO& other) {
    if (this != &other) {
      TolmarFunction::WipeString(keyValue);
      label = other.label;
      keyType = other.keyType;
      keyId = other.keyId;
      keyIdLen = other.keyIdLen;
      keyValue = other.keyValue;
      keyValueLen = other.keyValueLen;
      modifiable = other.modifiable;
      encrypt = other.encrypt;
      decrypt = other.decrypt;
      sign = other.sign;
      verify = other.verify;
      wrap = other.wrap;
      unwrap = other.unwrap;
      derive = other.derive;
    }
    return *this;
  }
  ~CK_VEXA_SK_INFO() { TolmarFunction::WipeString(keyValue); }

  // Back to the values of a record nothing was read into.
  void Reset() { *this = CK_VEXA_SK_INFO(); }
};
