// Reader access against a scripted PC/SC layer: listing, connecting, the
// removal check by serial, and the repairs Transmit makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "Debug.h"
#include "FakePcsc.h"
#include "Reader.h"
#include "TokenState.h"

namespace {

// Header for the oversized command below; the 257 data bytes passed with it are what make it too
// long.
const unsigned char kSelectHeader[5] = {0x00, 0xA4, 0x00, 0x00, 0x02};

class ReaderTest : public ::testing::Test {
 protected:
  // Every test starts with slot 0 connected as 0x2001 and the token record wired to the fixture's
  // cache; the single success in connectResults repeats, so later Connect calls succeed too.
  void SetUp() override {
    pcsc.connectResults = {SCARD_S_SUCCESS};
    reader = std::make_unique<ReaderClass>(&dc, ReaderClass::Variant::Token, pcsc);
    reader->ListReaders();
    ASSERT_EQ(reader->NumReaders, 2u);
    ASSERT_TRUE(reader->Connect(0, false, false));
    card = reader->SlotHandle(0);
    token.PinCache = &cache;
  }

  // Sends a command through Transmit; returns the result and fills sw.
  uint32_t Send(const std::string& apdu, unsigned short* sw, std::vector<unsigned char>* data = nullptr) {
    const auto bytes = Bytes(apdu);
    unsigned char receive[ReaderClass::kReceiveCapacity];
    unsigned long length = 0;
    // The header is the first five bytes; a data pointer and length are passed only when there is
    // more.
    uint32_t rv = reader->Transmit(0, bytes.data(), bytes.size() > 5 ? bytes.data() + 5 : nullptr,
                                   bytes.size() > 5 ? bytes.size() - 5 : 0, receive, &length, sw, &token, 0);
    // data is filled only when Transmit returns 0.
    if (data) data->assign(receive, receive + (rv == 0 ? length : 0));
    return rv;
  }

