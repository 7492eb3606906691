#include "app/secret_text.h"

#include <openssl/crypto.h>

void wipeString(std::string& text) {
  // Growing to the capacity never reallocates and makes every byte of the
  // buffer part of the string, so it may be overwritten.
  text.resize(text.capacity());
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void assignSecret(std::string& text, std::string_view value) {
  wipeString(text);
  text.assign(value);
}
