#include "CertificateExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "PrivateWorkingCopy.h"
#include "Tavu5Cryptoki.h"

namespace tolmar::certificates {

CK_RV ReadCertificateValue(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE certificate,
                           std::vector<unsigned char>& value) {
  value.clear();
  CK_ATTRIBUTE templ{CKA_VALUE, nullptr, 0};
  CK_RV rv = cryptoki.GetAttributeValue(session, certificate, &templ, 1);
  if (rv != CKR_OK || templ.ulValueLen == 0) return rv;
  std::vector<unsigned char> bytes(templ.ulValueLen);
  templ.pValue = bytes.data();
  rv = cryptoki.GetAttributeValue(session, certificate, &templ, 1);
  if (rv != CKR_OK) return rv;
  bytes.resize(std::min<size_t>(templ.ulValueLen, bytes.size()));
  value.swap(bytes);
  return CKR_OK;
}

wxString GetCleanFileName(wxString name, wxString extension) {
  for (const wxChar bad : {'"', '/', ':', '*', '\\', '<', '>', '?', '|'}) name.Replace(wxString(bad), " ");
  if (!extension.Contains(".")) name += ".";
  return name + extension;
}

wxString WrapPathForDisplay(wxString path) {
  for (size_t k = 1; k <= path.length() / 70; ++k) path.insert(70 * k, "\n");
  return path;
}

bool WriteCertificateFile(const wxString& path, const std::vector<unsigned char>& bytes) {
  const int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = WriteAllBytes(fd, bytes);
  return close(fd) == 0 && written;
}

}  // namespace tolmar::certificates