  FakePcsc pcsc;
  std::unique_ptr<ReaderClass> reader;
  SCARDHANDLE card = 0;
  CPinCache cache;
  CTokenInfo token;
};

TEST_F(ReaderTest, ListsReaderNamesInOrder) {
  EXPECT_STREQ(reader->GetReaderName(0), "Reader A");
  EXPECT_STREQ(reader->GetReaderName(1), "Reader B");
  // An index past the list gives null rather than a name.
  EXPECT_EQ(reader->GetReaderName(2), nullptr);
}

TEST(ReaderListing, NoReaderGivesZeroAndIndexErrors) {
  FakePcsc pcsc;
  pcsc.readers.clear();
  ReaderClass reader(&dc, ReaderClass::Variant::Token, pcsc);
  reader.ListReaders();
  // With no readers, every call on slot 0 refuses: no card, no connection, removal reported, and
  // Transmit returns 0xFFFFFFFF before sending anything.
  EXPECT_EQ(reader.NumReaders, 0u);
  EXPECT_FALSE(reader.IsCardPresent(0));
  EXPECT_FALSE(reader.Connect(0, false, false));
  EXPECT_TRUE(reader.IsCardRemoved(0, 1, "000000000000"));
  unsigned char header[5] = {0x80, 0x14, 0x00, 0x00, 0x06};
  EXPECT_EQ(reader.Transmit(0, header, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1), 0xFFFFFFFFu);
  EXPECT_TRUE(pcsc.sent.empty());
}

TEST(ReaderListing, OnlyTheFirst128ReadersAreListed) {
  FakePcsc pcsc;
  pcsc.readers.clear();
  for (int i = 0; i < 130; ++i) pcsc.readers.push_back("Reader " + std::to_string(i));
  ReaderClass reader(&dc, ReaderClass::Variant::Token, pcsc);
  reader.ListReaders();
  // Of 130 names offered, 128 are kept, indices 0 to 127.
  EXPECT_EQ(reader.NumReaders, 128u);
  EXPECT_STREQ(reader.GetReaderName(127), "Reader 127");
  EXPECT_EQ(reader.GetReaderName(128), nullptr);
}

TEST(ReaderListing, StoppedServiceReestablishesTheContextOnce) {
  // Each code runs on its own fake and fails only the first size query; the reader releases its
  // context and establishes a new one (two establishes, one release) before it lists again.
  for (LONG stopped : {SCARD_E_SERVICE_STOPPED, SCARD_E_NO_SERVICE, SCARD_E_INVALID_HANDLE}) {
    FakePcsc pcsc;
    pcsc.listResults = {stopped};
    ReaderClass reader(&dc, ReaderClass::Variant::Token, pcsc);
    reader.ListReaders();
    EXPECT_EQ(reader.NumReaders, 2u) << std::hex << stopped;
    EXPECT_EQ(pcsc.establishCalls, 2);
    EXPECT_EQ(pcsc.releaseCalls, 1);
  }
}

TEST(ReaderConnect, ProbeReleasesTheConnectionButKeepsTheHandle) {
  FakePcsc pcsc;
  ReaderClass reader(&dc, ReaderClass::Variant::Token, pcsc);
  reader.ListReaders();
  // Probing slot 1 connects, disconnects at once and keeps the handle value in the record.
  EXPECT_TRUE(reader.Connect(1, true, true));
  EXPECT_NE(reader.SlotHandle(1), 0u);
  EXPECT_EQ(pcsc.disconnectCalls, 1);
}

TEST(ReaderConnect, NoCardResultsAnswerFalse) {
  // The single queued result repeats, so any retry sees it too.
  for (LONG noCard : {SCARD_E_NO_SMARTCARD, SCARD_E_NOT_TRANSACTED, SCARD_E_NO_SERVICE, SCARD_W_REMOVED_CARD}) {
    FakePcsc pcsc;
    pcsc.connectResults = {noCard};
    ReaderClass reader(&dc, ReaderClass::Variant::Token, pcsc);
    reader.ListReaders();
    EXPECT_FALSE(reader.Connect(0, false, false)) << std::hex << noCard;
    // A lost service may be a restarted one: one more try on a new context.
    EXPECT_EQ(pcsc.connectCalls, noCard == SCARD_E_NO_SERVICE ? 2 : 1) << std::hex << noCard;
  }
}

TEST(ReaderConnect, NotReadyCardIsRetriedForAboutThreeSecondsThenGivesHandleZero) {
  FakePcsc pcsc;
  // This result repeats forever, so only the time limit ends the retries; Connect then reports
  // success with no handle.
  pcsc.connectResults = {SCARD_E_NOT_READY};
  ReaderClass reader(&dc, ReaderClass::Variant::Token, pcsc);
  reader.ListReaders();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(reader.Connect(0, false, false));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reader.SlotHandle(0), 0u);
  // The retries last at least three seconds.
  EXPECT_GE(elapsed, std::chrono::seconds(3));
  // Paused between tries: a bounded number of attempts, not a busy loop.
  EXPECT_GT(pcsc.connectCalls, 2);
  EXPECT_LT(pcsc.connectCalls, 200);
}

TEST(ReaderConnect, PollingBuildConnectsOnceAndCountsABusyCardAsPresent) {
  FakePcsc pcsc;
  pcsc.connectResults = {SCARD_E_NOT_READY};
  // Poll variant: a busy card counts as present after one connect with no retry, and a removed
  // card does not.
  ReaderClass reader(&dc, ReaderClass::Variant::Poll, pcsc);
  reader.ListReaders();
  EXPECT_TRUE(reader.Connect(0, true, true));
  EXPECT_EQ(pcsc.connectCalls, 1);
  pcsc.connectResults = {SCARD_W_REMOVED_CARD};
  EXPECT_FALSE(reader.Connect(0, true, true));
}

// One removal check: the scripted transmits, the result of every reconnect, and the expected
// answer.
struct RemovalCase {
  const char* name;
  std::vector<ScriptedExchange> script;
  LONG reconnectResult;
  bool removed;
};

