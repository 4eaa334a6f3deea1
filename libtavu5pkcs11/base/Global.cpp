/*
 * Reads and writes BER-TLV data against caller-declared templates of GlobalClass::_tlvstruct
 * entries, and supplies byte and text helpers plus DataObjectType, an owned byte string that is
 * wiped before it is freed. Parsing goes from GetTLV, which reads one element, to FillTLVs, which
 * walks a buffer and matches each tag into the template, recursing into constructed entries.
 * Building first sizes the entries with ValueLength and ContentSize; BuildTLV then writes the
 * outer header, and WriteContent writes each entry with PutTag and PutLength, so the template is
 * only read. Both directions store a two-byte tag with its first byte in the high byte, and both
 * accept only lengths that ComputeLenLen can encode, which means below 16 MB.
 */
#include "Global.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "VexaPkcs11.h"

namespace {

using TLV = GlobalClass::_tlvstruct;

// A first tag byte with its low five bits set announces a second tag byte.
size_t TagSize(uint16_t tag) { return ((tag >> 8) & 0x1F) == 0x1F ? 2 : 1; }

// An entry with children but no value of its own is encoded from its children; an entry that has a
// value, such as a constructed entry the parser filled, is written from that value instead.
bool IsBuiltFromChildren(const TLV& entry) { return entry.children != nullptr && entry.value == nullptr; }

bool ContentSize(const TLV* entries, int count, uint64_t* size);

// Length of the entry's value: its own bytes, or the encoding of its children.
bool ValueLength(const TLV& entry, uint64_t* length) {
  if (IsBuiltFromChildren(entry)) return ContentSize(entry.children, entry.childCount, length);
  // A nonzero length with no bytes behind it cannot be written, so sizing fails.
  if (entry.length > 0 && entry.value == nullptr) return false;
  *length = entry.length;
  return true;
}

// Sums the tag, length field and value of each entry; for example, a one-byte tag with a 200-byte
// value counts 1 + 2 + 200 = 203. It fails when any value is missing or too long to encode.
bool ContentSize(const TLV* entries, int count, uint64_t* size) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    uint64_t length = 0;
    if (!ValueLength(entries[i], &length)) return false;
    const int lenLen = GlobalClass::ComputeLenLen(length);
    if (lenLen == 0) return false;
    total += TagSize(entries[i].tag) + static_cast<uint64_t>(lenLen) + length;
  }
  *size = total;
  return true;
}

// A two-byte tag keeps its first byte in the high byte, so that byte is written first.
void PutTag(unsigned char*& out, uint16_t tag) {
  if (TagSize(tag) == 2) *out++ = static_cast<unsigned char>(tag >> 8);
  *out++ = static_cast<unsigned char>(tag);
}

// 1 byte below 128, then 81 L, 82 HH LL, 83 HH MM LL (length already checked).
void PutLength(unsigned char*& out, uint64_t length) {
  // For example, 300 gives lenLen 3, so 82 is written and then 01 2C; 200 gives 81 C8; 5 gives the
  // single byte 05.
  const int lenLen = GlobalClass::ComputeLenLen(length);
  if (lenLen > 1) *out++ = static_cast<unsigned char>(0x80 + lenLen - 1);
  // In the 8x forms the prefix byte is already out, so lenLen - 1 value bytes follow, high byte
  // first.
  for (int i = (lenLen > 1 ? lenLen - 2 : 0); i >= 0; --i) *out++ = static_cast<unsigned char>(length >> (8 * i));
}

// Children are written in place inside their parent, so no intermediate
// buffers are needed and the template is left untouched.
void WriteContent(const TLV* entries, int count, unsigned char*& out) {
  for (int i = 0; i < count; ++i) {
    const TLV& entry = entries[i];
    uint64_t length = 0;
    // The result goes unchecked because BuildTLV only calls this after ContentSize has accepted
    // every entry.
    ValueLength(entry, &length);
    PutTag(out, entry.tag);
    PutLength(out, length);
    // The children are written directly after the parent's header, whose length was computed from
    // these same children.
    if (IsBuiltFromChildren(entry)) {
      WriteContent(entry.children, entry.childCount, out);
    } else if (length > 0) {
      std::memcpy(out, entry.value, length);
      out += length;
    }
  }
}

}  // namespace

