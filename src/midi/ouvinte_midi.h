// Listens to the first MIDI input port on a detached worker and reports notes and the pedal.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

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
  ~OuvinteMidi() override;

  void iniciar();
  void parar();

 signals:
  void nota_pressionada(const QString& nota, double ganho);
  void nota_solta(const QString& nota);
  void pedal_mudou(bool pedal_baixo);
  void dispositivo_conectado(const QString& nome_porta);

  // The rest is written by the MIDI module's owner.
 private:
  struct Estado;
  std::shared_ptr<Estado> _estado;
};

}  // namespace quorvi
