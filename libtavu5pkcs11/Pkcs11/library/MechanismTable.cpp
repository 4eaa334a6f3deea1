// The mechanism table, the same for every slot and token, and the two calls
// that read it (for both modules). Neither ever touches a card.
#include <algorithm>
#include <iterator>

#include "Debug.h"
#include "EntryFrame.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "TokenState.h"

namespace {

// Pairs a mechanism type with the info that GetMechanismInfo copies out unchanged.
struct MechanismRow {
  CK_MECHANISM_TYPE type;
  CK_MECHANISM_INFO info;
};

// Sizes in bits for RSA (and the digest rows), in bytes for symmetric keys.
constexpr MechanismRow kMechanisms[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, {512, 2048, 0x10001}},
    {CKM_RSA_PKCS, {512, 2048, 0x67B01}},
    {CKM_RSA_X_509, {512, 2048, 0x60301}},
    {CKM_SHA_1, {512, 2048, 0x401}},
    {CKM_MD5, {512, 2048, 0x401}},
    {CKM_SHA256, {512, 2048, 0x401}},
    {CKM_SHA512, {512, 2048, 0x401}},
    {CKM_AES_ECB, {16, 32, 0x60301}},
    {CKM_AES_CBC, {16, 32, 0x60301}},
    {CKM_AES_CBC_PAD, {16, 32, 0x60301}},
    {CKM_DES_ECB, {8, 8, 0x60301}},
    {CKM_DES_CBC, {8, 8, 0x60301}},
    {CKM_DES_CBC_PAD, {8, 8, 0x60301}},
    {CKM_DES3_ECB, {16, 24, 0x60301}},
    {CKM_DES3_CBC, {16, 24, 0x60301}},
    {CKM_DES3_CBC_PAD, {16, 24, 0x60301}},
    {CKM_AES_KEY_GEN, {16, 32, 0x8001}},
    {CKM_DES_KEY_GEN, {8, 8, 0x8001}},
    {CKM_DES2_KEY_GEN, {16, 16, 0x8001}},
    {CKM_DES3_KEY_GEN, {24, 24, 0x8001}},
    {CKM_DES_CBC_ENCRYPT_DATA, {8, 8, 0x80001}},
    {CKM_DES_ECB_ENCRYPT_DATA, {8, 8, 0x80001}},
    {CKM_DES3_ECB_ENCRYPT_DATA, {8, 24, 0x80001}},
    {CKM_DES3_CBC_ENCRYPT_DATA, {8, 24, 0x80001}},
    {CKM_AES_ECB_ENCRYPT_DATA, {16, 16, 0x80001}},
    {CKM_AES_CBC_ENCRYPT_DATA, {16, 16, 0x80001}},
    {CKM_SHA256_RSA_PKCS, {512, 2048, 0x2801}},
    {CKM_SHA1_RSA_PKCS, {512, 2048, 0x2801}},
};
constexpr CK_ULONG kMechanismCount = std::size(kMechanisms);
// Pins the count that GetMechanismList reports, so adding or removing a row also means updating
// this number.
static_assert(kMechanismCount == 28);

}  // namespace

// Follows the two-call pattern: a null list asks only for the count, and otherwise the incoming
// *pulCount is taken as the capacity. The slot checks run before the pulCount check, so a bad slot
// with a null pulCount reports the slot error.
CK_RV GetMechanismList(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  f.Param("SlotID", slotID);
  if (CK_RV rv = ResolveSlot(f, slotID); rv != CKR_OK) return rv;
  if (!pulCount) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  if (!pMechanismList) {
    *pulCount = kMechanismCount;
    return f.Ok("pMech is NULL");
  }
  // *pulCount is set to 28 before the size check. A caller that passed 10 therefore learns it
  // needs 28 along with CKR_BUFFER_TOO_SMALL, and nothing is written to its list.
  const CK_ULONG capacity = *pulCount;
  *pulCount = kMechanismCount;
  if (capacity < kMechanismCount) return f.Error(CKR_BUFFER_TOO_SMALL, "Buffer too Small");
  std::transform(std::begin(kMechanisms), std::end(kMechanisms), pMechanismList,
                 [](const MechanismRow& row) { return row.type; });
  return f.Ok();
}

CK_RV GetMechanismInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  f.Param("SlotID", slotID);
  if (CK_RV rv = ResolveSlot(f, slotID); rv != CKR_OK) return rv;
  if (!pInfo) return f.Error(CKR_ARGUMENTS_BAD, "Arguments Bad");
  // A linear search over the 28 rows. A type not in the table gives CKR_MECHANISM_INVALID and
  // leaves *pInfo untouched.
  const auto* row = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                                 [&](const MechanismRow& r) { return r.type == type; });
  if (row == std::end(kMechanisms)) return f.Error(CKR_MECHANISM_INVALID, "Mechanism Invalid");
  *pInfo = row->info;
  return f.Ok();
}
