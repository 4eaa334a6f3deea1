# The token module's entries for object search, attribute access, creation and modification.
target_sources(tavu5pkcs11 PRIVATE Pkcs11/PendingObjects.cpp)