const unsigned char* GlobalClass::GetTLV(const unsigned char* buffer, uint64_t areaLength, uint16_t* tag,
                                         uint64_t* valueLength) {
  // At least one tag byte and one length byte are needed.
  if (buffer == nullptr || areaLength < 2) return nullptr;
  uint64_t pos = 0;
  uint16_t t = buffer[pos++];
  // A first byte with its low five bits set pulls in a second tag byte, so 5F 20 gives tag 0x5F20.
  if ((t & 0x1F) == 0x1F) {
    if (areaLength < 3) return nullptr;
    t = static_cast<uint16_t>((t << 8) | buffer[pos++]);
  }
  const uint64_t rest = areaLength - pos;  // from the first length byte to the end
  // The size checks above leave rest at 1 or more, so this length byte lies inside the area.
  const unsigned char first = buffer[pos];
  uint64_t length = first;
  uint64_t header = 1;
  if (first >= 0x80) {
    // The standard form is taken when it is the shortest one for its value
    // and the value fits; anything else is the old one-byte form, whose
    // length byte is the length itself.
    const unsigned int n = first - 0x80u;
    // All n length bytes must lie inside the area. For example, 82 01 00 gives v = 256, which is
    // accepted when 256 bytes follow, giving length 256 and header 3. 81 05 fails the shortest
    // test (5 < 128), so it is read as length 0x81 = 129 with header 1; a first byte of 90 (n =
    // 16) means length 144.
    if (n >= 1 && n <= 4 && rest > n) {
      uint64_t v = 0;
      for (unsigned int i = 1; i <= n; ++i) v = (v << 8) | buffer[pos + i];
      // This is the smallest value that needs n bytes: 128 for one byte, 256 for two and 65536 for
      // three.
      const uint64_t shortest = (n == 1) ? 0x80 : (uint64_t{1} << (8 * (n - 1)));
      if (v >= shortest && v <= rest - 1 - n) {
        length = v;
        header = 1 + n;
      }
    }
  }
  // Both header choices keep header at or below rest, so this subtraction cannot wrap.
  if (length > rest - header) return nullptr;
  if (tag != nullptr) *tag = t;
  if (valueLength != nullptr) *valueLength = length;
  // The returned pointer is the first value byte, just past the length field.
  return buffer + pos + header;
}

// The count includes the 8x prefix byte; 4 is the 83 form, the longest that the builder writes.
int GlobalClass::ComputeLenLen(uint64_t length) {
  if (length < 0x80) return 1;
  if (length < 0x100) return 2;
  if (length < 0x10000) return 3;
  if (length < 0x1000000) return 4;
  return 0;
}

int GlobalClass::FillTLVs(const unsigned char* buffer, uint64_t length, _tlvstruct* entries, int count) {
  if (buffer == nullptr || entries == nullptr) return 0;
  int filled = 0;
  uint64_t pos = 0;
  while (pos < length) {
    // 00 and FF pad the rest of a record.
    if (buffer[pos] == 0x00 || buffer[pos] == 0xFF) break;
    uint16_t tag = 0;
    uint64_t valueLength = 0;
    const unsigned char* value = GetTLV(buffer + pos, length - pos, &tag, &valueLength);
    if (value == nullptr) break;
    // The next TLV starts right after this value; value - buffer is the value's offset in the
    // buffer.
    pos = static_cast<uint64_t>(value - buffer) + valueLength;

    // The first entry with this tag and occurrence 0 takes the TLV, numbered one past the last
    // filled entry of that tag before it; for three entries tagged 0x80 with the first two filled,
    // the third gets occurrence 3. When every entry of the tag is already filled, the TLV is
    // skipped.
    uint8_t lastOccurrence = 0;
    for (int i = 0; i < count; ++i) {
      _tlvstruct& entry = entries[i];
      if (entry.tag != tag) continue;
      if (entry.occurrence != 0) {
        lastOccurrence = entry.occurrence;
        continue;
      }
      entry.occurrence = static_cast<uint8_t>(lastOccurrence + 1);
      entry.length = valueLength;
      entry.value = value;
      // A constructed entry keeps its own value and length, and its children are filled from
      // inside that value; only leaves count toward the result.
      if (entry.children != nullptr) {
        filled += FillTLVs(value, valueLength, entry.children, entry.childCount);
      } else {
        ++filled;
      }
      break;
    }
  }
  return filled;
}

