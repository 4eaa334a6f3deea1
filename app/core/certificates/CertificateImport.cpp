/*
 * Reads a chosen import file, parses it with OpenSSL into X509Info records, and turns each record
 * into PKCS#11 creation templates for the token. The size and type checks run on the opened
 * descriptor (fstat), not on the path. RunImport picks the route by file type. PKCS#12 files are
 * only checked here and then handed to the module by path. DER and PKCS#7 files go through
 * ReadImportFile, LoadX509InfoFromBytes, ObjectTemplates and two CreateCryptoObject calls per
 * record. After a successful import, the optional callback runs and the token's records are
 * reloaded into the result; ImportFailureText turns a failed result into status text.
 */
#include "CertificateImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <wx/intl.h>

#include "CertificateDiscovery.h"
#include "OpenSslPtr.h"
#include "PrivateWorkingCopy.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"
#include "TolmarException.h"

namespace tolmar::certificates {

const char kImportWildcard[] =
    "PFX Files (*.pfx)|*.pfx|P12 Files (*.p12)|*.p12|Certificate Files (*.cer)|*.cer|"
    "P7B Files (*.p7b)|*.p7b|P7C Files (*.p7c)|*.p7c";

namespace {

using Bytes = std::vector<unsigned char>;

// Two-pass i2d encoding: the call with a null output returns the length, the second writes into a
// buffer of that length and advances `out`. The result is empty when the length is not positive or
// the second pass reports a different count.
template <typename T, int (*Encode)(const T*, unsigned char**)>
Bytes Der(const T* value) {
  Bytes bytes;
  const int size = Encode(value, nullptr);
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  unsigned char* out = bytes.data();
  if (Encode(value, &out) != size) bytes.clear();
  return bytes;
}

// The parameter's big-endian magnitude bytes, or empty when the key does not have it. BN_num_bytes
// is 0 for a zero value, so BN_bn2bin is skipped then; exponent 65537 gives the three bytes 01 00
// 01.
Bytes RsaParameter(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return {};
  BignumPtr value(raw);
  Bytes bytes(static_cast<size_t>(BN_num_bytes(value.get())));
  if (!bytes.empty()) BN_bn2bin(value.get(), bytes.data());
  return bytes;
}

// Fills a record from one certificate whose DER encoding is `der`.
std::unique_ptr<X509Info> MakeRecord(const X509* certificate, const Bytes& der) {
  auto record = std::make_unique<X509Info>();
  record->SetCertData(der.data(), der.size());
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  // The serial is stored as the integer's content bytes, without the DER tag and length.
  record->SetSerialNumber(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)));
  const Bytes issuer = Der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(certificate));
  const Bytes subject = Der<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(certificate));
  record->SetIssuer(issuer.data(), issuer.size());
  record->SetSubject(subject.data(), subject.size());
  // The label is the subject rendered as text, stored as its UTF-8 bytes with no terminator.
  const wxString name = ConvertDERToString(subject.data(), subject.size());
  const wxScopedCharBuffer label = name.utf8_str();
  record->SetLabel(reinterpret_cast<const unsigned char*>(label.data()), label.length());
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  // Modulus and exponent are set only for an RSA key; for any other key, or none, SetModulus and
  // SetExponent are not called.
  if (key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    const Bytes modulus = RsaParameter(key, OSSL_PKEY_PARAM_RSA_N);
    const Bytes exponent = RsaParameter(key, OSSL_PKEY_PARAM_RSA_E);
    record->SetModulus(modulus.data(), modulus.size());
    record->SetExponent(exponent.data(), exponent.size());
  }
  return record;
}

}  // namespace

CK_RV CheckImportFileAttributes(mode_t mode, std::uint64_t size) {
  if (!S_ISREG(mode) || size > kMaxImportFileBytes) return TOLMAR_CERT_FILE_ATTRIBUTES_INVALID;
  return CKR_OK;
}

