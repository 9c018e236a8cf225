// Fernet tokens: AES-128-CBC + HMAC-SHA256 with version byte, timestamp and IV framing,
// as URL-safe base64 text with "=" padding.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvi {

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

 private:
  unsigned char _chave_assinatura[16];
  unsigned char _chave_cifra[16];
};

// The one token cipher, made from the built-in key on first use; main() touches it before
// anything else so that a bad key ends the program at load. Throws when no cipher can be made.
const Fernet& _fernet();

}  // namespace quorvi
