// Module tests of the object entries: initialised virtual tokens, objects
// made through the module, RSA keys made by OpenSSL, and a PC/SC connection of
// the test's own that plays another application on the same card.
#pragma once

#include <PCSC/winscard.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ObjectsKeys.h"
#include "TokenRig.h"

namespace objtest {

using module::Bytes;
using module::kUserPin;
using module::Len;
using module::P11;

// A template under construction; the values live as long as the builder.
class Tmpl {
 public:
  Tmpl& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    Octets bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return Raw(type, bytes);
  }
  Tmpl& Bool(CK_ATTRIBUTE_TYPE type, bool value) { return Raw(type, Octets{static_cast<unsigned char>(value)}); }
  Tmpl& Str(CK_ATTRIBUTE_TYPE type, const std::string& s) { return Raw(type, Text(s)); }
  Tmpl& Raw(CK_ATTRIBUTE_TYPE type, const Octets& bytes) {
    values_.push_back(std::make_shared<Octets>(bytes));
    entries_.push_back(CK_ATTRIBUTE{type, values_.back()->empty() ? nullptr : values_.back()->data(),
                                    static_cast<CK_ULONG>(bytes.size())});
    return *this;
  }
  // An entry exactly as given.
  Tmpl& Entry(CK_ATTRIBUTE entry) {
    entries_.push_back(entry);
    return *this;
  }
  CK_ATTRIBUTE* data() { return entries_.data(); }
  CK_ULONG size() const { return static_cast<CK_ULONG>(entries_.size()); }
  std::vector<CK_ATTRIBUTE>& entries() { return entries_; }

 private:
  std::vector<std::shared_ptr<Octets>> values_;  // shared: copies point at the same bytes
  std::vector<CK_ATTRIBUTE> entries_;
};

// Another application's own connection to the card in a slot.
class OtherApplication {
 public:
  explicit OtherApplication(int slot) {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS) return;
    DWORD protocol = 0;
    const std::string name = rig::ReaderName(slot);
    if (SCardConnect(context_, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card_, &protocol) !=
        SCARD_S_SUCCESS)
      card_ = 0;
  }
  ~OtherApplication() {
    if (card_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    if (context_) SCardReleaseContext(context_);
  }
  OtherApplication(const OtherApplication&) = delete;
  OtherApplication& operator=(const OtherApplication&) = delete;

  // The answer's data; false unless the card answers 9000 (61xx counts).
  bool Send(const Octets& apdu, Octets* answer = nullptr) {
    status_ = 0;
    if (!card_) return false;
    BYTE out[260];
    DWORD length = sizeof(out);
    if (SCardTransmit(card_, SCARD_PCI_T0, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, out, &length) !=
            SCARD_S_SUCCESS ||
        length < 2)
      return false;
    if (answer) answer->assign(out, out + length - 2);
    status_ = static_cast<uint16_t>(out[length - 2] << 8 | out[length - 1]);
    return out[length - 2] == 0x90 || out[length - 2] == 0x61;
  }
  // The status word of the last command's answer; 0 when there was none.
  uint16_t Status() const { return status_; }

  // Raises the object change counter (byte 11 of flags record 2), as an
  // application that changed the token's objects does.
  bool BumpObjectCounter() {
    Octets record;
    if (!Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00}) || !Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x29}) ||
        !Send({0x00, 0xB2, 0x02, 0x04, 0x14}, &record) || record.size() != 20)
      return false;
    // 0xFF would mean "unknown"; the counter goes round without it.
    record[11] = static_cast<unsigned char>(record[11] >= 0xFE ? 1 : record[11] + 1);
    Octets update = {0x00, 0xDC, 0x02, 0x04, 0x14};
    update.insert(update.end(), record.begin(), record.end());
    return Send(update);
  }

  // Removes an object as an application that deleted it does: its record's
  // bit leaves its directory's bitmap in flags record 2 (`offset`: the
  // bitmap's first byte, 0 for certificates, 8 for data objects) and the
  // object change counter moves.
  bool ForgetRecord(unsigned offset, unsigned record) {
    Octets flags;
    if (!Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00}) || !Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x29}) ||
        !Send({0x00, 0xB2, 0x02, 0x04, 0x14}, &flags) || flags.size() != 20)
      return false;
    flags[offset + record / 8] &= static_cast<unsigned char>(~(1u << (record % 8)));
    flags[11] = static_cast<unsigned char>(flags[11] >= 0xFE ? 1 : flags[11] + 1);
    Octets update = {0x00, 0xDC, 0x02, 0x04, 0x14};
    update.insert(update.end(), flags.begin(), flags.end());
    return Send(update);
  }

  // A record of a file in DF 4100, read with the record length given.
  bool ReadRecord(const unsigned char fid[2], unsigned char record, unsigned char length, Octets* out) {
    return Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x41, 0x00}) &&
           Send({0x00, 0xA4, 0x00, 0x00, 0x02, fid[0], fid[1]}) && Send({0x00, 0xB2, record, 0x04, length}, out);
  }

 private:
  SCARDCONTEXT context_ = 0;
  SCARDHANDLE card_ = 0;
  uint16_t status_ = 0;
};

