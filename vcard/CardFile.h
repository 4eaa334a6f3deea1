// The card's file tree: each file carries the control parameters it was
// created with (the FCP fields) and its contents.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "CardBytes.h"

namespace vcard {

enum class FileKind { Mf, Df, Transparent, Internal, Record };

// Life cycle status values the card uses.
constexpr uint8_t kLcsiCreation = 0x01;
constexpr uint8_t kLcsiActivated = 0x05;

// File control parameters, as CREATE FILE carries them (tag 62) and SELECT
// reports them (tag 6F).
struct FileControl {
  uint8_t fdb = 0x01;   // 82 byte 1: 01 transparent, 09 internal (keys), 3F MF, x with 0x30 set DF, other: records
  uint8_t dcb = 0x00;   // 82 byte 2
  uint16_t fid = 0;     // 83
  uint16_t size = 0;    // 80: transparent and internal EFs
  uint16_t recordLength = 0;  // 82 bytes 3-4: record EFs
  uint16_t recordCount = 0;   // 82 bytes 5-6 (or 5)
  std::optional<uint8_t> sfi;       // 88
  uint8_t lcsi = kLcsiCreation;     // 8A
  Bytes sac;                        // 8C compact security attributes
  Bytes sae;                        // AB expanded security attributes
  std::optional<uint16_t> sefid;    // 8D security environment file
  Bytes dfName;                     // 84

  FileKind kind() const;
  bool isDf() const { return kind() == FileKind::Mf || kind() == FileKind::Df; }
};

// The fields of a CREATE FILE's FCP (the bytes inside or including tag 62).
// Gives nothing for a malformed or incomplete FCP.
std::optional<FileControl> parseFcp(const Bytes& data);

// The FCP that CREATE FILE takes for these parameters (tag 62).
Bytes buildFcp(const FileControl& fcp);

class CardFile {
 public:
  explicit CardFile(FileControl control);

  FileControl fcp;
  Bytes data;                  // transparent and internal EFs, `size` bytes
  std::vector<Bytes> records;  // record EFs, `recordCount` records of `recordLength` bytes
  CardFile* parent = nullptr;
  std::vector<std::unique_ptr<CardFile>> children;

  FileKind kind() const { return fcp.kind(); }
  bool isDf() const { return fcp.isDf(); }
  bool isActivated() const { return fcp.lcsi >= 0x04; }
  uint16_t fid() const { return fcp.fid; }

  CardFile* child(uint16_t fid) const;
  CardFile& addChild(std::unique_ptr<CardFile> file);
  void removeChild(const CardFile* file);
  bool contains(const CardFile* file) const;  // this file or below it

  // Bytes of card memory this file and its subtree take.
  size_t memoryUse() const;

  // The FCI answered to SELECT (tag 6F).
  Bytes fci() const;
};

// Per-file bookkeeping cost on top of the contents (memory model).
constexpr size_t kFileOverhead = 16;

}  // namespace vcard
