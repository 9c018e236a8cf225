// The engine: construction, the four GUI operations, and the block mixer on the audio thread.
// The device switch is in piano_player_conexao.cpp, its undo in piano_player_desfazer.cpp.
#include "audio/piano_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/constantes.h"

namespace quorvi {

namespace {

double limitar_volume(double v) { return std::max(0.0, std::min(1.0, v)); }

// One line on standard output naming the block's status flags. Built on the stack: this runs on
// the audio thread.
void reportar_status(unsigned long status) {
  static constexpr std::pair<unsigned long, const char*> nomes[] = {
      {STATUS_INPUT_UNDERFLOW, "input underflow"},   {STATUS_INPUT_OVERFLOW, "input overflow"},
      {STATUS_OUTPUT_UNDERFLOW, "output underflow"}, {STATUS_OUTPUT_OVERFLOW, "output overflow"},
      {STATUS_PRIMING_OUTPUT, "priming output"},
  };
  char linha[192] = "Status do stream de áudio:";
  bool algum = false;
  for (const auto& [bit, nome] : nomes) {
    if (status & bit) {
      std::strncat(linha, algum ? ", " : " ", sizeof linha - std::strlen(linha) - 1);
      std::strncat(linha, nome, sizeof linha - std::strlen(linha) - 1);
      algum = true;
    }
  }
  if (!algum) {
    std::snprintf(linha + std::strlen(linha), sizeof linha - std::strlen(linha), " 0x%lx", status);
  }
  std::puts(linha);
}

// Where the next voice will read, so that its frames are on their way from memory while this
// voice is mixed: held voices read fresh sample data every block, and that traffic is the cost.
struct Adiante {
  const float* dados = nullptr;
  std::size_t ultimo = 0;  // index of the last float that may be touched
};

// Unconditional on purpose: the compiler drops a prefetch that sits behind a branch.
inline void buscar_adiante(const Adiante& a, std::size_t k) {
#if defined(__SSE2__)
  _mm_prefetch(reinterpret_cast<const char*>(a.dados + std::min(k, a.ultimo)), _MM_HINT_T0);
#else
  (void)a;
  (void)k;
#endif
}

// mix[k] += float(double(src[k]) * ganho) for n samples: the gain product is taken in double and
// stored as float, like the ramps. A gain of exactly 1 leaves every sample as it is.
void somar_com_ganho(float* mix, const float* src, std::size_t n, double ganho, const Adiante& adiante) {
  std::size_t k = 0;
  if (ganho == 1.0) {
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
      buscar_adiante(adiante, k);
      _mm_storeu_ps(mix + k, _mm_add_ps(_mm_loadu_ps(mix + k), _mm_loadu_ps(src + k)));
      _mm_storeu_ps(mix + k + 4, _mm_add_ps(_mm_loadu_ps(mix + k + 4), _mm_loadu_ps(src + k + 4)));
      _mm_storeu_ps(mix + k + 8, _mm_add_ps(_mm_loadu_ps(mix + k + 8), _mm_loadu_ps(src + k + 8)));
      _mm_storeu_ps(mix + k + 12, _mm_add_ps(_mm_loadu_ps(mix + k + 12), _mm_loadu_ps(src + k + 12)));
    }
    for (; k + 8 <= n; k += 8) {
      _mm_storeu_ps(mix + k, _mm_add_ps(_mm_loadu_ps(mix + k), _mm_loadu_ps(src + k)));
      _mm_storeu_ps(mix + k + 4, _mm_add_ps(_mm_loadu_ps(mix + k + 4), _mm_loadu_ps(src + k + 4)));
    }
#endif
    for (; k < n; ++k) mix[k] += src[k];
    return;
  }
#if defined(__SSE2__)
  const __m128d g = _mm_set1_pd(ganho);
  // Four samples: each widened to double, multiplied, narrowed back, then summed in float.
  const auto quatro = [&](std::size_t i) {
    const __m128 a = _mm_loadu_ps(src + i);
    const __m128 p = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(a), g)),
                                   _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), g)));
    _mm_storeu_ps(mix + i, _mm_add_ps(_mm_loadu_ps(mix + i), p));
  };
  for (; k + 16 <= n; k += 16) {
    buscar_adiante(adiante, k);
    quatro(k);
    quatro(k + 4);
    quatro(k + 8);
    quatro(k + 12);
  }
  for (; k + 4 <= n; k += 4) quatro(k);
#endif
  for (; k < n; ++k) mix[k] += static_cast<float>(static_cast<double>(src[k]) * ganho);
}

}  // namespace

PianoPlayer::PianoPlayer(ConjuntoSons sons_iniciais, std::optional<int> dispositivo, double volume_inicial,
                         std::shared_ptr<AudioBackend> backend, std::shared_ptr<const Resampler> resampler)
    : _backend(backend ? std::move(backend) : criar_backend_portaudio()),
      _resampler(resampler ? std::move(resampler) : resampler_padrao()),
      som{std::move(sons_iniciais), SAMPLE_RATE_PADRAO, _attack_para(SAMPLE_RATE_PADRAO),
          _release_para(SAMPLE_RATE_PADRAO)},
      volume(limitar_volume(volume_inicial)),
      dispositivo_saida(dispositivo) {
  // Ready for any usual block size before the first stream runs; only a larger block grows it.
  _mix.resize(2 * 8192);
  active_notes.reserve(256);
  conectar_dispositivo(dispositivo);
}

