// MANAGE SECURITY ENVIRONMENT SET and PERFORM SECURITY OPERATION: RSA
// encipher (public operation), decipher (private operation, no padding
// check), compute digital signature (the card pads PKCS#1 type 1), the hash
// recovered from a signature (public operation, type 1 padding checked),
// SHA-1, and the symmetric ciphers with the keys of the key record file. A
// private key file and the keys of a key record file are used only while PIN
// 1 of their DF is verified, whatever the operation; a public key file needs
// no PIN.
#include <openssl/crypto.h>

#include <algorithm>

#include "CardTlv.h"
#include "KeyFile.h"
#include "SymmetricKey.h"
#include "VirtualCard.h"

namespace vcard {

namespace {

constexpr uint16_t kDecipher = 0x8084;
constexpr uint16_t kEncipher = 0x8480;
constexpr uint16_t kSignature = 0x9E9A;
// P1 90: a hash code in the answer, of plain data (80) or out of a signature (9E).
constexpr uint16_t kHash = 0x9080;
constexpr uint16_t kRecoverHash = 0x909E;
constexpr uint8_t kSha1 = 0x20;
constexpr size_t kSha1Length = 20;
// The most a command chain may gather (a 4096-bit operand and then some).
constexpr size_t kMaxChainInput = 1024;

bool isRsaAlgorithm(uint8_t algorithm) { return algorithm == 0x10 || algorithm == 0x12 || algorithm == 0x13; }

void reverse(Bytes& bytes) { std::reverse(bytes.begin(), bytes.end()); }

// Key type 00 in the header: a public key file.
bool holdsPublicKey(const CardFile& file) { return !file.data.empty() && file.data[0] == 0x00; }

}  // namespace

CardFile* VirtualCard::keyRecordFile() const {
  if (currentDf_ == nullptr) return nullptr;
  const uint16_t fid =
      currentDf_->kind() == FileKind::Mf ? 0x0002 : static_cast<uint16_t>((currentDf_->fid() & 0xFF00) | 0x02);
  CardFile* file = currentDf_->child(fid);
  return file != nullptr && file->kind() == FileKind::Record ? file : nullptr;
}

bool VirtualCard::keyUseAllowed(const CardFile& keyFile) const {
  // As every access condition, not checked while the file is in creation state.
  if (!keyFile.isActivated()) return true;
  return keyFile.parent != nullptr && isVerified(PinKey{keyFile.parent, 1});
}

Response VirtualCard::manageSecurityEnvironment(const Command& c) {
  // The authentication template is set for both directions (C1), the others
  // for one (41, 81) or without saying (01).
  if (c.p2 == 0xA4 ? c.p1 != 0xC1 : (c.p1 != 0x01 && c.p1 != 0x41 && c.p1 != 0x81)) return sw::kWrongP1P2;
  if (c.p2 != 0xB6 && c.p2 != 0xB8 && c.p2 != 0xAA && c.p2 != 0xA4) return sw::kWrongP1P2;
  if (c.data.empty()) return sw::kWrongLength;
  auto items = parseTlvs(c.data);
  if (!items) return sw::kWrongData;
  std::optional<uint8_t> algorithm, usage, keyReference;
  std::optional<uint16_t> fid;
  Bytes iv;
  for (const Tlv& item : *items) {
    const size_t n = item.value.size();
    switch (item.tag) {
      case 0x80:
        if (n != 1) return sw::kWrongData;
        algorithm = item.value[0];
        break;
      case 0x81:
        if (n != 2) return sw::kWrongData;
        fid = be16(item.value.data());
        break;
      case 0x83:
        if (n != 1) return sw::kWrongData;
        keyReference = item.value[0];
        break;
      case 0x87:
        if (n != 8 && n != 16) return sw::kWrongData;
        iv = item.value;
        break;
      case 0x95:
        if (n != 1) return sw::kWrongData;
        usage = item.value[0];
        break;
      default:
        return sw::kWrongData;
    }
  }
  if (c.p2 == 0xAA) {
    // Hash template: SHA-1 only, nothing else named.
    if (algorithm != kSha1 || fid || keyReference || usage || !iv.empty()) return sw::kWrongData;
    environment_.hashAlgorithm = *algorithm;
    return sw::kOk;
  }
  if (c.p2 == 0xA4) {
    // Authentication template: the MAC key of MUTUAL AUTHENTICATE.
    if (!keyReference || algorithm || fid || usage || !iv.empty()) return sw::kWrongData;
    auto key = findSymmetricKey(keyRecordFile(), *keyReference);
    if (!key) return sw::kReferenceNotFound;
    if (key->cipher != BlockCipher::Tdes2) return sw::kWrongData;
    environment_.authenticationKey = *keyReference;
    return sw::kOk;
  }
  if (!algorithm) return sw::kWrongData;

  if (isRsaAlgorithm(*algorithm)) {
    if (!fid) return sw::kWrongData;
    const CardFile* file = lookup(*fid);
    if (file == nullptr || file->kind() != FileKind::Internal) return sw::kReferenceNotFound;
    if (c.p2 == 0xB6) {
      if (*algorithm != 0x10) return sw::kWrongData;
      if (usage == 0x80)
        environment_.generatePublic = *fid;
      else if (usage == 0x40)
        environment_.generatePrivate = *fid;
      else
        environment_.signatureKey = *fid;
      return sw::kOk;
    }
    environment_.kind = SecurityEnvironment::Kind::Rsa;
    environment_.rsaKey = *fid;
    environment_.algorithm = *algorithm;
    return sw::kOk;
  }

  // Symmetric keys live only in the confidentiality template.
  auto mode = symmetricMode(*algorithm);
  if (c.p2 != 0xB8 || !mode || !keyReference) return sw::kWrongData;
  auto key = findSymmetricKey(keyRecordFile(), *keyReference);
  if (!key) return sw::kReferenceNotFound;
  if (!keyFitsMode(*mode, key->cipher)) return sw::kWrongData;
  if (!iv.empty() && (!mode->cbc || iv.size() != blockSize(key->cipher))) return sw::kWrongData;
  environment_.kind = SecurityEnvironment::Kind::Symmetric;
  environment_.algorithm = *algorithm;
  environment_.keyReference = *keyReference;
  environment_.iv = iv;
  return sw::kOk;
}

Response VirtualCard::performSecurityOperation(const Command& c) {
  const uint16_t operation = c.p1p2();
  if (operation != kDecipher && operation != kEncipher && operation != kSignature && operation != kRecoverHash &&
      operation != kHash)
    return sw::kWrongP1P2;
  // A chain for another operation starts over.
  if (chain_.active && chain_.p1p2 != operation) {
    OPENSSL_cleanse(chain_.input.data(), chain_.input.size());
    chain_ = OperationChain{};
  }
  if (operation == kHash) return hashOperation(c);
  if (c.data.empty()) return sw::kWrongLength;
  const bool more = c.cla == 0x10;

  // Compute digital signature and the hash out of a signature use the key of the B6 environment.
  const bool signatureKey = operation == kSignature || operation == kRecoverHash;
  if (!signatureKey && environment_.kind == SecurityEnvironment::Kind::Symmetric) return symmetricOperation(c);
  if (signatureKey ? !environment_.signatureKey : environment_.kind != SecurityEnvironment::Kind::Rsa)
    return sw::kConditionsNotSatisfied;
  // A private key file is asked for at the chain's first command, for the
  // public operations as well; a refused command starts no chain.
  if (!chain_.active) {
    const CardFile* file = lookup(signatureKey ? *environment_.signatureKey : environment_.rsaKey);
    if (file != nullptr && file->kind() == FileKind::Internal && !holdsPublicKey(*file) && !keyUseAllowed(*file))
      return sw::kSecurityNotSatisfied;
  }

  if (chain_.input.size() + c.data.size() > kMaxChainInput) {
    OPENSSL_cleanse(chain_.input.data(), chain_.input.size());
    chain_ = OperationChain{};
    return sw::kWrongLength;
  }
  chain_.active = true;
  chain_.p1p2 = operation;
  chain_.input.insert(chain_.input.end(), c.data.begin(), c.data.end());
  if (more) return sw::kOk;
  Bytes input = std::move(chain_.input);
  chain_ = OperationChain{};
  Response response = rsaOperation(c, input);
  OPENSSL_cleanse(input.data(), input.size());
  return response;
}

Response VirtualCard::rsaOperation(const Command& c, const Bytes& input) {
  const uint16_t operation = c.p1p2();
  const bool signatureKey = operation == kSignature || operation == kRecoverHash;
  const uint16_t fid = signatureKey ? *environment_.signatureKey : environment_.rsaKey;
  const CardFile* file = lookup(fid);
  if (file == nullptr || file->kind() != FileKind::Internal) return sw::kReferenceNotFound;
  const KeyLayout layout{littleEndianOperands()};
  const bool isPublic = holdsPublicKey(*file);
  if (isPublic && operation != kEncipher && operation != kRecoverHash) return sw::kConditionsNotSatisfied;
  const CardFile* linked = file->data.size() >= 4 ? lookup(be16(file->data.data() + 2)) : nullptr;
  Pkey key = keyFromFile(*file, layout, linked);
  if (!key) return sw::kConditionsNotSatisfied;

  // The 32 KB card takes and gives operands least significant byte first.
  Bytes operand = input;
  if (layout.littleEndian) reverse(operand);
  std::optional<Bytes> result;
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  if (operation == kSignature) {
    if (operand.size() + 11 > modulus) return sw::kWrongLength;
    result = rsaSignPkcs1(key.get(), operand);
  } else if (operation == kRecoverHash) {
    if (operand.size() != modulus) return sw::kWrongLength;
    result = rsaRecoverPkcs1(key.get(), operand);
    // A signature verifies when its padding holds 20 bytes, a SHA-1 hash as SignHashedData signs one.
    if (!result || result->size() != kSha1Length) return sw::kVerificationFailed;
  } else {
    if (operand.size() != modulus) return sw::kWrongLength;
    result = operation == kEncipher ? rsaRawPublic(key.get(), operand) : rsaRawPrivate(key.get(), operand);
  }
  OPENSSL_cleanse(operand.data(), operand.size());
  if (!result) return sw::kWrongData;  // an operand not below the modulus
  if (layout.littleEndian) reverse(*result);
  return withPending(std::move(*result));
}

Response VirtualCard::symmetricOperation(const Command& c) {
  auto mode = symmetricMode(environment_.algorithm);
  const CardFile* records = keyRecordFile();
  auto key = findSymmetricKey(records, environment_.keyReference);
  if (!mode || !key || !keyFitsMode(*mode, key->cipher)) return sw::kReferenceNotFound;
  const size_t block = blockSize(key->cipher);
  if (c.data.size() % block != 0) return sw::kWrongLength;
  // CBC restarts from the environment's IV (zero when none) with every new chain.
  if (!chain_.active) {
    if (!keyUseAllowed(*records)) return sw::kSecurityNotSatisfied;
    chain_.active = true;
    chain_.p1p2 = c.p1p2();
    chain_.cbc = mode->cbc ? (environment_.iv.empty() ? Bytes(block, 0x00) : environment_.iv) : Bytes{};
  }
  auto out = blockCrypt(key->cipher, key->value.get(), mode->cbc ? &chain_.cbc : nullptr, c.data,
                        c.p1p2() == kEncipher);
  if (c.cla != 0x10) chain_ = OperationChain{};
  if (!out) return sw::kWrongData;
  return withPending(std::move(*out));
}

Response VirtualCard::hashOperation(const Command& c) {
  if (environment_.hashAlgorithm != kSha1) return sw::kConditionsNotSatisfied;
  const bool more = c.cla == 0x10;
  // Only the last command may come without data: the hash of what came
  // before, or of nothing at all.
  if (more && c.data.empty()) return sw::kWrongLength;
  if (!chain_.active) {
    chain_.active = true;
    chain_.p1p2 = kHash;
    chain_.hash = std::make_unique<RunningSha1>();
  }
  const bool added = chain_.hash->update(c.data);
  if (added && more) return sw::kOk;
  std::optional<Bytes> hash = added ? chain_.hash->finish() : std::nullopt;
  chain_ = OperationChain{};
  if (!hash) return sw::kNoPreciseDiagnosis;
  return withPending(std::move(*hash));
}

}  // namespace vcard
