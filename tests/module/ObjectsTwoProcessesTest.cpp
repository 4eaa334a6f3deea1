// Two long-lived processes on one token, each holding the handles it made or
// found across the other's steps, as a browser and Quenta Manager do: this
// program (A) and a client that stays loaded (B, tavu5-object-client --stay)
// take turns in a seeded random order. They make data objects, certificates
// and key pairs, rename them, change data values, destroy and sign through
// the handles they hold, read and search. Every answer is checked against a
// model of the token and of what each process knows, and after every step a
// fresh process lists the token:
// - nothing of either process is lost or overwritten: the fresh process lists
//   exactly the model's objects;
// - a handle names only the object its process made or found, as it knew it:
//   once the other process changed or destroyed that object, every write and
//   key use through the handle answers as invalid, and so does a read once
//   the process has read the card since (before, a read may still answer
//   what the process knew, never anything else); a search finds every
//   object under a handle of its own and no handle of an object changed
//   since;
// - a signature verifies, by OpenSSL, under the key pair the handle named.
//
// The runs' length and seed: TAVU5_TWO_PROCESS_STEPS (120 by default) and
// TAVU5_TWO_PROCESS_SEED (by default two runs, seeds 7 and 8). A longer run
// by hand:
//   TAVU5_TWO_PROCESS_STEPS=2000 TAVU5_TWO_PROCESS_SEED=7
//     rig/pcsc-world -- build/tests/module/test_module_objects_two_processes

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "KeyRig.h"
#include "ObjectSteps.h"
#include "ObjectsRig.h"
#include "OtherProcess.h"

namespace {

using namespace objtest;

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

CK_RV RvOf(const std::string& answer) { return std::strtoul(answer.c_str(), nullptr, 16); }

// B: the object client, logged in, staying loaded and answering steps.
class StayingClient {
 public:
  StayingClient()
      : client_({TAVU5_OBJECT_CLIENT_PATH, "--stay", TAVU5_MODULE_PATH, "0", kUserPin}, "object client") {}

  // The step's answer line; empty when the client is gone.
  std::string Run(const std::string& step) {
    std::vector<std::string> lines;
    if (!client_.Ask(step, &lines) || lines.empty()) return {};
    return lines.back();
  }

 private:
  other::Staying client_;
};

enum class Kind { Data, Certificate, Public, Private };

const char* ClassName(Kind kind) {
  switch (kind) {
    case Kind::Data: return "data";
    case Kind::Certificate: return "cert";
    case Kind::Public: return "public";
    case Kind::Private: return "private";
  }
  return "";
}

// An object of the token as the model has it; hex is the value of a data
// object or certificate, the modulus of a key.
struct Object {
  Kind kind;
  std::string label;
  std::string hex;
  int version = 0;
  bool alive = true;
  // The other half of a key pair.
  int partner = -1;
};

// What a process knows through one of its handles: the object and its state
// then.
struct Known {
  int object;
  int version;
  std::string label;
  std::string hex;
  // The handle answered as invalid once: it names nothing any more.
  bool dead = false;
  // The process read the card since the object changed under the handle.
  bool judged = false;
};

struct Process {
  std::string name;
  std::function<std::string(const std::string&)> run;
  std::map<CK_OBJECT_HANDLE, Known> handles;
};

class TwoProcesses : public ObjectsRig, public ::testing::WithParamInterface<unsigned long> {
 protected:
  bool Stale(const Known& k) const {
    const Object& o = objects_[k.object];
    return !o.alive || o.version != k.version;
  }
  // After a call of the process that read the card: the objects changed
  // under its handles are judged.
  void ReadTheCard(Process& p) {
    for (auto& [handle, known] : p.handles)
      if (Stale(known)) known.judged = true;
  }
  Known KnowNow(int object) const {
    const Object& o = objects_[object];
    return Known{object, o.version, o.label, o.hex};
  }
  std::string NewLabel(const Process& p) { return p.name + std::to_string(++labels_); }
  std::string RandomHex(size_t length) {
    std::string hex;
    static const char* const kDigits = "0123456789ABCDEF";
    for (size_t i = 0; i < 2 * length; ++i) hex += kDigits[random_() % 16];
    return hex;
  }
  size_t Alive(Kind kind) const {
    return static_cast<size_t>(
        std::count_if(objects_.begin(), objects_.end(), [&](const Object& o) { return o.alive && o.kind == kind; }));
  }
  // A handle of the process, of the kinds given; 0 when it holds none. Half
  // the time one whose object the other process changed, where there is one:
  // those are the uses that must not reach the other process's objects.
  CK_OBJECT_HANDLE AnyHandle(const Process& p, std::initializer_list<Kind> kinds) {
    std::vector<CK_OBJECT_HANDLE> fitting, stale;
    for (const auto& [handle, known] : p.handles) {
      if (std::find(kinds.begin(), kinds.end(), objects_[known.object].kind) == kinds.end()) continue;
      fitting.push_back(handle);
      if (!known.dead && Stale(known)) stale.push_back(handle);
    }
    if (!stale.empty() && random_() % 2) return stale[random_() % stale.size()];
    return fitting.empty() ? 0 : fitting[random_() % fitting.size()];
  }

