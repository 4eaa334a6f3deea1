/*
 * Gathers the certificate dialog's values from one DER certificate in two ways. Subject and issuer
 * names are parsed in-process with OpenSSL's X509 functions. Purposes, serial, dates, fingerprint
 * and the full text come from running `openssl x509` on a private working copy and parsing its
 * output lines. A CertificateFile is built only through FromPath or FromDer, which read the bytes
 * and make the working copy that RunX509 needs. Each Extract function runs the program once and
 * hands its lines to the matching Parse function.
 */
#include "CertificateDetails.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <wx/intl.h>

#include "ExternalProgram.h"
#include "OpenSslPtr.h"
#include "PrivateWorkingCopy.h"

namespace tolmar::certview {
namespace {

// ConvertDERToString starts from this text and returns it on every early exit, so a missing
// attribute and an undecodable name look the same.
const char kNotPartOfCertificate[] = "<Not part of the Certificate>";
// Returned by the serial and date builders when the run fails; the serial builder also returns it
// when the output holds no serial line.
const char kCertificateError[] = "<Certificate Error>";

// The program writes UTF-8 (names with -nameopt utf8); anything else is
// shown byte for byte rather than dropped.
wxString DecodeLine(const std::string& line) {
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8.
  const wxString text = wxString::FromUTF8(line.data(), line.size());
  // An empty result from a non-empty line therefore means non-UTF-8 bytes, which are kept as 8-bit
  // data. An empty line stays empty.
  return text.empty() && !line.empty() ? wxString::From8BitData(line.data(), line.size()) : text;
}

// Puts the same text in all three fields; used for the two error markers.
NameFields SameText(const wxString& text) { return NameFields{text, text, text}; }

// Parses the certificate again on each call, then writes the chosen name back to DER so that
// ConvertDERToString can find each attribute from bytes alone.
NameFields ExtractName(const CertificateFile& file, bool issuer) {
  if (!file.IsReadable()) return SameText("<Error 1>");
  const std::vector<unsigned char>& der = file.GetDer();
  const unsigned char* in = der.data();
  // d2i_X509 advances `in`, not the vector. A parse failure gives null, reported as "<Error 2>".
  X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  if (!cert) return SameText("<Error 2>");
  X509_NAME* name = issuer ? X509_get_issuer_name(cert.get()) : X509_get_subject_name(cert.get());
  unsigned char* raw = nullptr;
  // With raw null, i2d_X509_NAME allocates the buffer and returns its length, or a value of 0 or
  // less on failure. nameDer frees the buffer on return.
  const int length = i2d_X509_NAME(name, &raw);
  const OpenSslBytes nameDer(raw);
  NameFields fields;
  // When the name could not be encoded (length 0 or less), every field reads as not part of the
  // certificate.
  const auto field = [&](int nid) {
    return length > 0 ? ConvertDERToString(nameDer.get(), static_cast<uint32_t>(length), nid)
                      : wxString(kNotPartOfCertificate);
  };
  fields.commonName = field(NID_commonName);
  fields.organizationUnit = field(NID_organizationalUnitName);
  fields.organization = field(NID_organizationName);
  return fields;
}

}  // namespace

// ---------------------------------------------------------------------------
// The certificate and its working copy

CertificateFile CertificateFile::FromPath(const std::string& path) {
  CertificateFile file;
  // An empty path reads nothing and makes no working copy, so every program run fails. A failed
  // read leaves HasPath true but IsReadable false.
  file.m_hasPath = !path.empty();
  file.m_readable = file.m_hasPath && ReadFileBytes(path, file.m_der);
  file.MakeWorkingCopy();
  return file;
}

CertificateFile CertificateFile::FromDer(std::vector<unsigned char> der) {
  CertificateFile file;
  // Bytes handed in count as read, so both flags are true even for an empty vector.
  file.m_hasPath = true;
  file.m_readable = true;
  file.m_der = std::move(der);
  file.MakeWorkingCopy();
  return file;
}

CertificateFile::~CertificateFile() = default;
CertificateFile::CertificateFile(CertificateFile&&) noexcept = default;
CertificateFile& CertificateFile::operator=(CertificateFile&&) noexcept = default;

void CertificateFile::MakeWorkingCopy() {
  // Only readable bytes get a working copy; RunX509 returns false without one.
  if (m_readable) m_copy = std::make_unique<PrivateWorkingCopy>(m_der, "certificate.cer");
}

bool CertificateFile::RunX509(const std::vector<std::string>& options, std::vector<wxString>& lines) const {
  // Cleared first so that a failed run never leaves earlier lines for the caller.
  lines.clear();
  // Without a copy there is nothing the program could read: a failed run.
  if (!m_copy || !m_copy->IsOk() || OpensslProgram().empty()) return false;
  // The working copy's path travels as its own argument; Run uses no shell.
  std::vector<std::string> args{"x509", "-inform", "DER", "-in", m_copy->GetPath()};
  args.insert(args.end(), options.begin(), options.end());
  const program::RunResult result = program::Run(OpensslProgram(), args);
  if (!result.Succeeded()) return false;
  for (const std::string& line : result.lines) lines.push_back(DecodeLine(line));
  return true;
}

const std::string& OpensslProgram() {
  static std::string location;
  static std::once_flag once;
  // The search runs once per process. If PATH is unset, an empty list is searched and the location
  // stays empty. RunX509 then fails for the rest of the process.
  std::call_once(once, [] {
    const char* path = std::getenv("PATH");
    location = program::FindOnSearchPath("openssl", path ? path : "");
  });
  return location;
}

// ---------------------------------------------------------------------------
// Names through the library

wxString ConvertDERToString(const unsigned char* der, uint32_t length, int nid) {
  wxString text = kNotPartOfCertificate;
  if (der == nullptr || length == 0) return text;
  // The name is parsed from a private copy; d2i_X509_NAME advances `in`.
  const std::vector<unsigned char> copy(der, der + length);
  const unsigned char* in = copy.data();
  X509NamePtr name(d2i_X509_NAME(nullptr, &in, static_cast<long>(copy.size())));
  if (!name) return text;
  // Only the first entry of `nid` is used; a start of -1 searches from the first entry.
  const int index = X509_NAME_get_index_by_NID(name.get(), nid, -1);
  if (index < 0) return text;
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), index);
  if (entry == nullptr) return text;
  unsigned char* raw = nullptr;
  // ASN1_STRING_to_UTF8 allocates raw and returns its byte count, or a negative value on failure.
  // utf8 frees the buffer.
  const int size = ASN1_STRING_to_UTF8(&raw, X509_NAME_ENTRY_get_data(entry));
  const OpenSslBytes utf8(raw);
  if (size > 0) {
    // The bytes are UTF-8 whatever the locale; decoding them as such keeps
    // names outside ASCII readable under any locale.
    const wxString decoded = wxString::FromUTF8(reinterpret_cast<const char*>(utf8.get()), static_cast<size_t>(size));
    // An entry that decodes to nothing keeps the not-part text.
    if (!decoded.empty()) text = decoded;
  }
  return text;
}

