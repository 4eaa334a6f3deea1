// The values of the certificate details dialog, gathered from one DER
// certificate: subject and issuer names through the OpenSSL library, and
// purposes, serial number, validity, fingerprint and the full text from the
// `openssl` program's output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

class PrivateWorkingCopy;

namespace tolmar::certview {

// One certificate to show, read once. The `openssl` program only ever sees
// a private working copy of its bytes, removed with this object.
class CertificateFile {
 public:
  // Reads the file now; an empty path reads nothing.
  static CertificateFile FromPath(const std::string& path);
  static CertificateFile FromDer(std::vector<unsigned char> der);
  ~CertificateFile();
  CertificateFile(CertificateFile&&) noexcept;
  CertificateFile& operator=(CertificateFile&&) noexcept;

  // False only for an empty path.
  bool HasPath() const { return m_hasPath; }
  // The bytes could be read (not that they make a certificate).
  bool IsReadable() const { return m_readable; }
  const std::vector<unsigned char>& GetDer() const { return m_der; }

  // "openssl x509 -inform DER -in <working copy>" followed by `options`;
  // true when the program ran and exited with 0, with its output lines.
  bool RunX509(const std::vector<std::string>& options, std::vector<wxString>& lines) const;

 private:
  CertificateFile() = default;
  void MakeWorkingCopy();

  bool m_hasPath = false;
  bool m_readable = false;
  std::vector<unsigned char> m_der;
  std::unique_ptr<PrivateWorkingCopy> m_copy;
};

// Absolute path of the first `openssl` on the search path, looked up once.
const std::string& OpensslProgram();

struct NameFields {
  wxString commonName;
  wxString organization;
  wxString organizationUnit;
};

// The first entry of attribute `nid` in a DER X.509 name, as text; "<Not part
// of the Certificate>" when absent or not decodable.
wxString ConvertDERToString(const unsigned char* der, uint32_t length, int nid);

// CN, O and OU of the subject or issuer name; all three "<Error 1>" when the
// file could not be read, "<Error 2>" when it holds no DER certificate.
NameFields ExtractSubject(const CertificateFile& file);
NameFields ExtractIssuer(const CertificateFile& file);

// Each builder runs the program once. `runFailed` tells the caller to show
// its message box.
wxString ExtractPurpose(const CertificateFile& file, bool& runFailed);
wxString ExtractSerialNumber(const CertificateFile& file, bool& runFailed);
wxString ExtractStartDate(const CertificateFile& file);
wxString ExtractEndDate(const CertificateFile& file);
void ExtractFingerPrint(const CertificateFile& file, wxString& titles, wxString& values);
wxString ExtractFormattedDetails(const CertificateFile& file);

// Parsers of the program's output.
wxString ParsePurposes(const std::vector<wxString>& lines);
wxString ParseSerialNumber(const std::vector<wxString>& lines);
wxString ParseDate(const std::vector<wxString>& lines, const wxString& marker);
void ParseFingerprint(const std::vector<wxString>& lines, wxString& titles, wxString& values);

}  // namespace tolmar::certview
