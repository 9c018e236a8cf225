// Token decryption. The first byte picks how the rest is used:
//   0: the bytes as a token text, as they would stand in a file;
//   1: a token signed with the build key around the bytes as IV and ciphertext, so that inputs
//      get past the signature to the decryption and padding checks;
//   2: a round trip, encrypt then decrypt, which must give the bytes back.
// The only error decryption may raise is TokenInvalido.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/constantes.h"
#include "build_settings.h"
#include "crypto/fernet.h"

namespace {

using quorvi::Fernet;
using quorvi::TokenInvalido;

std::string base64url(const unsigned char* dados, std::size_t n) {
  std::string saida(4 * ((n + 2) / 3) + 1, '\0');
  const int k = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data()), dados, static_cast<int>(n));
  saida.resize(static_cast<std::size_t>(k));
  for (char& c : saida) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return saida;
}

// The signing half of the build key.
const unsigned char* chave_assinatura() {
  static unsigned char chave[33];
  static const bool pronta = [] {
    std::string texto = quorvi::build::CHAVE_CRIPTOGRAFIA;
    for (char& c : texto) c = c == '-' ? '+' : c == '_' ? '/' : c;
    unsigned char bruto[36];
    if (EVP_DecodeBlock(bruto, reinterpret_cast<const unsigned char*>(texto.data()), 44) != 33) std::abort();
    std::memcpy(chave, bruto, 33);
    return true;
  }();
  (void)pronta;
  return chave;
}

std::string assinado(std::string_view resto) {
  // version, timestamp from the input, then IV and ciphertext as given (cut to whole blocks so
  // most inputs reach the cipher).
  std::string bruto(1, '\x80');
  bruto.append(8, '\0');
  const std::size_t corpo = resto.size() < 16 ? resto.size() : 16 + (resto.size() - 16) / 16 * 16;
  bruto.append(resto.substr(0, corpo));
  unsigned char mac[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), chave_assinatura(), 16, reinterpret_cast<const unsigned char*>(bruto.data()), bruto.size(), mac,
       &n);
  bruto.append(reinterpret_cast<const char*>(mac), n);
  return base64url(reinterpret_cast<const unsigned char*>(bruto.data()), bruto.size());
}

void decifrar(const Fernet& f, std::string_view token) {
  try {
    (void)f.decrypt(token);
  } catch (const TokenInvalido& e) {
    // A failed check carries no text of its own.
    if (e.what()[0] != '\0') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho == 0) return 0;
  const Fernet& f = quorvi::_fernet();
  const std::string_view resto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  switch (dados[0] % 3) {
    case 0:
      decifrar(f, resto);
      break;
    case 1:
      decifrar(f, assinado(resto));
      break;
    default: {
      std::uint64_t tempo = 0;
      for (std::size_t i = 0; i < 8 && i < resto.size(); ++i) tempo = tempo << 8 | static_cast<unsigned char>(resto[i]);
      if (f.decrypt(f.encrypt_com_tempo(resto, tempo)) != resto) std::abort();
      break;
    }
  }
  return 0;
}
