/*
 * Carries out the card commands for the 32 KB card: clearing and its switch, the reconnect
 * sequence of RunPatch, on-card RSA key generation, PIN and key records, and reading and writing
 * RSA key files. Every command goes through the base class's Send and SendApdu, and files through
 * SelectFile, PutKey, GetKey and WriteRecord on the selected file. Key files hold a 5-byte header
 * at offset 0, components from offset 5 and, for public keys, the modulus at offset 13. Components
 * are stored least significant byte first, so callers' big-endian values are reversed on the way
 * in and out.
 */
#include "Tavu5_32.h"

#include <cstring>

#include "Debug.h"
#include "Reader.h"
#include "SecureBuffer.h"
#include "Tavu5/KeyComponents.h"
#include "Tavu5/KeyRecords.h"
#include "TokenState.h"

using tavu5::CopyComponent;

namespace {

const unsigned char kClearCommand[5] = {0x80, 0xCA, 0xFF, 0x00, 0x00};
const unsigned char kEnableClearSwitch[6] = {0x00, 0xD6, 0x30, 0x88, 0x01, 0x00};
// The two switch commands differ only in their last data byte; RunPatch picks one by enableClear.
const unsigned char kDisableClearSwitch[6] = {0x00, 0xD6, 0x30, 0x88, 0x01, 0xFF};

// Offsets in the 32 KB key files.
constexpr uint16_t kComponents = 5;
// The public modulus follows the 8-byte exponent at offset 5: 5 + 8 = 13.
constexpr uint16_t kModulus = 13;

}  // namespace

int Tavu5_32_Class::Test(int value) {
  Log().LOG("TAVU5CLASS 32K TEST", static_cast<unsigned long>(value));
  return value;
}

int Tavu5_32_Class::TokenSign(const unsigned char* in, unsigned long inLength, unsigned char* out,
                              unsigned long* outLength, bool direction, bool chaining, const unsigned char* firstMse,
                              const unsigned char* secondMse) {
  // All arguments go to Encrypt unchanged, so signing and encryption share one command path on
  // this card.
  return Encrypt(in, inLength, out, outLength, direction, chaining, firstMse, secondMse);
}

// The first flag is ignored. Neither command's result is checked, so the return is 0 even when the
// card refused both.
int Tavu5_32_Class::ClearCard(bool, bool enableSwitch) {
  const unsigned char switchOn[6] = {0x00, 0xD6, 0xC1, 0x91, 0x01, 0x01};
  const unsigned char switchOff[6] = {0x00, 0xD6, 0xC1, 0x91, 0x01, 0x00};
  SendApdu(kClearCommand, sizeof(kClearCommand), nullptr);
  SendApdu(enableSwitch ? switchOn : switchOff, 6, nullptr);
  return 0;
}

int Tavu5_32_Class::CheckClearCard() {
  unsigned short sw = 0;
  SendApdu(kEnableClearSwitch, sizeof(kEnableClearSwitch), &sw);
  SendApdu(kClearCommand, sizeof(kClearCommand), &sw);
  // The reader's LastSW is preferred over the local sw. Without a reader, Send zeroes sw and
  // fails, so the result is 0.
  const unsigned short last = pReader ? pReader->LastSW : sw;
  return (last == 0x6982 || last == 0x6F00) ? -1 : 0;
}

int Tavu5_32_Class::RunPatch(int readerIndex, bool enableClear) {
  Log().LOG("Tavu5Class::RunPatch32() - Enter");
  // A negative reader index is refused before the cast to unsigned.
  if (!pReader || readerIndex < 0) return -1;
  const unsigned long index = static_cast<unsigned long>(readerIndex);
  // A card that took no command (pulled, or gone with its reader) is not
  // reset and connected again: there is nothing to initialise.
  if (SendApdu(kClearCommand, sizeof(kClearCommand), nullptr) != 0) {
    Log().LOG("Tavu5Class::RunPatch32() - Exit");
    // A failure that left LastResult at 0 is still reported as -1, so the caller never sees
    // success here.
    return pReader->LastResult != 0 ? static_cast<int>(pReader->LastResult) : -1;
  }
  // The card is reset and connected again. The old handle is dropped, and hCard is refreshed from
  // the slot before any further command.
  pReader->Disconnect(hCard, SCARD_RESET_CARD);
  const bool connected = pReader->Connect(index, false, false);
  hCard = pReader->SlotHandle(index);
  if (connected && hCard != 0) {
    SendApdu(kEnableClearSwitch, sizeof(kEnableClearSwitch), nullptr);
    // The card-OS patch would go here; its bytes belong to the card maker.
    if (pReader->Reconnect(hCard) && hCard != 0) {
      Log().LOG("Tavu5Class::RunPatch32() - Enable Clear Card");
      SendApdu(enableClear ? kEnableClearSwitch : kDisableClearSwitch, 6, nullptr);
      pReader->Reconnect(hCard);
    }
  }
  Log().LOG("Tavu5Class::RunPatch32() - Exit");
  // The result is whatever the reader's last call recorded. The commands sent after the reset are
  // not checked.
  return static_cast<int>(pReader->LastResult);
}

