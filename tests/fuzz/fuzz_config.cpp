// The settings reader and writer, judged by properties that do not lean on their JSON code. The
// first byte picks how the rest is used:
//   0: the bytes as the settings file holds them (a token text): without the key no input passes
//      the signature, so the defaults;
//   1: a plaintext that the target encrypts under the build key first: the defaults unless it
//      starts, after JSON's blanks, with "{";
//   2: a record made from the bytes (flags, eight bytes of volume, the device name), saved and read
//      back: the same record.
// For every input the reader never throws, and what it reads, saved and read again, is the same
// record (a volume that no JSON number holds, ±inf, comes back as the default).
#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/constantes.h"
#include "crypto/fernet.h"
#include "settings/configuracao.h"

namespace {

using quorvi::Configuracao;

bool iguais(const Configuracao& a, const Configuracao& b) {
  return a.sustain_fixo == b.sustain_fixo && a.volume == b.volume &&
         a.dispositivo_saida_nome == b.dispositivo_saida_nome;
}

Configuracao ler(std::string_view token) {
  try {
    return quorvi::carregar_config_de_bytes(token);
  } catch (...) {
    std::abort();  // reading never fails
  }
}

Configuracao salvo_e_lido(const Configuracao& c) {
  return ler(quorvi::_fernet().encrypt(quorvi::serializar_config(c)));
}

// The record as a save keeps it: a volume that is not finite has no JSON number.
Configuracao como_salvo(Configuracao c) {
  if (!std::isfinite(c.volume)) c.volume = quorvi::CONFIG_PADRAO.volume;
  return c;
}

bool comeca_um_objeto(std::string_view texto) {
  const auto i = texto.find_first_not_of(" \t\n\r");
  return i != std::string_view::npos && texto[i] == '{';
}

bool utf8_valido(std::string_view bytes) {
  const QByteArray b(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QString::fromUtf8(b).toUtf8() == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho == 0) return 0;
  const std::string_view resto(reinterpret_cast<const char*>(dados) + 1, tamanho - 1);
  Configuracao lida;
  switch (dados[0] % 3) {
    case 0:
      lida = ler(resto);
      if (!iguais(lida, quorvi::CONFIG_PADRAO)) std::abort();
      break;
    case 1:
      lida = ler(quorvi::_fernet().encrypt(resto));
      if (!comeca_um_objeto(resto) && !iguais(lida, quorvi::CONFIG_PADRAO)) std::abort();
      break;
    default: {
      if (resto.size() < 9) return 0;
      Configuracao c;
      c.sustain_fixo = resto[0] & 1;
      std::memcpy(&c.volume, resto.data() + 1, sizeof c.volume);
      if (resto[0] & 2) c.dispositivo_saida_nome = std::string(resto.substr(9));
      // A save turns bytes that are not UTF-8 into U+FFFD.
      if (c.dispositivo_saida_nome && !utf8_valido(*c.dispositivo_saida_nome)) return 0;
      lida = c;
    }
  }
  if (!iguais(salvo_e_lido(lida), como_salvo(lida))) std::abort();
  return 0;
}