PianoPlayer::~PianoPlayer() {
  // The helper runs the tasks it was given (undos included) to the end first.
  {
    std::lock_guard g(_lock_ajudante);
    _ajudante_encerrado = true;
  }
  _cv_ajudante.notify_all();
  if (_ajudante.joinable()) _ajudante.join();
  { std::lock_guard troca(_lock_troca); }  // a switch still under way ends first
  fechar_stream();
  if (_anterior) _fechar_guardado(*_anterior);
}

void PianoPlayer::_encaminhar(std::function<void()> tarefa) {
  std::unique_lock g(_lock_ajudante);
  if (_ajudante_encerrado) {
    g.unlock();
    tarefa();
    return;
  }
  if (!_ajudante.joinable()) _ajudante = std::thread([this] { _rodar_ajudante(); });
  _tarefas.push_back(std::move(tarefa));
  g.unlock();
  _cv_ajudante.notify_one();
}

void PianoPlayer::_rodar_ajudante() {
  std::unique_lock g(_lock_ajudante);
  for (;;) {
    _cv_ajudante.wait(g, [&] { return !_tarefas.empty() || _ajudante_encerrado; });
    if (_tarefas.empty()) return;
    std::function<void()> tarefa = std::move(_tarefas.front());
    _tarefas.pop_front();
    g.unlock();
    try {
      tarefa();
    } catch (...) {
    }
    tarefa = nullptr;  // what it held dies here, off the lock
    g.lock();
  }
}

void PianoPlayer::tocar(const std::string& nota, double ganho) {
  std::string nome = nota;       // made here, not under the lock
  std::vector<NotaAtiva> maior;  // a longer voice list, when the current one is full
  ConjuntoSons retidos;          // a failed attempt's set, once its last voice has ended
  bool taxa_errada = false;
  for (;;) {
    std::size_t cheia = 0;
    {
      std::lock_guard g(lock);
      if (active_notes.empty() && retidos.empty()) retidos.swap(_sons_retidos);
      auto it = som.sons.find(nota);
      if (it == som.sons.end()) break;
      if (it->second.sample_rate != som.sample_rate) {
        taxa_errada = true;
        break;
      }
      if (active_notes.size() == active_notes.capacity() && maior.capacity() > active_notes.size()) {
        for (auto& voz : active_notes) maior.push_back(std::move(voz));
        active_notes.swap(maior);  // the old buffer leaves with `maior`
      }
      if (active_notes.size() < active_notes.capacity()) {
        active_notes.push_back(NotaAtiva{std::move(nome), it->second.frames, 0, false, 0, false, ganho});
        break;
      }
      cheia = active_notes.size();
    }
    maior.clear();
    maior.reserve(std::max<std::size_t>(2 * cheia, 16));
  }
  if (!retidos.empty()) {
    // The only reference goes to the helper: one left here would free the set on this thread
    // whenever the helper drops its own first.
    auto s = std::make_shared<ConjuntoSons>(std::move(retidos));
    _encaminhar([s = std::move(s)]() mutable { s.reset(); });
  }
  if (taxa_errada) throw std::runtime_error("Taxa de amostragem incompatível em " + nota);
}

void PianoPlayer::soltar(const std::string& nota) {
  std::lock_guard g(lock);
  for (auto& voz : active_notes) {
    if (voz.nota != nota || voz.liberando) continue;
    if (sustain_ativo) {
      voz.pendente_liberacao = true;
    } else {
      voz.liberando = true;
      voz.liberacao_pos = 0;
    }
  }
}

void PianoPlayer::set_sustain(bool ativo) {
  std::lock_guard g(lock);
  const bool anterior = sustain_ativo;
  sustain_ativo = ativo;
  if (!(anterior && !ativo)) return;
  for (auto& voz : active_notes) {
    if (voz.pendente_liberacao && !voz.liberando) {
      voz.liberando = true;
      voz.liberacao_pos = 0;
      voz.pendente_liberacao = false;
    }
  }
}

void PianoPlayer::set_volume(double v) {
  std::lock_guard g(lock);
  volume = limitar_volume(v);
}

double PianoPlayer::obter_volume() const {
  std::lock_guard g(lock);
  return volume;
}

std::optional<int> PianoPlayer::obter_dispositivo_saida() const {
  std::lock_guard g(lock);
  return dispositivo_saida;
}

int PianoPlayer::obter_sample_rate() const {
  std::lock_guard g(lock);
  return som.sample_rate;
}

int PianoPlayer::obter_attack_samples() const {
  std::lock_guard g(lock);
  return som.attack_samples;
}

int PianoPlayer::obter_release_samples() const {
  std::lock_guard g(lock);
  return som.release_samples;
}

ConjuntoSons PianoPlayer::obter_sons() const {
  std::lock_guard troca(_lock_troca);  // the copy allocates: not under `lock`
  return som.sons;
}

