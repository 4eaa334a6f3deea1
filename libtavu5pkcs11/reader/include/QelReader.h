// A reader object that can also report the reader's vendor attributes.
#pragma once

#include <cstddef>

#include "Reader.h"

class QelReaderClass : public ReaderClass {
 public:
  using ReaderClass::ReaderClass;

  // 1 when both the vendor name and the IFD version were read, 0 when a read
  // failed, 0xFFFFFFFF for an index out of range. The vendor name is copied
  // with a terminating NUL into at most vendorNameSize bytes.
  uint32_t GetReaderAttributes(unsigned long readerIndex, char* vendorName, size_t vendorNameSize,
                               unsigned char ifdVersion[4], SCARDHANDLE card);
};
