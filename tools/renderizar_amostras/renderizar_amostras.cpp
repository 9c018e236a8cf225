// Renders the piano's 84 notes (MIDI 24 ... 107, "1c" ... "7b") from a General MIDI SoundFont's
// acoustic grand piano into 44.1 kHz stereo 16-bit WAV files, one per note.
//
//   renderizar_amostras <output folder> [soundfont.sf2]
#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/constantes.h"

namespace {

constexpr int TAXA = 44100;
constexpr int PRIMEIRA_NOTA = 24;
constexpr int ULTIMA_NOTA = 107;
constexpr int VELOCIDADE = 100;
// The key is held for 132300 frames, and a note has at most 264600 frames, release included.
constexpr double SEGUNDOS_SEGURADA = 3.0;
constexpr double SEGUNDOS_MAXIMO = 6.0;
// The release tail is kept until it falls below this level (relative to full scale).
constexpr double LIMIAR_SILENCIO = 0.001;  // -60 dBFS
constexpr double SEGUNDOS_ESMAECER = 0.01;
// The loudest note of the set is brought to this peak; every note gets the same gain.
constexpr double PICO_ALVO = 0.89;  // about -1 dBFS
// Frames rendered per call. Note-off and the end of a note are checked only between blocks, so
// their times round up to a multiple of 512.
constexpr int BLOCO = 512;

std::string nome_nota(int midi) {
  // MIDI 60 gives 60 / 12 - 1 = 4 and index 0, so "4c"; 107 gives 7 and index 11, so "7b".
  return std::to_string(midi / 12 - 1) + std::string(quorvi::NOTAS_CROMATICAS[static_cast<std::size_t>(midi % 12)]);
}

struct Nota {
  std::string nome;
  std::vector<float> estereo;  // interleaved
};

// Returns true in every case, so "condition && falhou(...)" prints the message only when the
// condition holds and then enters the error branch.
bool falhou(const char* o_que) {
  std::fprintf(stderr, "renderizar_amostras: %s\n", o_que);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: %s <pasta de saída> [soundfont.sf2]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path saida = argv[1];
  const std::string soundfont = argc > 2 ? argv[2] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";

  fluid_settings_t* ajustes = new_fluid_settings();
  fluid_settings_setnum(ajustes, "synth.sample-rate", TAXA);
  fluid_settings_setint(ajustes, "synth.reverb.active", 0);
  fluid_settings_setint(ajustes, "synth.chorus.active", 0);
  // Only a provisional level: the samples stay in floating point and are scaled again by ganho.
  fluid_settings_setnum(ajustes, "synth.gain", 1.0);
  fluid_settings_setint(ajustes, "synth.polyphony", 256);
  fluid_synth_t* synth = new_fluid_synth(ajustes);
  if (!synth && falhou("não foi possível criar o sintetizador")) return 1;
  const int sfont = fluid_synth_sfload(synth, soundfont.c_str(), 1);
  if (sfont == FLUID_FAILED) {
    std::fprintf(stderr, "renderizar_amostras: não foi possível carregar %s\n", soundfont.c_str());
    return 1;
  }
  fluid_synth_reverb_on(synth, -1, 0);
  fluid_synth_chorus_on(synth, -1, 0);
  // Bank 0, program 0: Acoustic Grand Piano.
  if (fluid_synth_program_select(synth, 0, sfont, 0, 0) != FLUID_OK && falhou("piano não encontrado na SoundFont")) {
    return 1;
  }

  const auto quadros_segurada = static_cast<std::size_t>(SEGUNDOS_SEGURADA * TAXA);
  const auto quadros_maximo = static_cast<std::size_t>(SEGUNDOS_MAXIMO * TAXA);
  std::vector<Nota> notas;
  double pico_geral = 0;
  std::vector<float> esq(BLOCO), dir(BLOCO);
  for (int midi = PRIMEIRA_NOTA; midi <= ULTIMA_NOTA; ++midi) {
    Nota nota{nome_nota(midi), {}};
    nota.estereo.reserve(quadros_maximo * 2);
    fluid_synth_noteon(synth, 0, midi, VELOCIDADE);
    bool solta = false;
    while (nota.estereo.size() / 2 < quadros_maximo) {
      // 132300 is not a multiple of 512, so the key is released after 259 blocks, at frame 132608.
      if (!solta && nota.estereo.size() / 2 >= quadros_segurada) {
        fluid_synth_noteoff(synth, 0, midi);
        solta = true;
      }
      fluid_synth_write_float(synth, BLOCO, esq.data(), 0, 1, dir.data(), 0, 1);
      for (int i = 0; i < BLOCO; ++i) {
        nota.estereo.push_back(esq[i]);
        nota.estereo.push_back(dir[i]);
      }
      // Ends early once the release has died away. Before note-off the test is skipped, so even a
      // note whose voices stop by themselves is rendered for the full hold time.
      if (solta && fluid_synth_get_active_voice_count(synth) == 0) break;
    }
    // The last block can run over: 517 blocks make 264704 frames, cut here to 264600.
    nota.estereo.resize(std::min(nota.estereo.size(), quadros_maximo * 2));
    // Silence the synth completely before the next note.
    fluid_synth_all_sounds_off(synth, -1);
    // These 8 blocks, 4096 frames or about 93 ms, are thrown away; they give the voices time to
    // stop so that nothing leaks into the next note.
    for (int i = 0; i < 8; ++i) fluid_synth_write_float(synth, BLOCO, esq.data(), 0, 1, dir.data(), 0, 1);
    for (float v : nota.estereo) pico_geral = std::max(pico_geral, double{std::fabs(v)});
    // All notes are kept in memory because the common gain is known only after the last one has
    // been rendered.
    notas.push_back(std::move(nota));
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(ajustes);
  // Also guards the division below against a peak of zero.
  if (pico_geral <= 0 && falhou("a SoundFont não produziu som")) return 1;

  // With a peak of 0.445 the gain is 2, and a note that peaks at 0.2 ends at 0.4, so the notes
  // keep their relative loudness.
  const double ganho = PICO_ALVO / pico_geral;
  std::filesystem::create_directories(saida);
  for (auto& nota : notas) {
    // The gain comes before the cut, so the silence threshold applies to the level that is
    // written.
    for (float& v : nota.estereo) v = static_cast<float>(v * ganho);
    // Cut the tail once it is inaudible, with a short fade so the cut makes no click.
    std::size_t fim = nota.estereo.size() / 2;
    // Goes backwards from the end and stops at the first frame with either channel at or above the
    // threshold, so quiet stretches inside the note stay. A fully silent note ends with fim at 0.
    while (fim > 0 && std::fabs(nota.estereo[2 * fim - 2]) < LIMIAR_SILENCIO &&
           std::fabs(nota.estereo[2 * fim - 1]) < LIMIAR_SILENCIO) {
      --fim;
    }
    const auto esmaecer = std::min(fim, static_cast<std::size_t>(SEGUNDOS_ESMAECER * TAXA));
    // A note that lost no tail and did not reach the time limit ended by itself and gets no fade.
    if (fim < nota.estereo.size() / 2 || fim == quadros_maximo) {
      for (std::size_t i = 0; i < esmaecer; ++i) {
        const auto k = fim - esmaecer + i;
        // Falls from 1 at the first faded frame to 1/441 at the last for a full 441-frame fade.
        // When fim is 0 the loop does not run, so there is no division by zero.
        const float g = static_cast<float>(esmaecer - i) / static_cast<float>(esmaecer);
        nota.estereo[2 * k] *= g;
        nota.estereo[2 * k + 1] *= g;
      }
    }
    nota.estereo.resize(fim * 2);

    SF_INFO info{};
    info.samplerate = TAXA;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string caminho = (saida / (nota.nome + ".wav")).string();
    SNDFILE* f = sf_open(caminho.c_str(), SFM_WRITE, &info);
    if (!f) {
      // There is no handle after a failed open; with a null one, libsndfile reports the error of
      // the last sf_open.
      std::fprintf(stderr, "renderizar_amostras: %s: %s\n", caminho.c_str(), sf_strerror(nullptr));
      return 1;
    }
    // Makes a sample beyond full scale stop at the 16-bit limit instead of wrapping round to the
    // opposite sign.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // sf_writef_float counts frames, not samples, hence half the size of the interleaved data.
    const auto n = static_cast<sf_count_t>(nota.estereo.size() / 2);
    if (sf_writef_float(f, nota.estereo.data(), n) != n) {
      std::fprintf(stderr, "renderizar_amostras: %s: %s\n", caminho.c_str(), sf_strerror(f));
      sf_close(f);
      return 1;
    }
    sf_close(f);
  }
  std::printf("renderizar_amostras: %zu notas em %s\n", notas.size(), saida.string().c_str());
  return 0;
}
