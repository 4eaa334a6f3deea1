// The virtual Tavu5 card: the persistent CardState plus what a power cycle
// drops (selection, verified PINs, pending GET RESPONSE data), and the command
// table that answers APDUs.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CardCommand.h"
#include "CardCrypto.h"
#include "CardState.h"

namespace vcard {

// Access mode bits of the compact security attributes (the SAC's first byte,
// then one condition byte per bit from b7 down to b1).
namespace access {
// EF
constexpr int kRead = 1;
constexpr int kUpdate = 2;
constexpr int kWrite = 3;
// DF
constexpr int kDeleteChild = 1;
constexpr int kCreateEf = 2;
constexpr int kCreateDf = 3;
// both
constexpr int kDeactivate = 4;
constexpr int kActivate = 5;
constexpr int kTerminate = 6;
constexpr int kDeleteSelf = 7;
}  // namespace access

class VirtualCard {
 public:
  explicit VirtualCard(CardState state);

  // T=0 only, no interface bytes, so no TCK: 3B 07 80 55 "Tavu5".
  static Bytes atr();

  void powerOn() { clearSession(); }
  void powerOff() { clearSession(); }
  void reset() { clearSession(); }

  // One APDU in, the answer with its status word out.
  Bytes transmit(const Bytes& apdu);

  // True once after each command that changed the persistent state.
  bool takeChanged() {
    bool changed = changed_;
    changed_ = false;
    return changed;
  }

  // What the card reports beside its answers since the last call, for the
  // trace: the session keys of a mutual authentication.
  std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

  const CardState& state() const { return state_; }
  const CardFile* currentDf() const { return currentDf_; }
  const CardFile* currentEf() const { return currentEf_; }

 private:
  using Handler = Response (VirtualCard::*)(const Command&);
  struct CommandEntry {
    uint8_t cla;
    uint8_t ins;
    Handler handler;
  };
  static const std::vector<CommandEntry>& commandTable();

  Response dispatch(const Command& command);
  void clearSession();

  // File commands (FileCommands.cpp).
  Response select(const Command& c);
  Response getResponse(const Command& c);
  Response createFile(const Command& c);
  Response activateFile(const Command& c);
  Response deleteFile(const Command& c);
  CardFile* lookup(uint16_t fid) const;
  Response withPending(Bytes data);

  // Contents (DataCommands.cpp).
  Response readBinary(const Command& c);
  Response updateBinary(const Command& c);
  Response readRecord(const Command& c);
  Response updateRecord(const Command& c);
  // The EF a record command addresses (current EF or SFI in P2); sets sw on failure.
  CardFile* recordTarget(const Command& c, uint16_t& sw);

  // Key files (KeyCommands.cpp).
  Response putKey(const Command& c);
  Response getKey(const Command& c);

  // Clearing and the clear switches (ClearCommands.cpp).
  Response clear64(const Command& c);
  Response clear32(const Command& c);
  std::optional<Response> switchWrite(const Command& c);
  void wipe();

  // PINs, challenge and card information (SecurityCommands.cpp).
  Response verify(const Command& c);
  Response changeReferenceData(const Command& c);
  Response getChallenge(const Command& c);
  Response getCardInfo(const Command& c);

  // MANAGE SECURITY ENVIRONMENT and PERFORM SECURITY OPERATION (CryptoCommands.cpp).
  Response manageSecurityEnvironment(const Command& c);
  Response performSecurityOperation(const Command& c);
  Response rsaOperation(const Command& c, const Bytes& input);
  Response symmetricOperation(const Command& c);
  Response hashOperation(const Command& c);
  CardFile* keyRecordFile() const;  // 0002 in the MF, hh02 in DF hhll
  // A key file the card guards (a private key file, for any operation; a
  // key record file) serves while PIN 1 of the DF holding it is verified: the
  // User PIN in DF 4100, the SO PIN in the MF.
  bool keyUseAllowed(const CardFile& keyFile) const;
  bool littleEndianOperands() const { return state_.speaks32K(); }

  // GENERATE KEY PAIR (KeyGeneration.cpp).
  Response generateKeyPair(const Command& c);

  // MUTUAL AUTHENTICATE and its session keys (MutualAuthentication.cpp).
  Response mutualAuthenticate(const Command& c);

  // Secure messaging on 0C DC and 8C DA (SecureMessaging.cpp).
  Response secureCommand(const Command& c);
  std::optional<Bytes> secureMessagingKey() const;
  void countSsc();

  // Access conditions (CardAccess.cpp).
  bool allowed(const CardFile& file, int mode) const;
  bool seSatisfied(const CardFile& df, uint8_t seNumber) const;

  // A PIN: the DF it belongs to, its number and its record.
  struct PinKey {
    const CardFile* df;
    uint8_t number;
    bool operator<(const PinKey& o) const { return std::tie(df, number) < std::tie(o.df, o.number); }
  };
  std::optional<PinKey> pinKey(uint8_t reference, const CardFile& df) const;
  Bytes* pinRecord(const PinKey& key) const;
  bool isVerified(const PinKey& key) const { return verified_.count(key) != 0; }
  void forgetVerifiedBelow(const CardFile* file);

  // Security environment set by MSE SET; dropped with the session.
  struct SecurityEnvironment {
    std::optional<uint16_t> signatureKey;   // B6: the key for 9E 9A and 90 9E
    std::optional<uint16_t> generatePublic;  // B6 with usage 80
    std::optional<uint16_t> generatePrivate; // B6 with usage 40
    std::optional<uint8_t> hashAlgorithm;     // AA: 20, SHA-1
    std::optional<uint8_t> authenticationKey; // A4: the MAC key of MUTUAL AUTHENTICATE
    // B8: an RSA key file, or a symmetric key of the key record file.
    enum class Kind { None, Rsa, Symmetric } kind = Kind::None;
    uint16_t rsaKey = 0;
    uint8_t algorithm = 0;
    uint8_t keyReference = 0;
    Bytes iv;
  };
  // A PERFORM SECURITY OPERATION command chain (CLA 10 chunks, then CLA 00).
  struct OperationChain {
    uint16_t p1p2 = 0;
    Bytes input;       // RSA: gathered input
    Bytes cbc;         // symmetric CBC value within the chain
    std::unique_ptr<RunningSha1> hash;  // HASH: the data so far
    bool active = false;
  };

  CardState state_;
  CardFile* currentDf_ = nullptr;
  CardFile* currentEf_ = nullptr;
  std::set<PinKey> verified_;
  Bytes pending_;    // data waiting for GET RESPONSE
  Bytes challenge_;  // the last GET CHALLENGE answer
  SecurityEnvironment environment_;
  OperationChain chain_;
  Bytes ssc_;                     // secure messaging send sequence counter
  bool secureMessaging_ = false;  // the command being run came wrapped
  bool changed_ = false;
  std::vector<std::string> notes_;
};

}  // namespace vcard
