// Reading a certificate's value from the token and writing it out as a DER
// file, with the default file name and the wrapped path of the export
// message.
#pragma once

#include <vector>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

class Tavu5Cryptoki;

namespace tolmar::certificates {

// CKA_VALUE in two calls: its length, then the value into a buffer of
// exactly that length. An empty value answers CKR_OK with no bytes.
CK_RV ReadCertificateValue(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE certificate,
                           std::vector<unsigned char>& value);

// The name with each of " / : * \ < > ? | replaced by a blank, then the
// extension (a full stop added when it has none).
wxString GetCleanFileName(wxString name, wxString extension);

// The path with a line feed after every 70 characters of the first line and
// every 69 of the later ones, as the export message shows it.
wxString WrapPathForDisplay(wxString path);

// Creates or replaces the file with the bytes unchanged: written whole to a
// new file in the same folder, flushed to the disk and renamed over the
// path, so a failure never leaves a partial file and never touches the one
// there before. A new file gets mode 0666 under the umask, a replaced one
// keeps its mode; a symbolic link is followed to the file it names. False
// when it cannot be written, with the system's error number in `error`.
bool WriteCertificateFile(const wxString& path, const std::vector<unsigned char>& bytes, int* error = nullptr);

}  // namespace tolmar::certificates
