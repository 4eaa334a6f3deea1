// vpcd messages as the program handles them: control bytes, ATR, APDUs with
// the trace lines and the state file written after changes only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CardStateFile.h"
#include "VcardTestSupport.h"
#include "VpcdEndpoint.h"

namespace vcardtest {
namespace {

using namespace vcard;
namespace fs = std::filesystem;

// Each test gets its own directory from mkdtemp; the card is loaded back from a state file saved
// from tokenCard, so saving and loading round-trip before any message. endpoint_, which refers to
// card_ and trace_, is declared last and so destroyed first.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
    char name[] = "/tmp/vcard-endpoint-XXXXXX";
    dir_ = ::mkdtemp(name);
    statePath_ = dir_ + "/card.state";
    tracePath_ = dir_ + "/card.trace";
    saveState(tokenCard(kClass64K), statePath_);
    card_ = std::make_unique<VirtualCard>(loadState(statePath_));
    trace_ = std::make_unique<TraceWriter>(tracePath_);
    endpoint_ = std::make_unique<VpcdEndpoint>(*card_, trace_.get(), statePath_);
  }
  // Removes the state, trace and any pull-request file together with the directory.
  void TearDown() override { fs::remove_all(dir_); }

  // Parses the hex and hands it to the endpoint; an empty optional means the message got no
  // answer.
  std::optional<Bytes> message(const std::string& bytes) { return endpoint_->onMessage(hex(bytes)); }
  std::string traceText() const {
    std::ifstream in(tracePath_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_, statePath_, tracePath_;
  std::unique_ptr<VirtualCard> card_;
  std::unique_ptr<TraceWriter> trace_;
  std::unique_ptr<VpcdEndpoint> endpoint_;
};

// The expected trace maps the control bytes: 01 writes power on, 02 reset, 00 power off, while 04
// returns the ATR and writes nothing; each APDU logs a > and a < line, and the reset drops the
// pending FCI, so GET RESPONSE answers 69 85.
TEST_F(EndpointTest, ControlMessagesAndApdusMakeTheTrace) {
  EXPECT_FALSE(message("01").has_value());
  auto atr = message("04");
  ASSERT_TRUE(atr.has_value());
  EXPECT_EQ(toHex(*atr), "3B 07 80 55 54 61 76 75 35");
  EXPECT_EQ(toHex(message("00 A4 00 00 02 41 00").value()), "61 24");
  EXPECT_FALSE(message("02").has_value());
  EXPECT_EQ(toHex(message("00 C0 00 00 24").value()), "69 85");  // reset dropped it
  EXPECT_FALSE(message("00").has_value());
  EXPECT_EQ(traceText(),
            "# power on\n"
            "> 00 A4 00 00 02 41 00\n"
            "< 61 24\n"
            "# reset\n"
            "> 00 C0 00 00 24\n"
            "< 69 85\n"
            "# power off\n");
}

// After the first writer is destroyed, a new TraceWriter on the same path must keep its power on
// line and add after it.
TEST_F(EndpointTest, TraceAppendsToAnExistingFile) {
  message("01");
  trace_.reset();
  endpoint_ = std::make_unique<VpcdEndpoint>(*card_, nullptr, statePath_);
  trace_ = std::make_unique<TraceWriter>(tracePath_);
  endpoint_ = std::make_unique<VpcdEndpoint>(*card_, trace_.get(), statePath_);
  message("80 14 00 00 06");
  EXPECT_EQ(traceText(), "# power on\n> 80 14 00 00 06\n< 01 02 0A 0B C0 FF 90 00\n");
}

TEST_F(EndpointTest, StateIsSavedAfterChangesOnly) {
  message("01");
  ASSERT_EQ(toHex(message("00 A4 00 00 02 41 00").value()), "61 24");
  // The file is deleted so that its reappearance shows a later message rewrote it.
  fs::remove(statePath_);
  // Reads and selects leave the file alone.
  ASSERT_EQ(toHex(message("00 A4 00 00 02 41 10").value()), "61 1E");
  ASSERT_EQ(toHex(message("00 B0 00 00 02").value()), "00 00 90 00");
  EXPECT_FALSE(fs::exists(statePath_));
  // A wrong PIN changes the tries: saved.
  ASSERT_EQ(toHex(message("00 20 00 81 02 39 39").value()), "63 C7");
  ASSERT_TRUE(fs::exists(statePath_));
  EXPECT_EQ(loadState(statePath_).find({0x3F00, 0x4100, 0x4101})->records[0][1], 0x87);
  // A correct VERIFY turns that byte into 0x88, and an UPDATE BINARY at offset 0x10 writes CA FE;
  // both show up in the next load.
  ASSERT_EQ(toHex(message("00 20 00 81 04 31 32 33 34").value()), "90 00");
  ASSERT_EQ(toHex(message("00 A4 00 00 02 41 10").value()), "61 1E");
  ASSERT_EQ(toHex(message("00 D6 00 10 02 CA FE").value()), "90 00");
  CardState saved = loadState(statePath_);
  EXPECT_EQ(saved.find({0x3F00, 0x4100, 0x4101})->records[0][1], 0x88);
  EXPECT_EQ(saved.find({0x3F00, 0x4100, 0x4110})->data[0x10], 0xCA);
  EXPECT_EQ(saved.find({0x3F00, 0x4100, 0x4110})->data[0x11], 0xFE);
}

TEST_F(EndpointTest, APulledCommandIsTracedButNeitherRunNorAnswered) {
  message("01");
  ASSERT_EQ(toHex(message("00 A4 00 00 02 41 00").value()), "61 24");
  ASSERT_EQ(toHex(message("00 20 00 81 04 31 32 33 34").value()), "90 00");
  ASSERT_EQ(toHex(message("00 A4 00 00 02 41 10").value()), "61 1E");
  // Arms the pull for the second command from now: the first is answered and saved, the second is
  // traced but gets no answer and is not run.
  endpoint_->pullAt(2);
  ASSERT_EQ(toHex(message("00 D6 00 00 02 AB CD").value()), "90 00");
  EXPECT_FALSE(endpoint_->pulled());
  EXPECT_FALSE(message("00 D6 00 02 02 EF 01").has_value());
  EXPECT_TRUE(endpoint_->pulled());
  // Gone: later messages get nothing.
  EXPECT_FALSE(message("00 B0 00 00 04").has_value());
  // The saved file has AB CD from the answered update but not EF 01 from the pulled one.
  const CardState saved = loadState(statePath_);
  const auto& data = saved.find({0x3F00, 0x4100, 0x4110})->data;
  EXPECT_EQ(toHex(Bytes(data.begin(), data.begin() + 4)), "AB CD 00 00");
  EXPECT_EQ(traceText(),
            "# power on\n"
            "> 00 A4 00 00 02 41 00\n< 61 24\n"
            "> 00 20 00 81 04 31 32 33 34\n< 90 00\n"
            "> 00 A4 00 00 02 41 10\n< 61 1E\n"
            "> 00 D6 00 00 02 AB CD\n< 90 00\n"
            "> 00 D6 00 02 02 EF 01\n# pulled\n");
}

// A pull request file written with 3 is read before the next command runs, and that command counts
// as the first, so the third one is pulled; the file is deleted once read.
TEST_F(EndpointTest, ARequestFileArmsThePullFromTheNextCommand) {
  const std::string request = dir_ + "/card.pull";
  endpoint_ = std::make_unique<VpcdEndpoint>(*card_, trace_.get(), statePath_, request);
  message("01");
  ASSERT_EQ(toHex(message("80 14 00 00 06").value()), "01 02 0A 0B C0 FF 90 00");
  std::ofstream(request) << "3\n";
  ASSERT_TRUE(message("80 14 00 00 06").has_value());  // 1: the request is taken here
  EXPECT_FALSE(fs::exists(request));
  ASSERT_TRUE(message("80 14 00 00 06").has_value());
  EXPECT_FALSE(endpoint_->pulled());
  EXPECT_FALSE(message("80 14 00 00 06").has_value());
  EXPECT_TRUE(endpoint_->pulled());
}

// A request of 0 cancels the pull armed by pullAt(2), so three commands are answered; each
// malformed request (not a number, negative, two numbers, 9999999, empty) is deleted and leaves
// the endpoint unarmed.
TEST_F(EndpointTest, ARequestOfZeroDisarmsAndABadOneIsDropped) {
  const std::string request = dir_ + "/card.pull";
  endpoint_ = std::make_unique<VpcdEndpoint>(*card_, trace_.get(), statePath_, request);
  message("01");
  endpoint_->pullAt(2);
  std::ofstream(request) << "0\n";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(message("80 14 00 00 06").has_value()) << i;
  for (const char* bad : {"two\n", "-1\n", "1 2\n", "9999999\n", ""}) {
    std::ofstream(request) << bad;
    EXPECT_TRUE(message("80 14 00 00 06").has_value()) << bad;
    EXPECT_FALSE(fs::exists(request)) << bad;
  }
  EXPECT_FALSE(endpoint_->pulled());
}

// A header shorter than four bytes, and an Lc that claims more (03) or fewer (01) bytes than the
// two sent, all answer 67 00.
TEST_F(EndpointTest, MalformedApdusAnswer6700) {
  EXPECT_EQ(toHex(message("00 A4 00").value()), "67 00");
  EXPECT_EQ(toHex(message("00 A4 00 00 03 3F 00").value()), "67 00");
  EXPECT_EQ(toHex(message("00 A4 00 00 01 3F 00").value()), "67 00");
}

// T0's high nibble 0 means no interface bytes follow and its low nibble counts the historical
// bytes: the 3B 07 ATR of the endpoint test is 2 + 7 = 9 bytes.
TEST(Atr, IsAValidTZeroOnlyAtr) {
  Bytes atr = VirtualCard::atr();
  ASSERT_GE(atr.size(), 2u);
  EXPECT_EQ(atr[0], 0x3B);                      // direct convention
  EXPECT_EQ(atr[1] & 0xF0, 0x00);               // no TA1..TD1: T=0 only, so no TCK
  EXPECT_EQ(atr.size(), 2u + (atr[1] & 0x0F));  // exactly the historical bytes follow
}

}  // namespace
}  // namespace vcardtest
