// C_GetTokenInfo with its per-slot cache, and the label helpers of the 32 KB
// card's TokenInfo file. The cached answer is rebuilt only when the card's
// serial or the change counter of its flags record differs, so that polling
// applications do not make the module read the directory files every time.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Debug.h"
#include "EntryFrame.h"
#include "Entries.h"
#include "Global.h"
#include "LibraryCore.h"
#include "Reader.h"
#include "Session.h"
#include "Tavu5Token.h"
#include "TokenAccess.h"
#include "TokenInfoLabel.h"
#include "TokenState.h"
#include "TokenStore.h"

namespace {

constexpr CK_ULONG kNotFound = 0xFFFFFFFF;
constexpr unsigned long kTokenInfoReadLength = TokenDetails::kTokenInfoBytes;
constexpr size_t kLabelSize = 32;

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// Everything from the first NUL byte to the end of the field becomes a blank.
void BlankFromNul(unsigned char* field, size_t size) {
  auto* nul = static_cast<unsigned char*>(std::memchr(field, 0, size));
  if (nul) std::memset(nul, ' ', size - static_cast<size_t>(nul - field));
}

void CopyText(unsigned char* field, const DataObjectType& text) {
  const size_t length = std::min<size_t>(text.Length % 33, kLabelSize);
  if (length && text.Value) std::memcpy(field, text.Value, length);
  BlankFromNul(field, kLabelSize);
}

bool IsKnownVersion(uint16_t version) {
  return version == CardVersions::k32K || version == CardVersions::k64K || version == CardVersions::k32KOn64K;
}

// Rebuilds the structure from the token's records. False for an
// uninitialised token (the structure then holds its short answer).
bool Rebuild(TokenAccess& access, CK_SLOT_ID slot, CK_TOKEN_INFO* info, bool haveFlags, const uint8_t* flags) {
  Tavu5TokenBaseClass* profile = access.Profile();

  char reader[65] = {};
  const char* name = pReaderClass->GetReaderName(slot);
  GlobalClass::MemCpy_PadSpaces(reinterpret_cast<unsigned char*>(reader), 64, name ? name : "");
  GlobalClass::MemCpy_PadSpaces(info->model, sizeof(info->model), profile->GetTokenName(reader));

  if (!profile->IsTokenInitialized()) {
    info->hardwareVersion.major = 5;
    info->flags = CKF_RNG;
    GlobalClass::MemCpy_PadSpaces(info->manufacturerID, sizeof(info->manufacturerID), "Vexa Smart Devices Limited");
    std::memset(info->label, ' ', sizeof(info->label));
    return false;
  }

  TokenStore store = access.Store();
  TokenDetails details;
  store.ReadTokenDetails(&details);
  if (details.LabelInRecord) {
    CopyText(info->label, details.Label);
  } else {
    if (details.HaveTokenInfoBytes) RetrieveTokenLabel(details.TokenInfoBytes, info->label);
    BlankFromNul(info->label, sizeof(info->label));
  }
  CopyText(info->manufacturerID, details.Manufacturer);

  info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
  if (details.HavePins) {
    info->flags |= details.PinFlags;
    info->ulMaxPinLen = details.MaxPinLength;
    info->ulMinPinLen = details.MinPinLength;
  } else {
    info->ulMaxPinLen = 16;
    info->ulMinPinLen = 8;
  }

  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulSessionCount = CK_UNAVAILABLE_INFORMATION;
  info->ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
  if (haveFlags) {
    info->ulTotalPublicMemory = Le16(flags + 4);
    info->ulFreePublicMemory = Le16(flags + 6);
    info->ulTotalPrivateMemory = Le16(flags + 8);
    info->ulFreePrivateMemory = Le16(flags + 10);
  } else {
    profile->GetTokenInfoPriPubMemory(info);
  }
  info->hardwareVersion = {5, 0};
  info->firmwareVersion = {0, 0};
  std::memset(info->utcTime, 0, sizeof(info->utcTime));
  return true;
}

}  // namespace

CK_ULONG ParseIndexFromDER(const unsigned char* der, CK_ULONG length, CK_ULONG* innerLength) {
  if (!der || length == 0) {
    dc.LOG("ParseIndexFromDER DERData == NULL || DERDataLen == 0 ");
    return kNotFound;
  }
  if (length <= 2) {
    dc.LOG("ParseIndexFromDER return -1");
    return kNotFound;
  }
  CK_ULONG offset = 2;
  // Every element needs its tag and length byte inside the data.
  while (offset + 1 < length && der[offset] != 0xA0) offset += 2 + der[offset + 1];
  // The context element must hold its inner tag and length as well.
  if (offset + 3 >= length) {
    dc.LOG("ParseIndexFromDER return -1");
    return kNotFound;
  }
  if (innerLength) *innerLength = der[offset + 3];
  return offset + 4;
}

