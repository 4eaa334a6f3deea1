// Builds prepared cards for tests: a file tree with contents, saved as a
// state file that tavu5-vcard then serves.
//
//   CardState card = CardBuilder(kClass64K, serial)
//       .add(mfControl(0x0003))
//       .add(recordControl(0x0003, 0x1C, 48, 1)).record(1, seRecord)
//       .add(dfControl(0x4100, sac, 0x4103))          // now inside DF 4100
//       .add(recordControl(0x4101, 0x0A, 21, 1)).pin(1, 8, "1234")
//       .add(transparentControl(0x5032, 121)).data(tokenInfo)
//       .activateAll()
//       .build();
#pragma once

#include <string>

#include "CardState.h"

namespace vcard {

FileControl mfControl(std::optional<uint16_t> sefid = 0x0003);
FileControl dfControl(uint16_t fid, Bytes sac = {}, std::optional<uint16_t> sefid = std::nullopt, Bytes dfName = {});
FileControl transparentControl(uint16_t fid, uint16_t size, Bytes sac = {}, std::optional<uint8_t> sfi = std::nullopt);
FileControl internalControl(uint16_t fid, uint16_t size, Bytes sac = {}, std::optional<uint8_t> sfi = std::nullopt);
FileControl recordControl(uint16_t fid, uint8_t fdb, uint16_t recordLength, uint16_t recordCount, Bytes sac = {},
                          std::optional<uint8_t> sfi = std::nullopt);

// A PIN record as the card keeps it: 80|number, try limit and tries left
// (limit << 4 | limit), then the PIN in the 32 KB or the 64 KB layout.
Bytes pinRecordBytes(uint16_t cardClass, uint8_t number, uint8_t tryLimit, const std::string& pin,
                     uint16_t recordLength);

class CardBuilder {
 public:
  CardBuilder(uint16_t cardClass, const Serial& serial);

  // Adds below the current DF (the MF first); an added DF becomes current.
  // Throws std::logic_error for a file that cannot go there.
  CardBuilder& add(const FileControl& fcp);
  CardBuilder& up();  // back to the parent DF

  // Contents of the file added last.
  CardBuilder& data(const Bytes& content, size_t offset = 0);
  CardBuilder& record(size_t number, const Bytes& content);
  CardBuilder& pin(uint8_t number, uint8_t tryLimit, const std::string& pin, size_t recordNumber = 1);

  CardBuilder& clearEnabled(bool enabled);
  CardBuilder& activateAll();

  CardState build();

 private:
  CardState state_;
  CardFile* current_ = nullptr;  // current DF
  CardFile* last_ = nullptr;
};

}  // namespace vcard
