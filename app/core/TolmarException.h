// Builders of the user-visible failure texts: "<context> <description>".
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>
#include <wx/thread.h>

// Holds no state: both members are static and take a result code and an optional context.
class CryptokiException {
 public:
  static wxString GetErrDescription(CK_RV rv, const wxString& context);
  static wxString GetErrCode(CK_RV rv, const wxString& context);
};

// The application's own result codes of the certificate import and delete.
enum : CK_RV {
  // These codes run from 0xFFFF0001 to 0xFFFF0009, and each has a row in kCertificateTexts. They
  // fit in 32 bits, so the bracketed code shows them whole, e.g. 0xFFFF0001.
  TOLMAR_CERT_NOT_FOUND = 0xFFFF0001UL,
  TOLMAR_PUBLIC_KEY_NOT_FOUND = 0xFFFF0002UL,
  TOLMAR_PRIVATE_KEY_NOT_FOUND = 0xFFFF0003UL,
  TOLMAR_MATCHING_PUBLIC_KEY_MISSING = 0xFFFF0004UL,
  TOLMAR_MATCHING_PRIVATE_KEY_MISSING = 0xFFFF0005UL,
  TOLMAR_CERT_ID_INVALID = 0xFFFF0006UL,
  TOLMAR_CERT_DATA_INVALID = 0xFFFF0007UL,
  TOLMAR_CERT_FILE_ATTRIBUTES_INVALID = 0xFFFF0008UL,
  TOLMAR_FILE_OPEN_FAILED = 0xFFFF0009UL,
};

// All members are static. GetErrCode here takes no code and returns an empty string.
class TolmarException {
 public:
  static wxString GetPinErrDescription(CK_RV rv, bool isSoPin, const wxString& context);
  static wxString GetCertificateErrDescription(CK_RV rv, const wxString& context);
  static wxString GetSecretKeyErrDescription(CK_RV rv, const wxString& context);
  static wxString GetFullErrMessage(const wxString& first, const wxString& second);
  static wxString GetErrCode();
  static wxString GetErrMessage(const wxString& text, CK_RV code, const wxString& context);
};

class ThreadException {
 public:
  static wxString GetErrDescription(wxThreadError error, const wxString& context);
  static wxString GetErrCode(wxThreadError error, const wxString& context);
};
