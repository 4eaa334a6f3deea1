// Import of certificates into a logged-in token: PKCS#12 files through the
// token module's vendor import, DER certificates and PKCS#7 bundles read
// here with OpenSSL and written as a public key object and a certificate
// object each. Module calls only: the worker thread runs Import.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "CertificateRecords.h"
#include "TolmarX509Info.h"

class Tavu5Cryptoki;

namespace tolmar::certificates {

// File types, in the order of the open dialog's filters.
enum ImportFileType : int {
  kImportPfx = 0,
  kImportP12 = 1,
  kImportCer = 2,
  kImportP7b = 3,
  kImportP7c = 4,
};

// The open dialog's filters (not translated).
extern const char kImportWildcard[];

// The largest file an import takes: far above any certificate, bundle or
// PKCS#12 file that fits the card's whole object store.
constexpr std::uint64_t kMaxImportFileBytes = 256 * 1024;

// What a chosen file's attributes allow, before anything is read from it:
// 0 for a regular file of at most kMaxImportFileBytes, else
// TOLMAR_CERT_FILE_ATTRIBUTES_INVALID (a folder, a device, a pipe, a socket,
// a larger file).
CK_RV CheckImportFileAttributes(mode_t mode, std::uint64_t size);
// The same for the file at `path`, opened without blocking and closed again
// unread; TOLMAR_FILE_OPEN_FAILED when it cannot be opened.
CK_RV CheckImportFile(const std::string& path);
// The whole file, read once and never beyond the limit, after the same
// checks on the opened file (a file grown past the limit since is refused).
CK_RV ReadImportFile(const std::string& path, std::vector<unsigned char>& bytes);

// The type of a chosen file: by its extension, else the selected filter.
int ImportFileTypeOf(const wxString& path, int filterIndex);
inline bool IsPkcs12(int type) { return type == kImportPfx || type == kImportP12; }

using X509Records = std::vector<std::unique_ptr<X509Info>>;

// Reads the certificates of a file: kind 2 one DER certificate, kind 1 a
// PKCS#7 bundle (signed, or signed and enveloped). Appends one record per
// certificate; nothing for a file that cannot be read or parsed, or that
// ReadImportFile refuses.
void LoadX509Info(const std::string& path, X509Records& records, int kind);
// The same over bytes in memory.
void LoadX509InfoFromBytes(const std::vector<unsigned char>& bytes, X509Records& records, int kind);

// The two creation templates of one record. The attributes point into the
// record and into this object, which must outlive their use.
class ObjectTemplates {
 public:
  explicit ObjectTemplates(X509Info& record);
  std::vector<CK_ATTRIBUTE>& PublicKey() { return m_publicKey; }
  std::vector<CK_ATTRIBUTE>& Certificate() { return m_certificate; }

 private:
  CK_OBJECT_CLASS m_publicKeyClass = CKO_PUBLIC_KEY;
  CK_OBJECT_CLASS m_certificateClass = CKO_CERTIFICATE;
  CK_BBOOL m_true = CK_TRUE;
  CK_ULONG m_modulusBits = 0;
  std::vector<CK_ATTRIBUTE> m_publicKey;
  std::vector<CK_ATTRIBUTE> m_certificate;
};

// PKCS#12 route: the path goes to the module unchanged.
CK_RV ImportPkcs12(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& path,
                   const wxString& password);
// DER (der true) or PKCS#7 route; the application's own result codes for a
// file without a readable certificate. Objects created before a failure
// stay on the token.
CK_RV ImportCertificateFile(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& path, bool der);

// One import as the worker runs it: the import by type, then on success the
// token's records read again.
struct ImportResult {
  CK_RV rv = CKR_OK;
  bool refreshFailed = false;  // rv is the reload's result
  CertificateStore store;      // the reloaded records, when rv is 0
};
// `refreshing` is called once the import succeeded, before the reload.
ImportResult RunImport(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, int type, const wxString& path,
                       const wxString& password, const std::function<void()>& refreshing);

// The status line text of a failed import.
wxString ImportFailureText(const ImportResult& result);

}  // namespace tolmar::certificates