void RetrieveTokenLabel(const unsigned char* tokenInfo, unsigned char* label) {
  dc.LOG("RetrieveTokenLabel ");
  if (!tokenInfo || !label) {
    dc.LOG("RetrieveTokenLabel DataFromCard == NULL || Label == NULL ");
    return;
  }
  const CK_ULONG length = std::min<CK_ULONG>(tokenInfo[1] + 2ul, kTokenInfoReadLength);
  CK_ULONG inner = 0;
  const CK_ULONG index = ParseIndexFromDER(tokenInfo, length, &inner);
  if (index == kNotFound) {
    dc.LOG("RetrieveTokenLabel Index is -1 ");
    return;
  }
  dc.LOG("CIA Info: ");
  dc.LOG("Index: ", static_cast<unsigned long>(index));
  // Never beyond the bytes read, never beyond the label field.
  const CK_ULONG available = index < length ? length - index : 0;
  std::memcpy(label, tokenInfo + index, std::min<CK_ULONG>({inner, kLabelSize, available}));
}

CK_RV entries::C_GetTokenInfo(EntryFrame& f, CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  f.Param("SlotID", slotID);
  SlotLookup lookup;
  lookup.argumentsGiven = pInfo != nullptr;
  if (CK_RV rv = ResolveSlot(f, slotID, lookup); rv != CKR_OK) return rv;
  std::memset(pInfo, 0, sizeof(*pInfo));
  CloseSessionsOfGoneCard(slotID);

  CardConnection connection(*pReaderClass, slotID);
  if (!connection.Connected()) return f.Error(CKR_DEVICE_ERROR, "Token not present");
  if (connection.Handle() == 0) return f.Error(CKR_DEVICE_ERROR, "hCard is NULL");

  CTokenInfo& token = gTokenInfo[slotID];
  {
    // One transaction; the connection goes right after the facade.
    TokenAccess access = TokenAccess::ForSlot(connection, TokenAccess::Transaction::Held);
    if (!IsKnownVersion(token.CardVersion)) {
      // The next recognised card counts as a new one.
      std::memset(token.TokenInfo.serialNumber, ' ', sizeof(token.TokenInfo.serialNumber));
      return f.Error(CKR_TOKEN_NOT_RECOGNIZED, "Unknown Card");
    }
    TokenStore store = access.Store();
    // Figures left behind by a write cut short are measured again.
    store.RefreshStaleMemory();

    unsigned char serial[6] = {};
    uint8_t counter = 0;
    const bool haveFlags = store.ReadTokenInfoFlags();
    if (haveFlags) {
      std::memcpy(serial, token.TokenInfoFlags + flagsrecord::kSerial, sizeof(serial));
      counter = token.TokenInfoFlags[flagsrecord::kTokenInfoCounter];
    } else if (!store.SerialNumber(serial)) {
      return f.Verbatim("C_GetTokenInfo() : ERROR - Retrieve Serial Number Error ", CKR_DEVICE_ERROR);
    }
    char digits[13] = {};
    std::snprintf(digits, sizeof(digits), "%02X%02X%02X%02X%02X%02X", serial[0], serial[1], serial[2], serial[3],
                  serial[4], serial[5]);
    std::memcpy(pInfo->serialNumber, digits, 12);
    std::memset(pInfo->serialNumber + 12, ' ', 4);

    if (std::memcmp(digits, token.TokenInfo.serialNumber, 12) != 0) {
      token.ReloadObjects = 1;
      token.IsTokenInfoDirty = 1;
      std::memcpy(token.TokenInfo.serialNumber, digits, 12);
    } else {
      dc.LOG("RefreshTokenInfo not refreshed");
    }
    if (counter != token.TokenInfoCounter) token.IsTokenInfoDirty = 1;

    if (!token.IsTokenInfoDirty) {
      *pInfo = token.TokenInfo;
    } else {
      if (!Rebuild(access, slotID, pInfo, haveFlags, token.TokenInfoFlags)) {
        // An uninitialised token is never cached.
        return f.Ok();
      }
      token.TokenInfo = *pInfo;
      token.IsTokenInfoDirty = 0;
      token.TokenInfoCounter = counter;
    }
  }
  connection.Release();
  dc.LOG("C_GetTokenInfo() - Token Info Flag = ", static_cast<unsigned long>(pInfo->flags));
  dc.LOGArrayHexAscii("C_GetTokenInfo() - Label = ", pInfo->label, sizeof(pInfo->label));
  dc.LOGArrayHexAscii("C_GetTokenInfo() - ManufacturerID = ", pInfo->manufacturerID, sizeof(pInfo->manufacturerID));
  return f.Ok();
}
