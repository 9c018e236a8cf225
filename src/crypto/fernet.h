// Fernet tokens: AES-128-CBC + HMAC-SHA256 with version byte, timestamp and IV framing,
// as URL-safe base64 text with "=" padding.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/paginas.h"

namespace quorvi {

// A plaintext in pages of its own, standing at texto().
struct TextoDecifrado {
  Paginas paginas;
  std::size_t inicio = 0, tamanho = 0;
  std::string_view texto() const { return {paginas.dados() + inicio, tamanho}; }
};

// A token that is malformed, tampered with or made under another key.
class TokenInvalido : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Fernet {
 public:
  // chave: 44 characters of URL-safe base64 encoding 32 bytes. Throws std::invalid_argument otherwise.
  explicit Fernet(std::string_view chave);
  ~Fernet();
  Fernet(const Fernet&) = delete;
  Fernet& operator=(const Fernet&) = delete;

  // A new token (current time, fresh random IV) holding dados.
  std::string encrypt(std::string_view dados) const;
  // Same, with the given timestamp (seconds since the epoch) in place of the current time.
  std::string encrypt_com_tempo(std::string_view dados, std::uint64_t timestamp) const;
  // The plaintext of token, whatever its timestamp. Throws TokenInvalido.
  std::string decrypt(std::string_view token) const;
  // The same for a large token (the sample pack), on up to n_threads threads (0: as many as help),
  // into pages of its own; the token's pages are given back as they are read. Returns only after
  // the MAC has been checked; on a refusal the plaintext is wiped first. Throws TokenInvalido.
  TextoDecifrado decrypt_paginas(Paginas& token, std::size_t n_threads = 0) const;

 private:
  unsigned char _chave_assinatura[16];
  unsigned char _chave_cifra[16];
};

// The one token cipher, made from the built-in key on first use; main() touches it before
// anything else so that a bad key ends the program at load. Throws when no cipher can be made.
const Fernet& _fernet();

}  // namespace quorvi
