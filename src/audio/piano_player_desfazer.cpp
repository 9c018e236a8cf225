// Abandoned switches: the window's mark, the undo of a switch that already swapped, and the
// confirmation after which a switch stays.
#include "audio/piano_player.h"

#include <utility>

namespace quorvi {

bool PianoPlayer::_abandonada(int token) const { return token != 0 && _abandonadas.count(token) > 0; }

void PianoPlayer::abandonar_conexao(int token) {
  if (token == 0) return;
  std::lock_guard g(lock);
  if (_anterior && _anterior->token == token) {
    // That switch has already swapped its stream: undo it on a thread of its own.
    EstadoAnterior anterior = std::move(*_anterior);
    _anterior.reset();
    _reversoes.emplace_back([this, a = std::move(anterior)]() mutable { _reverter(std::move(a)); });
    return;
  }
  _abandonadas.insert(token);
}

void PianoPlayer::confirmar_conexao(int token) {
  std::lock_guard g(lock);
  if (_anterior && _anterior->token == token) _anterior.reset();
}

void PianoPlayer::_reverter(EstadoAnterior anterior) {
  std::lock_guard troca(_lock_troca);
  {
    std::lock_guard g(lock);
    if (_geracao != anterior.geracao) return;  // a later switch has taken over since
  }
  try {
    _trocar_stream(anterior.tentativa, std::move(anterior.sons), anterior.attack_samples, anterior.release_samples,
                   anterior.dispositivo_saida, 0);
  } catch (...) {
    // The previous device cannot be opened again: the engine stays where the switch left it.
  }
}

}  // namespace quorvi
