// Abandoned switches: the window's mark, the undo of a switch that already swapped, and the
// confirmation after which a switch stays.
#include "audio/piano_player.h"

#include <memory>
#include <utility>

namespace quorvi {

bool PianoPlayer::_abandonada(int token) const { return token != 0 && _abandonadas.count(token) > 0; }

void PianoPlayer::abandonar_conexao(int token, AvisoTrocaMantida aviso) {
  if (token == 0) return;
  Marcas nova;  // the mark is made here and only linked in under the lock
  nova.emplace(token, std::move(aviso));
  Marcas::node_type marca = nova.extract(token);
  Marcas::insert_return_type recusada;  // a second mark of the same token, freed after the lock
  std::optional<EstadoAnterior> anterior;
  {
    std::lock_guard g(lock);
    if (_anterior && _anterior->token == token) {
      anterior = std::move(_anterior);
      _anterior.reset();
    } else {
      recusada = _abandonadas.insert(std::move(marca));
    }
  }
  if (!anterior) return;
  // That switch has already swapped its stream: the helper undoes it once no switch works.
  auto estado = std::make_shared<EstadoAnterior>(std::move(*anterior));
  // marca was moved only where anterior stayed empty, which returned above.
  _encaminhar(
      [this, estado = std::move(estado), aviso = std::move(marca.mapped())] {  // NOLINT(bugprone-use-after-move)
        std::lock_guard troca(_lock_troca);
        _reverter(std::move(*estado), aviso);
      });
}

void PianoPlayer::confirmar_conexao(int token) {
  std::optional<EstadoAnterior> anterior;
  {
    std::lock_guard g(lock);
    if (_anterior && _anterior->token == token) {
      anterior = std::move(_anterior);
      _anterior.reset();
    }
  }
  if (!anterior) return;
  // The previous stream's closing and the previous set's free are not the window's to wait for:
  // the task holds the only reference, and what it holds dies on the helper.
  auto estado = std::make_shared<EstadoAnterior>(std::move(*anterior));
  _encaminhar([this, estado = std::move(estado)] {
    std::lock_guard troca(_lock_troca);
    _fechar_guardado(*estado);
  });
}

void PianoPlayer::_fechar_guardado(EstadoAnterior& anterior) {
  if (!anterior.stream) return;
  try {
    anterior.stream->close();
  } catch (...) {
  }
  anterior.stream.reset();
}

void PianoPlayer::_reverter(EstadoAnterior anterior, const AvisoTrocaMantida& aviso) {
  bool vigente;
  {
    std::lock_guard g(lock);
    vigente = _geracao == anterior.geracao;
  }
  if (!vigente) {  // a later switch has taken over since
    _fechar_guardado(anterior);
    return;
  }

  // The previous stream was kept open and stopped: started again, it takes over as it was.
  bool reiniciado = false;
  if (anterior.stream) {
    try {
      anterior.stream->start();
      reiniciado = true;
    } catch (...) {
    }
  }
  if (reiniciado) {
    ConjuntoSons retidos;
    std::unique_ptr<StreamSaida> saindo;
    {
      std::lock_guard g(lock);
      active_notes.clear();
      retidos.swap(_sons_retidos);
      swap(som, anterior.som);  // the switch's set leaves with `anterior`
      saindo = std::move(stream);
      stream = std::move(anterior.stream);
      dispositivo_saida = anterior.dispositivo_saida;
      _tentativa_atual = anterior.tentativa;
      ++_geracao;
    }
    if (saindo) _parar_e_fechar(std::move(saindo));
    return;
  }

  // It cannot be started again: the previous device is opened anew.
  _fechar_guardado(anterior);
  try {
    _trocar_stream(anterior.tentativa, std::move(anterior.som), anterior.dispositivo_saida, 0);
    return;
  } catch (...) {
  }
  // Nor that: the engine stays where the switch left it, and the window must hear of it.
  if (aviso) aviso(anterior.token, obter_dispositivo_saida());
}

void PianoPlayer::_parar_e_fechar(std::unique_ptr<StreamSaida> s) {
  try {
    s->stop();
  } catch (...) {
    _sem_parada.push_back(std::move(s));
    return;
  }
  try {
    s->close();
  } catch (...) {
  }
}

}  // namespace quorvi
