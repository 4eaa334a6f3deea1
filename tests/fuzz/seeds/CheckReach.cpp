// tavu5-fuzz-reach [--rounds N] [--signs FILE...] [--refuses FILE...]: runs
// inputs of the module target as libFuzzer does, each once a round, N rounds
// (default 1) over the whole list in turn, and tells how far each reaches its
// scenario. An input reaches the end of it when
//   - the module takes every answer the input holds (but a trailing empty
//     one, which keeps the card in the reader after the last command) and
//     sends no command beyond them: its commands are the ones the input was
//     made for,
//   - the log-in presents the User PIN (VERIFY 00 20 00 81 08 and the PIN)
//     and C_Login answers CKR_OK,
//   - and its signatures go as its group expects: --signs, both C_SignInit
//     answer CKR_OK and both signatures have the seed key's length; --refuses,
//     both C_SignInit answer CKR_KEY_SIZE_RANGE (a key whose record gives no
//     signature length),
// and takes the same number of commands in every round, whatever ran before
// it. Prints one line an input a round; exits 1 when an input falls short.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Environment.h"
#include "Harness.h"
#include "ModuleReach.h"

namespace {

using fuzz::Bytes;

enum class Expect { Signs, Refuses };

struct Input {
  std::string path;
  Expect expect;
  Bytes bytes;
  size_t answers = 0;
  size_t firstCommands = 0;  // commands of the first round
};

struct Run {
  size_t answered = 0;
  size_t commands = 0;
  size_t verifyAt = 0;  // the log-in's VERIFY, counted from 1; 0 when not sent
  fuzz::ModuleReach reach;
};

Bytes LoginVerify() {
  Bytes command = {0x00, 0x20, 0x00, 0x81, static_cast<uint8_t>(sizeof(fuzz::kUserPin) - 1)};
  command.insert(command.end(), fuzz::kUserPin, fuzz::kUserPin + sizeof(fuzz::kUserPin) - 1);
  return command;
}

const fuzz::Target& ModuleTarget() {
  for (const fuzz::Target& target : fuzz::Targets())
    if (target.name == "module") return target;
  std::fprintf(stderr, "tavu5-fuzz-reach: no module scenario linked\n");
  std::exit(2);
}

Run RunOnce(const Input& input) {
  static const Bytes verify = LoginVerify();
  Run run;
  fuzz::ForgetSlotCaches();
  fuzz::ChooseLog(input.bytes.data(), input.bytes.size());
  fuzz::FakeReader reader(input.bytes.data(), input.bytes.size());
  size_t sent = 0;
  reader.Watch([&](const Bytes& command) {
    ++sent;
    if (run.verifyAt == 0 && command == verify) run.verifyAt = sent;
  });
  ModuleTarget().scenario(reader);
  run.answered = reader.Answered();
  run.commands = reader.CommandCount();
  run.reach = fuzz::LastModuleReach();
  return run;
}

std::string Answers(const std::vector<CK_RV>& answers) {
  std::string out;
  char one[24];
  for (CK_RV rv : answers) {
    std::snprintf(one, sizeof(one), "%s0x%lX", out.empty() ? "" : " ", rv);
    out += one;
  }
  return out.empty() ? "not called" : out;
}

std::string Lengths(const std::vector<CK_ULONG>& lengths) {
  std::string out;
  for (CK_ULONG length : lengths) out += (out.empty() ? "" : " ") + std::to_string(length);
  return out.empty() ? "none" : out + " bytes";
}

// What keeps the run from its scenario's end; empty when nothing does.
std::string Shortfall(const Input& input, const Run& run, size_t round) {
  std::string faults;
  auto fault = [&faults](const std::string& text) { faults += "\n    " + text; };
  if (run.answered != input.answers || run.commands != input.answers)
    fault("took " + std::to_string(run.answered) + " of its " + std::to_string(input.answers) + " answers in " +
          std::to_string(run.commands) + " commands: it is out of step with the module's commands");
  if (run.verifyAt == 0) fault("the log-in's VERIFY with the User PIN was not sent");
  if (run.reach.login != CKR_OK)
    fault("C_Login answered " + (run.reach.login ? Answers({*run.reach.login}) : std::string("not called")));
  const std::vector<CK_RV> wanted(2, input.expect == Expect::Signs ? CKR_OK : CKR_KEY_SIZE_RANGE);
  if (run.reach.signInit != wanted) fault("C_SignInit answered " + Answers(run.reach.signInit) + ", not " +
                                          Answers(wanted));
  const std::vector<CK_ULONG> signatures(input.expect == Expect::Signs ? 2 : 0, fuzz::kSeedModulusBits / 8);
  if (run.reach.signatures != signatures)
    fault("signatures made: " + Lengths(run.reach.signatures) + ", not " + Lengths(signatures));
  if (round > 0 && run.commands != input.firstCommands)
    fault("took " + std::to_string(run.commands) + " commands, " + std::to_string(input.firstCommands) +
          " in the first round: what ran before it changed its path");
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs;
  size_t rounds = 1;
  Expect expect = Expect::Signs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--signs" || arg == "--refuses") {
      expect = arg == "--signs" ? Expect::Signs : Expect::Refuses;
    } else {
      std::ifstream file(arg, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "tavu5-fuzz-reach: cannot read %s\n", arg.c_str());
        return 2;
      }
      Input input{arg, expect, Bytes(std::istreambuf_iterator<char>(file), {})};
      const std::vector<fuzz::InputAnswer> answers = fuzz::SplitInput(input.bytes);
      const bool keeper = !answers.empty() && !answers.back().failure && answers.back().bytes.empty();
      input.answers = answers.size() - (keeper ? 1 : 0);
      inputs.push_back(std::move(input));
    }
  }
  if (inputs.empty() || rounds == 0) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--signs FILE...] [--refuses FILE...]\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (size_t round = 0; round < rounds; ++round) {
    for (Input& input : inputs) {
      const Run run = RunOnce(input);
      if (round == 0) input.firstCommands = run.commands;
      const std::string faults = Shortfall(input, run, round);
      std::printf("%s %s (round %zu): %zu of %zu answers taken in %zu commands, log-in VERIFY %s, C_Login %s, "
                  "C_SignInit %s, signatures %s%s\n",
                  faults.empty() ? "reaches" : "FALLS SHORT", input.path.c_str(), round + 1, run.answered,
                  input.answers, run.commands,
                  run.verifyAt ? ("at command " + std::to_string(run.verifyAt)).c_str() : "not sent",
                  run.reach.login ? Answers({*run.reach.login}).c_str() : "not called",
                  Answers(run.reach.signInit).c_str(), Lengths(run.reach.signatures).c_str(), faults.c_str());
      if (!faults.empty()) status = 1;
    }
  }
  return status;
}
