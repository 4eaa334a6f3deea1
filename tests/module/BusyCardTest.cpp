// A card many programs use at once: a process that stays logged in signs and
// enciphers in a loop while other processes log in and out in quick turns
// (each log-out resets the card) and another application resets the card in a
// loop; threads of a process encipher with a token key they hold while another
// process replaces it. The card stays in the reader all along, so no call
// fails, the log-in stays, and no result comes from a key the handle did not
// name. Each process is a tavu5-busy-client of its own. For a longer run by
// hand, TAVU5_BUSY_CYCLES, TAVU5_BUSY_RESETS and TAVU5_BUSY_SECONDS set the
// lengths, and TAVU5_BUSY_MODULE has the clients load another build of the
// module (to compare two).
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CryptoRig.h"
#include "ObjectSteps.h"
#include "OtherProcess.h"

namespace {

using module::Octets;
using module::P11;

unsigned long Tunable(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// The "key value" lines of a busy client, by key ("failed" lines joined).
struct Report {
  std::map<std::string, std::string> values;
  std::string failures;
  std::string text;
  std::string failure;

  std::string operator[](const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  }
};

Report Parse(const std::vector<std::string>& lines, const std::string& failure) {
  Report report;
  report.failure = failure;
  for (const std::string& line : lines) {
    report.text += line + "\n";
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (key == "failed") report.failures += (report.failures.empty() ? "" : "; ") + rest;
    else report.values[key] = rest;
  }
  return report;
}

// The failures ("CALL 0xRV N", joined by "; ") other than a handle the
// module ended (CKR_KEY_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID).
std::string OtherThanEndedHandles(const std::string& failures) {
  std::string others;
  size_t from = 0;
  while (from < failures.size()) {
    size_t to = failures.find("; ", from);
    if (to == std::string::npos) to = failures.size();
    const std::string failure = failures.substr(from, to - from);
    if (failure.find(" 0x60 ") == std::string::npos && failure.find(" 0x82 ") == std::string::npos)
      others += (others.empty() ? "" : "; ") + failure;
    from = to + 2;
  }
  return others;
}

// Runs the busy client with the arguments in a thread of its own.
std::future<Report> Start(std::vector<std::string> args) {
  args.insert(args.begin(), TAVU5_BUSY_CLIENT_PATH);
  return std::async(std::launch::async, [args] {
    std::string failure;
    const std::vector<std::string> lines = other::Lines(args, &failure);
    return Parse(lines, failure);
  });
}

// The clients load the module under test, or another build of it for a run
// by hand that compares the two (TAVU5_BUSY_MODULE).
std::vector<std::string> ModuleArgs(const char* mode, int slot) {
  const char* other = std::getenv("TAVU5_BUSY_MODULE");
  return {mode, other && *other ? other : TAVU5_MODULE_PATH, std::to_string(slot), module::kUserPin};
}

class BusyCard : public module::CryptoRig {
 protected:
  void TearDown() override {
    std::remove(stop_.c_str());
    CryptoRig::TearDown();
  }

  // A file the long-lived clients look for: they end once it exists.
  std::string StopFile() {
    stop_ = dir.File("stop");
    std::remove(stop_.c_str());
    return stop_;
  }
  void Stop() { std::ofstream(stop_) << "stop\n"; }

  std::string PublicKeyFile() {
    const std::string path = dir.File("public.pem");
    FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (file) {
      PEM_write_PUBKEY(file, module::TestKey());
      std::fclose(file);
    }
    return path;
  }

 private:
  std::string stop_;
};

// The 64 KB card with its RSA key pair and a token AES key, and a signer
// that stays logged in beside two processes that log in and out in quick
// turns, then beside an application that resets the card in a loop.
TEST_F(BusyCard, TheSignerKeepsItsLogInBesideLogOutsAndResets) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  const Octets aes = module::FromHex("00112233445566778899AABBCCDDEEFF");
  ASSERT_NE(TokenSecretKey(h, CKK_AES, aes), CK_INVALID_HANDLE);
  // This process leaves the card to the others.
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);

