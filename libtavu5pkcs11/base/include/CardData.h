// What the Tavu5 card's file control information and key file contents look
// like as plain data: the card layer fills and writes them, the layers above
// read them without reaching the card's commands.
#pragma once

#include <cstdint>

#include "Global.h"

struct CardFileInfo {
  uint8_t FDB = 0;
  uint8_t DCB = 0;
  uint8_t FID[2] = {0, 0};
  // Transparent and internal EF: size, high byte first. Record EF: record
  // length, then number of records.
  uint8_t SizeOrRecords[2] = {0, 0};
  uint8_t SFI = 0;
  uint8_t LCSI = 0;
  uint8_t SACLength = 0;
  uint8_t SAC[8] = {};
  uint8_t SAELength = 0;
  uint8_t SAE[64] = {};
  uint8_t SEFID[2] = {0, 0};
  uint8_t Reserved[2] = {0, 0};
  uint8_t DFNameLength = 0;
  uint8_t DFName[16] = {};
};

// One RSA key as exchanged with the key files. Components read from the
// card are owned here (wiped when freed); for a write the caller fills them.
struct CardKeyData {
  uint8_t KeyType = 0;   // 0 public; 1, 2 private exponent; 3-7 CRT
  uint8_t SizeUnit = 0;  // modulus length / 16
  uint8_t LinkedFID[2] = {0, 0};
  uint8_t HeaderInfo = 0;
  uint8_t Reserved[3] = {0, 0, 0};
  struct {
    uint8_t E[16] = {};  // big-endian in the first 8 bytes
    DataObjectType N;
  } Public;
  struct {
    DataObjectType D;
  } Private;
  struct {
    DataObjectType CRT;  // P, Q, DP, DQ, QInv one after the other
    unsigned char* P = nullptr;
    unsigned char* Q = nullptr;
    unsigned char* DP = nullptr;
    unsigned char* DQ = nullptr;
    unsigned char* QInv = nullptr;
  } PrivateCRT;

  CardKeyData() = default;
  CardKeyData(const CardKeyData&) = delete;
  CardKeyData& operator=(const CardKeyData&) = delete;
  ~CardKeyData();
  // Points P..QInv into CRT for the given size unit.
  void SetCRTPointers();
};
