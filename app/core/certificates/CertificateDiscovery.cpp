/*
 * Reads a logged-in token's keys and certificates into a CertificateStore and ties each
 * certificate to its key pair. LoadCertificateRecords resets the store and loads private keys,
 * then public keys, then certificates. GetCertificates calls AssociateKeys as each record is
 * added, so the keys must already be loaded. Each object is read the same way: first its lengths
 * with null buffers, then a skip with a log entry when a value exceeds its fixed record field,
 * then a second read into buffers of those lengths. Records are packed at the front of the store's
 * arrays, with ulIndex equal to their position.
 */
#include "CertificateDiscovery.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <VexaPkcs11.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <wx/intl.h>

#include "OpenSslPtr.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"

namespace tolmar::certificates {
namespace {

// Bounds every handle and record array of the store.
constexpr CK_ULONG kMax = CertificateStore::kMaxObjects;

// The roles of the two key classes.
struct KeyRole {
  CK_OBJECT_CLASS keyClass;
  CK_OBJECT_CLASS partnerClass;
  CK_BYTE kind;  // what C_VEXA_FindPriPubKey takes: 0 private, 1 public
  const char* name;
};
constexpr KeyRole kPrivateRole{CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, 0, "private key"};
constexpr KeyRole kPublicRole{CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, 1, "public key"};

// A skipped object is only logged; the load goes on with the remaining objects.
void LogSkipped(const char* what, CK_OBJECT_HANDLE handle, const char* attribute, CK_ULONG length) {
  const wxString text = wxString::Format("CertificateManagerDlg - %s %lu left out: %s of %lu bytes does not fit",
                                         what, static_cast<unsigned long>(handle), attribute,
                                         static_cast<unsigned long>(length));
  dc.LOG(text.utf8_str().data(), true);
}

// The search run twice, as the module counts first: the count, then the
// handles. The count is bounded by the handle array.
CK_RV Search(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG attributes,
             std::array<CK_OBJECT_HANDLE, kMax>& handles, CK_ULONG& count) {
  // Zeroed first, so a failed search leaves nothing counted.
  count = 0;
  CK_ULONG found = 0;
  // The first call passes no handle buffer; only a non-zero count leads to the second call.
  CK_RV rv = cryptoki.FindObjects(session, templ, attributes, nullptr, kMax, &found);
  if (rv != CKR_OK || found == 0) return rv;
  found = 0;
  rv = cryptoki.FindObjects(session, templ, attributes, handles.data(), kMax, &found);
  // A count above kMax is clamped, so later loops never index past the handle array.
  if (rv == CKR_OK) count = std::min(found, kMax);
  return rv;
}

// Moves the kept records to the front; the rest of both arrays is reset.
template <typename Record>
void Compact(std::array<CK_OBJECT_HANDLE, kMax>& handles, std::array<Record, kMax>& records,
             const std::vector<std::pair<CK_OBJECT_HANDLE, Record>>& kept, CK_ULONG& count) {
  // handles still lists every found object, skipped ones included; clearing first leaves only the
  // kept ones.
  handles.fill(0);
  records.fill(Record());
  for (size_t i = 0; i < kept.size(); ++i) {
    handles[i] = kept[i].first;
    records[i] = kept[i].second;
    // DeleteCertificate uses this packed position to index the handle array.
    records[i].ulIndex = i;
  }
  count = kept.size();
}

CK_RV GetKeys(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, const KeyRole& role, CK_ULONG& count,
              std::array<CK_OBJECT_HANDLE, kMax>& handles, std::array<CK_VEXA_KEY_INFO, kMax>& records) {
  // No CKA_TOKEN: session keys are listed as well.
  CK_OBJECT_CLASS keyClass = role.keyClass;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
  CK_ULONG found = 0;
  CK_RV rv = Search(cryptoki, session, search, 1, handles, found);
  count = found;
  if (rv != CKR_OK || found == 0) return rv;

  std::vector<std::pair<CK_OBJECT_HANDLE, CK_VEXA_KEY_INFO>> kept;
  // The loop stops at the first module failure; the keys kept so far are still compacted below.
  for (CK_ULONG i = 0; i < found && rv == CKR_OK; ++i) {
    CK_VEXA_KEY_INFO record;
    // The first read gives the ID's length and already the key index.
    CK_ATTRIBUTE templ[] = {{CKA_ID, nullptr, 0}, {CKA_KEY_ID, &record.keyIndex, 1}};
    // Both reads use the same template, so keyIndex is written by each.
    rv = cryptoki.GetAttributeValue(session, handles[i], templ, 2);
    if (rv != CKR_OK) break;
    const CK_ULONG idLength = templ[0].ulValueLen;
    // An ID longer than the record's fixed id array leaves the key out rather than truncating it.
    if (idLength > record.id.size()) {
      LogSkipped(role.name, handles[i], "CKA_ID", idLength);
      continue;
    }
    std::vector<CK_BYTE> id(idLength);
    // A zero-length ID gets a null buffer; the second read then only refreshes keyIndex.
    templ[0].pValue = id.empty() ? nullptr : id.data();
    rv = cryptoki.GetAttributeValue(session, handles[i], templ, 2);
    if (rv != CKR_OK) break;
    // The second read may report less than the first; taking the smaller length never copies past
    // the buffer.
    record.ulIdLen = std::min<CK_ULONG>(templ[0].ulValueLen, idLength);
    std::copy_n(id.begin(), record.ulIdLen, record.id.begin());

    // If this call fails, the record is still kept, then the loop ends and that result is
    // returned.
    rv = cryptoki.GetKeyPairIndex(session, role.kind, record.keyIndex, &record.pairIndex);
    if (rv == CKR_OK && record.pairIndex != 0) {
      // The partner the module names has to exist as an object.
      CK_OBJECT_CLASS partnerClass = role.partnerClass;
      CK_BYTE partnerIndex = record.pairIndex;
      CK_ATTRIBUTE partner[] = {{CKA_CLASS, &partnerClass, sizeof partnerClass},
                                {CKA_KEY_ID, &partnerIndex, 1}};
      CK_ULONG partners = 0;
      rv = cryptoki.FindObjects(session, partner, 2, nullptr, 1, &partners);
      // No object, several objects, or a failed search sets pairIndex to 255; a failed search also
      // ends the loop after this record is kept.
      if (rv != CKR_OK || partners != 1) record.pairIndex = 255;
    }
    kept.emplace_back(handles[i], record);
  }
  // Runs on failure too, so the store holds the keys read before it.
  Compact(handles, records, kept, count);
  return rv;
}

bool SameId(const CK_VEXA_CERT_INFO& certificate, const CK_VEXA_KEY_INFO& key) {
  // Two empty IDs compare equal, so a certificate without CKA_ID can take a key without one.
  return key.ulIdLen == certificate.ulIdLen &&
         std::memcmp(key.id.data(), certificate.id.data(), certificate.ulIdLen) == 0;
}

// The first key, in record order, that no certificate has taken and that
// `matches`; nullptr when none.
template <typename Match>
CK_VEXA_KEY_INFO* TakeKey(std::array<CK_VEXA_KEY_INFO, kMax>& keys, CK_ULONG count, Match matches) {
  // Marking the key here keeps it from going to a second certificate; certificates added earlier
  // get first pick.
  for (CK_ULONG i = 0; i < count; ++i)
    if (!keys[i].isAssociated && matches(keys[i])) {
      keys[i].isAssociated = CK_TRUE;
      return &keys[i];
    }
  return nullptr;
}

}  // namespace

CK_RV GetPrivateKeys(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store) {
  return GetKeys(cryptoki, session, kPrivateRole, store.m_ulPrivateKeyCount, store.m_hPrivateKeys,
                 store.m_privateKeys);
}

CK_RV GetPublicKeys(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store) {
  return GetKeys(cryptoki, session, kPublicRole, store.m_ulPublicKeyCount, store.m_hPublicKeys,
                 store.m_publicKeys);
}

CK_RV GetCertificates(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store) {
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  // Only token objects are listed, unlike the key searches.
  CK_BBOOL onToken = CK_TRUE;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                           {CKA_TOKEN, &onToken, sizeof onToken}};
  CK_ULONG found = 0;
  CK_RV rv = Search(cryptoki, session, search, 2, store.m_hCertificates, found);
  store.m_ulCertificateCount = found;
  if (rv != CKR_OK || found == 0) return rv;

