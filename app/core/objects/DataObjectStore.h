// The data objects of one token as the data object manager lists them: at
// most ten objects of class CKO_DATA, each with its handle and record, read
// through the token wrapper, and their deletion. Every call runs while the
// caller has the polling thread paused.
#pragma once

#include <array>

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

class Tavu5Cryptoki;

struct CK_VEXA_DO_INFO {
  bool isPublic = false;  // CKA_PRIVATE is false
  wxString application;   // CKA_APPLICATION, or "<NONE>"
  wxString objectId;      // CKA_OBJECT_ID, its encoded bytes as characters, or "<NONE>"
  wxString label;         // CKA_LABEL, or "<NONE>"

  void Reset() { *this = CK_VEXA_DO_INFO(); }
};

namespace tolmar::dataobjects {

constexpr CK_ULONG kMaxObjects = 10;
// Each attribute is read into a buffer of the length the module reports,
// up to these sizes; a longer value is left out of the record.
constexpr size_t kTextBufferBytes = 128;
constexpr size_t kValueBufferBytes = 1000;

class DataObjectStore {
 public:
  explicit DataObjectStore(Tavu5Cryptoki* cryptoki);

  // Count 0 and every record reset; the handles stay.
  void InitializeDataObjectHandles();
  // Refreshes the token flag of the slot, searches the session's token for
  // its data objects and reads each one's attributes. A failed call ends the
  // load with its result; the count stays at the number found.
  CK_RV GetDataObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE session);

  CK_ULONG Count() const { return m_ulDataObjectCount; }
  const CK_VEXA_DO_INFO& Object(size_t index) const { return m_dataObjects.at(index); }
  CK_OBJECT_HANDLE Handle(size_t index) const { return m_hDataObjects.at(index); }
  CK_RV Destroy(CK_SESSION_HANDLE session, size_t index);

 private:
  Tavu5Cryptoki* m_pCryptoki;
  CK_ULONG m_ulDataObjectCount = 0;
  std::array<CK_OBJECT_HANDLE, kMaxObjects> m_hDataObjects{};
  std::array<CK_VEXA_DO_INFO, kMaxObjects> m_dataObjects;
};

// The "Type" column.
wxString TypeText(bool isPublic);
// A text field's bytes as ASCII, one character per byte, up to the first
// zero byte and never past `length`, without trailing blanks and white
// space; empty for a null pointer or a length below 1.
wxString AsciiFieldText(const unsigned char* bytes, int length);
// The status line after a load.
wxString FoundText(CK_ULONG count);

}  // namespace tolmar::dataobjects
