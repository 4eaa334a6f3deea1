# The token module's entries for object search, attribute access, creation and modification.
target_sources(tavu5pkcs11 PRIVATE
  Pkcs11/ObjectAccess.cpp
  Pkcs11/FindObjects.cpp
  Pkcs11/CreateObject.cpp
  Pkcs11/SetAttributeValue.cpp
)
# Search loads a slot's token objects from the card.
target_link_libraries(tavu5pkcs11 PRIVATE tavu5_tokenops)