  // A copy of the found handles, since the store's array is refilled with only the certificates
  // that fit.
  const std::array<CK_OBJECT_HANDLE, kMax> handles = store.m_hCertificates;
  store.m_hCertificates.fill(0);
  store.m_ulCertificateCount = 0;
  for (CK_ULONG i = 0; i < found; ++i) {
    CK_VEXA_CERT_INFO record;
    CK_ATTRIBUTE templ[] = {{CKA_ID, nullptr, 0},
                            {CKA_SUBJECT, nullptr, 0},
                            {CKA_ISSUER, nullptr, 0},
                            {CKA_DEFAULT_CERT, &record.isDefault, 1}};
    rv = cryptoki.GetAttributeValue(session, handles[i], templ, 4);
    // A module failure ends the load at once; the store keeps the certificates already added, with
    // their key links.
    if (rv != CKR_OK) return rv;
    const CK_ULONG lengths[] = {templ[0].ulValueLen, templ[1].ulValueLen, templ[2].ulValueLen};
    const size_t sizes[] = {record.id.size(), record.subject.size(), record.issuer.size()};
    const char* names[] = {"CKA_ID", "CKA_SUBJECT", "CKA_ISSUER"};
    bool fits = true;
    for (int a = 0; a < 3 && fits; ++a)
      if (lengths[a] > sizes[a]) {
        LogSkipped("certificate", handles[i], names[a], lengths[a]);
        fits = false;
      }
    if (!fits) continue;
    std::vector<CK_BYTE> values[3];
    for (int a = 0; a < 3; ++a) {
      values[a].resize(lengths[a]);
      templ[a].pValue = values[a].empty() ? nullptr : values[a].data();
    }
    rv = cryptoki.GetAttributeValue(session, handles[i], templ, 4);
    if (rv != CKR_OK) return rv;
    // As with keys, the smaller of the two reported lengths is used.
    record.ulIdLen = std::min(templ[0].ulValueLen, lengths[0]);
    record.ulSubjectLen = std::min(templ[1].ulValueLen, lengths[1]);
    record.ulIssuerLen = std::min(templ[2].ulValueLen, lengths[2]);
    std::copy_n(values[0].begin(), record.ulIdLen, record.id.begin());
    std::copy_n(values[1].begin(), record.ulSubjectLen, record.subject.begin());
    std::copy_n(values[2].begin(), record.ulIssuerLen, record.issuer.begin());
    record.subjectText = ConvertDERToString(record.subject.data(), record.ulSubjectLen);
    record.issuerText = ConvertDERToString(record.issuer.data(), record.ulIssuerLen);

    // The slot is taken only after every read succeeded, so a skipped certificate leaves no gap.
    const CK_ULONG index = store.m_ulCertificateCount++;
    record.ulIndex = index;
    store.m_hCertificates[index] = handles[i];
    store.m_certificates[index] = record;
    // Association runs as each certificate is added, so of two certificates that match one key,
    // the earlier in search order gets it.
    AssociateKeys(store, index);
  }
  return CKR_OK;
}

