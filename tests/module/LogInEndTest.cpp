// This process ends its log-in itself: C_Logout, the close of its last
// session with the token (C_CloseSession of the only one, or
// C_CloseAllSessions) or C_Finalize while logged in. The card then forgets
// the User PIN verified on it (a reset through the process's own
// connection, "# reset" in the card's trace), so another client of the
// reader that uses the private key file without a PIN is refused (69 82);
// while the user was logged in, the same raw use worked. Another process
// logged in on the card signs on, presenting the PIN it kept.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CryptoRig.h"
#include "ObjectsRig.h"
#include "OtherProcess.h"

namespace {

using module::Octets;
using module::P11;

const std::string kVerifyUser = "> 00 20 00 81 08 32 39 34 37 30 33 38 31";

// Another client of the reader signs with the token's private key file 41F1
// (the key pair of record 1) without presenting any PIN: DF 4100, the
// security environment, then the operation on a SHA-256 DigestInfo. The
// status word of the operation's answer, or what went wrong before it.
std::string RawSignature(int slot) {
  objtest::OtherApplication other(slot);
  const Octets digestInfo =
      module::Cat(module::FromHex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20"),
                  module::Digest(EVP_sha256(), module::Text("raw")));
  Octets pso = module::FromHex("00 2A 9E 9A");
  pso.push_back(static_cast<unsigned char>(digestInfo.size()));
  pso = module::Cat(pso, digestInfo);
  auto status = [&other] {
    char sw[8];
    std::snprintf(sw, sizeof(sw), "%02X %02X", other.Status() >> 8, other.Status() & 0xFF);
    return std::string(sw);
  };
  other.Send(module::FromHex("00 A4 00 00 02 41 00"));
  if ((other.Status() >> 8) != 0x61) return "DF " + status();
  other.Send(module::FromHex("00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10"));
  if (other.Status() != 0x9000) return "MSE " + status();
  other.Send(pso);
  return status();
}

size_t VerifyCount(const std::vector<std::string>& apdus) {
  return static_cast<size_t>(std::count(apdus.begin(), apdus.end(), kVerifyUser));
}

enum class EndedBy { Logout, CloseSession, CloseAllSessions, Finalize };

struct EndCase {
  const char* name;
  EndedBy by;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class OwnLogInEnds : public module::CryptoRig, public ::testing::WithParamInterface<EndCase> {
 protected:
  // Ends the log-in of the one session h as the case does.
  void End(CK_SESSION_HANDLE h) {
    switch (GetParam().by) {
      case EndedBy::Logout:
        ASSERT_EQ(P11().C_Logout(h), CKR_OK);
        EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
        break;
      case EndedBy::CloseSession:
        ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
        break;
      case EndedBy::CloseAllSessions:
        ASSERT_EQ(P11().C_CloseAllSessions(0), CKR_OK);
        break;
      case EndedBy::Finalize:
        ASSERT_EQ(P11().C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(P11().C_Initialize(nullptr), CKR_OK);
        break;
    }
  }
};

TEST_P(OwnLogInEnds, TheCardForgetsTheVerifiedPin) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  const rig::VirtualCard& card = *cards.back();
  // Logged in, the card's verified state serves any client of the reader.
  EXPECT_EQ(RawSignature(0), "61 00");

  const size_t mark = card.Trace().size();
  End(h);
  const std::vector<std::string> trace = card.Trace();
  const std::vector<std::string> ending(trace.begin() + static_cast<long>(mark), trace.end());
  // The reset, and no command: the card's next user selects what it needs.
  EXPECT_EQ(ending, std::vector<std::string>{"# reset"});
  EXPECT_EQ(RawSignature(0), "69 82");

  // A new session is public, and a log-in there takes the PIN to the card.
  const CK_SESSION_HANDLE next = Open(0);
  EXPECT_EQ(State(next), CKS_RW_PUBLIC_SESSION);
  const size_t before = card.Apdus().size();
  ASSERT_EQ(P11().C_Login(next, CKU_USER, module::Bytes(module::kUserPin), module::Len(module::kUserPin)), CKR_OK);
  EXPECT_EQ(VerifyCount(ApdusFrom(card, before)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ends, OwnLogInEnds,
                         ::testing::Values(EndCase{"Logout", EndedBy::Logout},
                                           EndCase{"CloseSession", EndedBy::CloseSession},
                                           EndCase{"CloseAllSessions", EndedBy::CloseAllSessions},
                                           EndCase{"Finalize", EndedBy::Finalize}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Without a log-in of this process nothing is reset: a second C_Logout is
// refused, and the close of the last public session leaves the card alone.
class NoLogInToEnd : public module::CryptoRig {};

TEST_F(NoLogInToEnd, LeavesTheCardAlone) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  const rig::VirtualCard& card = *cards.back();
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  const size_t mark = card.Trace().size();
  EXPECT_EQ(P11().C_Logout(h), CKR_USER_NOT_LOGGED_IN);
  const CK_SESSION_HANDLE second = Open(0, CKF_SERIAL_SESSION);
  ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
  ASSERT_EQ(P11().C_CloseSession(second), CKR_OK);
  EXPECT_EQ(card.Trace().size(), mark);
}

// Two processes logged in on one token; this one logs out (the card is
// reset) and the other signs on: it presents the PIN it kept, and its
// signature verifies.
class LogOutBesideAnother : public module::CryptoRig {};

TEST_F(LogOutBesideAnother, TheOtherProcessSignsAfterItsVerify) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  other::Stayed second(0);
  ASSERT_EQ(second.Hold(module::kUserPin).login, CKR_OK);
  const rig::VirtualCard& card = *cards.back();
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  EXPECT_EQ(RawSignature(0), "69 82");

  const size_t mark = card.Apdus().size();
  const other::View view = second.Sign("after-the-log-out");
  EXPECT_EQ(view.sign, CKR_OK) << view;
  EXPECT_TRUE(module::VerifyWithOpenSsl(EVP_sha256(), module::Text("after-the-log-out"),
                                        module::FromHex(view.signature)));
  EXPECT_EQ(VerifyCount(ApdusFrom(card, mark)), 2u) << "the other process";
}

}  // namespace
