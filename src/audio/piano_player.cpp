#include "audio/piano_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/constantes.h"

namespace quorvi {

namespace {

int attack_para(int taxa) { return static_cast<int>(0.005 * taxa); }
int release_para(int taxa) { return static_cast<int>(0.15 * taxa); }

double limitar_volume(double v) { return std::max(0.0, std::min(1.0, v)); }

// One line on standard output naming the block's status flags. Built on the stack: this runs on
// the audio thread.
void reportar_status(unsigned long status) {
  static constexpr std::pair<unsigned long, const char*> nomes[] = {
      {STATUS_INPUT_UNDERFLOW, "input underflow"}, {STATUS_INPUT_OVERFLOW, "input overflow"},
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

std::string linha_erro(const std::optional<int>& dispositivo, int taxa, const ExtraSettings* extra,
                       const std::optional<std::string>& latency, const std::string& mensagem) {
  return "dispositivo=" + (dispositivo ? std::to_string(*dispositivo) : std::string("None")) + " " +
         std::to_string(taxa) + "Hz extra=" + (extra ? extra->descricao() : std::string("None")) +
         " latency=" + (latency ? *latency : std::string("None")) + ": " + mensagem;
}

}  // namespace

PianoPlayer::PianoPlayer(ConjuntoSons sons_iniciais, std::optional<int> dispositivo, double volume_inicial,
                         std::shared_ptr<AudioBackend> backend, std::shared_ptr<const Resampler> resampler)
    : _backend(backend ? std::move(backend) : criar_backend_portaudio()),
      _resampler(resampler ? std::move(resampler) : resampler_padrao()),
      sons(std::move(sons_iniciais)),
      sample_rate(SAMPLE_RATE_PADRAO),
      attack_samples(attack_para(sample_rate)),
      release_samples(release_para(sample_rate)),
      volume(limitar_volume(volume_inicial)),
      dispositivo_saida(dispositivo) {
  // Ready for any usual block size before the first stream runs; only a larger block grows it.
  _mix.resize(2 * 8192);
  active_notes.reserve(256);
  conectar_dispositivo(dispositivo);
}

PianoPlayer::~PianoPlayer() {
  std::vector<std::thread> reversoes;
  {
    std::lock_guard g(lock);
    reversoes = std::move(_reversoes);
  }
  for (auto& t : reversoes) t.join();
  { std::lock_guard troca(_lock_troca); }  // a switch still under way ends first
  fechar_stream();
}

void PianoPlayer::tocar(const std::string& nota, double ganho) {
  std::lock_guard g(lock);
  auto it = sons.find(nota);
  if (it == sons.end()) return;
  if (it->second.sample_rate != sample_rate) throw std::runtime_error("Taxa de amostragem incompatível em " + nota);
  active_notes.push_back(NotaAtiva{nota, it->second.frames, 0, false, 0, false, ganho});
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
  return sample_rate;
}

int PianoPlayer::obter_attack_samples() const {
  std::lock_guard g(lock);
  return attack_samples;
}

int PianoPlayer::obter_release_samples() const {
  std::lock_guard g(lock);
  return release_samples;
}

ConjuntoSons PianoPlayer::obter_sons() const {
  std::lock_guard g(lock);
  return sons;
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
    _mixar_voz(active_notes[i], frames, remover,
               i + 1 < active_notes.size() ? &active_notes[i + 1] : nullptr);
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

// ---- Device switching ---------------------------------------------------------------------------

bool PianoPlayer::_abandonada(int token) const { return token != 0 && _abandonadas.count(token) > 0; }

std::optional<int> PianoPlayer::_dispositivo_wasapi_padrao() {
  try {
    const int n = _backend->contar_host_apis();
    for (int i = 0; i < n; ++i) {
      const HostApiInfo api = _backend->host_api(i);
      if (api.nome.find("WASAPI") != std::string::npos && api.dispositivo_saida_padrao >= 0) {
        return api.dispositivo_saida_padrao;
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<const ExtraSettings>> PianoPlayer::_opcoes_extra_settings() {
  try {
    std::shared_ptr<const ExtraSettings> wasapi = _backend->criar_wasapi_stream_info();
    return {wasapi, nullptr};
  } catch (...) {
    return {nullptr};
  }
}

std::optional<int> PianoPlayer::_taxa_padrao_do_dispositivo(std::optional<int> indice_dispositivo) {
  try {
    const int i = indice_dispositivo ? *indice_dispositivo : _backend->dispositivo_saida_padrao();
    const std::vector<DispositivoInfo> lista = _backend->dispositivos();
    if (i < 0 || i >= static_cast<int>(lista.size())) return std::nullopt;
    return static_cast<int>(std::nearbyint(lista[static_cast<std::size_t>(i)].taxa_padrao));  // a half to even
  } catch (...) {
    return std::nullopt;
  }
}

double PianoPlayer::_latencia_alta_saida(std::optional<int> indice_dispositivo) {
  try {
    const int i = indice_dispositivo ? *indice_dispositivo : _backend->dispositivo_saida_padrao();
    const std::vector<DispositivoInfo> lista = _backend->dispositivos();
    if (i >= 0 && i < static_cast<int>(lista.size())) return lista[static_cast<std::size_t>(i)].latencia_alta_saida;
  } catch (...) {
  }
  return 0.0;  // the back-end then takes the device's own default high latency
}

PianoPlayer::SonsConvertidos PianoPlayer::_resamplear_sons(const ConjuntoSons& s, int taxa_atual,
                                                         int taxa_nova) const {
  if (taxa_atual == taxa_nova) return {s, attack_para(taxa_nova), release_para(taxa_nova)};
  const std::string mensagem = "Esse dispositivo só aceita " + std::to_string(taxa_nova) +
                               "Hz, mas o conversor de taxa de amostragem não está instalado. "
                               "Instale com: " + std::string(COMANDO_INSTALAR_CONVERSOR);
  try {
    if (!_resampler->disponivel()) {
      // The converter's own error is the cause that the message is chained to.
      (void)_resampler->converter({}, taxa_atual, taxa_nova);
      throw ConversorIndisponivel(MENSAGEM_CONVERSOR_INDISPONIVEL);
    }
    return {_resampler->converter_conjunto(s, taxa_atual, taxa_nova), attack_para(taxa_nova),
            release_para(taxa_nova)};
  } catch (const ConversorIndisponivel&) {
    std::throw_with_nested(std::runtime_error(mensagem));
  }
}

void PianoPlayer::conectar_dispositivo(std::optional<int> indice_dispositivo, int token) {
  std::lock_guard troca(_lock_troca);
  // The window's mark is consumed by the switch that carries its token.
  struct Limpeza {
    PianoPlayer& p;
    int token;
    ~Limpeza() {
      std::lock_guard g(p.lock);
      p._abandonadas.erase(token);
    }
  } limpeza{*this, token};

  int taxa_atual;
  {
    std::lock_guard g(lock);
    if (_abandonada(token)) throw ErroTrocaAbandonada();
    taxa_atual = sample_rate;
  }

  std::vector<int> taxas_candidatas{taxa_atual};
  for (std::optional<int> taxa : {_taxa_padrao_do_dispositivo(indice_dispositivo), std::optional<int>(48000),
                                  std::optional<int>(44100)}) {
    if (taxa && *taxa != 0 &&
        std::find(taxas_candidatas.begin(), taxas_candidatas.end(), *taxa) == taxas_candidatas.end()) {
      taxas_candidatas.push_back(*taxa);
    }
  }
  const std::optional<int> dispositivo_wasapi =
      indice_dispositivo ? std::nullopt : _dispositivo_wasapi_padrao();

  std::vector<Tentativa> tentativas;
  for (const auto& extra : _opcoes_extra_settings()) {
    const std::optional<int> dispositivo = extra && dispositivo_wasapi ? dispositivo_wasapi : indice_dispositivo;
    for (int taxa : taxas_candidatas) tentativas.push_back({dispositivo, taxa, extra, std::nullopt});
    for (int taxa : taxas_candidatas) tentativas.push_back({dispositivo, taxa, extra, std::string("high")});
  }

  std::vector<std::string> erros;
  for (const Tentativa& t : tentativas) {
    try {
      ConjuntoSons sons_da_tentativa;
      int taxa_agora, attack, release;
      {
        std::lock_guard g(lock);
        if (_abandonada(token)) throw ErroTrocaAbandonada();
        sons_da_tentativa = sons;
        taxa_agora = sample_rate;
        attack = attack_samples;
        release = release_samples;
      }
      if (t.taxa != taxa_agora) {
        SonsConvertidos c = _resamplear_sons(sons_da_tentativa, taxa_agora, t.taxa);
        sons_da_tentativa = std::move(c.sons);
        attack = c.attack_samples;
        release = c.release_samples;
      }
      _trocar_stream(t, std::move(sons_da_tentativa), attack, release, indice_dispositivo, token);
      return;
    } catch (const ErroTrocaAbandonada&) {
      throw;
    } catch (const std::exception& e) {
      erros.push_back(linha_erro(t.dispositivo, t.taxa, t.extra.get(), t.latency, e.what()));
    } catch (...) {
      erros.push_back(linha_erro(t.dispositivo, t.taxa, t.extra.get(), t.latency, "erro desconhecido"));
    }
  }

  std::string detalhe;
  const std::size_t inicio = erros.size() > 4 ? erros.size() - 4 : 0;
  for (std::size_t i = inicio; i < erros.size(); ++i) {
    if (i > inicio) detalhe += " | ";
    detalhe += erros[i];
  }
  throw std::runtime_error(
      "Não foi possível abrir o dispositivo de áudio em nenhuma combinação de taxa/configuração. "
      "Últimas tentativas: " +
      detalhe);
}

void PianoPlayer::_trocar_stream(const Tentativa& t, ConjuntoSons sons_novos, int attack_novo, int release_novo,
                                 std::optional<int> dispositivo_pedido, int token) {
  ConjuntoSons sons_antigos;
  int taxa_antiga, attack_antigo, release_antigo;
  {
    std::lock_guard g(lock);
    if (_abandonada(token)) throw ErroTrocaAbandonada();
    sons_antigos = std::move(sons);
    taxa_antiga = sample_rate;
    attack_antigo = attack_samples;
    release_antigo = release_samples;
    active_notes.clear();
    sons = std::move(sons_novos);
    sample_rate = t.taxa;
    attack_samples = attack_novo;
    release_samples = release_novo;
  }
  // Under the lock; the voices started on the set being dropped stay as they are.
  auto repor = [&] {
    sons = std::move(sons_antigos);
    sample_rate = taxa_antiga;
    attack_samples = attack_antigo;
    release_samples = release_antigo;
  };

  const ParametrosStream parametros{t.dispositivo, t.taxa, t.extra.get(), _latencia_alta_saida(t.dispositivo)};
  try {
    (void)_backend->formato_suportado(parametros);  // only asked; the opening decides
  } catch (...) {
  }

  std::unique_ptr<StreamSaida> novo_stream;
  try {
    novo_stream = _backend->abrir_stream(
        parametros, [this](float* saida, unsigned long frames, unsigned long status) { callback(saida, frames, status); });
    novo_stream->start();
  } catch (...) {
    {
      std::lock_guard g(lock);
      repor();
    }
    throw;
  }

  std::unique_ptr<StreamSaida> stream_antigo;
  bool abandonada = false;
  {
    std::lock_guard g(lock);
    if (_abandonada(token)) {
      abandonada = true;
      active_notes.clear();
      repor();
    } else {
      stream_antigo = std::move(stream);
      stream = std::move(novo_stream);
      if (token != 0) {
        _anterior = EstadoAnterior{token,          _geracao + 1,    std::move(sons_antigos), taxa_antiga,
                                   attack_antigo,  release_antigo,  dispositivo_saida,       _tentativa_atual};
      } else {
        _anterior.reset();
      }
      dispositivo_saida = dispositivo_pedido;
      _tentativa_atual = t;
      ++_geracao;
    }
  }

  if (abandonada) {
    // The new stream never became the engine's: it goes, and the old one plays on.
    try {
      novo_stream->stop();
      novo_stream->close();
    } catch (...) {
    }
    throw ErroTrocaAbandonada();
  }
  if (stream_antigo) {
    try {
      stream_antigo->stop();
      stream_antigo->close();
    } catch (...) {
    }
  }
}

// ---- Abandoned switches -------------------------------------------------------------------------

void PianoPlayer::abandonar_conexao(int token) {
  if (token == 0) return;
  std::lock_guard g(lock);
  if (_anterior && _anterior->token == token) {
    // That switch has already swapped its stream: undo it on a thread of its own.
    EstadoAnterior anterior = std::move(*_anterior);
    _anterior.reset();
    _reversoes.emplace_back([this, a = std::move(anterior)]() mutable { _reverter(std::move(a)); });
    return;
  }
  _abandonadas.insert(token);
}

void PianoPlayer::confirmar_conexao(int token) {
  std::lock_guard g(lock);
  if (_anterior && _anterior->token == token) _anterior.reset();
}

void PianoPlayer::_reverter(EstadoAnterior anterior) {
  std::lock_guard troca(_lock_troca);
  {
    std::lock_guard g(lock);
    if (_geracao != anterior.geracao) return;  // a later switch has taken over since
  }
  try {
    _trocar_stream(anterior.tentativa, std::move(anterior.sons), anterior.attack_samples, anterior.release_samples,
                   anterior.dispositivo_saida, 0);
  } catch (...) {
    // The previous device cannot be opened again: the engine stays where the switch left it.
  }
}

}  // namespace quorvi