  // A write through a held handle (label, value, destroy): CKR_OK on the
  // object as the process knew it, invalid on any other.
  void Write(Process& p, CK_OBJECT_HANDLE handle, const std::string& step, CK_RV answer,
             const std::function<void(Object&)>& change) {
    Known& k = p.handles.at(handle);
    if (k.dead || Stale(k)) {
      EXPECT_EQ(answer, CKR_OBJECT_HANDLE_INVALID) << step;
      k.dead = true;
      return;
    }
    EXPECT_EQ(answer, CKR_OK) << step;
    if (answer != CKR_OK) return;
    Object& o = objects_[k.object];
    change(o);
    ++o.version;
    if (o.alive) {
      k = KnowNow(k.object);
    } else {
      k.dead = true;
    }
    ReadTheCard(p);
  }

  // A read: what the process knew while nothing told it otherwise, and
  // nothing else.
  void Read(Process& p, CK_OBJECT_HANDLE handle, const std::string& step, const std::vector<std::string>& answer) {
    Known& k = p.handles.at(handle);
    const CK_RV rv = RvOf(answer[0]);
    if (k.dead || (Stale(k) && k.judged)) {
      EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID) << step;
      k.dead = true;
      return;
    }
    if (Stale(k) && rv == CKR_OBJECT_HANDLE_INVALID) {
      k.dead = true;
      return;
    }
    ASSERT_EQ(rv, CKR_OK) << step;
    ASSERT_EQ(answer.size(), 4u) << step;
    EXPECT_EQ(answer[1], ClassName(objects_[k.object].kind)) << step << ": the handle names another object";
    EXPECT_EQ(answer[2], k.label) << step << ": the handle names another object";
    EXPECT_EQ(answer[3], k.hex) << step << ": the handle names another object";
  }

  void Sign(Process& p, CK_OBJECT_HANDLE handle, const std::string& step, const std::vector<std::string>& answer) {
    Known& k = p.handles.at(handle);
    const CK_RV rv = RvOf(answer[0]);
    if (k.dead || Stale(k)) {
      EXPECT_EQ(rv, CKR_KEY_HANDLE_INVALID) << step;
      k.dead = true;
      return;
    }
    ASSERT_EQ(rv, CKR_OK) << step;
    ReadTheCard(p);
    const std::string message = steps::kStepMessage;
    keytest::Pkey key = keytest::RsaPublicKey(steps::FromHex(objects_[k.object].hex), {0x01, 0x00, 0x01});
    EXPECT_TRUE(keytest::VerifySha256(key.get(), Text(message), steps::FromHex(answer.at(1))))
        << step << ": signed with another key than the handle's";
  }

