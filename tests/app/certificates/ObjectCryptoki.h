// A token wrapper whose object calls are answered from objects held in
// memory, with the PKCS#11 length rules, for the certificate manager's
// logic: objects no card can hold (long IDs and names, more than ten of a
// class) and failures at any call.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <VexaPkcs11.h>
#include <wx/log.h>

#include "Tavu5Cryptoki.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;

struct MemoryObject {
  CK_OBJECT_HANDLE handle;
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
};

Bytes ClassValue(CK_OBJECT_CLASS objectClass);

// A key: class, CKA_ID and CKA_KEY_ID.
MemoryObject Key(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, const Bytes& id, unsigned char keyIndex);
// A token certificate with DER subject and issuer names made of one
// commonName each, and CKA_DEFAULT_CERT.
MemoryObject Certificate(CK_OBJECT_HANDLE handle, const Bytes& id, const std::string& subjectCn,
                         const std::string& issuerCn, unsigned char isDefault = 0);
// A DER X.509 name of the (short name, value) entries.
Bytes DerName(const std::vector<std::pair<std::string, std::string>>& entries);

// Keeps the wrapper's failed module load quiet.
struct QuietLoad {
  wxLogNull quiet;
};

class ObjectCryptoki : private QuietLoad, public Tavu5Cryptoki {
 public:
  ObjectCryptoki() : Tavu5Cryptoki("/nonexistent/libtavu5pkcs11.so") {}

  std::vector<MemoryObject> objects;
  // (key kind 0 private / 1 public, key index) -> partner index
  std::map<std::pair<CK_BYTE, CK_BYTE>, CK_BYTE> partners;
  // Failures by entry name: answered on the n-th call (1-based) of it.
  std::map<std::string, std::pair<int, CK_RV>> failAt;
  std::map<std::string, int> calls;
  std::vector<CK_OBJECT_HANDLE> destroyed;
  // Templates of C_CreateObject calls, attributes in order with their values.
  std::vector<std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>>> created;

  CK_RV FindObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR found,
                    CK_ULONG maxObjects, CK_ULONG_PTR foundCount) override;
  CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                          CK_ULONG count) override;
  CK_RV GetKeyPairIndex(CK_SESSION_HANDLE session, CK_BYTE keyKind, CK_BYTE keyIndex, CK_BYTE_PTR partner) override;
  CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) override;
  CK_RV CreateCryptoObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                           CK_OBJECT_HANDLE_PTR object) override;

 private:
  bool Fails(const std::string& entry, CK_RV& rv);
};

}  // namespace testsupport
