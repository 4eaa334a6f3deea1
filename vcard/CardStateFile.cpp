/*
 * Converts a CardState to and from a line-oriented text form and stores it on disk. formatState
 * writes the magic line, class, serial and switches, then walks the file tree depth-first so each
 * DF comes before its children. parseState reads the lines back and collects each file block into
 * a PendingFile. It builds that block into the tree when the next file or end line arrives.
 * saveState and loadState wrap these with a write to a temporary file plus a rename, and a
 * whole-file read.
 */
#include "CardStateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vcard {

namespace {

// Must be the first line that is neither blank nor a comment, and it is matched against the whole
// raw line, so extra spaces make the file unreadable.
constexpr const char* kMagic = "tavu5-vcard-state 1";
constexpr size_t kDataLineBytes = 32;

std::string hex2(uint8_t v) { return toHex(&v, 1, false); }
// High byte first, matching the be16 read in wordValue.
std::string hex4(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return toHex(b, 2, false);
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Writes one file block and then, recursively, its children, so a parent's block always precedes
// its children's, which buildFile requires. The path is the parent's path plus this FID, e.g.
// 3F00/4100/4101.
void formatFile(std::ostringstream& out, const CardFile& file, const std::string& parentPath) {
  const std::string path = parentPath.empty() ? hex4(file.fid()) : parentPath + "/" + hex4(file.fid());
  const FileControl& f = file.fcp;
  out << "file " << path << "\n";
  out << "  fdb " << hex2(f.fdb) << "\n";
  out << "  dcb " << hex2(f.dcb) << "\n";
  out << "  lcsi " << hex2(f.lcsi) << "\n";
  if (f.sfi) out << "  sfi " << hex2(*f.sfi) << "\n";
  if (!f.sac.empty()) out << "  sac " << toHex(f.sac, false) << "\n";
  if (!f.sae.empty()) out << "  sae " << toHex(f.sae, false) << "\n";
  if (f.sefid) out << "  sefid " << hex4(*f.sefid) << "\n";
  if (!f.dfName.empty()) out << "  dfname " << toHex(f.dfName, false) << "\n";
  switch (file.kind()) {
    case FileKind::Transparent:
    case FileKind::Internal:
      out << "  size " << f.size << "\n";
      // Only lines with non-zero bytes: files start zero-filled.
      for (size_t off = 0; off < file.data.size(); off += kDataLineBytes) {
        // The last line may be short: a 70-byte file gives lines at 0000 (32 bytes), 0020 (32) and
        // 0040 (6).
        size_t n = std::min(kDataLineBytes, file.data.size() - off);
        if (allZero(&file.data[off], n)) continue;
        out << "  data " << hex4(static_cast<uint16_t>(off)) << " " << toHex(&file.data[off], n, false) << "\n";
      }
      break;
    case FileKind::Record:
      out << "  records " << f.recordLength << " " << f.recordCount << "\n";
      // Records are numbered from 1 in the text; all-zero records are left out, relying on the
      // same zero start as data lines.
      for (size_t i = 0; i < file.records.size(); ++i) {
        const Bytes& r = file.records[i];
        if (allZero(r.data(), r.size())) continue;
        out << "  record " << (i + 1) << " " << toHex(r, false) << "\n";
      }
      break;
    default:
      break;
  }
  for (const auto& c : file.children) formatFile(out, *c, path);
}

// Holds the input and the number of the line being read, so every fail names a line; the value
// helpers throw StateFileError instead of returning an error.
struct Parser {
  std::istringstream in;
  int lineNumber = 0;

  [[noreturn]] void fail(const std::string& what) const {
    throw StateFileError("state file line " + std::to_string(lineNumber) + ": " + what);
  }

  uint8_t byteValue(const std::string& text) const {
    auto b = fromHex(text);
    if (!b || b->size() != 1) fail("expected one hex byte, got '" + text + "'");
    return (*b)[0];
  }
  uint16_t wordValue(const std::string& text) const {
    auto b = fromHex(text);
    if (!b || b->size() != 2) fail("expected four hex digits, got '" + text + "'");
    return be16(b->data());
  }
  Bytes bytesValue(const std::string& text) const {
    auto b = fromHex(text);
    if (!b) fail("bad hex '" + text + "'");
    return *b;
  }
  unsigned long number(const std::string& text, unsigned long max) const {
    // Only plain decimal digits are accepted (no sign, no spaces), and values above max are
    // refused, e.g. number("255", 254) fails.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) fail("bad number '" + text + "'");
    unsigned long v = std::stoul(text);
    if (v > max) fail("number out of range '" + text + "'");
    return v;
  }
};

// A file block is collected first, then built, since contents need the size.
struct PendingFile {
  std::vector<uint16_t> path;
  FileControl fcp;
  bool haveSize = false, haveRecords = false;
  // Offset and bytes pairs, applied in order once the file exists, so overlapping chunks let later
  // ones overwrite earlier ones.
  std::vector<std::pair<size_t, Bytes>> data;
  std::vector<std::pair<size_t, Bytes>> records;
  // Line of the file keyword; buildFile reports its errors against the block's start.
  int line = 0;
};

// The FCP's kind decides whether a size, a records line or neither must appear; contents are
// copied in and the file is then linked under its parent.
void buildFile(Parser& p, CardState& state, const PendingFile& pending) {
  p.lineNumber = pending.line;
  const FileControl& f = pending.fcp;
  auto file = std::make_unique<CardFile>(f);
  switch (f.kind()) {
    case FileKind::Transparent:
    case FileKind::Internal:
      if (!pending.haveSize || pending.haveRecords || !pending.records.empty())
        p.fail("transparent file needs a size and no records");
      break;
    case FileKind::Record:
      if (!pending.haveRecords || pending.haveSize || !pending.data.empty())
        p.fail("record file needs a records line and no data");
      break;
    default:
      if (pending.haveSize || pending.haveRecords || !pending.data.empty() || !pending.records.empty())
        p.fail("DF with contents");
      break;
  }
  for (const auto& [offset, bytes] : pending.data) {
    // offset is compared first so data.size() - offset cannot wrap; with a 100-byte file, offset
    // 96 with 8 bytes fails because 8 > 4.
    if (file->data.empty() || offset > file->data.size() || bytes.size() > file->data.size() - offset)
      p.fail("data beyond the file size");
    std::copy(bytes.begin(), bytes.end(), file->data.begin() + static_cast<long>(offset));
  }
  for (const auto& [number, bytes] : pending.records) {
    // Record numbers are 1-based, and each record must have exactly the declared length rather
    // than being padded.
    if (number < 1 || number > file->records.size()) p.fail("record number out of range");
    if (bytes.size() != f.recordLength) p.fail("record length differs from the records line");
    file->records[number - 1] = bytes;
  }
  const auto& path = pending.path;
  // A one-element path is the top level, which may hold only the MF with FID 3F00, and only once.
  if (path.size() == 1) {
    if (state.mf) p.fail("second MF");
    if (f.kind() != FileKind::Mf || f.fid != 0x3F00) p.fail("top-level file is not the MF 3F00");
    state.mf = std::move(file);
    return;
  }
  if (f.kind() == FileKind::Mf) p.fail("MF below the top level");
  // The parent is found by the path without its last FID, so it must already be built;
  // formatFile's order ensures this for files it wrote.
  CardFile* parent = state.find(std::vector<uint16_t>(path.begin(), path.end() - 1));
  if (parent == nullptr || !parent->isDf()) p.fail("parent DF not defined before its file");
  if (parent->child(f.fid) != nullptr) p.fail("duplicate file");
  parent->addChild(std::move(file));
}

}  // namespace

std::string formatState(const CardState& state) {
  std::ostringstream out;
  out << "# Tavu5 virtual card\n" << kMagic << "\n";
  out << "class " << hex4(state.cardClass) << "\n";
  out << "serial " << toHex(state.serial.data(), state.serial.size(), false) << "\n";
  out << "switch clear-enabled " << (state.clearEnabled ? 1 : 0) << "\n";
  out << "switch clear-mode " << hex2(state.clearMode) << "\n";
  if (state.mf) formatFile(out, *state.mf, "");
  out << "end\n";
  return out.str();
}

CardState parseState(const std::string& text) {
  Parser p{std::istringstream(text)};
  CardState state;
  // These flags let the end-of-input checks tell an empty file, a truncated one and one lacking
  // class or serial apart.
  bool haveMagic = false, haveClass = false, haveSerial = false, ended = false;
  std::optional<PendingFile> pending;
  std::string line;
  while (std::getline(p.in, line)) {
    ++p.lineNumber;
    std::istringstream words(line);
    std::string key;
    // Blank and # lines are skipped everywhere, even after end; key[0] is in range because >> only
    // succeeds on a non-empty word.
    if (!(words >> key) || key[0] == '#') continue;
    if (ended) p.fail("text after 'end'");
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    auto need = [&](size_t n) {
      if (args.size() != n) p.fail("'" + key + "' takes " + std::to_string(n) + " value(s)");
    };
    if (!haveMagic) {
      if (line != kMagic) p.fail("not a tavu5-vcard state file");
      haveMagic = true;
      continue;
    }
    // class, serial and switch set card-wide values and may appear anywhere after the magic line,
    // even inside a file block, without closing it.
    if (key == "class") {
      need(1);
      state.cardClass = p.wordValue(args[0]);
      if (!isValidCardClass(state.cardClass)) p.fail("unknown card class");
      haveClass = true;
    } else if (key == "serial") {
      need(1);
      auto serial = parseSerial(args[0]);
      if (!serial) p.fail("serial must be 12 hex digits");
      state.serial = *serial;
      haveSerial = true;
    } else if (key == "switch") {
      need(2);
      if (args[0] == "clear-enabled")
        state.clearEnabled = p.number(args[1], 1) == 1;
      else if (args[0] == "clear-mode")
        state.clearMode = p.byteValue(args[1]);
      else
        p.fail("unknown switch '" + args[0] + "'");
    } else if (key == "file") {
      need(1);
      // Opening a new block first finishes the previous one, so a file's lines end at the next
      // file or end line.
      if (pending) buildFile(p, state, *pending);
      pending.emplace();
      pending->line = p.lineNumber;
      std::istringstream parts(args[0]);
      // Each slash-separated part must be four hex digits; the last one becomes the new file's
      // FID.
      for (std::string fid; std::getline(parts, fid, '/');) pending->path.push_back(p.wordValue(fid));
      if (pending->path.empty()) p.fail("empty path");
      pending->fcp.fid = pending->path.back();
    } else if (key == "end") {
      need(0);
      // Only here is the final block built, so text cut off before end never adds a half-read
      // file.
      if (pending) buildFile(p, state, *pending);
      pending.reset();
      ended = true;
    } else if (!pending) {
      p.fail("unknown key '" + key + "'");
    } else {
      FileControl& f = pending->fcp;
      if (key == "fdb") { need(1); f.fdb = p.byteValue(args[0]); }
      else if (key == "dcb") { need(1); f.dcb = p.byteValue(args[0]); }
      else if (key == "lcsi") { need(1); f.lcsi = p.byteValue(args[0]); }
      else if (key == "sfi") { need(1); f.sfi = p.byteValue(args[0]); }
      else if (key == "sac") { need(1); f.sac = p.bytesValue(args[0]); if (f.sac.size() > 8) p.fail("SAC too long"); }
      else if (key == "sae") { need(1); f.sae = p.bytesValue(args[0]); if (f.sae.size() > 64) p.fail("SAE too long"); }
      else if (key == "sefid") { need(1); f.sefid = p.wordValue(args[0]); }
      else if (key == "dfname") { need(1); f.dfName = p.bytesValue(args[0]); if (f.dfName.size() > 16) p.fail("DF name too long"); }
      else if (key == "size") { need(1); f.size = static_cast<uint16_t>(p.number(args[0], 0xFFFF)); pending->haveSize = true; }
      else if (key == "records") {
        need(2);
        // Record length up to 255 and count up to 254, neither zero; record lines use the same 254
        // limit.
        f.recordLength = static_cast<uint16_t>(p.number(args[0], 255));
        f.recordCount = static_cast<uint16_t>(p.number(args[1], 254));
        if (f.recordLength == 0 || f.recordCount == 0) p.fail("empty record file");
        pending->haveRecords = true;
      } else if (key == "data") {
        need(2);
        pending->data.emplace_back(p.wordValue(args[0]), p.bytesValue(args[1]));
      } else if (key == "record") {
        need(2);
        pending->records.emplace_back(p.number(args[0], 254), p.bytesValue(args[1]));
      } else {
        p.fail("unknown key '" + key + "'");
      }
    }
  }
  if (!haveMagic) throw StateFileError("state file is empty");
  if (!ended) throw StateFileError("state file has no 'end' line (truncated?)");
  if (!haveClass || !haveSerial) throw StateFileError("state file lacks class or serial");
  return state;
}

void saveState(const CardState& state, const std::string& path) {
  const std::string text = formatState(state);
  const std::string temp = path + ".tmp";
  // The temporary file sits beside the target so rename replaces it in the same directory; O_TRUNC
  // discards a leftover temporary and O_NOFOLLOW refuses a symlink in its place.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw StateFileError("cannot write " + temp + ": " + std::strerror(errno));
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes from done; an interrupted write is
  // retried.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved because close and unlink may change it.
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw StateFileError("cannot write " + temp + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  // A failed close can mean unwritten data, so the rename runs only after close succeeds; on
  // either failure the temporary file is removed and the old file stays as it was.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw StateFileError("cannot replace " + path + ": " + std::strerror(err));
  }
}

CardState loadState(const std::string& path) {
  // Read whole in binary mode, then parsed; parse errors name a line number, not the path.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StateFileError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return parseState(text.str());
}

}  // namespace vcard