CK_RV LoadCertificateRecords(Tavu5Cryptoki& cryptoki, CK_SESSION_HANDLE session, CertificateStore& store) {
  // The reset comes first, so the steps below fill a store with no records of an earlier load.
  store.InitializeObjectHandles();
  CK_RV rv = GetPrivateKeys(cryptoki, session, store);
  if (rv == CKR_OK) rv = GetPublicKeys(cryptoki, session, store);
  // Each step runs only when the one before succeeded.
  if (rv == CKR_OK) rv = GetCertificates(cryptoki, session, store);
  return rv;
}

void AssociateKeys(CertificateStore& store, size_t index) {
  CK_VEXA_CERT_INFO& certificate = store.m_certificates[index];
  // All flags are cleared first, so calling again on a record starts from nothing.
  certificate.hasPrivateKey = certificate.privateKeyById = CK_FALSE;
  certificate.hasPublicKey = certificate.publicKeyById = CK_FALSE;
  auto byId = [&](const CK_VEXA_KEY_INFO& key) { return SameId(certificate, key); };

  const CK_VEXA_KEY_INFO* privateKey = TakeKey(store.m_privateKeys, store.m_ulPrivateKeyCount, byId);
  if (privateKey) {
    certificate.hasPrivateKey = certificate.privateKeyById = CK_TRUE;
    certificate.privateKeyIndex = privateKey->keyIndex;
  }
  const CK_VEXA_KEY_INFO* publicKey = TakeKey(store.m_publicKeys, store.m_ulPublicKeyCount, byId);
  if (publicKey) {
    certificate.hasPublicKey = certificate.publicKeyById = CK_TRUE;
    certificate.publicKeyIndex = publicKey->keyIndex;
  }

  // Exactly one half found by its ID: the other half through the partner
  // index the module reported.
  if (privateKey && !publicKey && privateKey->pairIndex != 0) {
    // Example: a private key matched by ID with keyIndex 3 and pairIndex 5 gives the certificate
    // the first untaken public key with keyIndex 5; hasPublicKey is set, publicKeyById stays
    // false.
    const CK_BYTE partner = privateKey->pairIndex;
    if (TakeKey(store.m_publicKeys, store.m_ulPublicKeyCount,
                [&](const CK_VEXA_KEY_INFO& key) { return key.keyIndex == partner; })) {
      certificate.publicKeyIndex = partner;
      certificate.hasPublicKey = CK_TRUE;
    }
  } else if (publicKey && !privateKey && publicKey->pairIndex != 0) {
    // The mirror case: a public key found by ID brings in the private key its pairIndex names.
    const CK_BYTE partner = publicKey->pairIndex;
    if (TakeKey(store.m_privateKeys, store.m_ulPrivateKeyCount,
                [&](const CK_VEXA_KEY_INFO& key) { return key.keyIndex == partner; })) {
      certificate.privateKeyIndex = partner;
      certificate.hasPrivateKey = CK_TRUE;
    }
  }
}

