// What the certificate manager's tree shows for a store: the certificates
// in record order, each with its public and private key beneath it, then
// the keys that belong to no certificate; and the count text of a load.
#pragma once

#include <vector>

#include <wx/string.h>

#include "CertificateRecords.h"

namespace tolmar::certificates {

// Pictures of the tree's image list; the dialog tells a certificate item
// by its picture.
constexpr int kCertificateImage = 0;
constexpr int kKeyImage = 1;

struct CertificateTreeItem {
  wxString text;
  int image = kCertificateImage;
  std::vector<wxString> children;  // key items (kKeyImage) below a certificate
};

// The root's items: certificates first, so that a certificate item's
// position among them is its record index; then the unassociated keys,
// private and public interleaved by record index.
std::vector<CertificateTreeItem> TreeItems(const CertificateStore& store);

// The status line after a load: how many certificates, or keys when there
// is no certificate.
wxString LoadCountText(const CertificateStore& store);

}  // namespace tolmar::certificates
