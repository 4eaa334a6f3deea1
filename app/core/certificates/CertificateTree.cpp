#include "CertificateTree.h"

#include <algorithm>

#include <wx/intl.h>

#include "CertificateDiscovery.h"

namespace tolmar::certificates {
namespace {

CertificateTreeItem KeyItem(const wxString& kind, const CK_VEXA_KEY_INFO& key) {
  const wxString identification = key.ulIdLen != 0
                                      ? wxString::Format("[%s]", StringifiedByteArray(key.id.data(), key.ulIdLen))
                                      : wxString::Format("(%02X)", static_cast<unsigned>(key.keyIndex));
  return {wxString::Format("%s %s", kind, identification), kKeyImage, {}};
}

}  // namespace

std::vector<CertificateTreeItem> TreeItems(const CertificateStore& store) {
  std::vector<CertificateTreeItem> items;
  for (CK_ULONG i = 0; i < store.m_ulCertificateCount; ++i) {
    const CK_VEXA_CERT_INFO& certificate = store.m_certificates[i];
    CertificateTreeItem item;
    item.text = wxString::Format("%s [%s]", certificate.subjectText, certificate.issuerText);
    // TRANSLATORS: appended to "subject [issuer]" of the default certificate; keep the leading blank.
    if (certificate.isDefault == 1) item.text += _(" - Default");
    item.image = kCertificateImage;
    // TRANSLATORS: tree items of a certificate's keys; a key without a certificate is followed by its identifier.
    if (certificate.hasPublicKey) item.children.push_back(_("Public Key"));
    if (certificate.hasPrivateKey) item.children.push_back(_("Private Key"));
    items.push_back(item);
  }
  const CK_ULONG keys = std::max(store.m_ulPrivateKeyCount, store.m_ulPublicKeyCount);
  for (CK_ULONG i = 0; i < keys; ++i) {
    if (i < store.m_ulPrivateKeyCount && !store.m_privateKeys[i].isAssociated)
      items.push_back(KeyItem(_("Private Key"), store.m_privateKeys[i]));
    if (i < store.m_ulPublicKeyCount && !store.m_publicKeys[i].isAssociated)
      items.push_back(KeyItem(_("Public Key"), store.m_publicKeys[i]));
  }
  return items;
}

wxString LoadCountText(const CertificateStore& store) {
  const CK_ULONG certificates = store.m_ulCertificateCount;
  const int keys = static_cast<int>(store.m_ulPublicKeyCount) + static_cast<int>(store.m_ulPrivateKeyCount);
  if (certificates == 1) return _("There is only 1 certificate found in the token.");
  if (certificates > 1)
    // TRANSLATORS: %lu is 2 or more; one certificate has its own text.
    return wxString::Format(_("There are %lu certificates found in the token."),
                            static_cast<unsigned long>(certificates));
  if (keys == 0) return _("There is no certificate found in the token.");
  if (keys == 1) return _("There is only 1 key found in the token.");
  // TRANSLATORS: %d is 2 or more; one key has its own text.
  return wxString::Format(_("There are %d keys found in the token."), keys);
}

}  // namespace tolmar::certificates