  // A search: every object under a handle; the process's handles of objects
  // as it knew them among them, no other handle of its own.
  void Find(Process& p, const std::string& step, const std::vector<std::string>& answer) {
    ASSERT_EQ(RvOf(answer[0]), CKR_OK) << step;
    std::vector<CK_OBJECT_HANDLE> found;
    for (size_t i = 1; i < answer.size(); ++i) found.push_back(std::stoul(answer[i]));
    size_t alive = 0;
    for (const Object& o : objects_) alive += o.alive ? 1 : 0;
    EXPECT_EQ(found.size(), alive) << step;
    for (auto& [handle, known] : p.handles) {
      const bool there = std::count(found.begin(), found.end(), handle) == 1;
      if (known.dead || Stale(known)) {
        EXPECT_FALSE(there) << step << ": " << handle << " names an object changed since";
        known.dead = true;
      } else {
        EXPECT_TRUE(there) << step << ": " << handle << " was not found";
      }
    }
    // What the search found anew, by its label.
    for (CK_OBJECT_HANDLE handle : found) {
      if (p.handles.count(handle)) continue;
      const auto read = Words(p.run("read " + std::to_string(handle)));
      ASSERT_EQ(read.size(), 4u) << step;
      ASSERT_EQ(RvOf(read[0]), CKR_OK) << step;
      const auto o = std::find_if(objects_.begin(), objects_.end(), [&](const Object& m) {
        return m.alive && ClassName(m.kind) == read[1] && m.label == read[2];
      });
      ASSERT_NE(o, objects_.end()) << step << ": found " << read[1] << " '" << read[2] << "', not on the token";
      EXPECT_EQ(read[3], o->hex) << step;
      p.handles[handle] = KnowNow(static_cast<int>(o - objects_.begin()));
    }
    ReadTheCard(p);
  }

  // One random step of the process.
  void Step(Process& p) {
    const unsigned pick = random_() % 100;
    std::string step;
    const bool data = pick < 14 && Alive(Kind::Data) < 6;
    if (data || (pick < 20 && Alive(Kind::Certificate) < 3)) {
      const std::string label = NewLabel(p), hex = data ? RandomHex(1 + random_() % 40) : RandomHex(20 + random_() % 60);
      step = (data ? "data " : "cert ") + label + " " + hex;
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      ASSERT_GE(answer.size(), 2u);
      ASSERT_EQ(RvOf(answer[0]), CKR_OK) << step;
      objects_.push_back(Object{data ? Kind::Data : Kind::Certificate, label, hex});
      p.handles[std::stoul(answer[1])] = KnowNow(static_cast<int>(objects_.size() - 1));
      ReadTheCard(p);
    } else if (pick < 26 && Alive(Kind::Private) < 2 && Alive(Kind::Public) < 3) {
      const std::string label = NewLabel(p);
      step = "pair " + label;
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      ASSERT_EQ(answer.size(), 4u);
      ASSERT_EQ(RvOf(answer[0]), CKR_OK) << step;
      const int privateKey = static_cast<int>(objects_.size());
      objects_.push_back(Object{Kind::Private, label, answer[3], 0, true, privateKey + 1});
      objects_.push_back(Object{Kind::Public, label, answer[3], 0, true, privateKey});
      p.handles[std::stoul(answer[1])] = KnowNow(privateKey);
      p.handles[std::stoul(answer[2])] = KnowNow(privateKey + 1);
      ReadTheCard(p);
    } else if (pick < 42) {
      const CK_OBJECT_HANDLE h = AnyHandle(p, {Kind::Data, Kind::Certificate, Kind::Public, Kind::Private});
      if (!h) return;
      const std::string label = NewLabel(p);
      step = "label " + std::to_string(h) + " " + label;
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      Write(p, h, step, RvOf(answer.at(0)), [&](Object& o) { o.label = label; });
    } else if (pick < 54) {
      const CK_OBJECT_HANDLE h = AnyHandle(p, {Kind::Data});
      if (!h) return;
      const std::string hex = RandomHex(1 + random_() % 40);
      step = "value " + std::to_string(h) + " " + hex;
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      Write(p, h, step, RvOf(answer.at(0)), [&](Object& o) { o.hex = hex; });
    } else if (pick < 66) {
      const CK_OBJECT_HANDLE h = AnyHandle(p, {Kind::Data, Kind::Certificate, Kind::Private});
      if (!h) return;
      step = "destroy " + std::to_string(h);
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      Write(p, h, step, RvOf(answer.at(0)), [](Object& o) { o.alive = false; });
      // A key pair goes whole: its public half next, where the process
      // still holds it as it knew it.
      const Known& k = p.handles.at(h);
      const Object& o = objects_[k.object];
      if (o.kind != Kind::Private || o.alive || o.partner < 0) return;
      for (auto& [handle, known] : p.handles) {
        if (known.object != o.partner || known.dead || Stale(known)) continue;
        const std::string half = "destroy " + std::to_string(handle);
        const auto halfAnswer = Words(p.run(half));
        Trace(p, half, halfAnswer);
        Write(p, handle, half, RvOf(halfAnswer.at(0)), [](Object& gone) { gone.alive = false; });
        break;
      }
    } else if (pick < 78) {
      const CK_OBJECT_HANDLE h = AnyHandle(p, {Kind::Private});
      if (!h) return;
      step = "sign " + std::to_string(h);
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      Sign(p, h, step, answer);
    } else if (pick < 92) {
      const CK_OBJECT_HANDLE h = AnyHandle(p, {Kind::Data, Kind::Certificate, Kind::Public, Kind::Private});
      if (!h) return;
      step = "read " + std::to_string(h);
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      Read(p, h, step, answer);
    } else {
      step = "find";
      const auto answer = Words(p.run(step));
      Trace(p, step, answer);
      Find(p, step, answer);
    }
  }

