/*
 * Chooses the MIDI backend at compile time; callers must handle a null result.
 */
#include "midi/midi_input.h"

#if QUORVI_COM_MIDI
#include "midi/rt_midi_input.h"
#endif

namespace quorvi {

std::unique_ptr<MidiInput> criar_entrada_midi() {
#if QUORVI_COM_MIDI
  return std::make_unique<RtMidiInput>();
#else
  return nullptr;
#endif
}

}  // namespace quorvi