// gtest shows the case by its name in test output.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class CardRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(CardRemoval, ComparesTheSerialOfGetCardInfo) {
  FakePcsc pcsc;
  for (const auto& e : GetParam().script) pcsc.script.push_back(e);
  pcsc.reconnectResult = GetParam().reconnectResult;
  ReaderClass reader(&dc, ReaderClass::Variant::Token, pcsc);
  reader.ListReaders();
  // Handle 0x77 only goes through to the fake, which accepts any handle.
  EXPECT_EQ(reader.IsCardRemoved(0, 0x77, "0102030405A6"), GetParam().removed);
  ASSERT_FALSE(pcsc.sent.empty());
  // The check asks for six bytes with 80 14 00 00 06, the same request that returns the serial in
  // the rig test.
  EXPECT_EQ(pcsc.sent[0], "80 14 00 00 06");
}

// Only the serial in the final answer decides after a reset answer, which is followed by a
// reconnect and a new request. A short answer counts as removed. A removed-card answer means
// removed even when the same serial comes back afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardRemoval,
    ::testing::Values(
        RemovalCase{"SameSerial", {{"", SCARD_S_SUCCESS, "01 02 03 04 05 A6 90 00"}}, SCARD_S_SUCCESS, false},
        RemovalCase{"OtherSerial", {{"", SCARD_S_SUCCESS, "01 02 03 04 05 A7 90 00"}}, SCARD_S_SUCCESS, true},
        RemovalCase{"ShortAnswer", {{"", SCARD_S_SUCCESS, "01 02 03 90 00"}}, SCARD_S_SUCCESS, true},
        RemovalCase{"RecoveredAfterReconnect",
                    {{"", SCARD_W_RESET_CARD, ""}, {"", SCARD_S_SUCCESS, "01 02 03 04 05 A6 90 00"}},
                    SCARD_S_SUCCESS, false},
        RemovalCase{"ReconnectFails", {{"", SCARD_W_REMOVED_CARD, ""}}, SCARD_E_NO_SMARTCARD, true},
        // The same card pulled and put back lost its log-in on the way.
        RemovalCase{"PulledAndPutBack",
                    {{"", SCARD_W_REMOVED_CARD, ""}, {"", SCARD_S_SUCCESS, "01 02 03 04 05 A6 90 00"}},
                    SCARD_S_SUCCESS, true},
        // Another client resets the card again before the check is asked
        // once more, or while it is still being reset: the card is in the
        // reader all along.
        RemovalCase{"ResetTwiceInARow",
                    {{"", SCARD_W_RESET_CARD, ""},
                     {"", SCARD_W_RESET_CARD, ""},
                     {"", SCARD_S_SUCCESS, "01 02 03 04 05 A6 90 00"}},
                    SCARD_S_SUCCESS, false},
        RemovalCase{"ProtocolRefusedWhileTheCardIsReset",
                    {{"", SCARD_W_RESET_CARD, ""},
                     {"", SCARD_E_PROTO_MISMATCH, ""},
                     {"", SCARD_S_SUCCESS, "01 02 03 04 05 A6 90 00"}},
                    SCARD_S_SUCCESS, false},
        RemovalCase{"ResetUntilAnotherCardAnswers",
                    {{"", SCARD_W_RESET_CARD, ""}, {"", SCARD_S_SUCCESS, "01 02 03 04 05 A7 90 00"}},
                    SCARD_S_SUCCESS, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, OptionalFileNotFoundIsPassedOnWithoutRecovery) {
  // 6A 82 for file 0029 is passed back as the card gave it, with no repair and one command sent.
  pcsc.script = {{"00 A4 00 00 02 00 29", SCARD_S_SUCCESS, "6A 82"}};
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 A4 00 00 02 00 29", &sw), 0u);
  EXPECT_EQ(sw, 0x6A82);
  EXPECT_EQ(pcsc.sent.size(), 1u);
  // A file at the MF level was asked for: the application DF must be reselected.
  EXPECT_EQ(token.IsMFCurrent, 1);
}

TEST_F(ReaderTest, MissingApplicationFileReselects4100AndResends) {
  // 6A 82 for 5031 leads to reselecting DF 4100 and then sending the same select again; its 61 18
  // is what the caller gets.
  pcsc.script = {{"00 A4 00 00 02 50 31", SCARD_S_SUCCESS, "6A 82"},
                 {"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"},
                 {"00 A4 00 00 02 50 31", SCARD_S_SUCCESS, "61 18"}};
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 A4 00 00 02 50 31", &sw), 0u);
  EXPECT_EQ(sw, 0x6118);
  // LastSW holds the SW of the resent command, not of the first one.
  EXPECT_EQ(reader->LastSW, 0x6118);
}

TEST_F(ReaderTest, ResetCardIsRepairedWithCachedUserPinAndResent) {
  const unsigned char pin[] = "12345678";
  cache.Assign(8, pin);
  token.TokenAutoLoginOK = 1;
  // Repair order after the reset answer: reconnect, select 4100, VERIFY with the cached PIN (31 to
  // 38 are the ASCII digits), then the read again.
  pcsc.script = {{"00 B0 00 00 10", SCARD_W_RESET_CARD, ""},
                 {"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"},
                 {"00 20 00 81 08 31 32 33 34 35 36 37 38", SCARD_S_SUCCESS, "90 00"},
                 {"00 B0 00 00 10", SCARD_S_SUCCESS, "AA BB 90 00"}};
  unsigned short sw = 0;
  std::vector<unsigned char> data;
  EXPECT_EQ(Send("00 B0 00 00 10", &sw, &data), 0u);
  EXPECT_EQ(pcsc.reconnectCalls, 1);
  EXPECT_EQ(sw, 0x9000);
  // The SW is split off the answer: AA BB 90 00 gives data AA BB and sw 0x9000.
  EXPECT_EQ(data, (std::vector<unsigned char>{0xAA, 0xBB}));
  // The cache is masked again after presenting the PIN.
  EXPECT_NE(std::memcmp(cache.RawBuffer(), pin, 8), 0);
  // A successful repair leaves auto log-in enabled.
  EXPECT_EQ(token.TokenAutoLoginOK, 1);
}

TEST_F(ReaderTest, StaleCachedPinIsForgottenAfterTheCardRefusesIt) {
  const unsigned char pin[] = "87654321";
  cache.Assign(8, pin);
  token.TokenAutoLoginOK = 1;
  // The card refuses the cached PIN with 63 C2, then refuses the resent read with 69 82.
  pcsc.script = {{"00 B0 00 00 10", SCARD_W_RESET_CARD, ""},
                 {"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"},
                 {"00 20 00 81 08 38 37 36 35 34 33 32 31", SCARD_S_SUCCESS, "63 C2"},
                 {"00 B0 00 00 10", SCARD_S_SUCCESS, "69 82"}};
  // Set so the test can see the refusal clear it.
  token.PinVerified = 1;
  const unsigned long refusals = KeptPinRefusals();
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 B0 00 00 10", &sw), 0u);
  EXPECT_EQ(sw, 0x6982);
  // The log-in the PIN stood for is over.
  EXPECT_EQ(token.TokenAutoLoginOK, 0);
  EXPECT_EQ(token.PinVerified, 0);
  EXPECT_FALSE(token.IsLoggedIn());
  EXPECT_TRUE(cache.IsEmpty());
  // KeptPinRefusals is a counter kept across tests, so only its rise by one is checked.
  EXPECT_EQ(KeptPinRefusals(), refusals + 1);

  // The next refusal does not burn another try: no VERIFY is sent.
  pcsc.sent.clear();
  // The cache is now empty: the 69 82 leads to one resend of the read, but no VERIFY.
  pcsc.script = {{"00 B0 00 00 10", SCARD_S_SUCCESS, "69 82"}, {"00 B0 00 00 10", SCARD_S_SUCCESS, "69 82"}};
  EXPECT_EQ(Send("00 B0 00 00 10", &sw), 0u);
  EXPECT_EQ(pcsc.sent, (std::vector<std::string>{"00 B0 00 00 10", "00 B0 00 00 10"}));
}

// Another client resets the card again while the command is being repaired,
// or the card refuses our protocol while it is still being reset: each time
// the card is reconnected and repaired, and the command answered.
TEST_F(ReaderTest, ResetsInARowAreEachRepaired) {
  const unsigned char pin[] = "12345678";
  cache.Assign(8, pin);
  token.TokenAutoLoginOK = 1;
  // The first repair reconnects fine, the resent read meets PROTO_MISMATCH, the next reconnect
  // meets it too, and the third succeeds; hence three reconnect calls.
  pcsc.reconnectResults = {SCARD_S_SUCCESS, SCARD_E_PROTO_MISMATCH, SCARD_S_SUCCESS};
  pcsc.script = {{"00 B0 00 00 10", SCARD_W_RESET_CARD, ""},
                 {"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"},
                 {"00 20 00 81 08 31 32 33 34 35 36 37 38", SCARD_S_SUCCESS, "90 00"},
                 {"00 B0 00 00 10", SCARD_E_PROTO_MISMATCH, ""},
                 {"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"},
                 {"00 20 00 81 08 31 32 33 34 35 36 37 38", SCARD_S_SUCCESS, "90 00"},
                 {"00 B0 00 00 10", SCARD_S_SUCCESS, "AA BB 90 00"}};
  unsigned short sw = 0;
  std::vector<unsigned char> data;
  EXPECT_EQ(Send("00 B0 00 00 10", &sw, &data), 0u);
  EXPECT_EQ(pcsc.reconnectCalls, 3);
  EXPECT_EQ(sw, 0x9000);
  EXPECT_EQ(data, (std::vector<unsigned char>{0xAA, 0xBB}));
  // Every scripted exchange was used, none left over.
  EXPECT_TRUE(pcsc.script.empty());
}

// A card that keeps answering "reset" gets a bounded number of repairs; its
// last answer stands.
TEST_F(ReaderTest, RepairsOfOneCommandAreBounded) {
  // With an empty cache there is no VERIFY, so each reset answer but the last is followed by a
  // select of 4100. E.g. were kResetRepairs 3, the script runs read, select, read, select, read,
  // select, read: three reconnects, and the fourth reset answer is returned.
  for (int i = 0; i <= ReaderClass::kResetRepairs; ++i) {
    pcsc.script.push_back({"00 B0 00 00 10", SCARD_W_RESET_CARD, ""});
    if (i < ReaderClass::kResetRepairs) pcsc.script.push_back({"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"});
  }
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 B0 00 00 10", &sw), static_cast<uint32_t>(SCARD_W_RESET_CARD));
  EXPECT_EQ(pcsc.reconnectCalls, ReaderClass::kResetRepairs);
  EXPECT_TRUE(pcsc.script.empty());
}

// A reset lost the answer of a command that continues a sequence: the
// sequence is sent again from the command that starts it after the repair,
// never the continuation alone (which a reset card answers 69 85).
struct SequenceCase {
  const char* name;
  std::vector<std::string> before;  // commands sent and answered, with their answers
  std::vector<std::string> answers;
  std::string lost;  // the command whose answer the reset lost
  // The card's answer, data and SW, to the lost command when it is sent again.
  std::string answer;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

// Reuses ReaderTest's connected slot and cache, with a SequenceCase as parameter.
class SequenceAfterReset : public ReaderTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceAfterReset, IsSentAgainFromItsStart) {
  const unsigned char pin[] = "12345678";
  cache.Assign(8, pin);
  token.TokenAutoLoginOK = 1;
  const SequenceCase& c = GetParam();
  unsigned short sw = 0;
  // The earlier commands go out one at a time, each with its own one-entry script, so the reader
  // has seen them answered before the reset.
  for (size_t i = 0; i < c.before.size(); ++i) {
    pcsc.script = {{c.before[i], SCARD_S_SUCCESS, c.answers[i]}};
    ASSERT_EQ(Send(c.before[i], &sw), 0u);
  }
  // Cleared so that sent holds only what follows the reset.
  pcsc.sent.clear();
  pcsc.script = {{c.lost, SCARD_W_RESET_CARD, ""},
                 {"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"},
                 {"00 20 00 81 08 31 32 33 34 35 36 37 38", SCARD_S_SUCCESS, "90 00"}};
  std::vector<std::string> expected = {c.lost, "00 A4 00 00 02 41 00", "00 20 00 81 08 31 32 33 34 35 36 37 38"};
  // After the repair, the whole sequence is replayed from its first command, then the lost command
  // follows.
  for (size_t i = 0; i < c.before.size(); ++i) {
    pcsc.script.push_back({c.before[i], SCARD_S_SUCCESS, c.answers[i]});
    expected.push_back(c.before[i]);
  }
  pcsc.script.push_back({c.lost, SCARD_S_SUCCESS, c.answer});
  expected.push_back(c.lost);
  std::vector<unsigned char> data;
  EXPECT_EQ(Send(c.lost, &sw, &data), 0u);
  EXPECT_EQ(pcsc.sent, expected);
  // What the caller gets is the card's answer to the command sent again.
  data.push_back(static_cast<unsigned char>(sw >> 8));
  data.push_back(static_cast<unsigned char>(sw & 0xFF));
  // e.g. GetResponseOfASelect: GET RESPONSE answered 62 00 90 00 gives data 62 00 and sw 0x9000,
  // which are joined back into "62 00 90 00".
  EXPECT_EQ(Hex(data.data(), data.size()), c.answer);
}

// A GET RESPONSE replays the command whose answer it fetches. CLA 0x10 marks a chained piece, so
// the chain's first piece and the MANAGE SECURITY ENVIRONMENT before it are replayed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceAfterReset,
    ::testing::Values(
        // A signature: its security environment, the operation, and the
        // answer's GET RESPONSE.
        SequenceCase{"GetResponseOfAnOperation",
                     {"00 22 01 B6 0A 95 01 FF 81 02 41 F1 80 01 10", "00 2A 9E 9A 04 01 02 03 04"},
                     {"90 00", "61 02"},
                     "00 C0 00 00 02",
                     "5A A5 90 00"},
        // Chained commands: the first of them starts it.
        SequenceCase{"LastOfChainedCommands",
                     {"00 22 01 B8 0A 80 01 13 81 02 41 F1 95 01 40", "10 2A 80 84 02 01 02"},
                     {"90 00", "90 00"},
                     "00 2A 80 84 02 03 04",
                     "61 04"},
        SequenceCase{"GetResponseOfASelect", {"00 A4 00 00 02 50 31"}, {"61 02"}, "00 C0 00 00 02", "62 00 90 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// A transaction begun on a card another client reset meanwhile: the handle
// is reconnected and the transaction begun, so that it holds the card.
TEST_F(ReaderTest, TransactionBegunAfterAReset) {
  // The first begin meets a reset, the second, after a reconnect, a protocol refusal, and the
  // third succeeds: two reconnects.
  pcsc.beginResults = {SCARD_W_RESET_CARD, SCARD_E_PROTO_MISMATCH, SCARD_S_SUCCESS};
  pcsc.reconnectResults = {SCARD_S_SUCCESS, SCARD_S_SUCCESS};
  {
    CardTransaction transaction(*reader, card);
    EXPECT_TRUE(transaction.Begun());
  }
  EXPECT_EQ(pcsc.reconnectCalls, 2);
  char begin[32];
  // Built in the fake's "begin %lX" form; failed begins are not logged, so one begin and its end
  // appear.
  std::snprintf(begin, sizeof(begin), "begin %lX", static_cast<unsigned long>(card));
  char end[32];
  std::snprintf(end, sizeof(end), "end %lX", static_cast<unsigned long>(card));
  EXPECT_EQ(pcsc.cardCalls, (std::vector<std::string>{begin, end}));
}

TEST_F(ReaderTest, SoPinInTheCacheIsNeverPresentedToTheUserPin) {
  const unsigned char soPin[] = "11112222";
  // Assigned with 0x01 as third argument, which this test treats as the SO PIN; the repair then
  // selects 4100 and resends with no VERIFY.
  cache.Assign(8, soPin, 0x01);
  token.TokenAutoLoginOK = 1;
  pcsc.script = {{"00 B0 00 00 10", SCARD_W_RESET_CARD, ""},
                 {"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"},
                 {"00 B0 00 00 10", SCARD_S_SUCCESS, "90 00"}};
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 B0 00 00 10", &sw), 0u);
  EXPECT_EQ(sw, 0x9000);
  // No command with CLA 00 INS 20 (VERIFY) was sent at all.
  for (const auto& c : pcsc.sent) EXPECT_NE(c.substr(0, 5), "00 20");
}

TEST_F(ReaderTest, SecurityStatusNotSatisfiedPresentsThePinAndReselectsPreviousEf) {
  const unsigned char pin[] = "1234";
  cache.Assign(4, pin);
  token.PinVerified = 1;
  token.PreviousEF[0] = 0x50;
  token.PreviousEF[1] = 0x15;
  // The exchanges in the order Transmit must make them: 69 82 on the update leads to VERIFY twice,
  // the update then meets 69 86, and PreviousEF 5015 is selected again before the final update.
  pcsc.script = {{"00 D6 00 00 02 AA BB", SCARD_S_SUCCESS, "69 82"},
                 {"00 20 00 81 04 31 32 33 34", SCARD_S_SUCCESS, "90 00"},
                 {"00 20 00 81 04 31 32 33 34", SCARD_S_SUCCESS, "90 00"},
                 {"00 D6 00 00 02 AA BB", SCARD_S_SUCCESS, "69 86"},
                 {"00 A4 00 00 02 50 15", SCARD_S_SUCCESS, "61 10"},
                 {"00 D6 00 00 02 AA BB", SCARD_S_SUCCESS, "90 00"}};
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 D6 00 00 02 AA BB", &sw), 0u);
  EXPECT_EQ(sw, 0x9000);
  EXPECT_TRUE(pcsc.script.empty());
  // Once reselected, the previous EF no longer counts as deselected.
  EXPECT_EQ(token.IsPreviousEFDeselected, 0);
}

TEST_F(ReaderTest, NoMasterFileAnswerIsNotRepaired) {
  // 69 86 on a select of 3F00 is passed back as is: one command sent, and the MF still recorded as
  // current.
  pcsc.script = {{"00 A4 00 00 02 3F 00", SCARD_S_SUCCESS, "69 86"}};
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 A4 00 00 02 3F 00", &sw), 0u);
  EXPECT_EQ(sw, 0x6986);
  EXPECT_EQ(pcsc.sent.size(), 1u);
  EXPECT_EQ(token.IsMFCurrent, 1);
}

TEST_F(ReaderTest, SelectOf4100ClearsMasterLevelState) {
  // Set by hand so the select below can be seen to clear it.
  token.IsMFCurrent = 1;
  pcsc.script = {{"00 A4 00 00 02 41 00", SCARD_S_SUCCESS, "61 1A"}};
  unsigned short sw = 0;
  EXPECT_EQ(Send("00 A4 00 00 02 41 00", &sw), 0u);
  EXPECT_EQ(token.IsMFCurrent, 0);
}

TEST_F(ReaderTest, AnswersTooShortOrCommandsTooLongAreRefused) {
  // One response byte cannot hold the two SW bytes.
  pcsc.script = {{"", SCARD_S_SUCCESS, "90"}};
  unsigned short sw = 0x1234;
  EXPECT_EQ(Send("80 14 00 00 06", &sw), 0xFFFFFFFFu);
  // A refused answer leaves sw as it was.
  EXPECT_EQ(sw, 0x1234);

  std::vector<unsigned char> data(257, 0x11);
  // 257 data bytes are refused before sending, so sent still has only the first command.
  EXPECT_EQ(reader->Transmit(0, kSelectHeader, data.data(), data.size(), nullptr, nullptr, nullptr, &token, 0),
            0xFFFFFFFFu);
  EXPECT_EQ(pcsc.sent.size(), 1u);
}

TEST_F(ReaderTest, PcscFailureIsReturnedToTheCaller) {
  pcsc.script = {{"", SCARD_E_NO_SMARTCARD, ""}};
  unsigned short sw = 0;
  // PC/SC error codes come back as Transmit's result, cast to uint32_t.
  EXPECT_EQ(Send("80 14 00 00 06", &sw), static_cast<uint32_t>(SCARD_E_NO_SMARTCARD));
}

}  // namespace
