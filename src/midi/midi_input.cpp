#include "midi/midi_input.h"

// RtMidi's include path is only given to this module when the library was found.
#if __has_include(<RtMidi.h>)
#include "midi/rt_midi_input.h"
#define QUORVI_COM_RTMIDI 1
#endif

namespace quorvi {

std::unique_ptr<MidiInput> criar_entrada_midi() {
#ifdef QUORVI_COM_RTMIDI
  return std::make_unique<RtMidiInput>();
#else
  return nullptr;
#endif
}

}  // namespace quorvi
