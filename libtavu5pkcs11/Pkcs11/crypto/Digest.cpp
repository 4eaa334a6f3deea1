// C_DigestInit, C_Digest, C_DigestUpdate and C_DigestFinal: SHA-1, MD5,
// SHA-256 and SHA-512 on the host, each session with its own contexts.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "CryptoCommon.h"
#include "Debug.h"
#include "Entries.h"

namespace {

// Data reach the hash in pieces of at most this many bytes.
constexpr CK_ULONG kPiece = 65535;

// A mechanism of 0 means no digest is running. A matching entry without a context also counts as
// not initialized.
const DigestTableEntry* ActiveEntry(CK_SESSION_OBJECT& session) {
  const CK_MECHANISM_TYPE active = session.DigestData.Mechanism;
  if (active == 0) return nullptr;
  for (const DigestTableEntry& entry : session.pCipher->DigestEntries)
    if (entry.Mechanism == active && entry.Context) return &entry;
  return nullptr;
}

// Clearing the mechanism is the whole ending. The context keeps its state until the next
// C_DigestInit re-initializes it.
void EndDigest(CK_SESSION_OBJECT& session) { session.DigestData.Mechanism = 0; }

// The do-while runs at least once, so zero length still makes one EVP_DigestUpdate of 0 bytes.
// Example: 150000 bytes go in as 65535, 65535 and 18930.
bool Feed(const DigestTableEntry& entry, const unsigned char* data, CK_ULONG length) {
  do {
    const CK_ULONG piece = std::min(length, kPiece);
    if (EVP_DigestUpdate(entry.Context, data, piece) != 1) return false;
    data += piece;
    length -= piece;
  } while (length > 0);
  return true;
}

// Finishes the digest into out (L bytes) and ends the operation.
bool Finish(CK_SESSION_OBJECT& session, const DigestTableEntry& entry, unsigned char* out) {
  // Success needs both a good EVP result and exactly entry.Length bytes.
  unsigned int produced = 0;
  const bool ok = EVP_DigestFinal_ex(entry.Context, out, &produced) == 1 && produced == entry.Length;
  // The operation ends whether or not finishing succeeded, since the finalized context cannot take
  // more data.
  session.DigestData.Mechanism = 0;
  return ok;
}

}  // namespace

CK_RV entries::C_DigestInit(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, CardCheck::Recent); rv != CKR_OK) return rv;
  // Any digest in progress is dropped before the arguments are checked, so a failed init leaves
  // none active.
  session->DigestData.Mechanism = 0;
  if (!pMechanism) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  f.Param("pMechanism->mechanism", pMechanism->mechanism);
  CK_FLAGS flags = 0;
  // The mechanism must advertise CKF_DIGEST in the session's mechanism list.
  const CK_RV rv = crypto::MechanismFlags(*session, pMechanism->mechanism, &flags);
  if (rv != CKR_OK) return f.Error(rv, "C_GetMechanismInfo Error");
  if (!(flags & CKF_DIGEST)) return f.Error(CKR_MECHANISM_INVALID, "Mechanism Invalid");
  CipherClass& cipher = *session->pCipher;
  // This finds the first entry for the mechanism that has a context. An entry without a context
  // counts as an unknown mechanism.
  const DigestTableEntry* entry = std::find_if(
      std::begin(cipher.DigestEntries), std::end(cipher.DigestEntries),
      [&](const DigestTableEntry& e) { return e.Mechanism == pMechanism->mechanism && e.Context; });
  if (entry == std::end(cipher.DigestEntries)) return f.Error(CKR_MECHANISM_INVALID, "Mechanism Invalid");
  // Re-initializing discards whatever state an earlier digest left in the context.
  if (EVP_DigestInit_ex(entry->Context, entry->Algorithm(), nullptr) != 1)
    return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
  cipher.DigestTable = cipher.DigestEntries;
  // The mechanism is recorded only after the context is ready; ActiveEntry looks for it.
  session->DigestData.Mechanism = pMechanism->mechanism;
  return f.Ok();
}

CK_RV entries::C_Digest(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                        CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  f.Param("hSession", hSession);
  f.Param("ulDataLen", ulDataLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, CardCheck::Recent); rv != CKR_OK) return rv;
  const DigestTableEntry* entry = ActiveEntry(*session);
  if (!entry) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndDigest);
  if (!pulDigestLen || (!pData && ulDataLen > 0)) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // The length is settled before hashing, so a length query consumes no data and the operation
  // stays open.
  if (CK_RV rv = crypto::LengthProtocol(f, pDigest, pulDigestLen, entry->Length); rv != crypto::kOutputFits)
    return rv;
  // Null data with zero length reaches Feed, which hashes nothing.
  if (!Feed(*entry, pData, ulDataLen) || !Finish(*session, *entry, pDigest)) {
    session->DigestData.Mechanism = 0;
    return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
  }
  *pulDigestLen = entry->Length;
  dc.LOGArrayHex("C_Digest() RESULT", pDigest, entry->Length);
  return f.Ok();
}

CK_RV entries::C_DigestUpdate(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  f.Param("hSession", hSession);
  f.Param("ulPartLen", ulPartLen);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, CardCheck::Recent); rv != CKR_OK) return rv;
  const DigestTableEntry* entry = ActiveEntry(*session);
  if (!entry) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndDigest);
  if (!pPart && ulPartLen > 0) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // Empty parts skip the hash entirely.
  if (ulPartLen > 0 && !Feed(*entry, pPart, ulPartLen)) {
    session->DigestData.Mechanism = 0;
    return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
  }
  return f.Ok();
}

CK_RV entries::C_DigestFinal(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                             CK_ULONG_PTR pulDigestLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = crypto::OpenSession(f, hSession, &session, CardCheck::Recent); rv != CKR_OK) return rv;
  const DigestTableEntry* entry = ActiveEntry(*session);
  if (!entry) return f.Error(CKR_OPERATION_NOT_INITIALIZED, "Operation not Initialized");
  crypto::EndOnError ending(f, hSession, EndDigest);
  if (!pulDigestLen) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // A query or a too-small buffer returns before Finish, so the context remains open for the
  // retry.
  if (CK_RV rv = crypto::LengthProtocol(f, pDigest, pulDigestLen, entry->Length, "Buffer Too Small");
      rv != crypto::kOutputFits)
    return rv;
  if (!Finish(*session, *entry, pDigest)) return f.Error(CKR_FUNCTION_FAILED, "Function Failed");
  *pulDigestLen = entry->Length;
  return f.Ok();
}
