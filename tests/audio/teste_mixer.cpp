// The block mixer: ramps, pedal states, removal, clip and volume, on the fake back-end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "apoio_audio.h"
#include "base/constantes.h"

namespace quorvi::teste {
namespace {

TEST(Mixer, EnvelopeLengthsAndVolumeClampAtConstruction) {
  MotorFalso m(conjunto_simples(), 2.0);
  EXPECT_EQ(m.player->obter_sample_rate(), 44100);
  EXPECT_EQ(m.player->obter_attack_samples(), 220);
  EXPECT_EQ(m.player->obter_release_samples(), 6615);
  EXPECT_EQ(m.player->obter_volume(), 1.0);
  m.player->set_volume(1.5);
  EXPECT_EQ(m.player->obter_volume(), 1.0);
  m.player->set_volume(-0.2);
  EXPECT_EQ(m.player->obter_volume(), 0.0);
  m.player->set_volume(0.35);
  EXPECT_EQ(m.player->obter_volume(), 0.35);
}

TEST(Mixer, NoVoiceGivesZerosWhateverTheVolume) {
  MotorFalso m(conjunto_simples(), 0.7);
  for (float v : m.bloco(300)) ASSERT_EQ(v, 0.0f);
}

// The buffer interleaves left and right, so frame j sits at 2 * j and 2 * j + 1. The attack factor
// is j / 220: zero at frame 0, 110 / 220 = 0.5 at frame 110, and full from frame 220 on.
TEST(Mixer, AttackRampFromTheFirstFrame) {
  MotorFalso m;
  m.player->tocar("4c");
  const auto b = m.bloco(512);
  EXPECT_EQ(b[0], 0.0f);
  EXPECT_EQ(b[1], 0.0f);
  EXPECT_FLOAT_EQ(b[2 * 110], 0.25f);  // half of 0.5
  EXPECT_FLOAT_EQ(b[2 * 219], static_cast<float>(0.5 * 219.0 / 220.0));
  EXPECT_EQ(b[2 * 220], 0.5f);
  EXPECT_EQ(b[2 * 511 + 1], 0.5f);
}

// The set gets 200000 frames so that the release, not the end of the sample, is what removes the
// voice.
TEST(Mixer, ReleaseEndsInThe13thBlockOf512) {
  MotorFalso m(conjunto_simples(200000));
  m.player->tocar("4c");
  m.bloco(512);
  m.player->soltar("4c");
  auto b = m.bloco(512);
  EXPECT_EQ(b[0], 0.5f);  // release factor 1 at its first frame
  EXPECT_LT(b[2 * 511], 0.5f);
  for (int i = 2; i <= 12; ++i) m.bloco(512);
  EXPECT_EQ(m.player->num_notas_ativas(), 1u);  // 12 x 512 = 6144 < 6615
  b = m.bloco(512);
  EXPECT_EQ(m.player->num_notas_ativas(), 0u);
  // 6615 - 6144 = 471, so frames 0 to 470 of this block still fade and frame 471 on must be exact
  // zeros, although the voice is mixed as part of a full block.
  const int fim = 6615 - 12 * 512;  // frames of the 13th block still inside the release
  EXPECT_GT(b[2 * (fim - 1)], 0.0f);
  for (int j = fim; j < 512; ++j) ASSERT_EQ(b[2 * j], 0.0f);
}

// The release ends in the block in which it has run for its whole length, not a block later.
TEST(Mixer, ReleaseEndsAsItsLengthIsReached) {
  // With 6614 frames the release has one frame left and the voice stays; with 6615 the position
  // reaches the length and the voice goes in that same block. The last frame, number 6614, has the
  // factor 1 - 6614 / 6615, small but above zero.
  for (unsigned long frames : {6614ul, 6615ul}) {
    SCOPED_TRACE(frames);
    MotorFalso m(conjunto_simples(200000));
    m.player->tocar("4c");
    m.bloco(512);
    m.player->soltar("4c");
    const auto b = m.bloco(frames);
    EXPECT_GT(b[2 * (frames - 1)], 0.0f);  // frame 6614 of the release still sounds
    EXPECT_EQ(m.player->num_notas_ativas(), frames < 6615 ? 1u : 0u);
  }
}

// Pedal and release sequences: each step acts between blocks; the check reads the level of the
// first frame of the following block for each of the two notes (4c on the left, 4d's sign on the right).
struct CasoPedal {
  const char* nome;
  std::function<void(PianoPlayer&, MotorFalso&)> passos;
  // Read after passos and before the block that gives the level, since that extra block could
  // itself end a voice.
  std::size_t vozes_esperadas;
  float nivel_esquerdo;  // first frame of the next block
};

TEST(Mixer, PedalAndReleaseStates) {
  const std::vector<CasoPedal> casos = {
      {"soltar com pedal: segue no nível cheio",
       [](PianoPlayer& p, MotorFalso& m) {
         // Twenty blocks are 10240 frames, more than the 6615 of a release, so a release started
         // in spite of the pedal would have ended by the time of the check.
         p.tocar("4c");
         m.bloco(512);
         p.set_sustain(true);
         p.soltar("4c");
         for (int i = 0; i < 20; ++i) m.bloco(512);
       },
       1, 0.5f},
      {"pedal levantado: liberação começa em 1,0 e termina",
       [](PianoPlayer& p, MotorFalso& m) {
         p.tocar("4c");
         m.bloco(512);
         p.set_sustain(true);
         p.soltar("4c");
         m.bloco(512);
         p.set_sustain(false);
         for (int i = 0; i < 13; ++i) m.bloco(512);
       },
       0, 0.0f},
      {"mesma nota duas vezes: as vozes somam",
       [](PianoPlayer& p, MotorFalso& m) {
         // Two voices at 0.5 add up to 1.0, and the volume of 0.5 brings that back to the expected
         // level of 0.5.
         p.set_volume(0.5);  // keeps the sum of two clear of the clip
         p.tocar("4c");
         p.tocar("4c");
         m.bloco(512);
       },
       2, 0.5f},
      {"mesma nota duas vezes: um soltar libera as duas",
       [](PianoPlayer& p, MotorFalso& m) {
         p.tocar("4c");
         p.tocar("4c");
         m.bloco(512);
         p.soltar("4c");
         for (int i = 0; i < 13; ++i) m.bloco(512);
       },
       0, 0.0f},
      {"mesma nota duas vezes com pedal: um soltar marca as duas",
       [](PianoPlayer& p, MotorFalso& m) {
         // With the pedal down, soltar only marks the voices; the release starts when the pedal
         // goes up. Thirteen blocks, 6656 frames, then outlast it for both voices.
         p.set_sustain(true);
         p.tocar("4c");
         p.tocar("4c");
         m.bloco(512);
         p.soltar("4c");
         m.bloco(512);
         p.set_sustain(false);
         for (int i = 0; i < 13; ++i) m.bloco(512);
       },
       0, 0.0f},
      {"pedal, soltar, tocar de novo, levantar: a segunda voz continua",
       [](PianoPlayer& p, MotorFalso& m) {
         // The mark belongs to the voice, not to the note name: the first voice carries it and
         // fades once the pedal goes up, while the second, played after the soltar, has no mark
         // and stays at 0.5.
         p.set_sustain(true);
         p.tocar("4c");
         m.bloco(512);
         p.soltar("4c");
         p.tocar("4c");
         m.bloco(512);
         p.set_sustain(false);
         for (int i = 0; i < 13; ++i) m.bloco(512);
       },
       1, 0.5f},
      {"pedal pressionado durante a liberação: ela continua",
       [](PianoPlayer& p, MotorFalso& m) {
         // The release gets one block before the pedal goes down and twelve after, 13 x 512 = 6656
         // frames in all. If the pedal paused it, or the second soltar restarted it, a voice would
         // remain.
         p.tocar("4c");
         m.bloco(512);
         p.soltar("4c");
         m.bloco(512);
         p.set_sustain(true);
         p.soltar("4c");  // already releasing: untouched
         for (int i = 0; i < 12; ++i) m.bloco(512);
       },
       0, 0.0f},
      {"set_sustain(false) com o pedal já solto não muda nada",
       [](PianoPlayer& p, MotorFalso& m) {
         p.tocar("4c");
         m.bloco(512);
         p.set_sustain(false);
         for (int i = 0; i < 20; ++i) m.bloco(512);
       },
       1, 0.5f},
      {"nota que o conjunto não tem: nada",
       [](PianoPlayer& p, MotorFalso&) {
         p.tocar("9z");
         p.tocar("8c");
       },
       0, 0.0f},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    MotorFalso m(conjunto_simples(200000));
    caso.passos(*m.player, m);
    EXPECT_EQ(m.player->num_notas_ativas(), caso.vozes_esperadas);
    EXPECT_EQ(m.bloco(512)[0], caso.nivel_esquerdo);
  }
}

TEST(Mixer, SecondSoltarDoesNotRestartTheRelease) {
  MotorFalso m(conjunto_simples(200000));
  m.player->tocar("4c");
  m.bloco(512);
  m.player->soltar("4c");
  // Frame 511 of the release has the factor 1 - 511 / 6615, a level of about 0.4614; the next
  // block opens at frame 512, slightly lower. A restarted release would open at 0.5 instead.
  const float antes = m.bloco(512)[2 * 511];
  m.player->soltar("4c");
  const float depois = m.bloco(512)[0];
  EXPECT_LT(depois, antes);  // still going down, not back at 1.0
}

// A voice leaves in the block in which its frames run out, and the rest of that block stays
// silent. The 300 frames outlast the attack, so frame 299 is at full level; the empty sample adds
// nothing and is dropped in its first block.
TEST(Mixer, ShortAndEmptySamples) {
  ConjuntoSons s = conjunto_simples();
  s["curto"] = {frames_constantes(300, 0.25f, 0.25f), 44100};
  s["vazio"] = {frames_constantes(0, 0, 0), 44100};
  MotorFalso m(s);
  m.player->tocar("curto");
  m.player->tocar("vazio");
  const auto b = m.bloco(512);
  EXPECT_EQ(m.player->num_notas_ativas(), 0u);
  EXPECT_EQ(b[2 * 299], 0.25f);
  for (int j = 300; j < 512; ++j) ASSERT_EQ(b[2 * j], 0.0f);
}

// Two voices at 0.8 sum to 1.6, which clips to 1.0. At volume 0.5 the result is 1.6 x 0.5 = 0.8;
// clipping before the volume would give 0.5.
TEST(Mixer, ClipAfterTheVolumeAndSilenceAtVolumeZero) {
  ConjuntoSons s;
  s["4c"] = {frames_constantes(5000, 0.8f, -0.8f), 44100};
  MotorFalso m(s);
  m.player->tocar("4c");
  m.player->tocar("4c");
  m.bloco(512);
  auto b = m.bloco(512);
  EXPECT_EQ(b[0], 1.0f);
  EXPECT_EQ(b[1], -1.0f);
  m.player->set_volume(0.5);
  b = m.bloco(512);
  EXPECT_FLOAT_EQ(b[0], 0.8f);
  m.player->set_volume(0.0);
  // Three blocks have run already, so these seven make ten: 5120 frames, past the 5000 of the
  // sample. Volume zero must not stop the positions from advancing.
  for (int i = 0; i < 7; ++i) {
    for (float v : m.bloco(512)) ASSERT_EQ(v, 0.0f);
  }
  EXPECT_EQ(m.player->num_notas_ativas(), 0u);  // the voices still ran to their end
}

// The rate is checked in tocar, and the error must come before a voice is added, hence the count
// of zero afterwards.
TEST(Mixer, RateMismatchIsRefused) {
  ConjuntoSons s = conjunto_simples();
  s["4e"] = {frames_constantes(100, 0.1f, 0.1f), 48000};
  MotorFalso m(s);
  try {
    m.player->tocar("4e");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Taxa de amostragem incompatível em 4e");
  }
  EXPECT_EQ(m.player->num_notas_ativas(), 0u);
}

TEST(Mixer, StatusFlagsAreReportedAndTheBlockStillMixed) {
  MotorFalso m;
  testing::internal::CaptureStdout();
  m.bloco(512);  // no voice, no flag
  m.player->tocar("4c");
  m.bloco(512);  // a voice, no flag
  // Nothing to say for a block without flags.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  const auto b = m.bloco(512, STATUS_OUTPUT_UNDERFLOW | STATUS_PRIMING_OUTPUT);
  const std::string saida = testing::internal::GetCapturedStdout();
  EXPECT_NE(saida.find("output underflow"), std::string::npos) << saida;
  EXPECT_NE(saida.find("priming output"), std::string::npos) << saida;
  EXPECT_EQ(saida.find("overflow"), std::string::npos) << saida;
  // Both flags share a single line of output, and a flag that is not set is not named.
  EXPECT_EQ(std::count(saida.begin(), saida.end(), '\n'), 1);
  EXPECT_EQ(b[2 * 300], 0.5f);
}

// ---- Against a literal model of the mixing rules -------------------------------------------------

struct Modelo {
  ConjuntoSons sons;
  std::vector<NotaAtiva> vozes;
  bool sustain = false;
  double volume = 1.0;
  // Envelope lengths for 44100 Hz, the rate of all the sets given to the model; they are not
  // recalculated for another rate.
  int attack = 220, release = 6615;

