/*
 * Loads up to ten data objects of a token into fixed arrays of handles and records, and formats
 * the texts the manager shows for them. GetDataObjects resets the arrays and has the shared search
 * fill the handles and the count. It then reads five attributes of each object in two calls
 * through the token wrapper, lengths first and then values into buffers of those lengths. A value
 * longer than its limit is logged and its record field keeps the default.
 */
#include "DataObjectStore.h"

#include <string>
#include <vector>

#include <wx/intl.h>

#include "ObjectSearch.h"
#include "SecureBuffer.h"
#include "Tavu5Cryptoki.h"
#include "TolmarDebug.h"
#include "TolmarFunction.h"

namespace tolmar::dataobjects {

namespace {

struct Read {
  CK_ATTRIBUTE_TYPE type;
  const char* name;
  size_t limit;
};
// The five attributes read of each object, in this order.
constexpr Read kReads[] = {
    {CKA_LABEL, "CKA_LABEL", kTextBufferBytes},
    {CKA_APPLICATION, "CKA_APPLICATION", kTextBufferBytes},
    {CKA_OBJECT_ID, "CKA_OBJECT_ID", kTextBufferBytes},
    {CKA_PRIVATE, "CKA_PRIVATE", 1},
    {CKA_VALUE, "CKA_VALUE", kValueBufferBytes},
};
constexpr size_t kReadCount = sizeof kReads / sizeof kReads[0];

// True when the reported length is within the limit; otherwise the name and length are logged and
// the attribute is left out, so a 200-byte CKA_LABEL, over 128, leaves the label at its default.
bool Fits(const CK_ATTRIBUTE& measured, const Read& read) {
  if (measured.ulValueLen <= read.limit) return true;
  dc.LOG((std::string("DataObjectManagerDlg::GetDataObjects() - ") + read.name + " does not fit, skipped: length =")
             .c_str(),
         measured.ulValueLen, false, true);
  return false;
}

// "<NONE>" for an empty value, else its bytes up to the first zero byte,
// one character per byte.
wxString TextOf(const std::vector<unsigned char>& buffer, CK_ULONG returned) {
  // A zero length, including a text that fitted but was empty, gives the placeholder; otherwise
  // the scan stops at the returned length, the buffer's end or a zero byte, so returned bytes
  // "ab", zero, "cd" give "ab".
  if (returned == 0) return _("<NONE>");
  size_t length = 0;
  while (length < returned && length < buffer.size() && buffer[length] != 0) ++length;
  return TolmarFunction::unsignedCharArrayToWxString(buffer.data(), length);
}

}  // namespace

DataObjectStore::DataObjectStore(Tavu5Cryptoki* cryptoki) : m_pCryptoki(cryptoki) {}

void DataObjectStore::InitializeDataObjectHandles() {
  m_ulDataObjectCount = 0;
  for (CK_VEXA_DO_INFO& object : m_dataObjects) object.Reset();
}

CK_RV DataObjectStore::GetDataObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
  InitializeDataObjectHandles();
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &dataClass, sizeof dataClass}};
  CK_RV rv = tolmar::objects::FindListedObjects(*m_pCryptoki, slot, session, search, 1, m_hDataObjects.data(),
                                                kMaxObjects, m_ulDataObjectCount);
  // A failed search or no match returns here with every record already reset; the count is what
  // the search reported.
  if (rv != CKR_OK || m_ulDataObjectCount == 0) return rv;

  for (size_t i = 0; i < m_ulDataObjectCount; ++i) {
    CK_ATTRIBUTE attributes[kReadCount];
    for (size_t a = 0; a < kReadCount; ++a) attributes[a] = {kReads[a].type, nullptr, 0};
    // First the lengths, then the values into buffers of those lengths.
    rv = m_pCryptoki->GetAttributeValue(session, m_hDataObjects[i], attributes, kReadCount);
    if (rv != CKR_OK) return rv;

    bool fits[kReadCount];
    std::vector<unsigned char> texts[3];
    CK_BBOOL isPrivate = CK_FALSE;
    for (size_t a = 0; a < kReadCount; ++a) fits[a] = Fits(attributes[a], kReads[a]);
    SecureBuffer value(fits[4] ? attributes[4].ulValueLen : 0);
    for (size_t a = 0; a < 3; ++a) {
      if (fits[a]) texts[a].assign(attributes[a].ulValueLen, 0);
      // An attribute that did not fit, or fitted with length 0, keeps a null pointer, so no bytes
      // are asked for it in the second call.
      attributes[a].pValue = texts[a].empty() ? nullptr : texts[a].data();
    }
    // CKA_PRIVATE is read only when it is exactly one byte, the size of a CK_BBOOL; any other
    // length leaves isPublic at its reset value.
    attributes[3].pValue = fits[3] && attributes[3].ulValueLen == 1 ? &isPrivate : nullptr;
    attributes[4].pValue = value.size() ? value.data() : nullptr;
    rv = m_pCryptoki->GetAttributeValue(session, m_hDataObjects[i], attributes, kReadCount);
    if (rv != CKR_OK) return rv;

    CK_VEXA_DO_INFO& object = m_dataObjects[i];
    // Only attributes that fitted overwrite the record; the others keep the defaults set by
    // InitializeDataObjectHandles.
    if (fits[0]) object.label = TextOf(texts[0], attributes[0].ulValueLen);
    if (fits[1]) object.application = TextOf(texts[1], attributes[1].ulValueLen);
    if (fits[2]) object.objectId = TextOf(texts[2], attributes[2].ulValueLen);
    if (attributes[3].pValue != nullptr) object.isPublic = isPrivate == CK_FALSE;
  }
  return CKR_OK;
}

CK_RV DataObjectStore::Destroy(CK_SESSION_HANDLE session, size_t index) {
  // at() throws std::out_of_range for an index of ten or more.
  return m_pCryptoki->DestroyObject(session, m_hDataObjects.at(index));
}

wxString AsciiFieldText(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length < 1) return wxString();
  size_t end = 0;
  while (end < static_cast<size_t>(length) && bytes[end] != 0) ++end;
  wxString text = TolmarFunction::unsignedCharArrayToWxString(bytes, end);
  // Trim(true) cuts white space on the right only, so bytes " ab  " with length 5 give " ab".
  text.Trim(true);
  return text;
}

// TRANSLATORS: the Type column of a data object: public or private object.
wxString TypeText(bool isPublic) { return isPublic ? _("Public") : _("Private"); }

wxString FoundText(CK_ULONG count) {
  if (count == 0) return _("There is no data object found in the token.");
  if (count == 1) return _("There is only 1 data object found in the token.");
  // TRANSLATORS: %d is 2 or more; one data object has its own text.
  return wxString::Format(_("There are %d data objects found in the token."), static_cast<int>(count));
}

}  // namespace tolmar::dataobjects