uint64_t GlobalClass::BuildTLV(const _tlvstruct* entries, int count, uint16_t outerTag, unsigned char* output,
                               uint64_t outputSize, uint64_t* neededLength) {
  uint64_t content = 0;
  // Null entries are allowed only when there is nothing to write, and a negative count counts as
  // zero.
  bool ok = (entries != nullptr || count <= 0) && ContentSize(entries, std::max(count, 0), &content);
  uint64_t total = content;
  // The outer header wraps the whole content, so the content's length must itself be encodable.
  if (ok && outerTag != 0) {
    const int lenLen = ComputeLenLen(content);
    ok = lenLen != 0;
    total += TagSize(outerTag) + static_cast<uint64_t>(lenLen);
  }
  // The size is stored before output is checked, so a call with null output returns the size to
  // allocate.
  if (neededLength != nullptr) *neededLength = ok ? total : 0;
  if (!ok || output == nullptr || total > outputSize) return 0;

  unsigned char* out = output;
  if (outerTag != 0) {
    PutTag(out, outerTag);
    PutLength(out, content);
  }
  WriteContent(entries, std::max(count, 0), out);
  return static_cast<uint64_t>(out - output);
}

void GlobalClass::MemCpy_PadSpaces(void* destination, size_t width, const char* source) {
  if (destination == nullptr) return;
  unsigned char* field = static_cast<unsigned char*>(destination);
  // strnlen stops at width, so n never exceeds width and width - n cannot wrap; a null source
  // gives an all-blank field.
  const size_t n = source != nullptr ? strnlen(source, width) : 0;
  if (n > 0) std::memcpy(field, source, n);
  std::memset(field + n, ' ', width - n);
}

void GlobalClass::Mem_PadSpaces(void* field, size_t width) {
  if (field == nullptr) return;
  unsigned char* bytes = static_cast<unsigned char*>(field);
  // A field with no NUL within width is left unchanged.
  const void* nul = std::memchr(bytes, 0, width);
  if (nul == nullptr) return;
  const size_t from = static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes);
  std::memset(bytes + from, ' ', width - from);
}

void GlobalClass::SwapEndian(unsigned char* bytes, size_t length) {
  if (bytes == nullptr || length < 2) return;
  std::reverse(bytes, bytes + length);
}

