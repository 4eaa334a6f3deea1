// The slot cache: the two 20-byte flags records of a card, kept back to back
// in a 40-byte file named after the card serial, so that the flags file need
// not be read from the card on every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace SlotCache {

constexpr size_t kRecordSize = 20;
constexpr size_t kFileSize = 2 * kRecordSize;

// Writes the 40 bytes under a temporary name and renames it into place (the
// per-user folder is created 0700 when missing, the file is 0600).
bool Write(const std::string& serial, const unsigned char* records);
// Reads the file only when it is a regular file of exactly 40 bytes.
bool Read(const std::string& serial, unsigned char* records);

// What tells one state of the file from the next without reading it (its
// device, inode, change time and size: every write renames a new file into
// place); all zero when there is none.
using Stamp = std::array<int64_t, 4>;
Stamp StampOf(const std::string& serial);

}  // namespace SlotCache
