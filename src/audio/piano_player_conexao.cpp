// The engine's device switch: the attempt list, the rate conversion and the stream swap.
#include "audio/piano_player.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "base/constantes.h"

namespace quorvi {

namespace {

std::string linha_erro(const std::optional<int>& dispositivo, int taxa, const ExtraSettings* extra,
                       const std::optional<std::string>& latency, const std::string& mensagem) {
  return "dispositivo=" + (dispositivo ? std::to_string(*dispositivo) : std::string("None")) + " " +
         std::to_string(taxa) + "Hz extra=" + (extra ? extra->descricao() : std::string("None")) +
         " latency=" + (latency ? *latency : std::string("None")) + ": " + mensagem;
}

// The device's info, or of the default output device when none is given; none when it can't be read.
std::optional<DispositivoInfo> info_do_dispositivo(AudioBackend& backend, std::optional<int> indice) {
  try {
    if (!indice) indice = backend.dispositivo_saida_padrao();
    if (!indice) return std::nullopt;
    std::vector<DispositivoInfo> lista = backend.dispositivos();
    if (*indice < 0 || *indice >= static_cast<int>(lista.size())) return std::nullopt;
    return std::move(lista[static_cast<std::size_t>(*indice)]);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<int> PianoPlayer::_dispositivo_wasapi_padrao() {
  try {
    const int n = _backend->contar_host_apis();
    for (int i = 0; i < n; ++i) {
      const HostApiInfo api = _backend->host_api(i);
      if (api.nome.find("WASAPI") != std::string::npos && api.dispositivo_saida_padrao) {
        return api.dispositivo_saida_padrao;
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<const ExtraSettings>> PianoPlayer::_opcoes_extra_settings() {
#ifdef _WIN32
  try {
    std::shared_ptr<const ExtraSettings> wasapi = _backend->criar_wasapi_stream_info();
    return {wasapi, nullptr};
  } catch (...) {
  }
#endif
  return {nullptr};  // only Windows has the WASAPI stream info
}

std::optional<int> PianoPlayer::_taxa_padrao_do_dispositivo(std::optional<int> indice_dispositivo) {
  const std::optional<DispositivoInfo> info = info_do_dispositivo(*_backend, indice_dispositivo);
  if (!info) return std::nullopt;
  return static_cast<int>(std::nearbyint(info->taxa_padrao));  // a half to even
}

double PianoPlayer::_latencia_alta_saida(std::optional<int> indice_dispositivo) {
  const std::optional<DispositivoInfo> info = info_do_dispositivo(*_backend, indice_dispositivo);
  return info ? info->latencia_alta_saida : 0.0;  // 0: the back-end takes the device's own default high latency
}

PianoPlayer::SonsNaTaxa PianoPlayer::_resamplear_sons(const ConjuntoSons& s, int taxa_atual, int taxa_nova) const {
  if (taxa_atual == taxa_nova) return {s, taxa_nova, _attack_para(taxa_nova), _release_para(taxa_nova)};
  try {
    return {_resampler->converter_conjunto(s, taxa_atual, taxa_nova), taxa_nova, _attack_para(taxa_nova),
            _release_para(taxa_nova)};
  } catch (const ConversorIndisponivel&) {
    // The converter's own error is the cause that the message is chained to.
    std::throw_with_nested(std::runtime_error("Esse dispositivo só aceita " + std::to_string(taxa_nova) +
                                              "Hz, mas o conversor de taxa de amostragem não está instalado. "
                                              "Instale com: " +
                                              COMANDO_INSTALAR_CONVERSOR));
  }
}

namespace {

// The error of a switch that no attempt could open: the last four attempts' lines.
std::string mensagem_sem_combinacao(const std::vector<std::string>& erros) {
  std::string detalhe;
  const std::size_t inicio = erros.size() > 4 ? erros.size() - 4 : 0;
  for (std::size_t i = inicio; i < erros.size(); ++i) {
    if (i > inicio) detalhe += " | ";
    detalhe += erros[i];
  }
  return "Não foi possível abrir o dispositivo de áudio em nenhuma combinação de taxa/configuração. "
         "Últimas tentativas: " +
         detalhe;
}

}  // namespace

void PianoPlayer::conectar_dispositivo(std::optional<int> indice_dispositivo, int token) {
  std::lock_guard troca(_lock_troca);
  // The window's mark is consumed by the switch that carries its token.
  struct Limpeza {
    PianoPlayer& p;
    int token;
    ~Limpeza() {
      Marcas::node_type marca;  // freed after the lock
      std::lock_guard g(p.lock);
      marca = p._abandonadas.extract(token);
    }
  } limpeza{*this, token};

  int taxa_atual;
  bool abandonada;
  {
    std::lock_guard g(lock);
    abandonada = _abandonada(token);
    taxa_atual = som.sample_rate;
  }
  if (abandonada) throw ErroTrocaAbandonada();

  std::vector<std::string> erros;
  for (const Tentativa& t : _tentativas(indice_dispositivo, taxa_atual)) {
    try {
      _tentar(t, indice_dispositivo, token);
      return;
    } catch (const ErroTrocaAbandonada&) {
      throw;
    } catch (const std::exception& e) {
      erros.push_back(linha_erro(t.dispositivo, t.taxa, t.extra.get(), t.latency, e.what()));
    } catch (...) {
      erros.push_back(linha_erro(t.dispositivo, t.taxa, t.extra.get(), t.latency, "erro desconhecido"));
    }
  }
  throw std::runtime_error(mensagem_sem_combinacao(erros));
}

std::vector<int> PianoPlayer::_taxas_candidatas(std::optional<int> indice_dispositivo, int taxa_atual) {
  std::vector<int> taxas{taxa_atual};
  for (std::optional<int> taxa :
       {_taxa_padrao_do_dispositivo(indice_dispositivo), std::optional<int>(48000), std::optional<int>(44100)}) {
    if (taxa && *taxa != 0 && std::find(taxas.begin(), taxas.end(), *taxa) == taxas.end()) {
      taxas.push_back(*taxa);
    }
  }
  return taxas;
}

std::vector<PianoPlayer::Tentativa> PianoPlayer::_tentativas(std::optional<int> indice_dispositivo, int taxa_atual) {
  const std::vector<int> taxas = _taxas_candidatas(indice_dispositivo, taxa_atual);
  const std::optional<int> dispositivo_wasapi = indice_dispositivo ? std::nullopt : _dispositivo_wasapi_padrao();
  std::vector<Tentativa> tentativas;
  for (const auto& extra : _opcoes_extra_settings()) {
    const std::optional<int> dispositivo = extra && dispositivo_wasapi ? dispositivo_wasapi : indice_dispositivo;
    for (int taxa : taxas) tentativas.push_back({dispositivo, taxa, extra, std::nullopt});
    for (int taxa : taxas) tentativas.push_back({dispositivo, taxa, extra, std::string("high")});
  }
  return tentativas;
}

void PianoPlayer::_tentar(const Tentativa& t, std::optional<int> indice_dispositivo, int token) {
  SonsNaTaxa da_tentativa;
  bool abandonada;
  {
    std::lock_guard g(lock);
    abandonada = _abandonada(token);
    da_tentativa.sample_rate = som.sample_rate;
    da_tentativa.attack_samples = som.attack_samples;
    da_tentativa.release_samples = som.release_samples;
  }
  if (abandonada) throw ErroTrocaAbandonada();
  da_tentativa.sons = som.sons;  // only a switch writes it, and this one holds _lock_troca
  if (t.taxa != da_tentativa.sample_rate)
    da_tentativa = _resamplear_sons(da_tentativa.sons, da_tentativa.sample_rate, t.taxa);
  _trocar_stream(t, std::move(da_tentativa), indice_dispositivo, token);
}

void PianoPlayer::_trocar_stream(const Tentativa& t, SonsNaTaxa novo, std::optional<int> dispositivo_pedido,
                                 int token) {
  // What leaves the engine's state is moved into these and dies with them, off the lock.
  SonsNaTaxa antigo;     // the set in use before the install
  ConjuntoSons retidos;  // the set of an earlier attempt's voices, which the install ends
  if (!_instalar_sons(std::move(novo), token, antigo, retidos)) throw ErroTrocaAbandonada();
  std::unique_ptr<StreamSaida> novo_stream = _abrir_e_iniciar(t, antigo);
  std::optional<StreamSubstituido> substituido =
      _assumir_stream(t, std::move(novo_stream), antigo, dispositivo_pedido, token);
  if (!substituido) throw ErroTrocaAbandonada();
  if (substituido->nao_confirmado) _fechar_guardado(*substituido->nao_confirmado);

  // New stream started, old one stopped; it is closed right away when nothing can undo this swap,
  // else kept open until the window confirms the switch or it is undone. A stream whose stop
  // failed can't be restarted and is never closed.
  const bool parado = _parar_substituido(substituido->stream);
  if (token != 0) {
    _guardar_para_desfazer(token, std::move(*substituido), std::move(antigo));
  } else if (parado) {
    try {
      substituido->stream->close();
    } catch (...) {
    }
  }
}

bool PianoPlayer::_instalar_sons(SonsNaTaxa novo, int token, SonsNaTaxa& antigo, ConjuntoSons& retidos) {
  std::lock_guard g(lock);
  if (_abandonada(token)) return false;
  antigo = std::move(som);
  active_notes.clear();
  retidos.swap(_sons_retidos);
  som = std::move(novo);
  return true;
}

void PianoPlayer::_repor_sons(SonsNaTaxa& antigo) {
  // Voices started since the install keep sounding on the attempt's set, so the engine keeps that
  // set for them; with no voice it leaves in antigo.
  swap(som, antigo);
  if (!active_notes.empty()) _sons_retidos.swap(antigo.sons);
}

std::unique_ptr<StreamSaida> PianoPlayer::_abrir_e_iniciar(const Tentativa& t, SonsNaTaxa& antigo) {
  const ParametrosStream parametros{t.dispositivo, t.taxa, t.extra.get(), _latencia_alta_saida(t.dispositivo)};
  try {
    (void)_backend->formato_suportado(parametros);  // only asked; the opening decides
  } catch (...) {
  }
  try {
    std::unique_ptr<StreamSaida> novo = _backend->abrir_stream(
        parametros,
        [this](float* saida, unsigned long frames, unsigned long status) { callback(saida, frames, status); });
    novo->start();
    return novo;
  } catch (...) {
    {
      std::lock_guard g(lock);
      _repor_sons(antigo);
    }
    throw;
  }
}

std::optional<PianoPlayer::StreamSubstituido> PianoPlayer::_assumir_stream(const Tentativa& t,
                                                                           std::unique_ptr<StreamSaida> novo,
                                                                           SonsNaTaxa& antigo,
                                                                           std::optional<int> dispositivo_pedido,
                                                                           int token) {
  StreamSubstituido substituido;
  bool abandonada;
  {
    std::lock_guard g(lock);
    abandonada = _abandonada(token);
    if (abandonada) {
      active_notes.clear();
      _repor_sons(antigo);
    } else {
      substituido.stream = std::move(stream);
      stream = std::move(novo);
      if (_anterior) {
        substituido.nao_confirmado = std::move(_anterior);
        _anterior.reset();
      }
      substituido.dispositivo = dispositivo_saida;
      substituido.tentativa = _tentativa_atual;
      dispositivo_saida = dispositivo_pedido;
      _tentativa_atual = t;
      substituido.geracao = ++_geracao;
    }
  }
  if (abandonada) {
    // The new stream never became the engine's: it goes, and the old one plays on.
    _parar_e_fechar(std::move(novo));
    return std::nullopt;
  }
  return substituido;
}

bool PianoPlayer::_parar_substituido(std::unique_ptr<StreamSaida>& s) {
  if (s) {
    try {
      s->stop();
      return true;
    } catch (...) {
    }
  }
  _sem_parada.push_back(std::move(s));
  return false;
}

void PianoPlayer::_guardar_para_desfazer(int token, StreamSubstituido substituido, SonsNaTaxa antigo) {
  std::optional<EstadoAnterior> desfazer_agora;
  Marcas::node_type marca;
  {
    std::lock_guard g(lock);
    _anterior.emplace(EstadoAnterior{token, substituido.geracao, std::move(antigo), substituido.dispositivo,
                                     std::move(substituido.tentativa), std::move(substituido.stream)});
    if (_abandonada(token)) {
      // The window gave up while the old stream was being stopped: this switch undoes itself.
      desfazer_agora = std::move(_anterior);
      _anterior.reset();
      marca = _abandonadas.extract(token);
    }
  }
  if (desfazer_agora) {
    _reverter(std::move(*desfazer_agora), marca.mapped());
    throw ErroTrocaAbandonada();
  }
}

}  // namespace quorvi
