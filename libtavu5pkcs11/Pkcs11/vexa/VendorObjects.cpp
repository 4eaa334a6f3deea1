// The vendor entries on token objects: C_VEXA_LoadCert imports a PKCS#12
// file (certificate and RSA key pair) that the module reads itself, with no
// shell and no working copy; C_VEXA_FindPriPubKey finds the other half of a
// key pair.
#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "MyP12Class.h"
#include "Reader.h"
#include "Session.h"
#include "SessionToken.h"
#include "Tavu5Token.h"
#include "TokenState.h"
#include "TokenStore.h"
#include "VendorCommon.h"

namespace {

void DumpPart(const char* title, const DataObjectType& part) {
  if (part.Value && part.Length) dc.LOGArrayHexAscii(title, part.Value, part.Length);
}

}  // namespace

CK_RV entries::C_VEXA_LoadCert(EntryFrame& f, CK_SESSION_HANDLE hSession, const char* pPath, CK_BYTE_PTR pPassword,
                               CK_ULONG ulPasswordLen) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kModifyLookup, &session); rv != CKR_OK) return rv;
  if (!pPath || (!pPassword && ulPasswordLen) || ulPasswordLen > MyP12Class::kMaxPasswordLength)
    return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  dc.LOG("C_VEXA_LoadCert: File PATH ", pPath);

  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  // Nothing of the file is read for a caller who is not logged in.
  if (!token.IsLoggedIn())
    return f.Verbatim("C_VEXA_LoadCert()() Exit - ERROR: CKR_USER_NOT_LOGGED_IN ", CKR_USER_NOT_LOGGED_IN);

  MyP12Class p12(&dc);
  if (p12.Execute(pPath, pPassword, ulPasswordLen) != 1) {
    if (p12.CannotOpenFile) return f.Error(CKR_GENERAL_ERROR, "Device Error");
    if (p12.IsBadPassword) return f.Error(CKR_PIN_INCORRECT, "Certificate password->CKR_PIN_INCORRECT");
    return f.Error(CKR_DATA_INVALID, "Certificate error->CKR_DATA_INVALID");
  }
  const MyP12Class::P12Info& info = p12.Info;
  DumpPart("ID", info.ContainerName);
  DumpPart("LABEL", info.Label);
  DumpPart("ISSUER", info.Issuer);
  DumpPart("SUBJ", info.Subject);
  DumpPart("EXPO", info.PublicExponent);
  DumpPart("MOD", info.Modulus);
  const CK_RV rv = p12.FileToCard(&access.Facade(), &token);
  // The next search reads the token again, whatever reached it.
  token.ReloadObjects = 1;
  if (rv != CKR_OK) return f.Error(rv, "FileToCard Error");
  // The import is on the token: a card gone before its figures are written
  // leaves them to be measured again.
  access.Store().ObjectRecorded();
  return f.Ok();
}

CK_RV entries::C_VEXA_FindPriPubKey(EntryFrame& f, CK_SESSION_HANDLE hSession, CK_BYTE direction, CK_BYTE keyIndex,
                                    CK_BYTE_PTR pOut) {
  f.Param("hSession", hSession);
  CK_SESSION_OBJECT* session = nullptr;
  if (CK_RV rv = ResolveSession(f, hSession, kVendorSession, &session); rv != CKR_OK) return rv;
  if (!pOut) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  const CK_SLOT_ID slot = session->SessionInfo.slotID;
  CTokenInfo& token = gTokenInfo[slot];
  TokenAccess access = SessionToken(*session, TokenAccess::Transaction::Held);
  if (!token.IsLoggedIn()) return f.Error(CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN");
  const int n = access.Store().PairedKey(direction, keyIndex);
  if (n == -1) return f.Error(CKR_CANCEL, "SelectFile 5150 Error");
  *pOut = 0;
  if (n == -2) return f.Error(CKR_CANCEL, "SelectFile 5151 Error");
  if (n > 0) *pOut = static_cast<CK_BYTE>(n);
  if (direction == 0) return f.Ok(n > 0 ? "Matching public key found" : "No matching public key found");
  return f.Ok(n > 0 ? "Matching private key found" : "No matching private key found");
}
