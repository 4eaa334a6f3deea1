# The token module's entries for the vendor extensions, over the vendor
# initialisation and the PKCS#12 import.
target_sources(tavu5pkcs11 PRIVATE
  Pkcs11/VendorCommon.cpp
  Pkcs11/VendorInit.cpp
  Pkcs11/VendorSlot.cpp
  Pkcs11/VendorPin.cpp
  Pkcs11/VendorObjects.cpp
)
target_link_libraries(tavu5pkcs11 PRIVATE tavu5_vendor)