class ObjectsRig : public module::TokenRig {
 protected:
  // An initialised token of the class in slot 0, a read/write session on it
  // logged in as the user.
  CK_SESSION_HANDLE UserSession(unsigned cardClass, int slot = 0) {
    card = &InsertToken(slot, cardClass);
    const CK_SESSION_HANDLE h = Open(slot);
    EXPECT_EQ(P11().C_Login(h, CKU_USER, Bytes(kUserPin), Len(kUserPin)), CKR_OK);
    return h;
  }

  static CK_RV Create(CK_SESSION_HANDLE h, Tmpl& t, CK_OBJECT_HANDLE* out) {
    return P11().C_CreateObject(h, t.data(), t.size(), out);
  }
  static CK_OBJECT_HANDLE MustCreate(CK_SESSION_HANDLE h, Tmpl& t) {
    CK_OBJECT_HANDLE out = CK_INVALID_HANDLE;
    EXPECT_EQ(Create(h, t, &out), CKR_OK);
    EXPECT_NE(out, CK_INVALID_HANDLE);
    return out;
  }

  // Templates of the five classes.
  static Tmpl Certificate(bool token, const std::string& label, const Octets& value) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Bool(CKA_TOKEN, token).Str(CKA_LABEL, label).Str(CKA_ID, "id-" + label);
    t.Raw(CKA_VALUE, value).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    return t;
  }
  static Tmpl Data(bool token, const std::string& label, const Octets& value, bool isPrivate = false) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, token).Bool(CKA_PRIVATE, isPrivate).Str(CKA_LABEL, label);
    t.Str(CKA_APPLICATION, "app-" + label).Str(CKA_OBJECT_ID, "oid-" + label).Raw(CKA_VALUE, value);
    return t;
  }
  static Tmpl PublicKey(const RsaKey& key, const std::string& label) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Str(CKA_LABEL, label).Str(CKA_ID, "kid-" + label);
    t.Ulong(CKA_KEY_TYPE, CKK_RSA).Raw(CKA_MODULUS, key.n).Raw(CKA_PUBLIC_EXPONENT, key.e);
    return t;
  }
  static Tmpl PrivateKey(const RsaKey& key, const std::string& label, bool token = true) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, token).Str(CKA_LABEL, label).Str(CKA_ID, "kid-" + label);
    t.Ulong(CKA_KEY_TYPE, CKK_RSA).Raw(CKA_MODULUS, key.n).Raw(CKA_PUBLIC_EXPONENT, key.e);
    t.Raw(CKA_PRIVATE_EXPONENT, key.d).Raw(CKA_PRIME_1, key.p).Raw(CKA_PRIME_2, key.q);
    t.Raw(CKA_EXPONENT_1, key.dp).Raw(CKA_EXPONENT_2, key.dq).Raw(CKA_COEFFICIENT, key.qinv);
    return t;
  }
  // A token secret key as the desktop application writes it: the vendor key
  // type attribute, with all 64 bits set, as the eleventh attribute.
  static Tmpl TokenSecretKey(const std::string& label, CK_KEY_TYPE type, const Octets& value) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY).Bool(CKA_TOKEN, true).Str(CKA_LABEL, label).Str(CKA_ID, "sid-" + label);
    t.Bool(CKA_ENCRYPT, true).Bool(CKA_DECRYPT, true).Bool(CKA_SIGN, false).Bool(CKA_VERIFY, false);
    t.Bool(CKA_WRAP, true).Bool(CKA_UNWRAP, false).Ulong(~CK_ULONG{0}, type).Raw(CKA_VALUE, value);
    return t;
  }

  // Every handle the session's search finds, taken `step` at a time.
  static std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE h, Tmpl t, CK_ULONG step = 50) {
    std::vector<CK_OBJECT_HANDLE> all;
    EXPECT_EQ(P11().C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> part(step);
    for (int guard = 0; guard < 1000; ++guard) {
      CK_ULONG count = 0;
      EXPECT_EQ(P11().C_FindObjects(h, part.data(), step, &count), CKR_OK);
      if (count == 0) break;
      all.insert(all.end(), part.begin(), part.begin() + static_cast<long>(count));
    }
    EXPECT_EQ(P11().C_FindObjectsFinal(h), CKR_OK);
    return all;
  }
  static CK_OBJECT_HANDLE FindOne(CK_SESSION_HANDLE h, CK_OBJECT_CLASS objectClass, const std::string& label) {
    Tmpl t;
    t.Ulong(CKA_CLASS, objectClass).Str(CKA_LABEL, label);
    const auto found = Find(h, std::move(t));
    EXPECT_EQ(found.size(), 1u) << label;
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }

  // One attribute's value; *rv gets the call's result.
  static Octets Get(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV result = P11().C_GetAttributeValue(h, o, &a, 1);
    Octets value;
    if (result == CKR_OK && a.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      value.resize(a.ulValueLen);
      a.pValue = value.data();
      result = P11().C_GetAttributeValue(h, o, &a, 1);
    }
    if (rv) *rv = result;
    return value;
  }
  static CK_ULONG GetUlong(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
    const Octets v = Get(h, o, type);
    CK_ULONG value = ~CK_ULONG{0};
    if (v.size() == sizeof(value)) std::memcpy(&value, v.data(), sizeof(value));
    return value;
  }
  static Octets U(CK_ULONG value) {
    Octets out(sizeof(value));
    std::memcpy(out.data(), &value, sizeof(value));
    return out;
  }
  static Octets B(bool value) { return Octets{static_cast<unsigned char>(value)}; }

  static CK_RV Set(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, Tmpl t) {
    return P11().C_SetAttributeValue(h, o, t.data(), t.size());
  }

  // Makes the module read the slot's token objects again at its next search.
  void ReloadByCounter(int slot = 0) {
    OtherApplication other(slot);
    ASSERT_TRUE(other.BumpObjectCounter());
  }

  // Commands of the card's trace from `from` on.
  std::vector<std::string> CommandsFrom(size_t from) const { return Commands(*card, from); }
  static bool Contains(const std::vector<std::string>& commands, const std::string& prefix) {
    for (const auto& c : commands)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Every round of a removal test starts from the same card: the first one
  // runs `prepare` (which puts the card in and readies it) and keeps a copy of
  // the card it left, later ones put that copy back. The card is inserted.
  void InsertBaseline(const std::function<void()>& prepare) {
    if (baseline_.empty()) {
      prepare();
      card->Remove();
      baseline_ = dir.File("baseline.state");
      std::filesystem::copy_file(card->StateFile(), baseline_);
    } else {
      if (card->IsInserted()) card->Remove();
      std::filesystem::copy_file(baseline_, card->StateFile(), std::filesystem::copy_options::overwrite_existing);
    }
    card->Insert();
  }

  // One round's cut: the card set to leave at the n-th command from now,
  // then `call`. The card stays out until the test puts it back.
  struct Cut {
    CK_RV rv = CKR_OK;
    // False when the call ended before its n-th command.
    bool pulled = false;
    // The command the card left at: traced, never carried out.
    std::string at;
    // The commands of the call the card carried out.
    std::vector<std::string> taken;
  };
  Cut CutAt(size_t n, const std::function<CK_RV()>& call) {
    const size_t mark = CommandCount(*card);
    card->PullAt(static_cast<unsigned>(n));
    Cut cut;
    cut.rv = call();
    cut.pulled = card->Pulled();
    if (!cut.pulled) {
      card->PullAt(0);
      return cut;
    }
    cut.taken = Commands(*card, mark);
    if (!cut.taken.empty()) {
      cut.at = cut.taken.back();
      cut.taken.pop_back();
    }
    return cut;
  }
  // Whether the call ended before its n-th command: only the cut after the
  // `commands` of the whole call may see that, and the call answered OK.
  static bool RanWhole(const Cut& cut, size_t n, size_t commands) {
    if (cut.pulled) return false;
    EXPECT_EQ(n, commands + 1) << "the call ended early";
    EXPECT_EQ(cut.rv, CKR_OK);
    return true;
  }

  rig::VirtualCard* card = nullptr;

 private:
  std::string baseline_;
};

inline std::string ClassName(const ::testing::TestParamInfo<unsigned>& info) {
  return info.param == 0x9540u ? "Card64K" : "Card32K";
}

}  // namespace objtest
