// What this process knows of its token objects' records, and the rule by
// which a reload of a slot's token objects tells that the record at an
// object's place (directory file and record) still holds that object: the
// object keeps its handle then, and otherwise the old handle ends and what the
// record holds now is a new object.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <vector>

#include "Object.h"

// A digest (SHA-256) of an attribute list as a load made it: every attribute
// in order, with its type, length and bytes.
std::vector<unsigned char> TokenObjectImage(const CCK_Attribute_List& attributes);

// Whether an object this process wrote is the one a load now reads at its
// place: its class, and its label, value, modulus and key type where both
// carry them, as the writer gave them and a load reads them back; of a key
// also the rest of what its record holds (a key's ID, a secret key's flags,
// uses and length), as a key it found is judged on all of it. (A written
// object may hold what its writer gave where a load gives otherwise in other
// attributes; a token secret key C_CreateObject made holds what a load gives.)
bool SameWrittenObject(const CCK_Attribute_List& written, const CCK_Attribute_List& loaded);

// What the record at an earlier object's place holds now, as the load read it.
struct ReadAtPlace {
  const CCK_Attribute_List& attributes;
  const std::vector<unsigned char>& image;
  // The current run of this process's own writes, and whether no other
  // process wrote since its last write or load (OwnObjectWrites::Alone).
  uint32_t run;
  bool alone;
};

// Whether the record still holds the earlier object: the object this process
// wrote in the current run while no other process wrote since, or one it wrote
// whose identity the record still shows (SameWrittenObject), or one it loaded
// whose attributes are all as the last load read them.
bool StillTheObject(const CK_OBJECT& earlier, const ReadAtPlace& now);

// Marks a token object whose record this process has just written in the slot
// (changed it, or tried to): the next reload keeps it as long as its record
// holds what was written.
void TokenObjectWritten(CK_SLOT_ID slot, CK_OBJECT& object);
// Lists a token object this process has just made on the card in the slot,
// marked as written.
void ListWrittenTokenObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE handle);
