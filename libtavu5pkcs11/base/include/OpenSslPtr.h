// Owning pointers to OpenSSL objects: OpenSslPtr<EVP_PKEY, EVP_PKEY_free>
// frees the object with the function OpenSSL gives for it.
#pragma once

#include <memory>

template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

template <class T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<Free>>;