  const unsigned long cycles = Tunable("TAVU5_BUSY_CYCLES", 40);
  std::vector<std::string> signArgs = ModuleArgs("sign", 0);
  signArgs.insert(signArgs.end(), {StopFile(), PublicKeyFile(), steps::ToHex(aes)});
  std::future<Report> signer = Start(signArgs);
  // The signer at work before the others start.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<std::string> loginArgs = ModuleArgs("logins", 0);
  loginArgs.push_back(std::to_string(cycles));
  std::vector<std::string> cycleArgs = ModuleArgs("cycle", 0);
  cycleArgs.push_back(std::to_string(cycles));
  std::future<Report> first = Start(loginArgs);
  std::future<Report> second = Start(cycleArgs);
  const Report logins = first.get();
  const Report cycled = second.get();
  const Report resets = Start({"resets", "0", std::to_string(Tunable("TAVU5_BUSY_RESETS", 20)), "10"}).get();
  Stop();
  const Report signed_ = signer.get();

  for (const Report* other : {&logins, &cycled}) {
    EXPECT_EQ(other->failure, "") << other->text;
    EXPECT_EQ(other->failures, "") << other->text;
  }
  EXPECT_EQ(resets["refused"], "0") << resets.text;
  ASSERT_EQ(signed_.failure, "") << signed_.text;
  EXPECT_EQ(signed_.failures, "") << signed_.text;
  EXPECT_EQ(signed_["wrong"], "0") << signed_.text;
  EXPECT_EQ(signed_["state"], "0x3") << signed_.text;
  EXPECT_GT(std::strtoul(signed_["calls"].c_str(), nullptr, 10), 20ul) << signed_.text;
  std::printf("signer:\n%slog-ins and log-outs:\n%s%scycles:\n%s%s", signed_.text.c_str(), logins.text.c_str(),
              logins.failure.c_str(), cycled.text.c_str(), resets.text.c_str());
}

// Four threads encipher with a token AES key they hold while another process
// replaces it in a tight loop, others log in and out and the card is reset
// now and then: each result is by the key its handle named.
TEST_F(BusyCard, AHeldKeyGivesOnlyItsOwnResults) {
  const CK_SESSION_HANDLE h = KeyToken(0, 0x9540u);
  ASSERT_EQ(P11().C_Logout(h), CKR_OK);
  const std::string seed = "mix";
  const std::string stop = StopFile();
  std::vector<std::string> replaceArgs = ModuleArgs("replace", 0);
  replaceArgs.insert(replaceArgs.end(), {stop, seed});

  std::vector<std::string> encipherArgs = ModuleArgs("encipher", 0);
  encipherArgs.insert(encipherArgs.end(), {stop, "4", seed});
  std::future<Report> replacer = Start(replaceArgs);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::future<Report> encipherer = Start(encipherArgs);

  const auto seconds = Tunable("TAVU5_BUSY_SECONDS", 8);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  unsigned long rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<std::string> loginArgs = ModuleArgs("logins", 0);
    loginArgs.push_back("3");
    const Report logins = Start(loginArgs).get();
    EXPECT_EQ(logins.failures, "") << logins.text;
    const Report reset = Start({"resets", "0", "1", "200"}).get();
    EXPECT_EQ(reset["refused"], "0") << reset.text;
    ++rounds;
  }
  Stop();
  const Report enciphered = encipherer.get();
  const Report replaced = replacer.get();

  ASSERT_EQ(enciphered.failure, "") << enciphered.text;
  EXPECT_EQ(enciphered["wrong"], "0") << enciphered.text;
  EXPECT_EQ(enciphered["state"], "0x3") << enciphered.text;
  // The module ended handles whose key another process replaced, and
  // refused nothing else.
  EXPECT_EQ(OtherThanEndedHandles(enciphered.failures), "") << enciphered.text;
  EXPECT_EQ(replaced.failures, "") << replaced.text;
  EXPECT_GT(std::strtoul(enciphered["calls"].c_str(), nullptr, 10), 20ul) << enciphered.text;
  std::printf("rounds %lu\n%s%s", rounds, enciphered.text.c_str(), replaced.text.c_str());
}

}  // namespace
