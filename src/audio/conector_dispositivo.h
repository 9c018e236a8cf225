// Runs a user's device switch on a detached worker thread and reports back by signal; the worker
// may outlive the connector, and then reports nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

#include "base/ligacao_dono.h"

namespace quorvi {

class PianoPlayer;

class ConectorDispositivo : public QObject {
  Q_OBJECT
 public:
  explicit ConectorDispositivo(PianoPlayer* player);
  ~ConectorDispositivo() override;

  // Returns at once; the worker emits exactly one of sucesso/falha with this token.
  void conectar(int token, std::optional<int> indice_dispositivo, const QString& nome_dispositivo);
  // The window abandoned this attempt (time-out or cancel); see PianoPlayer::abandonar_conexao.
  // When the engine cannot turn the switch back, troca_mantida follows.
  void abandonar(int token);

 signals:
  void sucesso(int token, const QString& nome_dispositivo);
  void falha(int token, const QString& mensagem);
  // The abandoned attempt's switch stays: the engine plays on this device index (invalid: the
  // system default), not on the one it used before.
  void troca_mantida(int token, const QVariant& indice_dispositivo);

 private:
  // Shared with the workers and the engine's notice, which may outlive this connector; never
  // `this` itself.
  using Ligacao = LigacaoDono<ConectorDispositivo>;
  static void _conectar_em_thread(PianoPlayer* player, const std::shared_ptr<Ligacao>& ligacao, int token,
                                  std::optional<int> indice_dispositivo, QString nome_dispositivo);
  PianoPlayer* player;  // outlives the connector and its workers
  std::shared_ptr<Ligacao> _ligacao;
};

}  // namespace quorvi
