// A command APDU as the card receives it over T=0 (header, P3, data) and the
// answer it gives.
#pragma once

#include <optional>

#include "CardBytes.h"

namespace vcard {

namespace sw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kBytesAvailable = 0x6100;      // | remaining length
constexpr uint16_t kEndOfFile = 0x6282;
constexpr uint16_t kVerificationFailed = 0x6300;  // a signature or an authentication
constexpr uint16_t kTriesLeft = 0x63C0;           // | tries
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kIncompatibleStructure = 0x6981;
constexpr uint16_t kSecurityNotSatisfied = 0x6982;
constexpr uint16_t kBlocked = 0x6983;
constexpr uint16_t kConditionsNotSatisfied = 0x6985;
constexpr uint16_t kNoCurrentEf = 0x6986;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kFileNotFound = 0x6A82;
constexpr uint16_t kRecordNotFound = 0x6A83;
constexpr uint16_t kNotEnoughMemory = 0x6A84;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kReferenceNotFound = 0x6A88;
constexpr uint16_t kFileExists = 0x6A89;
constexpr uint16_t kOffsetOutOfRange = 0x6B00;
constexpr uint16_t kKeyTooLong = 0x6C25;          // key record files
constexpr uint16_t kInsNotSupported = 0x6D00;
constexpr uint16_t kClaNotSupported = 0x6E00;
constexpr uint16_t kNoPreciseDiagnosis = 0x6F00;
}  // namespace sw

struct Command {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::optional<uint8_t> p3;  // absent for a bare 4-byte header
  Bytes data;                 // P3 bytes when the APDU carries data

  // Le of a command without data: P3, with 00 meaning 256.
  size_t le() const { return !p3 ? 0 : (*p3 == 0 ? 256 : *p3); }
  uint16_t p1p2() const { return static_cast<uint16_t>((p1 << 8) | p2); }
};

// Splits a T=0 APDU. A 5-byte APDU has P3 and no data; a longer one must
// carry exactly P3 data bytes.
std::optional<Command> parseCommand(const Bytes& apdu);

struct Response {
  Bytes data;
  uint16_t sw = sw::kOk;

  Response() = default;
  Response(uint16_t status) : sw(status) {}  // NOLINT: a bare SW is a response
  Response(Bytes body, uint16_t status) : data(std::move(body)), sw(status) {}

  Bytes bytes() const;  // data then SW1 SW2
};

}  // namespace vcard