int Tavu5_32_Class::GenerateKeyPair(unsigned long, const unsigned char* firstFid, const unsigned char* secondFid,
                                    unsigned short modulusBits, const unsigned char* exponent) {
  Log().LOG("GenerateKeyPair() Enter - OK: 32K");
  // The key size goes to the card in 128-bit units that must fit one byte. For example 2048 bits
  // gives 16; 1000 bits is refused because 1000 % 128 = 104.
  if (!firstFid || !secondFid || !exponent || modulusBits % 128 != 0 || modulusBits / 128 > 0xFF) return 0;
  const unsigned char mseHeader[5] = {0x00, 0x22, 0x01, 0xB6, 0x0A};
  const unsigned char* fids[2] = {firstFid, secondFid};
  const unsigned char usage[2] = {0x80, 0x40};
  unsigned char receive[ReaderClass::kReceiveCapacity];
  unsigned short sw = 0;
  // One security-environment command per file: the first FID with usage byte 0x80, then the second
  // with 0x40. Either a transmit failure or a status other than 9000 stops generation before the
  // generate command.
  for (int i = 0; i < 2; ++i) {
    const unsigned char mse[10] = {0x80, 0x01, 0x10, 0x81, 0x02, fids[i][0], fids[i][1], 0x95, 0x01, usage[i]};
    if (Send(mseHeader, mse, sizeof(mse), receive, nullptr, &sw) != 0) return 0;
    if (sw != 0x9000) {
      Log().LOG("GenerateKeyPair() - Error, SW1SW2 = ", static_cast<unsigned long>(sw));
      return 0;
    }
  }
  const unsigned char header[5] = {0x00, 0x46, 0x80, 0x00, 0x09};
  // Byte 0 is the unit count. The eight exponent bytes follow in the caller's order, with no
  // reversal, unlike the 64 KB variant.
  unsigned char data[9] = {static_cast<unsigned char>(modulusBits / 128)};
  std::memcpy(data + 1, exponent, 8);
  if (Send(header, data, sizeof(data), receive, nullptr, &sw) != 0) return 0;
  if (sw != 0x9000) {
    Log().LOG("GenerateKeyPair() - Error, SW1SW2 = ", static_cast<unsigned long>(sw));
    return 0;
  }
  Log().LOG("GenerateKeyPair() Exit - OK: 32K");
  return 1;
}

int Tavu5_32_Class::WritePinRecord(uint8_t record, uint8_t reference, uint8_t limit, const unsigned char* pin,
                                   uint8_t pinLength, uint8_t, const unsigned char*, uint8_t) {
  // reference, limit, PIN: a record of at most 255 bytes.
  if (!pin || pinLength == 0 || pinLength > 253) return 0;
  SecureBuffer buffer(2u + pinLength);
  buffer[0] = reference;
  buffer[1] = limit;
  std::memcpy(buffer.data() + 2, pin, pinLength);
  // The SecretScope is held on the log while the PIN record is written.
  DebugClass::SecretScope secret(Log());
  return WriteRecord(record, buffer.size(), buffer.data());
}

int Tavu5_32_Class::WriteKeyRecord(uint8_t record, uint8_t keyId, uint8_t keyInfo, uint8_t further, uint16_t counter,
                                   const unsigned char* key, uint8_t keyLength, uint8_t keyType, bool) {
  // The buffer has room for six bytes plus the key. BuildKeyRecord reports the length it used, and
  // anything over 255 is refused as too long for one record.
  SecureBuffer buffer(6u + keyLength);
  size_t length = 0;
  if (!tavu5::BuildKeyRecord(buffer, &length, keyId, keyInfo, further, counter, key, keyLength, keyType) ||
      length > 255)
    return 0;
  DebugClass::SecretScope secret(Log());
  return WriteRecord(record, length, buffer.data());
}

