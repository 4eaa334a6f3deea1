// Discovery of a logged-in token's certificates with the key pairs that
// belong to them, and of the keys that belong to no certificate. Module
// calls only (through the token wrapper) and OpenSSL: safe on a worker
// thread while polling is paused.
#pragma once

#include <cstddef>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include "CertificateRecords.h"

class Tavu5Cryptoki;

namespace tolmar::certificates {

// Resets the store, then reads the private keys, the public keys and the
// certificates, in this order; the first failing module result is
// returned. Values are read into buffers of the length the module reported
// first; an object whose CKA_ID, subject or issuer does not fit its record
// is left out and logged.
CK_RV LoadCertificateRecords(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store);

// The three steps; certificates last, since they take keys for themselves.
CK_RV GetPrivateKeys(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store);
CK_RV GetPublicKeys(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store);
CK_RV GetCertificates(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store);

// Gives certificate record `index` its private and public key: by equal
// CKA_ID first, then the missing half through the partner index of the
// half found. A key goes to at most one certificate.
void AssociateKeys(CertificateStore& store, size_t index);

// Display name of a DER X.509 name: the first commonName, else
// organizationName, else emailAddress; "Error" (translated) otherwise.
wxString ConvertDERToString(const unsigned char* der, size_t length);

// A key's CKA_ID for the tree: upper-case pairs without separator, trailing
// zero bytes left out but at least one pair written.
wxString StringifiedByteArray(const unsigned char* bytes, size_t length);

}  // namespace tolmar::certificates
