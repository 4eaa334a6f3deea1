/*
 * Deletes token objects through the module wrapper and turns the outcome into status texts.
 * DeleteCertificate and DeleteAllCertificates read the dialog's CertificateStore without changing
 * it and destroy objects by the handles it holds. They report each DeleteStep to the optional
 * callback before starting it, and return a DeleteResult whose failedAt, rv and keyRecordMissing
 * later pick the text in DeleteFailureText or DeleteAllFailureText. New records come back in
 * result.store only when reloaded is set.
 */
#include "CertificateDeletion.h"

#include <wx/intl.h>

#include "CertificateDiscovery.h"
#include "Tavu5Cryptoki.h"
#include "TolmarException.h"

namespace tolmar::certificates {
namespace {

// The callback is optional; an empty std::function is skipped.
void Report(const DeleteProgress& progress, DeleteStep step) {
  if (progress) progress(step);
}

// The associated key of a certificate: the first associated record with
// its key index.
const CK_VEXA_KEY_INFO* AssociatedKey(const std::array<CK_VEXA_KEY_INFO, CertificateStore::kMaxObjects>& keys,
                                      CK_ULONG count, CK_BYTE keyIndex) {
  // Only records that AssociateKeys marked as taken are considered, so the record found is the one
  // a certificate was given; nullptr when none within count.
  for (CK_ULONG i = 0; i < count; ++i)
    if (keys[i].isAssociated && keys[i].keyIndex == keyIndex) return &keys[i];
  return nullptr;
}

}  // namespace

DeleteResult DeleteCertificate(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const CertificateStore& store,
                               int index, const DeleteProgress& progress) {
  DeleteResult result;
  // A negative index or one past the count destroys nothing, and failedAt stays Certificate, so
  // the default text is shown.
  if (index < 0 || static_cast<CK_ULONG>(index) >= store.m_ulCertificateCount) {
    result.rv = TOLMAR_CERT_NOT_FOUND;
    return result;
  }
  const CK_VEXA_CERT_INFO& certificate = store.m_certificates[index];
  Report(progress, DeleteStep::Certificate);
  // The certificate goes first; if it fails, neither key is touched and reloaded stays false.
  result.rv = cryptoki.DestroyObject(session, store.m_hCertificates[index]);
  if (result.rv != CKR_OK) return result;

  struct Half {
    bool present;
    CK_BYTE keyIndex;
    const std::array<CK_VEXA_KEY_INFO, CertificateStore::kMaxObjects>& keys;
    CK_ULONG count;
    const std::array<CK_OBJECT_HANDLE, CertificateStore::kMaxObjects>& handles;
    DeleteStep step;
  };
  // Private key before public key; a half the certificate holds no key for is skipped.
  const Half halves[] = {
      {certificate.hasPrivateKey != CK_FALSE, certificate.privateKeyIndex, store.m_privateKeys,
       store.m_ulPrivateKeyCount, store.m_hPrivateKeys, DeleteStep::PrivateKey},
      {certificate.hasPublicKey != CK_FALSE, certificate.publicKeyIndex, store.m_publicKeys,
       store.m_ulPublicKeyCount, store.m_hPublicKeys, DeleteStep::PublicKey},
  };
  for (const Half& half : halves) {
    if (!half.present) continue;
    // failedAt is set before the step, so any early return below names the step that failed.
    result.failedAt = half.step;
    Report(progress, half.step);
    const CK_VEXA_KEY_INFO* key = AssociatedKey(half.keys, half.count, half.keyIndex);
    // With no module code to describe, DeleteFailureText shows only the context for this case.
    if (key == nullptr) {
      result.keyRecordMissing = true;
      result.rv = TOLMAR_CERT_NOT_FOUND;  // any non-zero value: the text says what is missing
      return result;
    }
    // ulIndex is the record's packed position from the last load, so it indexes the handle array
    // of that same load.
    result.rv = cryptoki.DestroyObject(session, half.handles[key->ulIndex]);
    // The certificate is already destroyed here; the failure returns with reloaded false and the
    // token is not read again.
    if (result.rv != CKR_OK) return result;
  }

  result.failedAt = DeleteStep::Refreshing;
  Report(progress, DeleteStep::Refreshing);
  // rv and reloadRv both take the reload's result, so a failed read surfaces with failedAt
  // Refreshing.
  result.rv = result.reloadRv = LoadCertificateRecords(cryptoki, session, result.store);
  result.reloaded = true;
  return result;
}

DeleteResult DeleteAllCertificates(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const CertificateStore& store,
                                   const DeleteProgress& progress) {
  DeleteResult result;
  result.failedAt = DeleteStep::AllObjects;
  Report(progress, DeleteStep::AllObjects);
  // Order of destruction: certificates, then public keys, then private keys.
  const std::pair<const std::array<CK_OBJECT_HANDLE, CertificateStore::kMaxObjects>*, CK_ULONG> groups[] = {
      {&store.m_hCertificates, store.m_ulCertificateCount},
      {&store.m_hPublicKeys, store.m_ulPublicKeyCount},
      {&store.m_hPrivateKeys, store.m_ulPrivateKeyCount},
  };
  // The inner condition also keeps every later group from running once rv fails, so destruction
  // ends at the first failure.
  for (const auto& [handles, count] : groups)
    for (CK_ULONG i = 0; i < count && result.rv == CKR_OK; ++i)
      result.rv = cryptoki.DestroyObject(session, (*handles)[i]);
  if (result.rv == CKR_OK) {
    // Everything of the last load is gone: the records are reset, the token
    // is not read again.
    Report(progress, DeleteStep::Refreshing);
    // result.store starts empty; this gives it the reset state a load begins from.
    result.store.InitializeObjectHandles();
    result.reloaded = true;
    return result;
  }
  // What is left is shown; the reload's own result is not looked at.
  result.reloadRv = LoadCertificateRecords(cryptoki, session, result.store);
  result.reloaded = true;
  return result;
}

wxString DeleteFailureText(const DeleteResult& result) {
  // Certificate and AllObjects fall through to the default text.
  switch (result.failedAt) {
    case DeleteStep::PrivateKey:
    case DeleteStep::PublicKey: {
      const wxString context = result.failedAt == DeleteStep::PrivateKey
                                   ? _("Failed to get the associated private key.")
                                   : _("Failed to get the associated public key.");
      return result.keyRecordMissing ? TolmarException::GetFullErrMessage(context, wxEmptyString)
                                     : CryptokiException::GetErrDescription(result.rv, context);
    }
    case DeleteStep::Refreshing:
      return CryptokiException::GetErrDescription(result.rv, _("Failed to refresh certificate list."));
    default:
      return CryptokiException::GetErrDescription(result.rv, _("Failed to delete the certificate."));
  }
}

wxString DeleteAllFailureText(const DeleteResult& result, bool moreThanOne) {
  return CryptokiException::GetErrDescription(
      result.rv, moreThanOne ? _("Failed to delete all certificates.") : _("Failed to delete the certificate."));
}

}  // namespace tolmar::certificates
