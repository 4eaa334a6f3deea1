/*
 * Holds the fixed record of each of the three object managers and finds one by its number; the
 * texts stay untranslated identifiers until Text() turns them into the current language.
 */
#include "ManagerKinds.h"

#include <wx/intl.h>
#include <wx/translation.h>

namespace tolmar::managers {
namespace {

// wxTRANSLATE only marks each text for the message catalogue and translates nothing here, so the
// table can be built before any language is chosen.
const ManagerKind kKinds[] = {
    {kCertificateManager, 0x6666, "TOLMAR_CERTIFICATE_MANAGER_DLG", wxTRANSLATE("Certificate Manager"),
     wxTRANSLATE("Loading Certificate Manager . . ."), wxTRANSLATE("Failed to open Certificate Manager."),
     wxTRANSLATE("Certificate Manager is currently active . . ."), wxTRANSLATE("Certificate Manager has been closed.")},
    {kDataObjectManager, 0x7777, "TOLMAR_DATA_OBJECT_MANAGER_DLG", wxTRANSLATE("Data Object Manager"),
     wxTRANSLATE("Loading Data Object Manager . . ."), wxTRANSLATE("Failed to open Data Object Manager."),
     wxTRANSLATE("Data Object Manager is currently active . . ."), wxTRANSLATE("Data Object Manager has been closed.")},
    {kSecretKeyManager, 0x8888, "TOLMAR_SECRET_KEY_MANAGER_DLG", wxTRANSLATE("Secret Key Manager"),
     wxTRANSLATE("Loading Secret Key Manager . . ."), wxTRANSLATE("Failed to open Secret Key Manager."),
     wxTRANSLATE("Secret Key Manager is currently active . . ."), wxTRANSLATE("Secret Key Manager has been closed.")},
};

}  // namespace

// A linear search over the three entries; any number other than 0, 1 or 2 gives nullptr.
const ManagerKind* FindManagerKind(int type) {
  for (const ManagerKind& kind : kKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

wxString Text(const char* messageId) { return wxGetTranslation(messageId); }

}  // namespace tolmar::managers
