// RSA encryption and decryption with a key on the card, with the PKCS#1 v1.5
// block built and checked on the host. The caller has set the card's security
// environment for the key (CipherClass::MseSet) and passes the profile of the
// call's token facade.
#pragma once

#include <p11-kit/pkcs11.h>

class Tavu5TokenBaseClass;

namespace TokenRsa {

// Smallest PKCS#1 v1.5 padding: 00 02, eight non-zero bytes, 00.
constexpr CK_ULONG kPkcs1Overhead = 11;

// The card answers an RSA operation with a number, which may come without
// its leading zero bytes. Puts them back so that out holds exactly
// modulusLen bytes; false when the card gave more than that.
bool AlignToModulus(unsigned char* out, CK_ULONG produced, CK_ULONG modulusLen);

// 00 02, modulusLen - 3 - dataLen non-zero random bytes (RAND_bytes), 00,
// the data, into block (modulusLen bytes). CKR_DATA_LEN_RANGE when the data
// leave less than eight padding bytes; CKR_FUNCTION_FAILED when the random
// generator fails.
CK_RV BuildEncryptionBlock(const unsigned char* data, CK_ULONG dataLen, unsigned char* block, CK_ULONG modulusLen);

// The data of a decrypted 00 02 block: its offset in the block and length.
// CKR_ENCRYPTED_DATA_INVALID for anything that is not such a block (another
// start, fewer than eight padding bytes, no 00 after the padding).
CK_RV ParseEncryptionBlock(const unsigned char* block, CK_ULONG blockLen, CK_ULONG* dataOffset, CK_ULONG* dataLen);

// CKM_RSA_PKCS or CKM_RSA_X_509 encryption with the token public key whose
// modulus is modulusLen bytes (a size the profile does not take:
// CKR_DATA_LEN_RANGE). Length protocol: a null out stores modulusLen and
// answers CKR_OK; a short *outLen stores it and answers CKR_BUFFER_TOO_SMALL.
// X.509 data are zero-filled on the left (CKR_DATA_INVALID beyond the modulus
// length). The output is always modulusLen bytes, whatever the size of the
// caller's buffer. A failed card call gives CKR_DEVICE_ERROR.
CK_RV Encrypt(Tavu5TokenBaseClass& token, CK_MECHANISM_TYPE mechanism, const unsigned char* data, CK_ULONG dataLen,
              CK_ULONG modulusLen, unsigned char* out, CK_ULONG* outLen);

// CKM_RSA_PKCS or CKM_RSA_X_509 decryption of inLen bytes (the caller holds
// them to the key's modulus length; a size the profile does not take:
// CKR_DATA_LEN_RANGE) with the token private key. X.509 answers the block without its leading zero bytes;
// RSA_PKCS the data of the 00 02 block, or CKR_ENCRYPTED_DATA_INVALID. A null
// out stores inLen (the most it can recover) and answers CKR_OK without a
// card call; a *outLen shorter than the recovered data stores their length
// and answers CKR_BUFFER_TOO_SMALL. A failed card call gives
// CKR_DEVICE_ERROR. The recovered block is wiped.
CK_RV Decrypt(Tavu5TokenBaseClass& token, CK_MECHANISM_TYPE mechanism, const unsigned char* in, CK_ULONG inLen,
              unsigned char* out, CK_ULONG* outLen);

}  // namespace TokenRsa
