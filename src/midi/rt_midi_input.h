// The real MIDI input on RtMidi. Each listed API is tried in order; the first one that lists
// an input port serves, and an API that cannot start counts as having none.
//
// Names the program shows to the MIDI system:
//   ALSA sequencer: client "Quorvi Piano", port "entrada".
//   JACK: input port "Quorvi Piano:entrada". Opening a port connects the chosen source to it
//   (JACK names sources "client:port", e.g. "midiseq:out"), so nobody needs to jack_connect;
//   a source that appears after the listing is not seen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/midi_input.h"

namespace quorvi {

class RtMidiInput : public MidiInput {
 public:
  static constexpr const char* NOME_CLIENTE = "Quorvi Piano";
  static constexpr const char* NOME_PORTA = "entrada";

  // ALSA sequencer first, then JACK.
  RtMidiInput();
  // RtMidi's API names ("alsa", "jack", ...), in the order to try them.
  explicit RtMidiInput(std::vector<std::string> apis);
  ~RtMidiInput() override;

  std::vector<std::string> listar_portas() override;
  void abrir(const std::string& nome_porta) override;
  std::optional<MensagemMidi> receber() override;
  void fechar() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace quorvi