wxString ConvertDERToString(const unsigned char* der, size_t length) {
  // Every failure path returns this text.
  wxString text = _("Error");
  if (der == nullptr || length == 0) return text;
  const unsigned char* in = der;
  // d2i advances its own copy of the pointer, leaving der unchanged.
  X509NamePtr name(d2i_X509_NAME(nullptr, &in, static_cast<long>(length)));
  if (!name) return text;
  int at = -1;
  // The first NID present in this order wins, and within it the first entry.
  for (int nid : {NID_commonName, NID_organizationName, NID_pkcs9_emailAddress}) {
    at = X509_NAME_get_index_by_NID(name.get(), nid, -1);
    if (at >= 0) break;
  }
  if (at < 0) return text;
  unsigned char* raw = nullptr;
  const int size = ASN1_STRING_to_UTF8(&raw, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name.get(), at)));
  // The buffer the conversion allocated is owned here and freed on every return path.
  const OpenSslBytes utf8(raw);
  // A negative size means the conversion failed, and the text stays "Error".
  if (size > 0) {
    const wxString value = wxString::FromUTF8(reinterpret_cast<const char*>(utf8.get()), size);
    // An empty value also keeps "Error".
    if (!value.empty()) text = value;
  }
  return text;
}

wxString StringifiedByteArray(const unsigned char* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return wxString();
  // Example: bytes 0A 00 00 print as 0A; bytes 00 00 print as 00, since end never drops below 1.
  size_t end = length;
  while (end > 1 && bytes[end - 1] == 0) --end;
  wxString text;
  for (size_t i = 0; i < end; ++i) text += wxString::Format("%02X", static_cast<unsigned>(bytes[i]));
  return text;
}

}  // namespace tolmar::certificates
