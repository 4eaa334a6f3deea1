// A policy for the vendor initialisation, as the desktop application would
// hand it over, with the strings it points to.
#pragma once

#include <string>

#include "VexaPkcs11.h"

namespace vendor {

struct Policy {
  std::string label = "Vendor Token";
  std::string userPin = "123456";
  std::string soPin = "7654321";
  CK_VEXA_TOKEN_INFO info{};

  Policy() {
    info.ulUserPinErrorLimit = 3;
    info.ulUserPinMinLen = 6;
    info.ulUserPinMaxLen = 12;
    info.ulSoPinErrorLimit = 5;
    info.ulSoPinMinLen = 7;
    info.ulSoPinMaxLen = 14;
    info.ulMaxRsaKeyPairs = 2;
    info.IsClearCardEnabled = 1;
  }
  CK_VEXA_TOKEN_INFO* Bind() {
    info.pLabel = label.data();
    info.pUserPin = reinterpret_cast<CK_BYTE_PTR>(userPin.data());
    info.ulUserPinLen = userPin.size();
    info.pSoPin = reinterpret_cast<CK_BYTE_PTR>(soPin.data());
    info.ulSoPinLen = soPin.size();
    return &info;
  }
};

}  // namespace vendor
