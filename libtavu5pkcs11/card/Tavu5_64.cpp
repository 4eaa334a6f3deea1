/*
 * Carries out the card commands for the 64 KB card: clearing, the reconnect sequence of RunPatch,
 * signing, on-card RSA key generation, PIN and key records, and reading and writing RSA key files.
 * Components are stored most significant byte first. The public exponent sits right-aligned in a
 * 16-byte field at offset 5, and the modulus at offset 21. Writes can go through secure messaging
 * via WriteKey and SM_WriteRecord. When the target private key file may only be written that way,
 * GenerateKeyPair generates into 41F0 and moves the key over with SM_PutKey. The destructor wipes
 * the session key material.
 */
#include "Tavu5_64.h"

#include <openssl/crypto.h>

#include <cstring>

#include "Debug.h"
#include "Reader.h"
#include "SecureBuffer.h"
#include "Tavu5/KeyComponents.h"
#include "Tavu5/KeyRecords.h"
#include "TokenState.h"

using tavu5::CopyComponent;

namespace {

const unsigned char kClearCommand[5] = {0x80, 0x30, 0x00, 0x00, 0x00};
const unsigned char kDummyFid[2] = {0x41, 0xF0};

// Offsets in the 64 KB key files.
constexpr uint16_t kComponents = 5;
constexpr uint16_t kExponentField = 16;
// The modulus follows the 16-byte exponent field at offset 5: 5 + 16 = 21.
constexpr uint16_t kModulus = 21;

}  // namespace

Tavu5_64_Class::~Tavu5_64_Class() {
  // The session keys, send sequence counter and host challenge are cleansed so that they do not
  // outlive the object in freed memory.
  OPENSSL_cleanse(ENCKey, sizeof(ENCKey));
  OPENSSL_cleanse(MACKey, sizeof(MACKey));
  OPENSSL_cleanse(SSC, sizeof(SSC));
  OPENSSL_cleanse(HostChallenge, sizeof(HostChallenge));
}

int Tavu5_64_Class::Test(int value) {
  Log().LOG("TAVU5CLASS 64k TEST", static_cast<unsigned long>(value));
  return value;
}

// The first flag is ignored, as are both commands' results, and the return is always 0.
int Tavu5_64_Class::ClearCard(bool, bool enableSwitch) {
  const unsigned char switchOn[6] = {0x00, 0xD6, 0xC1, 0x91, 0x01, 0x01};
  const unsigned char switchOff[6] = {0x00, 0xD6, 0xC1, 0x91, 0x01, 0x00};
  SendApdu(kClearCommand, sizeof(kClearCommand), nullptr);
  SendApdu(enableSwitch ? switchOn : switchOff, 6, nullptr);
  return 0;
}

int Tavu5_64_Class::CheckClearCard() {
  unsigned short sw = 0;
  const uint32_t rv = SendApdu(kClearCommand, sizeof(kClearCommand), &sw);
  // A transmitted command is judged by its own status word. A failed one is judged by the reader's
  // LastSW. 6D00 counts as a refusal here as well as 6982 and 6F00.
  const unsigned short last = (rv == 0 || !pReader) ? sw : pReader->LastSW;
  return (last == 0x6982 || last == 0x6D00 || last == 0x6F00) ? -1 : 0;
}

// The reader index is unused because this card is only reconnected, never connected afresh. Only a
// failed reconnect or a zero handle returns LastResult; otherwise the result is 0 even if the
// commands failed.
int Tavu5_64_Class::RunPatch(int, bool enableClear) {
  Log().LOG("Tavu5Class::RunPatch64() - Enter");
  if (!pReader) return -1;
  static const unsigned char kClearMode[6] = {0x00, 0xD6, 0xC1, 0x91, 0x01, 0x00};
  static const unsigned char kPrepare[5] = {0x80, 0x30, 0x00, 0xFF, 0x00};
  static const unsigned char kSwitchOn[6] = {0x00, 0xD6, 0xC1, 0x92, 0x01, 0x00};
  static const unsigned char kSwitchOff[6] = {0x00, 0xD6, 0xC1, 0x92, 0x01, 0xFF};
  SendApdu(kClearCommand, sizeof(kClearCommand), nullptr);
  SendApdu(kClearMode, sizeof(kClearMode), nullptr);
  if (!pReader->Reconnect(hCard) || hCard == 0) return static_cast<int>(pReader->LastResult);
  SendApdu(kClearCommand, sizeof(kClearCommand), nullptr);
  SendApdu(kPrepare, sizeof(kPrepare), nullptr);
  Log().LOG("Tavu5Class::RunPatch64() - Enable Clear Card");
  SendApdu(enableClear ? kSwitchOn : kSwitchOff, 6, nullptr);
  return 0;
}

