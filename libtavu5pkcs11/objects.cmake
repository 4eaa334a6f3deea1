# tavu5_objects: the in-memory object store (attribute lists, handle
# registry, object lists, template dump) and the session cipher context
# (security environment templates, host DES, triple DES and AES).
add_library(tavu5_objects STATIC
  Object/Store.cpp
  Object/Operations.cpp
  Object/Templates.cpp
  Object/CreateObjectGetAttribute.cpp
  Cipher/CipherClass.cpp
  Cipher/MseSet.cpp
  Cipher/SessionEncipher.cpp
)
target_link_libraries(tavu5_objects PUBLIC tavu5_card OpenSSL::Crypto Boost::headers)
target_compile_options(tavu5_objects PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
