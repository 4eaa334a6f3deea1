// Helpers for driving the virtual card in-process with hex APDUs, and a
// prepared token card shaped like an initialised 64 KB / 32 KB token.
#pragma once

#include <string>

#include "CardBuilder.h"
#include "VirtualCard.h"

namespace vcardtest {

using vcard::Bytes;

Bytes hex(const std::string& text);  // "00 A4 ..." or "00A4..."; fails the test on bad hex

// Sends one APDU, answers "90 00"-style spaced upper-case hex.
std::string send(vcard::VirtualCard& card, const std::string& apdu);

// CREATE FILE APDU for the FCP content (inside tag 62); lengths computed.
std::string createFile(const std::string& fcpContent);

// SELECT FID and fetch the FCI; returns the GET RESPONSE answer.
std::string selectFci(vcard::VirtualCard& card, const std::string& fid);

constexpr const char* kSoPin = "87654321";
constexpr const char* kUserPin = "1234";
// VERIFY of the User PIN kUserPin.
inline const std::string kVerifyUser = "00 20 00 81 04 31 32 33 34";
const vcard::Serial kSerial = {0x01, 0x02, 0x0A, 0x0B, 0xC0, 0xFF};

// MF (SE file 0003) with 0001 SO PIN, 0003, 2F00; DF 4100 (SE file 4103,
// SAC 7F FF FF 03 03 03 03 03) with 4101 User PIN, 4103 (four SEs), 4129
// flags (SFI 1D), 5032 (update needs the User PIN), 4110 (300 bytes), 4153
// (read and update need SE 4: SO or User PIN), 4154 (read never, update needs
// secure messaging), key files 4131 (public: read free, update needs the
// User PIN) and 41F1 (private: never read). Everything activated unless `activated` is false.
vcard::CardState tokenCard(uint16_t cardClass, bool activated = true);

}  // namespace vcardtest
