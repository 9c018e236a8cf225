#include "ui/anunciador.h"

#include "base/constantes.h"

namespace quorvi {

Anunciador::Anunciador() {
  if (!ACESSIBILIDADE_DISPONIVEL) return;
  try {
    _saida = criar_saida_acessivel();
  } catch (...) {
    _saida = nullptr;
  }
}

Anunciador::Anunciador(std::unique_ptr<SpeechOutput> saida) : _saida(std::move(saida)) {}

void Anunciador::falar(const QString& texto) {
  if (!_saida) return;
  try {
    _saida->falar(texto.toStdString(), true);
  } catch (...) {
    // Speech is a courtesy: a failed call is dropped and the next one is tried again.
  }
}

}  // namespace quorvi