// The secure-messaging selector and the last flag are ignored on this card. The file must select
// and report FDB 09 before anything is written.
int Tavu5_32_Class::WritePukRecord(const unsigned char* fid, KeyDataType* key, uint8_t, bool callerLittleEndian) {
  if (!fid || !key) return 0;
  if (!tavu5::ValidRsaUnit(key->SizeUnit, false)) {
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
  // This card keeps components least significant byte first.
  const bool reverse = !callerLittleEndian;
  auto writeHeader = [&](const char* error) {
    const unsigned char header[5] = {key->KeyType, key->SizeUnit, key->LinkedFID[0], key->LinkedFID[1],
                                     key->HeaderInfo};
    if (PutKey(0, 5, header, false) == 1) return true;
    Log().LOG(error);
    return false;
  };

  switch (key->KeyType) {
    case 3:
    case 5:
    case 7: {
      // CRT types 3, 5 and 7 are all stored as 7. The caller's key is changed before the header is
      // written from it, and it stays changed even if a later write fails.
      key->KeyType = 7;
      SecureBuffer card;
      if (!tavu5::CrtComponents(Log(), *key, reverse, card)) return 0;
      if (PutKey(kComponents, card.size(), card.data(), true) != 1) {
        Log().LOG("WritePukRecord PutKey Error 6");
        return 0;
      }
      if (!writeHeader("WritePukRecord PutKey Error 7")) return 0;
      // Only a plain 32K card gets the link step: the linked file's header is rewritten to name
      // this FID with the same size unit. Afterwards the linked file, not fid, is the selected
      // file.
      if (CardVersion == kVersion32K) {
        Log().LOG("WritePukRecord() - Connect Private Key to Public Key");
        const unsigned char link[5] = {0x00, key->SizeUnit, fid[0], fid[1], 0x03};
        if (!SelectFile(key->LinkedFID) || PutKey(0, 5, link, false) != 1) {
          Log().LOG("WritePukRecord() - Cannot connect Private Key to Public Key");
          return 0;
        }
      }
      break;
    }
    case 1:
    case 2: {
      SecureBuffer card;
      if (!tavu5::PrivateExponent(Log(), *key, reverse, card)) return 0;
      if (PutKey(kComponents, card.size(), card.data(), true) != 1) {
        Log().LOG("WritePukRecord PutKey Error 4");
        return 0;
      }
      if (!writeHeader("WritePukRecord PutKey Error 5")) return 0;
      break;
    }
    case 0: {
      SecureBuffer modulus;
      if (!tavu5::PublicModulus(Log(), *key, reverse, modulus)) return 0;
      unsigned char exponent[8];
      // The exponent goes in as 8 bytes at offset 5 and the modulus at offset 13. The header is
      // written only after both succeed.
      CopyComponent(exponent, key->Public.E, 8, reverse);
      if (PutKey(kComponents, 8, exponent, true) != 1) {
        Log().LOG("WritePukRecord PutKey Error 1");
        return 0;
      }
      if (PutKey(kModulus, modulus.size(), modulus.data(), true) != 1) {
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
  Log().LOG("WritePukRecord 32K - Exit: OK");
  return 1;
}

// The 5-byte header is read first and copied into key. Its size unit and type decide how many
// bytes each component takes. Type 2 and the even CRT types fall to the default and return 0 on
// this card.
int Tavu5_32_Class::ReadPukRecord(const unsigned char* fid, KeyDataType* key, bool callerLittleEndian) {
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
  if (!tavu5::ValidRsaUnit(key->SizeUnit, false) || key->KeyType >= 8) return 0;
  const bool reverse = !callerLittleEndian;
  // Each size unit is 16 modulus bytes. For example SizeUnit 16 gives 256 bytes, a 2048-bit
  // modulus.
  const uint32_t unit = static_cast<uint32_t>(key->SizeUnit) * 16;
  switch (key->KeyType) {
    case 0:
      // E is cleared in full before its first 8 bytes are read, so no bytes beyond them remain
      // from an earlier key.
      std::memset(key->Public.E, 0, sizeof(key->Public.E));
      key->Public.N.Assign(unit, nullptr);
      if (!GetKey(kComponents, 8, key->Public.E) || !GetKey(kModulus, unit, key->Public.N.Value)) return 0;
      if (reverse) {
        GlobalClass::SwapEndian(key->Public.E, 8);
        GlobalClass::SwapEndian(key->Public.N.Value, unit);
      }
      return 1;
    case 1:
      // A private exponent is read only for size units 4 and 8, that is 64 or 128 bytes.
      if (key->SizeUnit != 4 && key->SizeUnit != 8) return 0;
      key->Private.D.Assign(unit, nullptr);
      if (!GetKey(kComponents, unit, key->Private.D.Value)) return 0;
      if (reverse) GlobalClass::SwapEndian(key->Private.D.Value, unit);
      return 1;
    case 3:
    case 5:
    case 7: {
      // A CRT key holds five half-length parts back to back. With SizeUnit 16 each part is 128
      // bytes, 640 in all. Each part is reversed on its own, so every part stays a separate number
      // in the caller's byte order.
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
