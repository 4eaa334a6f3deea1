# tavu5_sessions: the session record and list with the HEC_* layer, and the
# token module's token-information, session, log-in and PIN entries.
add_library(tavu5_sessions STATIC
  Session/SessionList.cpp
  Session/Hec.cpp
  Pkcs11/TokenInfo.cpp
  Pkcs11/Sessions.cpp
  Pkcs11/Login.cpp
  Pkcs11/UserLogin.cpp
  Pkcs11/InitToken.cpp
  Pkcs11/PinManagement.cpp
)
target_link_libraries(tavu5_sessions PUBLIC tavu5_frontend tavu5_token tavu5_objects)
target_compile_options(tavu5_sessions PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
target_link_libraries(tavu5pkcs11 PRIVATE tavu5_sessions)
