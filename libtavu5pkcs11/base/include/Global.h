// GlobalClass: static helpers shared by the card layer and the PKCS#11 layer:
// a small BER-TLV parser and builder over tag templates, blank padding of
// PKCS#11 text fields, byte-order reversal and attribute names for the log.
// DataObjectType: the module's owned byte string.
#pragma once

#include <cstddef>
#include <cstdint>

class GlobalClass {
 public:
  // One template entry. Callers declare arrays of these with constant tags and
  // zeroed occurrences; the parser fills length, value and occurrence.
  struct _tlvstruct {
    // One-byte tags in the low byte; a two-byte tag keeps its first byte
    // (low five bits all set) in the high byte.
    uint16_t tag;
    uint64_t length;
    // Parser: points into the parsed buffer. Builder: the bytes to write.
    const unsigned char* value;
    // 0 = not filled; 1, 2, ... for successive entries of the same tag.
    uint8_t occurrence;
    // Non-null for a constructed entry.
    _tlvstruct* children;
    uint8_t childCount;
  };

  // Reads one TLV at the start of the area. Returns the value (inside the
  // area) or null when the TLV does not fit. Besides the 81, 82, 83 and 84
  // length forms it reads the non-standard one-byte form (30 90 ...), where a
  // first length byte of 0x80 or more is the length itself. Never writes.
  static const unsigned char* GetTLV(const unsigned char* buffer, uint64_t areaLength, uint16_t* tag,
                                     uint64_t* valueLength);

  // Bytes of the length field for a length: 1, 2, 3, 4, or 0 when too long.
  static int ComputeLenLen(uint64_t length);

  // Fills the template from the buffer; returns the number of leaf entries
  // filled. Stops at 00 or FF padding and at the first TLV that does not fit.
  static int FillTLVs(const unsigned char* buffer, uint64_t length, _tlvstruct* entries, int count);

  // Writes the entries (under outerTag when not 0) into output. Always stores
  // the size needed (0 when a length cannot be encoded); returns the bytes
  // written, or 0 when output is null, too small, or a length is 16 MB or more.
  // Constructed entries with a null value are built from their children; the
  // template itself is left as it was.
  static uint64_t BuildTLV(const _tlvstruct* entries, int count, uint16_t outerTag, unsigned char* output,
                           uint64_t outputSize, uint64_t* neededLength);

  // Copies source (up to its NUL, at most width bytes) and pads with blanks
  // to width; writes no terminator.
  static void MemCpy_PadSpaces(void* destination, size_t width, const char* source);
  // Blanks every byte from the first NUL of the field up to width.
  static void Mem_PadSpaces(void* field, size_t width);
  // Reverses the bytes in place.
  static void SwapEndian(unsigned char* bytes, size_t length);
  // The CKA_ name of an attribute type, or "UKNOWN_ATTRIBUTE".
  static const char* GetAttributeTypeToString(unsigned long type);
};

// A length and an owned byte buffer, copied deeply. The buffer may hold PINs
// or keys, so it is wiped before it is freed.
class DataObjectType {
 public:
  uint32_t Length = 0;
  unsigned char* Value = nullptr;

  DataObjectType() = default;
  DataObjectType(const DataObjectType& other);
  DataObjectType(DataObjectType&& other) noexcept;
  DataObjectType& operator=(const DataObjectType& other);
  DataObjectType& operator=(DataObjectType&& other) noexcept;
  ~DataObjectType();

  // Frees the own buffer and allocates length bytes, copied from bytes when
  // given, zeroed otherwise.
  void Assign(uint32_t length, const unsigned char* bytes);

 private:
  void Free() noexcept;
};