int Tavu5_64_Class::TokenSign(const unsigned char* in, unsigned long inLength, unsigned char* out,
                              unsigned long* outLength, bool, bool, const unsigned char*, const unsigned char*) {
  Log().LOG("Tavu5Class64::TokenSign() - Enter");
  // The caller has set the security environment.
  return PerformSecurityOperation("Tavu5Class64::TokenSign", 0x9E, 0x9A, in, inLength, out, outLength, false);
}

int Tavu5_64_Class::GenerateKeyPair(unsigned long, const unsigned char* firstFid, const unsigned char* secondFid,
                                    unsigned short modulusBits, const unsigned char* exponent) {
  Log().LOG("Tavu5Class::GenerateKeyPair() Enter - OK: 64K");
  // The size must be a multiple of 128 bits, valid for this card, and at most 32 units, that is
  // 4096 bits. For example 2048 bits gives 16 units.
  if (!firstFid || !secondFid || !exponent || modulusBits % 128 != 0 ||
      !tavu5::ValidRsaUnit(static_cast<uint8_t>(modulusBits / 128), true) || modulusBits / 128 > 32)
    return 0;
  const uint8_t units = static_cast<uint8_t>(modulusBits / 128);

  // A private key file that may only be written with secure messaging: the
  // card generates into the dummy file 41F0 and the key is moved with SM.
  bool useDummy = false;
  FileInfoType info;
  // If the second file cannot be selected, or its SAC byte 6 lacks bit 0x40, generation goes
  // straight into it with no dummy.
  if (SelectFile(secondFid, &info) && (info.SAC[6] & 0x40)) {
    Log().LOG("Tavu5Class::GenerateKeyPair() - SAC Write Attribute: Secure Messaging detected");
    if (SelectFile(kDummyFid)) {
      Log().LOG("Tavu5Class::GenerateKeyPair() - Dummy KeyEF File 41F0 Already Exist");
      useDummy = true;
    } else if (pReader && pReader->LastSW == 0x6A82) {
      Log().LOG("Tavu5Class::GenerateKeyPair() - Creating Dummy KeyEF File 41F0");
      FileInfoType dummy;
      dummy.FDB = 0x09;
      std::memcpy(dummy.FID, kDummyFid, 2);
      dummy.SFI = 0x11;
      dummy.LCSI = 0x01;
      dummy.SACLength = 8;
      const unsigned char sac[8] = {0x7F, 0xFF, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01};
      std::memcpy(dummy.SAC, sac, 8);
      dummy.SizeOrRecords[0] = 0x05;
      dummy.SizeOrRecords[1] = 0x05;
      useDummy = CreateFile(&dummy) == 1;
      if (!useDummy && pReader->LastSW == 0x6A84) {
        dummy.SizeOrRecords[0] = 0x02;
        dummy.SizeOrRecords[1] = 0x85;
        useDummy = CreateFile(&dummy) == 1;
      }
      Log().LOG(useDummy ? "Tavu5Class::GenerateKeyPair() - Creating Dummy KeyEF File 41F0: Successful"
                         : "Tavu5Class::GenerateKeyPair() - ERROR: Creating Dummy KeyEF File 41F0: Failed");
    }
  }

  // With the dummy, the low nibble of the second FID byte is cleared. For example 41 23 becomes 41
  // 20.
  const unsigned char generatedFid[2] = {secondFid[0],
                                         static_cast<unsigned char>(useDummy ? (secondFid[1] & 0xF0) : secondFid[1])};
  const unsigned char mseHeader[5] = {0x00, 0x22, 0x01, 0xB6, 0x0A};
  const unsigned char* fids[2] = {firstFid, generatedFid};
  const unsigned char usage[2] = {0x80, 0x40};
  static const char* const kTransmitError[3] = {"Tavu5Class::GenerateKeyPair() - Exit: ERROR #1",
                                                "Tavu5Class::GenerateKeyPair() - Exit: ERROR #2",
                                                "Tavu5Class::GenerateKeyPair() - Exit: ERROR #3"};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  for (int i = 0; i < 2; ++i) {
    const unsigned char mse[10] = {0x80, 0x01, 0x10, 0x81, 0x02, fids[i][0], fids[i][1], 0x95, 0x01, usage[i]};
    if (Send(mseHeader, mse, sizeof(mse), receive, nullptr, &sw) != 0) {
      Log().LOG(kTransmitError[i]);
      return 0;
    }
    if (sw != 0x9000) {
      Log().LOG("Tavu5Class::GenerateKeyPair() - Error, SW1SW2 = ", static_cast<unsigned long>(sw));
      return 0;
    }
  }
  const unsigned char header[5] = {0x00, 0x46, 0x00, 0x00, 0x12};
  // Byte 0 is the unit count and byte 1 is 06, with bytes 2 to 9 left zero. The exponent is
  // reversed into bytes 10 to 17, so exponent[7] lands at data[10] and exponent[0] at data[17].
  unsigned char data[18] = {units, 0x06};
  for (int i = 0; i < 8; ++i) data[10 + i] = exponent[7 - i];
  if (Send(header, data, sizeof(data), receive, nullptr, &sw) != 0) {
    Log().LOG(kTransmitError[2]);
    return 0;
  }
  if (sw != 0x9000) {
    Log().LOG("Tavu5Class::GenerateKeyPair() - Error, SW1SW2 = ", static_cast<unsigned long>(sw));
    return 0;
  }

  if (useDummy) {
    // The second FID is written into the first file at header offset 2, the LinkedFID position in
    // the header layout that WritePukRecord uses.
    if (!SelectFile(firstFid) || PutKey(2, 2, secondFid, false) != 1) {
      Log().LOG("Tavu5Class::GenerateKeyPair() Exit - ERROR: PriKey Failed #1");
      return 0;
    }
    // The private key passes through the host here: it is wiped from this
    // buffer and from 41F0 whatever happens next.
    SecureBuffer key(5u + 40u * units);
    if (!SelectFile(kDummyFid) || GetKey(0, key.size(), key.data()) != 1) {
      Log().LOG("Tavu5Class::GenerateKeyPair() Exit - ERROR: PriKey Failed #2");
      return 0;
    }
    const SecureBuffer zeros(key.size());
    // The dummy is overwritten before the key is moved. A failure here stops the move, and the
    // copy in the buffer is wiped when it goes out of scope.
    if (PutKey(0, zeros.size(), zeros.data(), false) != 1) {
      Log().LOG("Tavu5Class::GenerateKeyPair() Exit - ERROR: Dummy KeyEF File 41F0 not cleared");
      return 0;
    }
    // The components go to offset 5 of the real file before the header at offset 0, both under
    // secure messaging.
    if (!SelectFile(secondFid) || SM_PutKey(kComponents, key.size() - 5, key.data() + 5) != 1) {
      Log().LOG("Tavu5Class::GenerateKeyPair() Exit - ERROR: PriKey Failed #3");
      return 0;
    }
    if (SM_PutKey(0, 5, key.data()) != 1) {
      Log().LOG("Tavu5Class::GenerateKeyPair() Exit - ERROR: PriKey Failed #4");
      return 0;
    }
  }
  Log().LOG("Tavu5Class::GenerateKeyPair() Exit - OK: 64K");
  return 1;
}

