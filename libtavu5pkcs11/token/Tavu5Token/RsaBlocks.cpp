// PKCS#1 v1.5 encryption blocks built and checked on the host around the
// card's raw RSA operations.
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "SecureBuffer.h"
#include "Tavu5Token.h"
#include "TokenRsa.h"

namespace TokenRsa {

namespace {

// The fewest padding bytes a parsed type 2 block may have before its zero separator; a block with
// 7 is rejected.
constexpr CK_ULONG kMinPadding = 8;

bool IsRsaMechanism(CK_MECHANISM_TYPE mechanism) {
  return mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_X_509;
}

// Random bytes none of which is zero; zero bytes are drawn again.
bool NonZeroRandom(unsigned char* out, CK_ULONG length) {
  if (length == 0) return true;
  // All bytes are drawn at once, then each zero byte is redrawn alone until it is nonzero. Any RNG
  // failure returns false.
  if (RAND_bytes(out, static_cast<int>(length)) != 1) return false;
  for (CK_ULONG i = 0; i < length; ++i) {
    while (out[i] == 0) {
      if (RAND_bytes(&out[i], 1) != 1) return false;
    }
  }
  return true;
}

}  // namespace

// Right-aligns a card result shorter than the modulus and zero-fills the front: 127 bytes for a
// 128-byte modulus move up one place, and byte 0 becomes 00. A result longer than the modulus
// fails.
bool AlignToModulus(unsigned char* out, CK_ULONG produced, CK_ULONG modulusLen) {
  if (!out || produced > modulusLen) return false;
  if (produced < modulusLen) {
    std::memmove(out + (modulusLen - produced), out, produced);
    std::fill(out, out + (modulusLen - produced), 0x00);
  }
  return true;
}

CK_RV BuildEncryptionBlock(const unsigned char* data, CK_ULONG dataLen, unsigned char* block, CK_ULONG modulusLen) {
  if (!block || (dataLen > 0 && !data)) return CKR_ARGUMENTS_BAD;
  if (modulusLen < kPkcs1Overhead || dataLen > modulusLen - kPkcs1Overhead) return CKR_DATA_LEN_RANGE;
  // Example: a 128-byte modulus and 20 data bytes give 105 padding bytes. The block is 00 02, 105
  // nonzero random bytes, 00, then the data.
  const CK_ULONG padding = modulusLen - 3 - dataLen;
  block[0] = 0x00;
  block[1] = 0x02;
  if (!NonZeroRandom(block + 2, padding)) {
    // On RNG failure the partly built block is wiped before returning.
    OPENSSL_cleanse(block, modulusLen);
    return CKR_FUNCTION_FAILED;
  }
  block[2 + padding] = 0x00;
  if (dataLen > 0) std::memcpy(block + 3 + padding, data, dataLen);
  return CKR_OK;
}

CK_RV ParseEncryptionBlock(const unsigned char* block, CK_ULONG blockLen, CK_ULONG* dataOffset, CK_ULONG* dataLen) {
  if (!block || !dataOffset || !dataLen) return CKR_ARGUMENTS_BAD;
  if (blockLen < kPkcs1Overhead || block[0] != 0x00 || block[1] != 0x02) return CKR_ENCRYPTED_DATA_INVALID;
  const unsigned char* end = block + blockLen;
  // The search starts after 00 02. Example: a separator at index 110 of a 128-byte block gives
  // offset 111 and 17 data bytes.
  const unsigned char* separator = std::find(block + 2, end, 0x00);
  if (separator == end || static_cast<CK_ULONG>(separator - (block + 2)) < kMinPadding)
    return CKR_ENCRYPTED_DATA_INVALID;
  *dataOffset = static_cast<CK_ULONG>(separator - block) + 1;
  *dataLen = blockLen - *dataOffset;
  return CKR_OK;
}

CK_RV Encrypt(Tavu5TokenBaseClass& token, CK_MECHANISM_TYPE mechanism, const unsigned char* data, CK_ULONG dataLen,
              CK_ULONG modulusLen, unsigned char* out, CK_ULONG* outLen) {
  if (!IsRsaMechanism(mechanism)) return CKR_MECHANISM_INVALID;
  if (!outLen || (dataLen > 0 && !data)) return CKR_ARGUMENTS_BAD;
  if (!token.IsPukSizeValid(modulusLen)) return CKR_DATA_LEN_RANGE;
  // A null output is a size query, and the answer is always one modulus.
  if (!out) {
    *outLen = modulusLen;
    return CKR_OK;
  }
  if (*outLen < modulusLen) {
    *outLen = modulusLen;
    return CKR_BUFFER_TOO_SMALL;
  }
  SecureBuffer block(modulusLen);
  if (mechanism == CKM_RSA_X_509) {
    if (dataLen > modulusLen) return CKR_DATA_INVALID;
    // Raw RSA right-aligns the data in a zero-filled block: 20 bytes for a 128-byte modulus land
    // at offsets 108 to 127.
    if (dataLen > 0) std::memcpy(block.data() + (modulusLen - dataLen), data, dataLen);
  } else {
    const CK_RV rv = BuildEncryptionBlock(data, dataLen, block.data(), modulusLen);
    if (rv != CKR_OK) return rv;
  }
  // The card gets room for one modulus, not for the caller's whole buffer.
  unsigned long produced = modulusLen;
  if (token.AsymmetricEncrypt(0, 0, 0, block.data(), block.size(), out, &produced) < 1 ||
      !AlignToModulus(out, produced, modulusLen))
    return CKR_DEVICE_ERROR;
  *outLen = modulusLen;
  return CKR_OK;
}

CK_RV Decrypt(Tavu5TokenBaseClass& token, CK_MECHANISM_TYPE mechanism, const unsigned char* in, CK_ULONG inLen,
              unsigned char* out, CK_ULONG* outLen) {
  if (!IsRsaMechanism(mechanism)) return CKR_MECHANISM_INVALID;
  if (!outLen || !in) return CKR_ARGUMENTS_BAD;
  if (!token.IsPukSizeValid(inLen)) return CKR_DATA_LEN_RANGE;
  // The size query answers the input length, an upper bound; the exact length is known only after
  // decrypting.
  if (!out) {
    *outLen = inLen;
    return CKR_OK;
  }
  SecureBuffer block(inLen);
  unsigned long produced = block.size();
  // Decrypts into a private buffer so padding never reaches the caller's output. Only the
  // extracted data is copied, after the length check.
  if (token.AsymmetricDecrypt(0, 0, 0, in, inLen, block.data(), &produced) < 1 ||
      !AlignToModulus(block.data(), produced, block.size()))
    return CKR_DEVICE_ERROR;
  CK_ULONG offset = 0;
  CK_ULONG length = 0;
  if (mechanism == CKM_RSA_PKCS) {
    const CK_RV rv = ParseEncryptionBlock(block.data(), block.size(), &offset, &length);
    if (rv != CKR_OK) return rv;
  } else {
    // Raw mode strips leading zero bytes, so an all-zero block yields length 0.
    const unsigned char* first = std::find_if(block.data(), block.data() + block.size(),
                                              [](unsigned char b) { return b != 0x00; });
    offset = static_cast<CK_ULONG>(first - block.data());
    length = block.size() - offset;
  }
  if (*outLen < length) {
    *outLen = length;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (length > 0) std::memcpy(out, block.data() + offset, length);
  *outLen = length;
  return CKR_OK;
}

}  // namespace TokenRsa