namespace {

// A chosen file opened for reading: without waiting for a writer (a pipe)
// and without becoming the controlling terminal (a device).
class ImportFile {
 public:
  // An empty path gives -1 without calling open, so Check reports TOLMAR_FILE_OPEN_FAILED.
  // O_CLOEXEC keeps the descriptor out of child processes.
  explicit ImportFile(const std::string& path)
      : m_fd(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
  ~ImportFile() {
    if (m_fd >= 0) close(m_fd);
  }
  ImportFile(const ImportFile&) = delete;
  ImportFile& operator=(const ImportFile&) = delete;

  CK_RV Check() const {
    if (m_fd < 0) return TOLMAR_FILE_OPEN_FAILED;
    struct stat st {};
    if (fstat(m_fd, &st) != 0) return TOLMAR_FILE_OPEN_FAILED;
    return CheckImportFileAttributes(st.st_mode, static_cast<std::uint64_t>(st.st_size));
  }
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

// The temporary is opened, checked and closed by its destructor before this returns.
CK_RV CheckImportFile(const std::string& path) { return ImportFile(path).Check(); }

CK_RV ReadImportFile(const std::string& path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  ImportFile file(path);
  const CK_RV rv = file.Check();
  if (rv != CKR_OK) return rv;
  // One byte more than the limit tells a file that grew after the check.
  std::vector<unsigned char> read(kMaxImportFileBytes + 1);
  size_t filled = 0;
  // Loops until the buffer is full or read returns 0, resuming after EINTR and after short reads.
  // A file of exactly 262144 bytes fills 262144 and then reaches end of file; a file that has
  // grown to 300000 fills 262145 and is refused below.
  while (filled < read.size()) {
    const ssize_t n = ::read(file.Fd(), read.data() + filled, read.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TOLMAR_FILE_OPEN_FAILED;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > kMaxImportFileBytes) return TOLMAR_CERT_FILE_ATTRIBUTES_INVALID;
  read.resize(filled);
  // The output is filled only on success; it was cleared first, so every failure leaves it empty.
  bytes.swap(read);
  return CKR_OK;
}

// The extension is compared after Upper, so "card.P7c" gives kImportP7c. Any other ending falls
// back to the filter index, which the enum orders like the dialog.
int ImportFileTypeOf(const wxString& path, int filterIndex) {
  const wxString extension = path.AfterLast('.').Upper();
  if (extension == "PFX") return kImportPfx;
  if (extension == "P12") return kImportP12;
  if (extension == "CER") return kImportCer;
  if (extension == "P7B") return kImportP7b;
  if (extension == "P7C") return kImportP7c;
  return filterIndex;
}

void LoadX509InfoFromBytes(const Bytes& bytes, X509Records& records, int kind) {
  if (bytes.empty()) return;
  const unsigned char* in = bytes.data();
  // d2i_X509 advances `in` past the parsed certificate, so bytes after it are left out of the
  // stored encoding.
  if (kind == 2) {
    X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(bytes.size())));
    if (!certificate) return;
    // The certificate's own encoding, as the file holds it.
    records.push_back(MakeRecord(certificate.get(), Bytes(bytes.data(), in)));
    return;
  }
  // Any kind other than 1 or 2 appends nothing.
  if (kind != 1) return;
  Pkcs7Ptr bundle(d2i_PKCS7(nullptr, &in, static_cast<long>(bytes.size())));
  if (!bundle) return;
  STACK_OF(X509)* certificates = nullptr;
  // Only signed and signed-and-enveloped bundles supply a certificate stack; for other PKCS#7
  // types `certificates` stays null and the loop adds nothing.
  if (PKCS7_type_is_signed(bundle.get()) && bundle->d.sign != nullptr)
    certificates = bundle->d.sign->cert;
  else if (PKCS7_type_is_signedAndEnveloped(bundle.get()) && bundle->d.signed_and_enveloped != nullptr)
    certificates = bundle->d.signed_and_enveloped->cert;
  for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
    const X509* certificate = sk_X509_value(certificates, i);
    // Encoded in memory: no working file.
    const Bytes der = Der<X509, i2d_X509>(certificate);
    // A certificate that fails to re-encode is skipped, and the rest of the bundle is still read.
    if (!der.empty()) records.push_back(MakeRecord(certificate, der));
  }
}

void LoadX509Info(const std::string& path, X509Records& records, int kind) {
  Bytes bytes;
  if (ReadImportFile(path, bytes) != CKR_OK) return;
  LoadX509InfoFromBytes(bytes, records, kind);
}

ObjectTemplates::ObjectTemplates(X509Info& record) {
  // An empty field gives a null pointer with length 0.
  auto value = [](X509Info::Bytes& bytes) -> CK_VOID_PTR { return bytes.empty() ? nullptr : bytes.data(); };
  // The bit count comes from the modulus byte count: 256 bytes give 2048.
  m_modulusBits = record.m_Modulus.size() * 8;
  const CK_ATTRIBUTE yes{CKA_TOKEN, &m_true, sizeof m_true};
  // Every boolean attribute points at the single m_true member, so each is CK_TRUE. The attribute
  // pointers make a copy of this object point into the original.
  auto flag = [&](CK_ATTRIBUTE_TYPE type) { return CK_ATTRIBUTE{type, yes.pValue, yes.ulValueLen}; };
  m_publicKey = {
      {CKA_CLASS, &m_publicKeyClass, sizeof m_publicKeyClass},
      {CKA_ID, value(record.m_CkaId), record.m_CkaId.size()},
      flag(CKA_ENCRYPT),
      flag(CKA_VERIFY),
      flag(CKA_WRAP),
      flag(CKA_PRIVATE),
      flag(CKA_VERIFY_RECOVER),
      flag(CKA_VERIFY),
      {CKA_PUBLIC_EXPONENT, value(record.m_Exponent), record.m_Exponent.size()},
      {CKA_MODULUS, value(record.m_Modulus), record.m_Modulus.size()},
      {CKA_MODULUS_BITS, &m_modulusBits, sizeof m_modulusBits},
      {CKA_LABEL, value(record.m_Label), record.m_Label.size()},
      flag(CKA_TOKEN),
  };
  m_certificate = {
      {CKA_CLASS, &m_certificateClass, sizeof m_certificateClass},
      {CKA_ID, value(record.m_CkaId), record.m_CkaId.size()},
      {CKA_VALUE, value(record.m_CertData), record.m_CertData.size()},
      {CKA_ISSUER, value(record.m_Issuer), record.m_Issuer.size()},
      {CKA_SERIAL_NUMBER, value(record.m_SerialNumber), record.m_SerialNumber.size()},
      {CKA_LABEL, value(record.m_Label), record.m_Label.size()},
      {CKA_SUBJECT, value(record.m_Subject), record.m_Subject.size()},
      flag(CKA_TOKEN),
  };
}

CK_RV ImportPkcs12(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& path,
                   const wxString& password) {
  dc.LOG("CertificateImportThread - Import PFX or P12 Certificate", true);
  return cryptoki.LoadCertificate(session, path, password);
}

CK_RV ImportCertificateFile(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const wxString& path, bool der) {
  dc.LOG(der ? "CertificateImportThread - Import CER Certificate"
             : "CertificateImportThread - Import P7B or P7C Certificate",
         true);
  X509Records records;
  // Kind 2 is one DER certificate, kind 1 a PKCS#7 bundle.
  LoadX509Info(std::string(path.fn_str()), records, der ? 2 : 1);
  // An unreadable, refused or unparseable file all end here with the same code.
  if (records.empty()) return TOLMAR_CERT_FILE_ATTRIBUTES_INVALID;
  for (const auto& record : records) {
    // For each record, the public key object is created first and then the certificate; the
    // handles are not kept.
    ObjectTemplates templates(*record);
    CK_OBJECT_HANDLE object = 0;
    CK_RV rv = cryptoki.CreateCryptoObject(session, templates.PublicKey().data(), templates.PublicKey().size(),
                                           &object);
    if (rv != CKR_OK) return rv;
    rv = cryptoki.CreateCryptoObject(session, templates.Certificate().data(), templates.Certificate().size(),
                                     &object);
    if (rv != CKR_OK) return rv;
  }
  return CKR_OK;
}

ImportResult RunImport(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, int type, const wxString& path,
                       const wxString& password, const std::function<void()>& refreshing) {
  ImportResult result;
  if (IsPkcs12(type)) {
    // The module reads the file itself: looked at once more right before.
    result.rv = CheckImportFile(std::string(path.fn_str()));
    if (result.rv == CKR_OK) result.rv = ImportPkcs12(cryptoki, session, path, password);
  }
  else
    result.rv = ImportCertificateFile(cryptoki, session, path, type == kImportCer);
  // An import failure returns with refreshFailed false and the store at its reset values; only a
  // failed reload sets refreshFailed.
  if (result.rv != CKR_OK) return result;
  // The callback is skipped when the std::function is empty.
  if (refreshing) refreshing();
  result.rv = LoadCertificateRecords(cryptoki, session, result.store);
  result.refreshFailed = result.rv != CKR_OK;
  return result;
}

// A reload failure is described against the refresh message. An import failure goes to the
// certificate texts for three module codes and for any code numerically between
// TOLMAR_CERT_NOT_FOUND and TOLMAR_FILE_OPEN_FAILED inclusive. Every other code gets the generic
// module text.
wxString ImportFailureText(const ImportResult& result) {
  if (result.refreshFailed) return CryptokiException::GetErrDescription(result.rv, _("Failed to refresh certificate list."));
  const CK_RV rv = result.rv;
  const bool certificateError = rv == CKR_DATA_INVALID || rv == CKR_DEVICE_MEMORY || rv == CKR_PIN_INCORRECT ||
                                (rv >= TOLMAR_CERT_NOT_FOUND && rv <= TOLMAR_FILE_OPEN_FAILED);
  const wxString context = _("Failed to import the certificate.");
  return certificateError ? TolmarException::GetCertificateErrDescription(rv, context)
                          : CryptokiException::GetErrDescription(rv, context);
}

}  // namespace tolmar::certificates