std::size_t PianoPlayer::num_notas_ativas() const {
  std::lock_guard g(lock);
  return active_notes.size();
}

void PianoPlayer::fechar_stream() {
  std::unique_ptr<StreamSaida> s;
  {
    std::lock_guard g(lock);
    s = std::move(stream);
  }
  if (!s) return;
  try {
    s->stop();
  } catch (...) {
  }
  try {
    s->close();
  } catch (...) {
  }
}

// ---- Mixing -------------------------------------------------------------------------------------

void PianoPlayer::callback(float* outdata, unsigned long frames, unsigned long status) {
  if (status) reportar_status(status);
  std::lock_guard g(lock);
  const std::size_t n = static_cast<std::size_t>(frames) * 2;
  if (active_notes.empty()) {
    std::fill(outdata, outdata + n, 0.0f);
    return;
  }
  if (_mix.size() < n) _mix.resize(n);  // only when a larger block than any before arrives
  std::fill(_mix.begin(), _mix.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);

  // The voices that end are dropped in the same pass; the others keep their order.
  std::size_t mantidas = 0;
  for (std::size_t i = 0; i < active_notes.size(); ++i) {
    bool remover = false;
    _mixar_voz(active_notes[i], frames, remover, i + 1 < active_notes.size() ? &active_notes[i + 1] : nullptr);
    if (remover) continue;
    if (mantidas != i) active_notes[mantidas] = std::move(active_notes[i]);
    ++mantidas;
  }
  active_notes.erase(active_notes.begin() + static_cast<std::ptrdiff_t>(mantidas), active_notes.end());

  const double fator = volume * MASTER_GAIN;
  for (std::size_t k = 0; k < n; ++k) {
    const float v = static_cast<float>(static_cast<double>(_mix[k]) * fator);
    outdata[k] = std::clamp(v, -1.0f, 1.0f);
  }
}

void PianoPlayer::_mixar_voz(NotaAtiva& voz, unsigned long frames, bool& remover, const NotaAtiva* proxima) {
  const long long total = voz.data ? static_cast<long long>(voz.data->size() / 2) : 0;
  const long long remaining = total - voz.pos;
  if (remaining <= 0) {
    remover = true;
    return;
  }
  const long long to_copy = std::min(static_cast<long long>(frames), remaining);
  const float* src = voz.data->data() + 2 * voz.pos;
  float* mix = _mix.data();
  const int attack_samples = som.attack_samples;
  const int release_samples = som.release_samples;

  // With no next voice to fetch, the prefetches fall on this voice's own frames.
  Adiante adiante{src, static_cast<std::size_t>(2 * to_copy - 1)};
  if (proxima && proxima->data) {
    const long long resto = static_cast<long long>(proxima->data->size() / 2) - proxima->pos;
    if (resto > 0) {
      adiante.dados = proxima->data->data() + 2 * proxima->pos;
      adiante.ultimo = static_cast<std::size_t>(2 * std::min(static_cast<long long>(frames), resto) - 1);
    }
  }

  // Frames still inside the attack ramp; past it the factor is exactly 1.
  const long long no_ataque =
      voz.pos < attack_samples ? std::min(to_copy, static_cast<long long>(attack_samples) - voz.pos) : 0;

  if (!voz.liberando) {
    for (long long j = 0; j < no_ataque; ++j) {
      const double a = std::clamp(static_cast<double>(voz.pos + j) / attack_samples, 0.0, 1.0);
      for (int c = 0; c < 2; ++c) {
        const float x = static_cast<float>(static_cast<double>(src[2 * j + c]) * voz.ganho);
        mix[2 * j + c] += static_cast<float>(static_cast<double>(x) * a);
      }
    }
    somar_com_ganho(mix + 2 * no_ataque, src + 2 * no_ataque, static_cast<std::size_t>(2 * (to_copy - no_ataque)),
                    voz.ganho, adiante);
  } else {
    for (long long j = 0; j < to_copy; ++j) {
      const double a = j < no_ataque ? std::clamp(static_cast<double>(voz.pos + j) / attack_samples, 0.0, 1.0) : 1.0;
      const double r = release_samples > 0
                           ? std::clamp(1.0 - static_cast<double>(voz.liberacao_pos + j) / release_samples, 0.0, 1.0)
                           : 0.0;
      if (r == 0.0) break;  // the release is over: the rest of the block gets nothing from this voice
      for (int c = 0; c < 2; ++c) {
        float x = static_cast<float>(static_cast<double>(src[2 * j + c]) * voz.ganho);
        if (j < no_ataque) x = static_cast<float>(static_cast<double>(x) * a);
        mix[2 * j + c] += static_cast<float>(static_cast<double>(x) * r);
      }
    }
  }

  bool terminou_por_liberacao = false;
  if (voz.liberando) {
    voz.liberacao_pos += to_copy;
    terminou_por_liberacao = voz.liberacao_pos >= release_samples;
  }
  voz.pos += to_copy;
  remover = terminou_por_liberacao || voz.pos >= total;
}

}  // namespace quorvi