const char* GlobalClass::GetAttributeTypeToString(unsigned long type) {
// The macro turns each constant into a case that returns its own spelling, so log names match the
// identifiers.
#define TAVU5_CKA_NAME(name) \
  case name:                 \
    return #name;
  switch (type) {
    TAVU5_CKA_NAME(CKA_CLASS)
    TAVU5_CKA_NAME(CKA_TOKEN)
    TAVU5_CKA_NAME(CKA_PRIVATE)
    TAVU5_CKA_NAME(CKA_LABEL)
    TAVU5_CKA_NAME(CKA_APPLICATION)
    TAVU5_CKA_NAME(CKA_VALUE)
    TAVU5_CKA_NAME(CKA_OBJECT_ID)
    TAVU5_CKA_NAME(CKA_CERTIFICATE_TYPE)
    TAVU5_CKA_NAME(CKA_ISSUER)
    TAVU5_CKA_NAME(CKA_SERIAL_NUMBER)
    TAVU5_CKA_NAME(CKA_AC_ISSUER)
    TAVU5_CKA_NAME(CKA_OWNER)
    TAVU5_CKA_NAME(CKA_ATTR_TYPES)
    TAVU5_CKA_NAME(CKA_TRUSTED)
    TAVU5_CKA_NAME(CKA_CERTIFICATE_CATEGORY)
    TAVU5_CKA_NAME(CKA_JAVA_MIDP_SECURITY_DOMAIN)
    TAVU5_CKA_NAME(CKA_URL)
    TAVU5_CKA_NAME(CKA_HASH_OF_SUBJECT_PUBLIC_KEY)
    TAVU5_CKA_NAME(CKA_HASH_OF_ISSUER_PUBLIC_KEY)
    TAVU5_CKA_NAME(CKA_CHECK_VALUE)
    TAVU5_CKA_NAME(CKA_KEY_TYPE)
    TAVU5_CKA_NAME(CKA_SUBJECT)
    TAVU5_CKA_NAME(CKA_ID)
    TAVU5_CKA_NAME(CKA_SENSITIVE)
    TAVU5_CKA_NAME(CKA_ENCRYPT)
    TAVU5_CKA_NAME(CKA_DECRYPT)
    TAVU5_CKA_NAME(CKA_WRAP)
    TAVU5_CKA_NAME(CKA_UNWRAP)
    TAVU5_CKA_NAME(CKA_SIGN)
    TAVU5_CKA_NAME(CKA_SIGN_RECOVER)
    TAVU5_CKA_NAME(CKA_VERIFY)
    TAVU5_CKA_NAME(CKA_VERIFY_RECOVER)
    TAVU5_CKA_NAME(CKA_DERIVE)
    TAVU5_CKA_NAME(CKA_START_DATE)
    TAVU5_CKA_NAME(CKA_END_DATE)
    TAVU5_CKA_NAME(CKA_MODULUS)
    TAVU5_CKA_NAME(CKA_MODULUS_BITS)
    TAVU5_CKA_NAME(CKA_PUBLIC_EXPONENT)
    TAVU5_CKA_NAME(CKA_PRIVATE_EXPONENT)
    TAVU5_CKA_NAME(CKA_PRIME_1)
    TAVU5_CKA_NAME(CKA_PRIME_2)
    TAVU5_CKA_NAME(CKA_EXPONENT_1)
    TAVU5_CKA_NAME(CKA_EXPONENT_2)
    TAVU5_CKA_NAME(CKA_COEFFICIENT)
    TAVU5_CKA_NAME(CKA_PRIME)
    TAVU5_CKA_NAME(CKA_SUBPRIME)
    TAVU5_CKA_NAME(CKA_BASE)
    TAVU5_CKA_NAME(CKA_PRIME_BITS)
    TAVU5_CKA_NAME(CKA_SUB_PRIME_BITS)
    TAVU5_CKA_NAME(CKA_VALUE_BITS)
    TAVU5_CKA_NAME(CKA_VALUE_LEN)
    TAVU5_CKA_NAME(CKA_EXTRACTABLE)
    TAVU5_CKA_NAME(CKA_LOCAL)
    TAVU5_CKA_NAME(CKA_NEVER_EXTRACTABLE)
    TAVU5_CKA_NAME(CKA_ALWAYS_SENSITIVE)
    TAVU5_CKA_NAME(CKA_KEY_GEN_MECHANISM)
    TAVU5_CKA_NAME(CKA_MODIFIABLE)
    TAVU5_CKA_NAME(CKA_EC_PARAMS)
    TAVU5_CKA_NAME(CKA_EC_POINT)
    TAVU5_CKA_NAME(CKA_SECONDARY_AUTH)
    TAVU5_CKA_NAME(CKA_AUTH_PIN_FLAGS)
    TAVU5_CKA_NAME(CKA_ALWAYS_AUTHENTICATE)
    TAVU5_CKA_NAME(CKA_WRAP_WITH_TRUSTED)
    TAVU5_CKA_NAME(CKA_OTP_FORMAT)
    TAVU5_CKA_NAME(CKA_OTP_LENGTH)
    TAVU5_CKA_NAME(CKA_OTP_TIME_INTERVAL)
    TAVU5_CKA_NAME(CKA_OTP_USER_FRIENDLY_MODE)
    TAVU5_CKA_NAME(CKA_OTP_CHALLENGE_REQUIREMENT)
    TAVU5_CKA_NAME(CKA_OTP_TIME_REQUIREMENT)
    TAVU5_CKA_NAME(CKA_OTP_COUNTER_REQUIREMENT)
    TAVU5_CKA_NAME(CKA_OTP_PIN_REQUIREMENT)
    TAVU5_CKA_NAME(CKA_OTP_USER_IDENTIFIER)
    TAVU5_CKA_NAME(CKA_OTP_SERVICE_IDENTIFIER)
    TAVU5_CKA_NAME(CKA_OTP_SERVICE_LOGO)
    TAVU5_CKA_NAME(CKA_OTP_SERVICE_LOGO_TYPE)
    TAVU5_CKA_NAME(CKA_OTP_COUNTER)
    TAVU5_CKA_NAME(CKA_OTP_TIME)
    TAVU5_CKA_NAME(CKA_HW_FEATURE_TYPE)
    TAVU5_CKA_NAME(CKA_RESET_ON_INIT)
    TAVU5_CKA_NAME(CKA_HAS_RESET)
    TAVU5_CKA_NAME(CKA_PIXEL_X)
    TAVU5_CKA_NAME(CKA_PIXEL_Y)
    TAVU5_CKA_NAME(CKA_RESOLUTION)
    TAVU5_CKA_NAME(CKA_CHAR_ROWS)
    TAVU5_CKA_NAME(CKA_CHAR_COLUMNS)
    TAVU5_CKA_NAME(CKA_COLOR)
    TAVU5_CKA_NAME(CKA_BITS_PER_PIXEL)
    TAVU5_CKA_NAME(CKA_CHAR_SETS)
    TAVU5_CKA_NAME(CKA_ENCODING_METHODS)
    TAVU5_CKA_NAME(CKA_MIME_TYPES)
    TAVU5_CKA_NAME(CKA_MECHANISM_TYPE)
    TAVU5_CKA_NAME(CKA_REQUIRED_CMS_ATTRIBUTES)
    TAVU5_CKA_NAME(CKA_DEFAULT_CMS_ATTRIBUTES)
    TAVU5_CKA_NAME(CKA_SUPPORTED_CMS_ATTRIBUTES)
    TAVU5_CKA_NAME(CKA_WRAP_TEMPLATE)
    TAVU5_CKA_NAME(CKA_UNWRAP_TEMPLATE)
    TAVU5_CKA_NAME(CKA_ALLOWED_MECHANISMS)
    TAVU5_CKA_NAME(CKA_VENDOR_DEFINED)
    TAVU5_CKA_NAME(CKA_KEY_ID)
    TAVU5_CKA_NAME(CKA_DEFAULT_CERT)
    default:
      return "UKNOWN_ATTRIBUTE";
  }
#undef TAVU5_CKA_NAME
}

