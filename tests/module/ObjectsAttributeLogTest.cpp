// C_GetAttributeValue with the module's log on: the template it is about to
// fill is logged by type and length only, never with the bytes the caller
// left in its buffers (which may be anything: a PIN, key bytes, or memory
// nobody wrote).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ObjectsScriptedRig.h"

namespace {

using namespace objscripted;

const std::string kRule(85, '=');

// What the log gained during the call.
template <typename Call>
std::string LogOf(Call&& call) {
  const std::string before = module::ReadFile(module::Get().logPath);
  call();
  const std::string after = module::ReadFile(module::Get().logPath);
  EXPECT_GE(after.size(), before.size());
  return after.substr(before.size());
}

std::string Hex(const unsigned char* bytes, size_t length, const char* format) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(cell, sizeof cell, format, bytes[i]);
    out += cell;
  }
  return out;
}

// The caller's bytes appear nowhere in the log: not as text, not in the
// log's hex forms.
void ExpectAbsent(const std::string& log, const std::vector<unsigned char>& bytes, const char* what) {
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(log.find(text.substr(0, 8)), std::string::npos) << what << "\n" << log;
  EXPECT_EQ(log.find(Hex(bytes.data(), 6, "%02X ")), std::string::npos) << what << "\n" << log;
  EXPECT_EQ(log.find(Hex(bytes.data(), 6, "%02X")), std::string::npos) << what << "\n" << log;
}

// The line prefix "\n%04X:%08lX: " of the line that starts with `text`;
// empty when there is none.
std::string PrefixOf(const std::string& log, const std::string& text, unsigned* start, unsigned long* number) {
  const size_t at = log.find(": " + text);
  if (at == std::string::npos) return std::string();
  const size_t begin = log.rfind('\n', at);
  if (begin == std::string::npos) return std::string();
  if (std::sscanf(log.c_str() + begin, "\n%x:%lx: ", start, number) != 2) return std::string();
  return log.substr(begin, at + 2 - begin);
}

std::string Line(unsigned start, unsigned long number, const std::string& text) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "\n%04X:%08lX: ", start, number);
  return prefix + text;
}

class AttributeLog : public ScriptedToken {
 protected:
  // A session certificate with a label, an ID and a value.
  CK_OBJECT_HANDLE SessionCertificate() {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_BBOOL no = CK_FALSE;
    std::string label = "cert", id = "id", value = "certificate bytes";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                        {CKA_TOKEN, &no, 1},
                        {CKA_LABEL, label.data(), label.size()},
                        {CKA_ID, id.data(), id.size()},
                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
    EXPECT_EQ(P11().C_CreateObject(h, t, 5, &o), CKR_OK);
    return o;
  }
};

// Buffers as a careless caller leaves them: a label buffer that held a
// PIN, an ID buffer that held key bytes.
struct Buffers {
  std::vector<unsigned char> label;
  std::vector<unsigned char> id;
  Buffers() {
    const std::string pin = "PIN=29470381;PIN=29470381;PIN=29";
    label.assign(pin.begin(), pin.end());
    for (unsigned i = 0; i < 16; ++i) id.push_back(static_cast<unsigned char>(0xC3 + 7 * i));
  }
};

