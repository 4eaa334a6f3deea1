# The token module's entries for the vendor extensions.
target_sources(tavu5pkcs11 PRIVATE Pkcs11/PendingVendor.cpp)