int Tavu5_64_Class::WritePinRecord(uint8_t record, uint8_t reference, uint8_t limit, const unsigned char* pin,
                                   uint8_t pinLength, uint8_t sixth, const unsigned char* secondCode,
                                   uint8_t secondLength) {
  // reference, limit, length, PIN, sixth byte, second length, second code.
  const size_t total = 5u + pinLength + secondLength;
  // The total is computed in size_t, so even 5 + 255 + 255 = 515 is caught by the 255 limit. For
  // example an 8-byte PIN with no second code gives 13 bytes.
  if (!pin || pinLength == 0 || (secondLength > 0 && !secondCode) || total > 255) return 0;
  SecureBuffer buffer(total);
  size_t n = 0;
  buffer[n++] = reference;
  buffer[n++] = limit;
  buffer[n++] = pinLength;
  std::memcpy(buffer.data() + n, pin, pinLength);
  n += pinLength;
  buffer[n++] = sixth;
  buffer[n++] = secondLength;
  // The second code is copied only when present; a zero length leaves just its length byte.
  if (secondLength) std::memcpy(buffer.data() + n, secondCode, secondLength);
  DebugClass::SecretScope secret(Log());
  return WriteRecord(record, buffer.size(), buffer.data());
}

int Tavu5_64_Class::WriteKeyRecord(uint8_t record, uint8_t keyId, uint8_t keyInfo, uint8_t further, uint16_t counter,
                                   const unsigned char* key, uint8_t keyLength, uint8_t keyType,
                                   bool secureMessaging) {
  SecureBuffer buffer(6u + keyLength);
  size_t length = 0;
  if (!tavu5::BuildKeyRecord(buffer, &length, keyId, keyInfo, further, counter, key, keyLength, keyType) ||
      length > 255)
    return 0;
  // The secure path writes without opening a SecretScope on the log.
  if (secureMessaging) return SM_WriteRecord(record, length, buffer.data());
  DebugClass::SecretScope secret(Log());
  return WriteRecord(record, length, buffer.data());
}