  // What a fresh process lists is the model's token.
  void ExpectFreshList() {
    std::vector<std::string> listed, expected;
    for (const Object& o : objects_)
      if (o.alive) expected.push_back(std::string(ClassName(o.kind)) + " " + o.label + " " + o.hex);
    std::string failure;
    const auto lines = other::Lines({TAVU5_OBJECT_CLIENT_PATH, TAVU5_MODULE_PATH, "0", kUserPin, "list"}, &failure);
    ASSERT_EQ(failure, "");
    for (const std::string& line : lines) {
      const auto w = Words(line);
      if (w.size() == 5 && w[0] == "object") listed.push_back(w[1] + " " + w[3] + " " + w[4]);
    }
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << "a fresh process lists another token than the model's";
  }

  void Trace(const Process& p, const std::string& step, const std::vector<std::string>& answer) {
    trace_ += p.name + ": " + step.substr(0, 48) + " ->";
    for (const std::string& w : answer) trace_ += " " + w.substr(0, 16);
    trace_ += "\n";
  }

  std::vector<Object> objects_;
  std::mt19937 random_;
  unsigned labels_ = 0;
  std::string trace_;
};

TEST_P(TwoProcesses, HoldingHandlesAcrossEachOthersStepsLoseNothing) {
  const unsigned long steps = EnvNumber("TAVU5_TWO_PROCESS_STEPS", 120);
  const unsigned long seed = GetParam();
  random_.seed(static_cast<std::mt19937::result_type>(seed));
  std::printf("[ run      ] %lu steps, seed %lu\n", steps, seed);

  const CK_SESSION_HANDLE h = UserSession(0x9540u);
  steps::ObjectSteps inProcess(&P11(), h);
  StayingClient client;
  Process a{"a", [&](const std::string& step) { return inProcess.Run(step); }, {}};
  Process b{"b", [&](const std::string& step) { return client.Run(step); }, {}};
  ASSERT_EQ(b.run("find"), "0x0") << "the other process did not start";

  unsigned long taken = 0;
  for (unsigned long i = 0; taken < steps && i < 4 * steps && !HasFatalFailure(); ++i) {
    Process& p = random_() % 2 ? a : b;
    const size_t before = trace_.size();
    Step(p);
    if (trace_.size() == before) continue;
    ++taken;
    ExpectFreshList();
    if (HasFailure()) {
      ADD_FAILURE() << "after step " << taken << " of seed " << seed << ":\n" << trace_;
      break;
    }
  }
  EXPECT_EQ(taken, steps) << "the run ended before its steps";
  // What the steps answered, by kind.
  std::map<std::string, unsigned> answers;
  std::istringstream lines(trace_);
  for (std::string line; std::getline(lines, line);) {
    const auto w = Words(line);
    const auto arrow = std::find(w.begin(), w.end(), "->");
    if (w.size() > 1 && arrow + 1 < w.end()) ++answers[w[1] + " " + *(arrow + 1)];
  }
  std::string summary;
  for (const auto& [kind, count] : answers) summary += " " + kind + "=" + std::to_string(count);
  std::printf("[ answers  ]%s\n", summary.c_str());
}

std::vector<unsigned long> Seeds() {
  const unsigned long chosen = EnvNumber("TAVU5_TWO_PROCESS_SEED", 0);
  if (chosen != 0) return {chosen};
  return {7, 8};
}

INSTANTIATE_TEST_SUITE_P(Seeds, TwoProcesses, ::testing::ValuesIn(Seeds()),
                         [](const ::testing::TestParamInfo<unsigned long>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

}  // namespace
