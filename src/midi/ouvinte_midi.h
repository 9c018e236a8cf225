// Listens to the first MIDI input port on a detached worker and reports notes and the pedal.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "midi/midi_input.h"

namespace quorvi {

QString midi_para_nome_nota(int numero_midi);
double velocidade_para_ganho(int velocidade_midi);

class OuvinteMidi : public QObject {
  Q_OBJECT
 public:
  // Without an input the real one is made when the listener starts.
  OuvinteMidi();
  explicit OuvinteMidi(std::unique_ptr<MidiInput> entrada);
  // With `midi_disponivel` false the listener stays idle, as when the facility is missing.
  OuvinteMidi(std::unique_ptr<MidiInput> entrada, bool midi_disponivel);
  ~OuvinteMidi() override;

  // Starts the one worker of the listener's life; later calls do nothing.
  void iniciar();
  // The worker closes the port at its next message; a receive under way is not cut short.
  void parar();

 signals:
  void nota_pressionada(const QString& nota, double ganho);
  void nota_solta(const QString& nota);
  void pedal_mudou(bool pedal_baixo);
  void dispositivo_conectado(const QString& nome_porta);

 private:
  // What the worker needs lives here, shared with it: the worker may outlast the listener.
  struct Estado;

  // Worker thread only; both take the shared state, never the listener itself.
  static void _escutar(const std::shared_ptr<Estado>& estado);
  static void _processar_mensagem(Estado& estado, const MensagemMidi& mensagem);

  std::shared_ptr<Estado> _estado;         // holds the running flag `_rodando`
  std::optional<std::thread::id> _thread;  // the detached worker, once started (never joined)
  bool _midi_disponivel;
};

}  // namespace quorvi