int Tavu5_64_Class::WriteKey(uint16_t offset, unsigned long length, const unsigned char* data, bool chain,
                             bool secure) {
  // The chain flag is honoured only on the plain path; SM_PutKey takes no chaining argument.
  return secure ? SM_PutKey(offset, length, data) : PutKey(offset, length, data, chain);
}

// A non-zero secureMessaging routes every write through SM_PutKey. The file must select and report
// FDB 09 first. The size check allows the larger units of this card.
int Tavu5_64_Class::WritePukRecord(const unsigned char* fid, KeyDataType* key, uint8_t secureMessaging,
                                   bool callerLittleEndian) {
  if (!fid || !key) return 0;
  if (!tavu5::ValidRsaUnit(key->SizeUnit, true)) {
    Log().LOG("WritePukRecord Error - Key Len Not Supported");
    return 0;
  }
  FileInfoType info;
  if (!SelectFile(fid, &info)) {
    Log().LOG("WritePukRecord Error on SelectFile");
    return 0;
  }
  if (info.FDB != 0x09) {
    Log().LOG("WritePukRecord Error - FDB Not Supported");
    return 0;
  }
  // This card keeps components most significant byte first.
  const bool reverse = callerLittleEndian;
  const bool secure = secureMessaging != 0;
  int result = 0;
  auto writeHeader = [&](const char* error) {
    const unsigned char header[5] = {key->KeyType, key->SizeUnit, key->LinkedFID[0], key->LinkedFID[1],
                                     key->HeaderInfo};
    result = WriteKey(0, 5, header, false, secure);
    if (result == 1) return true;
    Log().LOG(error);
    return false;
  };

  switch (key->KeyType) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
      // CRT types 3 to 7 are all stored as 6, and private keys get HeaderInfo 3. Both changes stay
      // in the caller's key even if a later write fails.
      key->KeyType = 6;
      SecureBuffer card;
      if (!tavu5::CrtComponents(Log(), *key, reverse, card)) return 0;
      if (WriteKey(kComponents, card.size(), card.data(), true, secure) != 1) {
        Log().LOG("WritePukRecord PutKey Error 6");
        return 0;
      }
      key->HeaderInfo = 3;
      if (!writeHeader("WritePukRecord PutKey Error 7")) return 0;
      break;
    }
    case 1:
    case 2: {
      SecureBuffer card;
      if (!tavu5::PrivateExponent(Log(), *key, reverse, card)) return 0;
      if (WriteKey(kComponents, card.size(), card.data(), true, secure) != 1) {
        Log().LOG("WritePukRecord PutKey Error 4");
        return 0;
      }
      key->HeaderInfo = 3;
      if (!writeHeader("WritePukRecord PutKey Error 5")) return 0;
      break;
    }
    case 0: {
      SecureBuffer modulus;
      if (!tavu5::PublicModulus(Log(), *key, reverse, modulus)) return 0;
      // The exponent sits big-endian and right-aligned in its 16-byte field.
      unsigned char field[kExponentField] = {};
      CopyComponent(field + 8, key->Public.E, 8, reverse);
      if (WriteKey(kComponents, sizeof(field), field, true, secure) != 1) {
        Log().LOG("WritePukRecord PutKey Error 1");
        return 0;
      }
      if (WriteKey(kModulus, modulus.size(), modulus.data(), true, secure) != 1) {
        Log().LOG("WritePukRecord PutKey Error 2");
        return 0;
      }
      if (!writeHeader("WritePukRecord PutKey Error 3")) return 0;
      break;
    }
    default:
      Log().LOG("WritePukRecord Default Return 0");
      return 0;
  }
  // The result holds only the header write's return, which is 1 whenever this line is reached.
  Log().LOG("WritePukRecord PutKey Ret = ", static_cast<unsigned long>(result));
  return 1;
}

