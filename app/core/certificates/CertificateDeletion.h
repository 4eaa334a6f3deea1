// Deleting one certificate with its associated keys, or every object of the
// last load. Module calls only: the delete workers run these, and the
// dialog turns the result into its texts on the main thread.
#pragma once

#include <functional>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "CertificateRecords.h"

class Tavu5Cryptoki;

namespace tolmar::certificates {

// Where a deletion stands; reported as it goes.
enum class DeleteStep {
  Certificate,   // destroying the certificate
  PrivateKey,    // its associated private key
  PublicKey,     // its associated public key
  Refreshing,    // reading the token again
  AllObjects,    // destroying every object of the last load
};
using DeleteProgress = std::function<void(DeleteStep)>;

struct DeleteResult {
  CK_RV rv = CKR_OK;
  DeleteStep failedAt = DeleteStep::Certificate;
  bool keyRecordMissing = false;  // no associated key record for the certificate's key index
  bool reloaded = false;          // `store` replaces the dialog's records
  CK_RV reloadRv = CKR_OK;        // the reload's result; the tree stays empty when it failed
  CertificateStore store;
};

// Destroys certificate `index` of `store` and the keys associated with it,
// then reads the token again.
DeleteResult DeleteCertificate(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const CertificateStore& store,
                               int index, const DeleteProgress& progress);

// Destroys every certificate, then every public and every private key of
// `store`, stopping at the first failure. On success the records are reset
// without reading the token; after a failure they are read again.
DeleteResult DeleteAllCertificates(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const CertificateStore& store,
                                   const DeleteProgress& progress);

// The status line texts of a failed deletion; `moreThanOne` picks the
// plural context of Delete All.
wxString DeleteFailureText(const DeleteResult& result);
wxString DeleteAllFailureText(const DeleteResult& result, bool moreThanOne);

}  // namespace tolmar::certificates