  void tocar(const std::string& n, double g) {
    auto it = sons.find(n);
    if (it != sons.end()) vozes.push_back({n, it->second.frames, 0, false, 0, false, g});
  }
  // Acts on all voices of the note that are not yet releasing. Skipping the releasing ones keeps a
  // second soltar from setting liberacao_pos back to 0.
  void soltar(const std::string& n) {
    for (auto& v : vozes) {
      if (v.nota != n || v.liberando) continue;
      if (sustain) {
        v.pendente_liberacao = true;
      } else {
        v.liberando = true;
        v.liberacao_pos = 0;
      }
    }
  }
  void set_sustain(bool a) {
    const bool antes = sustain;
    sustain = a;
    // Only the change from down to up starts releases, and only for marked voices; keys still held
    // keep sounding.
    if (antes && !a) {
      for (auto& v : vozes) {
        if (v.pendente_liberacao && !v.liberando) {
          v.liberando = true;
          v.liberacao_pos = 0;
          v.pendente_liberacao = false;
        }
      }
    }
  }
  // Order matters here: gain, attack, release, sum, then volume and clip on the finished mix. Each
  // step on a voice is rounded back to float, because the comparison below is exact and a
  // different rounding point would show.
  std::vector<float> bloco(unsigned long frames) {
    std::vector<float> mix(2 * frames, 0.0f);
    if (vozes.empty()) return mix;
    std::vector<std::size_t> remover;
    for (std::size_t i = 0; i < vozes.size(); ++i) {
      NotaAtiva& v = vozes[i];
      const long long total = static_cast<long long>(v.data->size() / 2);
      const long long restante = total - v.pos;
      if (restante <= 0) {
        remover.push_back(i);
        continue;
      }
      const long long n = std::min<long long>(frames, restante);
      std::vector<float> chunk(2 * n);
      for (long long k = 0; k < 2 * n; ++k) chunk[k] = static_cast<float>((*v.data)[2 * v.pos + k] * v.ganho);
      // Tested once, at the start of the block; if the attack ends inside the block, the clamp
      // holds the factor at 1 for the remaining frames.
      if (v.pos < attack) {
        for (long long j = 0; j < n; ++j) {
          const double f = std::clamp(static_cast<double>(v.pos + j) / attack, 0.0, 1.0);
          for (int c = 0; c < 2; ++c) chunk[2 * j + c] = static_cast<float>(chunk[2 * j + c] * f);
        }
      }
      bool fim = false;
      if (v.liberando) {
        for (long long j = 0; j < n; ++j) {
          // The release counts from its own position, so a note let go during its attack is
          // multiplied by both ramps.
          const double f = std::clamp(1.0 - static_cast<double>(v.liberacao_pos + j) / release, 0.0, 1.0);
          for (int c = 0; c < 2; ++c) chunk[2 * j + c] = static_cast<float>(chunk[2 * j + c] * f);
        }
        v.liberacao_pos += n;
        fim = v.liberacao_pos >= release;
      }
      for (long long k = 0; k < 2 * n; ++k) mix[k] += chunk[k];
      v.pos += n;
      if (fim || v.pos >= total) remover.push_back(i);
    }
    // Removed from the back, because erasing shifts the later indexes: with 0 and 2 to remove,
    // erasing 0 first would move voice 2 to index 1.
    for (auto it = remover.rbegin(); it != remover.rend(); ++it) vozes.erase(vozes.begin() + *it);
    const double f = volume * MASTER_GAIN;
    for (float& x : mix) x = std::clamp(static_cast<float>(x * f), -1.0f, 1.0f);
    return mix;
  }
};

// Applies the same random actions to the engine and to the model, then mixes one block in each and
// compares them. The fixed seed repeats the same run with the same standard library, so a reported
// step can be found again.
TEST(Mixer, MatchesTheLiteralRulesSampleForSample) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> amostra(-0.7f, 0.7f);
  ConjuntoSons sons;
  // Chosen around the edges: empty, shorter than the attack, equal to it, one frame either side of
  // a 512 block, and longer than a whole release.
  const std::vector<std::size_t> comprimentos = {0, 1, 7, 220, 511, 512, 513, 3000, 9000, 20011};
  for (std::size_t i = 0; i < comprimentos.size(); ++i) {
    auto v = std::make_shared<std::vector<float>>(2 * comprimentos[i]);
    for (float& x : *v) x = amostra(rng);
    sons["n" + std::to_string(i)] = {v, 44100};
  }
  MotorFalso m(sons);
  Modelo modelo;
  modelo.sons = sons;
  const std::vector<unsigned long> blocos = {1, 64, 256, 512, 1000, 2048};
  std::uniform_int_distribution<int> acao(0, 9), nota(0, static_cast<int>(comprimentos.size()) - 1);
  std::uniform_real_distribution<double> ganho(0.15, 1.0);
  for (int passo = 0; passo < 3000; ++passo) {
    const std::string n = "n" + std::to_string(nota(rng));
    switch (acao(rng)) {
      case 0:
      case 1: {
        const double g = acao(rng) < 5 ? 1.0 : ganho(rng);
        m.player->tocar(n, g);
        modelo.tocar(n, g);
        break;
      }
      case 2:
      case 3:
        m.player->soltar(n);
        modelo.soltar(n);
        break;
      case 4: {
        const bool a = acao(rng) < 5;
        m.player->set_sustain(a);
        modelo.set_sustain(a);
        break;
      }
      case 5:
        if (acao(rng) == 0) {
          // Goes up to 1.3 so that the upper limit of set_volume is exercised too; the model needs
          // only the min, as the lowest value is 0.195.
          const double vol = ganho(rng) * 1.3;
          m.player->set_volume(vol);
          modelo.volume = std::min(1.0, vol);
        }
        break;
      // Actions 6 to 9 change nothing, which lets voices run on through several blocks.
      default:
        break;
    }
    // Cycling through unequal sizes makes ramps and sample ends fall at changing places inside a
    // block.
    const unsigned long frames = blocos[static_cast<std::size_t>(passo) % blocos.size()];
    const auto esperado = modelo.bloco(frames);
    const auto obtido = m.bloco(frames);
    // Stops at the first difference, since later steps build on the same voices and would only
    // repeat it.
    ASSERT_EQ(m.player->num_notas_ativas(), modelo.vozes.size()) << "passo " << passo;
    for (std::size_t k = 0; k < esperado.size(); ++k) {
      ASSERT_EQ(obtido[k], esperado[k]) << "passo " << passo << " amostra " << k;
    }
  }
}

}  // namespace
}  // namespace quorvi::teste