int Tavu5_64_Class::ReadPukRecord(const unsigned char* fid, KeyDataType* key, bool callerLittleEndian) {
  if (!fid || !key) return 0;
  FileInfoType info;
  if (!SelectFile(fid, &info) || info.FDB != 0x09) return 0;
  unsigned char header[5] = {};
  if (!GetKey(0, 5, header)) return 0;
  key->KeyType = header[0];
  key->SizeUnit = header[1];
  key->LinkedFID[0] = header[2];
  key->LinkedFID[1] = header[3];
  key->HeaderInfo = header[4];
  if (!tavu5::ValidRsaUnit(key->SizeUnit, true) || key->KeyType >= 8) return 0;
  const bool reverse = callerLittleEndian;
  // Each size unit is 16 modulus bytes; for example SizeUnit 16 gives 256 bytes.
  const uint32_t unit = static_cast<uint32_t>(key->SizeUnit) * 16;
  switch (key->KeyType) {
    case 0: {
      unsigned char field[kExponentField] = {};
      std::memset(key->Public.E, 0, sizeof(key->Public.E));
      key->Public.N.Assign(unit, nullptr);
      if (!GetKey(kComponents, sizeof(field), field) || !GetKey(kModulus, unit, key->Public.N.Value)) return 0;
      // Only the right-hand 8 bytes of the 16-byte field are kept as E.
      std::memcpy(key->Public.E, field + 8, 8);
      if (reverse) {
        GlobalClass::SwapEndian(key->Public.E, 8);
        GlobalClass::SwapEndian(key->Public.N.Value, unit);
      }
      return 1;
    }
    // Unlike the 32 KB card, type 2 is read here as a plain private exponent, for size units 4 and
    // 8 only.
    case 1:
    case 2:
      if (key->SizeUnit != 4 && key->SizeUnit != 8) return 0;
      key->Private.D.Assign(unit, nullptr);
      if (!GetKey(kComponents, unit, key->Private.D.Value)) return 0;
      if (reverse) GlobalClass::SwapEndian(key->Private.D.Value, unit);
      return 1;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
      // Five CRT parts of SizeUnit × 8 bytes each. Every part is reversed separately when the
      // caller wants little-endian.
      const uint32_t part = static_cast<uint32_t>(key->SizeUnit) * 8;
      key->PrivateCRT.CRT.Assign(part * 5, nullptr);
      key->SetCRTPointers();
      if (!GetKey(kComponents, part * 5, key->PrivateCRT.CRT.Value)) return 0;
      if (reverse)
        for (uint32_t i = 0; i < 5; ++i) GlobalClass::SwapEndian(key->PrivateCRT.CRT.Value + i * part, part);
      return 1;
    }
    default:
      return 0;
  }
}
