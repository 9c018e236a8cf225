#include "audio/conector_dispositivo.h"

#include <QMetaObject>

#include <exception>
#include <mutex>
#include <thread>

#include "audio/piano_player.h"

namespace quorvi {

struct ConectorDispositivo::Ponte {
  std::mutex m;
  ConectorDispositivo* alvo = nullptr;  // cleared by the connector's destructor
};

ConectorDispositivo::ConectorDispositivo(PianoPlayer* p)
    : QObject(nullptr), player(p), _ponte(std::make_shared<Ponte>()) {
  _ponte->alvo = this;
}

ConectorDispositivo::~ConectorDispositivo() {
  std::lock_guard g(_ponte->m);
  _ponte->alvo = nullptr;
}

void ConectorDispositivo::conectar(int token, std::optional<int> indice_dispositivo, const QString& nome_dispositivo) {
  std::thread([this, token, indice_dispositivo, nome_dispositivo] {
    _conectar_em_thread(token, indice_dispositivo, nome_dispositivo);
  }).detach();
}

void ConectorDispositivo::abandonar(int token) {
  player->abandonar_conexao(token, [ponte = _ponte](int t, std::optional<int> dispositivo) {
    std::lock_guard g(ponte->m);
    if (ponte->alvo) emit ponte->alvo->troca_mantida(t, dispositivo ? QVariant(*dispositivo) : QVariant());
  });
}

void ConectorDispositivo::_conectar_em_thread(int token, std::optional<int> indice_dispositivo,
                                              const QString& nome_dispositivo) {
  try {
    player->conectar_dispositivo(indice_dispositivo, token);
  } catch (const std::exception& e) {
    emit falha(token, QString::fromUtf8(e.what()));
    return;
  } catch (...) {
    emit falha(token, QStringLiteral("Erro desconhecido ao trocar o dispositivo de áudio."));
    return;
  }
  emit sucesso(token, nome_dispositivo);
  // Queued behind the window's handling of sucesso on the GUI thread: once it runs, the window has
  // either taken this success or already abandoned the attempt, so the undo kept for it can go.
  PianoPlayer* p = player;
  QMetaObject::invokeMethod(
      this, [p, token] { p->confirmar_conexao(token); }, Qt::QueuedConnection);
}

}  // namespace quorvi
