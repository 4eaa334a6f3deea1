// Resident memory of the module while a full 64 KB token's objects are read
// again and again, and while session objects come and go. The card runs in
// the test program (scripted PC/SC world) so a thousand reloads take seconds.
// The figures are printed; the checks are on what the module reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ObjectsScriptedRig.h"

namespace {

using namespace objscripted;

constexpr int kReloads = 1000;
constexpr int kSessionObjects = 200;

// Resident set size of this process (the module lives in it), in KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// With AddressSanitizer freed memory is held back on purpose, so resident
// memory grows whatever the module does; only the plain build is judged.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kJudgeResidentMemory = false;
#else
constexpr bool kJudgeResidentMemory = true;
#endif
constexpr long kAllowedGrowthKiB = 1024;

class ObjectMemory : public ScriptedToken {};

TEST_F(ObjectMemory, ReloadsOfAFullTokenStayFlat) {
  const int data = Fill(CKO_DATA, 60);
  const int certificates = Fill(CKO_CERTIFICATE, 600);
  const int secrets = Fill(CKO_SECRET_KEY, 16);
  const int pairs = FillKeyPairs();
  std::printf("filled: %d data objects, %d certificates, %d secret keys, %d key pairs\n", data, certificates,
              secrets, pairs);
  ASSERT_GT(data, 0);
  ASSERT_GT(certificates, 0);
  ASSERT_GT(secrets, 0);
  ASSERT_GT(pairs, 0);
  const size_t total = static_cast<size_t>(data + certificates + secrets + 2 * pairs);

  const std::vector<CK_OBJECT_HANDLE> first = FindAll();
  ASSERT_EQ(first.size(), total);
  long warm = 0;
  long high = 0;
  // Every other reload, the first certificate (record 1) has left the card
  // and then comes back as a new object; all others stay.
  constexpr int kFirstCertificateBit = 1;
  // Data objects, secret keys, then certificates: the order of the load.
  const size_t certificateAt = static_cast<size_t>(data + secrets);
  CK_OBJECT_HANDLE gone = first[certificateAt];
  for (int i = 1; i <= kReloads; ++i) {
    BumpObjectCounter(kFirstCertificateBit);
    // The scripted world keeps every command; only the module is measured.
    World::Get().commands.clear();
    const auto found = FindAll();
    CK_ULONG size = 0;
    if (i % 2 == 1) {
      ASSERT_EQ(found.size(), total - 1) << "reload " << i;
      ASSERT_EQ(P11().C_GetObjectSize(h, gone, &size), CKR_OBJECT_HANDLE_INVALID) << "reload " << i;
    } else {
      ASSERT_EQ(found.size(), total) << "reload " << i;
      ASSERT_GT(found[certificateAt], gone);
      gone = found[certificateAt];
      // The objects still on the card keep their handles.
      for (size_t k = 0; k < total; ++k) {
        if (k != certificateAt) {
          ASSERT_EQ(found[k], first[k]) << "reload " << i;
        }
      }
    }
    const long rss = ResidentKiB();
    if (i == 100) warm = rss;
    if (i >= 100) high = std::max(high, rss);
    if (i % 250 == 0 || i == 100 || i == 1) std::printf("reload %4d: resident %ld KiB\n", i, rss);
  }
  CK_ULONG size = 0;
  for (size_t k = 0; k < total; ++k) {
    if (k != certificateAt) {
      EXPECT_EQ(P11().C_GetObjectSize(h, first[k], &size), CKR_OK);
    }
  }
  std::printf("growth after reload 100: %ld KiB\n", high - warm);
  if (kJudgeResidentMemory) {
    EXPECT_LT(high - warm, kAllowedGrowthKiB);
  }
}

TEST_F(ObjectMemory, SessionObjectsComeAndGo) {
  const Octets value(1024, 0x5A);
  long warm = 0;
  long high = 0;
  CK_OBJECT_HANDLE last = 0;
  for (int round = 1; round <= 5; ++round) {
    std::vector<CK_OBJECT_HANDLE> made;
    for (int i = 0; i < kSessionObjects; ++i) {
      CK_OBJECT_HANDLE o = 0;
      ASSERT_EQ(Create(CKO_DATA, false, "session " + std::to_string(i), value, &o), CKR_OK);
      // Handles only ever grow: none comes back.
      ASSERT_GT(o, last);
      last = o;
      made.push_back(o);
    }
    ASSERT_EQ(FindAll().size(), static_cast<size_t>(kSessionObjects));
    World::Get().commands.clear();
    for (CK_OBJECT_HANDLE o : made) ASSERT_EQ(P11().C_DestroyObject(h, o), CKR_OK);
    ASSERT_TRUE(FindAll().empty());
    const long rss = ResidentKiB();
    if (round == 1) warm = rss;
    high = std::max(high, rss);
    std::printf("round %d (%d created and destroyed): resident %ld KiB\n", round, kSessionObjects, rss);
  }
  std::printf("growth after round 1: %ld KiB\n", high - warm);
  if (kJudgeResidentMemory) {
    EXPECT_LT(high - warm, kAllowedGrowthKiB);
  }
}

// Session objects left to their session: closing it frees them.
TEST_F(ObjectMemory, ClosedSessionsTakeTheirObjects) {
  const Octets value(1024, 0x5A);
  long warm = 0;
  long high = 0;
  const CK_SESSION_HANDLE main = h;
  for (int round = 1; round <= 5; ++round) {
    ASSERT_EQ(P11().C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_OBJECT_HANDLE o = 0;
    for (int i = 0; i < kSessionObjects; ++i)
      ASSERT_EQ(Create(CKO_DATA, false, "left " + std::to_string(i), value, &o), CKR_OK);
    ASSERT_EQ(P11().C_CloseSession(h), CKR_OK);
    h = main;
    CK_ULONG size = 0;
    EXPECT_EQ(P11().C_GetObjectSize(h, o, &size), CKR_OBJECT_HANDLE_INVALID);
    World::Get().commands.clear();
    const long rss = ResidentKiB();
    if (round == 1) warm = rss;
    high = std::max(high, rss);
    std::printf("round %d (%d left in a closed session): resident %ld KiB\n", round, kSessionObjects, rss);
  }
  std::printf("growth after round 1: %ld KiB\n", high - warm);
  if (kJudgeResidentMemory) {
    EXPECT_LT(high - warm, kAllowedGrowthKiB);
  }
}

}  // namespace
