// The main window's seams for a widget test: recorded speech, a MIDI input with no port, an update
// address nobody serves and a base folder of the test's own (settings, songs, manual).
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "midi_input_fila.h"
#include "speech_output_gravador.h"
#include "ui/piano_app.h"

namespace quorvi::teste {

inline DependenciasJanela dependencias_de_teste(std::shared_ptr<SpeechOutputGravador::Lista>& falas,
                                                const std::string& pasta_base) {
  auto fala = std::make_unique<SpeechOutputGravador>();
  falas = fala->falas();
  auto midi = std::make_unique<MidiInputFila>();
  midi->fila()->definir_portas({});
  DependenciasJanela deps;
  deps.fala = std::move(fala);
  deps.entrada_midi = std::move(midi);
  deps.url_manifesto = QStringLiteral("https://127.0.0.1:9/piano/manifest.json");
  deps.pasta_base = pasta_base;
  return deps;
}

}  // namespace quorvi::teste
