#include "VendorCommon.h"

CK_RV TriesLeftResult(int verifyResult) {
  if (verifyResult == -100) return CKR_PIN_LOCKED;
  if (verifyResult >= -14 && verifyResult < 0) return static_cast<CK_RV>(-verifyResult);
  // -15 goes back as it is, in two's complement.
  if (verifyResult < 0) return static_cast<CK_RV>(static_cast<long>(verifyResult));
  return CKR_DEVICE_ERROR;
}

