#include "audio/conector_dispositivo.h"

#include <QMetaObject>

#include <exception>
#include <thread>

#include "audio/piano_player.h"

namespace quorvi {

ConectorDispositivo::ConectorDispositivo(PianoPlayer* p)
    : QObject(nullptr), player(p), _ligacao(std::make_shared<Ligacao>(*this)) {}

ConectorDispositivo::~ConectorDispositivo() { _ligacao->soltar(); }

void ConectorDispositivo::conectar(int token, std::optional<int> indice_dispositivo, const QString& nome_dispositivo) {
  std::thread(&ConectorDispositivo::_conectar_em_thread, player, _ligacao, token, indice_dispositivo, nome_dispositivo)
      .detach();
}

void ConectorDispositivo::abandonar(int token) {
  player->abandonar_conexao(token, [ligacao = _ligacao](int t, std::optional<int> dispositivo) {
    ligacao->com_dono(
        [&](ConectorDispositivo& c) { emit c.troca_mantida(t, dispositivo ? QVariant(*dispositivo) : QVariant()); });
  });
}

void ConectorDispositivo::_conectar_em_thread(PianoPlayer* player, const std::shared_ptr<Ligacao>& ligacao, int token,
                                              std::optional<int> indice_dispositivo, QString nome_dispositivo) {
  QString erro;
  try {
    player->conectar_dispositivo(indice_dispositivo, token);
  } catch (const std::exception& e) {
    erro = QString::fromUtf8(e.what());
  } catch (...) {
    erro = QStringLiteral("Erro desconhecido ao trocar o dispositivo de áudio.");
  }
  ligacao->com_dono([&](ConectorDispositivo& c) {
    if (!erro.isNull()) {
      emit c.falha(token, erro);
      return;
    }
    emit c.sucesso(token, nome_dispositivo);
    // Queued behind the window's handling of sucesso on the GUI thread: once it runs, the window
    // has either taken this success or already abandoned the attempt, so the undo kept for it can
    // go.
    QMetaObject::invokeMethod(
        &c, [player, token] { player->confirmar_conexao(token); }, Qt::QueuedConnection);
  });
}

}  // namespace quorvi
