// Runs a user's device switch on a detached worker thread and reports back by signal.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace quorvi {

class PianoPlayer;

class ConectorDispositivo : public QObject {
  Q_OBJECT
 public:
  explicit ConectorDispositivo(PianoPlayer* player);

  // Returns at once; the worker emits exactly one of sucesso/falha with this token.
  void conectar(int token, std::optional<int> indice_dispositivo, const QString& nome_dispositivo);
  // The window abandoned this attempt (time-out or cancel); see PianoPlayer::abandonar_conexao.
  void abandonar(int token);

 signals:
  void sucesso(int token, const QString& nome_dispositivo);
  void falha(int token, const QString& mensagem);

 private:
  void _conectar_em_thread(int token, std::optional<int> indice_dispositivo, const QString& nome_dispositivo);
  PianoPlayer* player;
};

}  // namespace quorvi