NameFields ExtractSubject(const CertificateFile& file) { return ExtractName(file, false); }

NameFields ExtractIssuer(const CertificateFile& file) { return ExtractName(file, true); }

// ---------------------------------------------------------------------------
// Values from the program

wxString ParsePurposes(const std::vector<wxString>& lines) {
  std::vector<wxString> kept;
  // Drops every line answered ": No". For example, "SSL client : Yes" is kept and "SSL server :
  // No" is dropped.
  for (const wxString& line : lines)
    if (!line.Contains(": No")) kept.push_back(line);
  wxString purposes;
  // The first kept line is the program's heading.
  for (size_t i = 1; i < kept.size(); ++i) {
    wxString name = kept[i];
    // Cuts each name at " :". The kept lines "Certificate purposes:", "SSL client : Yes" and
    // "Object signing : Yes" give "SSL client; Object signing".
    const int cut = name.Find(" :");
    if (cut != wxNOT_FOUND) name.Truncate(static_cast<size_t>(cut));
    if (!purposes.empty()) purposes += "; ";
    purposes += name;
  }
  return purposes;
}

wxString ParseSerialNumber(const std::vector<wxString>& lines) {
  for (const wxString& line : lines) {
    if (!line.Contains("serial=")) continue;
    // Mid(7) skips the length of "serial=" from the start of the line. The hex is then paired, so
    // "0A1B2C" becomes "0A:1B:2C" and "ABC" becomes "AB:C".
    const wxString digits = line.Mid(7);
    wxString grouped;
    for (size_t i = 0; i < digits.length(); i += 2) {
      if (!grouped.empty()) grouped += ":";
      grouped += digits.Mid(i, 2);
    }
    return grouped;
  }
  return wxString();
}