// The member initializers set 0 and null first, so Free inside Assign has nothing to release here.
DataObjectType::DataObjectType(const DataObjectType& other) { Assign(other.Length, other.Value); }

DataObjectType::DataObjectType(DataObjectType&& other) noexcept : Length(other.Length), Value(other.Value) {
  // The source is left empty, so its destructor frees nothing.
  other.Length = 0;
  other.Value = nullptr;
}

DataObjectType& DataObjectType::operator=(const DataObjectType& other) {
  if (this != &other) Assign(other.Length, other.Value);
  return *this;
}

DataObjectType& DataObjectType::operator=(DataObjectType&& other) noexcept {
  if (this != &other) {
    // The own buffer is wiped and released before the other's is taken over.
    Free();
    Length = other.Length;
    Value = other.Value;
    other.Length = 0;
    other.Value = nullptr;
  }
  return *this;
}

DataObjectType::~DataObjectType() { Free(); }

void DataObjectType::Assign(uint32_t length, const unsigned char* bytes) {
  // The new buffer is filled before the old one goes, so bytes may point
  // into the current value.
  unsigned char* fresh = length > 0 ? new unsigned char[length]() : nullptr;
  // With null bytes, the new buffer stays zeroed by value-initialization; a zero length gives a
  // null Value.
  if (fresh != nullptr && bytes != nullptr) std::memcpy(fresh, bytes, length);
  Free();
  Length = length;
  Value = fresh;
}

void DataObjectType::Free() noexcept {
  if (Value != nullptr) {
    // The buffer is cleansed first so that the freed memory keeps no PIN or key bytes.
    OPENSSL_cleanse(Value, Length);
    delete[] Value;
  }
  Value = nullptr;
  Length = 0;
}
