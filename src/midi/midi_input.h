// MIDI input behind a small interface: RtMidi for real, a queue in tests.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvi {

class ErroMidi : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One raw message: status byte then data bytes.
using MensagemMidi = std::vector<unsigned char>;

class MidiInput {
 public:
  virtual ~MidiInput() = default;
  virtual std::vector<std::string> listar_portas() = 0;   // fixed order; throws ErroMidi
  virtual void abrir(const std::string& nome_porta) = 0;  // throws ErroMidi
  // Blocks until the next message; none once the input is closed. Throws ErroMidi.
  virtual std::optional<MensagemMidi> receber() = 0;
  virtual void fechar() = 0;
};

// The real input (RtMidi: ALSA sequencer first, then JACK); null when the facility is absent.
std::unique_ptr<MidiInput> criar_entrada_midi();

}  // namespace quorvi