wxString ParseDate(const std::vector<wxString>& lines, const wxString& marker) {
  wxString date;
  for (const wxString& line : lines)
    if (line.Contains(marker)) date = line.Mid(marker.length());
  return date;
}

void ParseFingerprint(const std::vector<wxString>& lines, wxString& titles, wxString& values) {
  titles.clear();
  values.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    // Splits at the first '='. "SHA1 Fingerprint=AB:CD" adds the title "SHA1 Fingerprint" and the
    // value "AB:CD"; lines without '=' are skipped.
    const int equals = lines[i].Find('=');
    if (equals == wxNOT_FOUND) continue;
    // A newline follows each entry except one taken from the program's last line.
    const bool last = i + 1 == lines.size();
    titles += lines[i].Left(static_cast<size_t>(equals));
    if (!last) titles += "\n";
    values += lines[i].Mid(static_cast<size_t>(equals) + 1);
    if (!last) values += "\n";
  }
}

wxString ExtractPurpose(const CertificateFile& file, bool& runFailed) {
  runFailed = false;
  // No path means empty text with runFailed false, so the caller shows no message box.
  if (!file.HasPath()) return wxString();
  std::vector<wxString> lines;
  if (!file.RunX509({"-purpose", "-noout"}, lines)) {
    runFailed = true;
    return wxString();
  }
  return ParsePurposes(lines);
}

wxString ExtractSerialNumber(const CertificateFile& file, bool& runFailed) {
  runFailed = false;
  // A failed run gives the error marker and sets runFailed. Output with no serial line also gives
  // the marker, but leaves runFailed false.
  if (!file.HasPath()) return wxString();
  std::vector<wxString> lines;
  if (!file.RunX509({"-serial", "-noout"}, lines)) {
    runFailed = true;
    return kCertificateError;
  }
  const wxString serial = ParseSerialNumber(lines);
  return serial.empty() ? wxString(kCertificateError) : serial;
}

wxString ExtractStartDate(const CertificateFile& file) {
  std::vector<wxString> lines;
  // Dates have no HasPath check and no runFailed flag. A file without a path fails the run and
  // shows the error marker.
  if (!file.RunX509({"-startdate", "-noout"}, lines)) return kCertificateError;
  return ParseDate(lines, "notBefore=");
}

wxString ExtractEndDate(const CertificateFile& file) {
  std::vector<wxString> lines;
  if (!file.RunX509({"-enddate", "-noout"}, lines)) return kCertificateError;
  return ParseDate(lines, "notAfter=");
}

void ExtractFingerPrint(const CertificateFile& file, wxString& titles, wxString& values) {
  titles.clear();
  values.clear();
  if (!file.HasPath()) return;
  std::vector<wxString> lines;
  if (!file.RunX509({"-fingerprint", "-noout"}, lines)) {
    // On failure, one translated title and value pair stands in for the fingerprints.
    titles = _("Fingerprint");
    values = _("<Error>");
    return;
  }
  ParseFingerprint(lines, titles, values);
}

wxString ExtractFormattedDetails(const CertificateFile& file) {
  if (!file.HasPath()) return wxString();
  std::vector<wxString> lines;
  // The utf8 name option makes the program write names as UTF-8, which DecodeLine decodes.
  if (!file.RunX509({"-text", "-noout", "-certopt", "ext_error", "-nameopt", "multiline,sname,utf8"}, lines))
    return wxString();
  wxString text;
  // Every line, including the last, ends with a newline.
  for (const wxString& line : lines) text += line + "\n";
  return text;
}

}  // namespace tolmar::certview