TEST_F(AttributeLog, OutputTemplateIsLoggedByTypeAndLength) {
  const CK_OBJECT_HANDLE o = SessionCertificate();
  Buffers b;
  const std::vector<unsigned char> label = b.label, id = b.id;
  CK_ATTRIBUTE t[] = {{CKA_LABEL, b.label.data(), b.label.size()},
                      {CKA_ID, b.id.data(), b.id.size()},
                      {CKA_VALUE, nullptr, 0}};
  CK_RV rv = CKR_GENERAL_ERROR;
  const std::string log = LogOf([&] { rv = P11().C_GetAttributeValue(h, o, t, 3); });
  ASSERT_EQ(rv, CKR_OK);
  EXPECT_EQ(std::string(b.label.begin(), b.label.begin() + 4), "cert");
  EXPECT_EQ(t[2].ulValueLen, 17u);
  ExpectAbsent(log, label, "label buffer");
  ExpectAbsent(log, id, "ID buffer");

  // The call's log, line for line: the template by type and length, then
  // what the entry did.
  unsigned start = 0;
  unsigned long n = 0;
  ASSERT_FALSE(PrefixOf(log, "C_GetAttributeValue() Enter", &start, &n).empty()) << log;
  char handles[64];
  std::snprintf(handles, sizeof handles, "%lX|%lX", h, o);
  const std::string session = std::string(handles).substr(0, std::string(handles).find('|'));
  const std::string object = std::string(handles).substr(session.size() + 1);
  const std::string expected =
      "\n" + kRule + Line(start, n, "C_GetAttributeValue() Enter") +
      Line(start, n + 1, "Parameter: hSession = : " + session) +
      Line(start, n + 2, "Parameter: hObject = : " + object) + Line(start, n + 3, "Debug Show Templates : 3") +
      Line(start, n + 4, "index 0 of 3: T=00000003, L=20\t\tCKA_LABEL") +
      Line(start, n + 5, "index 1 of 3: T=00000102, L=10\t\tCKA_ID") +
      Line(start, n + 6, "index 2 of 3: T=00000011, L=0\t\tCKA_VALUE") + Line(start, n + 7, "Value=NULL") +
      Line(start, n + 8, "HEC_GetSessionInfo() - Enter.") + Line(start, n + 9, "HEC_GetSessionInfo(): OK..") +
      Line(start, n + 10, "HEC_GetSessionInfo() - Exit.") + Line(start, n + 11, "RESPONSE : 3") +
      Line(start, n + 12, "C_GetAttributeValue() Exit - OK: 00000000: 2\n") + "\n" + kRule + "\n\n";
  EXPECT_EQ(log, expected);
}

TEST_F(AttributeLog, RefusedCallLogsNoneOfTheBuffers) {
  const CK_OBJECT_HANDLE o = SessionCertificate();
  Buffers b;
  const std::vector<unsigned char> label = b.label, id = b.id;
  CK_ATTRIBUTE t[] = {{CKA_LABEL, b.label.data(), b.label.size()}, {CKA_ID, b.id.data(), b.id.size()}};
  // An unknown handle and an unknown session: nothing is filled.
  CK_RV rv = CKR_OK;
  std::string log = LogOf([&] { rv = P11().C_GetAttributeValue(h, o + 1000, t, 2); });
  EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
  log += LogOf([&] { rv = P11().C_GetAttributeValue(h + 1000, o, t, 2); });
  EXPECT_EQ(rv, CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(b.label, label);
  EXPECT_EQ(b.id, id);
  ExpectAbsent(log, label, "label buffer");
  ExpectAbsent(log, id, "ID buffer");
  EXPECT_NE(log.find("index 1 of 2: T=00000102, L=10\t\tCKA_ID"), std::string::npos) << log;
}

TEST_F(AttributeLog, UnwrittenBuffersAreNotRead) {
  // Buffers nobody wrote: under valgrind a read of them for the log is an
  // uninitialised read in the module.
  const CK_OBJECT_HANDLE o = SessionCertificate();
  std::unique_ptr<unsigned char[]> label(new unsigned char[64]);
  std::unique_ptr<unsigned char[]> id(new unsigned char[64]);
  CK_ATTRIBUTE t[] = {{CKA_LABEL, label.get(), 64}, {CKA_ID, id.get(), 64}, {CKA_SUBJECT, id.get(), 64}};
  EXPECT_EQ(P11().C_GetAttributeValue(h, o + 1000, t, 3), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(P11().C_GetAttributeValue(h, o, t, 3), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(std::string(label.get(), label.get() + t[0].ulValueLen), "cert");
  EXPECT_EQ(t[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

}  // namespace
