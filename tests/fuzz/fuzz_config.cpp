// The settings reader. The first byte picks how the rest is used:
//   0: the bytes as the settings file holds them (a token text);
//   1: a plaintext that the target encrypts under the build key first, so the bytes reach the
//      UTF-8 and JSON decoding and the look-up of the three keys.
// Reading never fails; it gives the defaults unless the plaintext is a JSON object.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/constantes.h"
#include "crypto/fernet.h"
#include "settings/configuracao.h"

namespace {

bool padrao(const quorvi::Configuracao& c) {
  const quorvi::Configuracao& p = quorvi::CONFIG_PADRAO;
  return c.sustain_fixo == p.sustain_fixo && c.volume == p.volume && c.dispositivo_saida_nome == p.dispositivo_saida_nome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho == 0) return 0;
  const std::string_view resto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  if (dados[0] % 2 == 0) {
    // Without the key no input can pass the signature.
    if (!padrao(quorvi::carregar_config_de_bytes(resto))) std::abort();
    return 0;
  }
  const quorvi::Configuracao lida = quorvi::carregar_config_de_bytes(quorvi::_fernet().encrypt(resto));
  if (!padrao(lida)) {
    const auto json = nlohmann::json::parse(resto, nullptr, false);
    if (json.is_discarded() || !json.is_object()) std::abort();
  }
  return 0;
}
