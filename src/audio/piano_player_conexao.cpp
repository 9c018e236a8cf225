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

PianoPlayer::SonsConvertidos PianoPlayer::_resamplear_sons(const ConjuntoSons& s, int taxa_atual, int taxa_nova) const {
  if (taxa_atual == taxa_nova) return {s, _attack_para(taxa_nova), _release_para(taxa_nova)};
  try {
    return {_resampler->converter_conjunto(s, taxa_atual, taxa_nova), _attack_para(taxa_nova),
            _release_para(taxa_nova)};
  } catch (const ConversorIndisponivel&) {
    // The converter's own error is the cause that the message is chained to.
    std::throw_with_nested(std::runtime_error("Esse dispositivo só aceita " + std::to_string(taxa_nova) +
                                              "Hz, mas o conversor de taxa de amostragem não está instalado. "
                                              "Instale com: " +
                                              COMANDO_INSTALAR_CONVERSOR));
  }
}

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
    taxa_atual = sample_rate;
  }
  if (abandonada) throw ErroTrocaAbandonada();

  std::vector<int> taxas_candidatas{taxa_atual};
  for (std::optional<int> taxa :
       {_taxa_padrao_do_dispositivo(indice_dispositivo), std::optional<int>(48000), std::optional<int>(44100)}) {
    if (taxa && *taxa != 0 &&
        std::find(taxas_candidatas.begin(), taxas_candidatas.end(), *taxa) == taxas_candidatas.end()) {
      taxas_candidatas.push_back(*taxa);
    }
  }
  const std::optional<int> dispositivo_wasapi = indice_dispositivo ? std::nullopt : _dispositivo_wasapi_padrao();

  std::vector<Tentativa> tentativas;
  for (const auto& extra : _opcoes_extra_settings()) {
    const std::optional<int> dispositivo = extra && dispositivo_wasapi ? dispositivo_wasapi : indice_dispositivo;
    for (int taxa : taxas_candidatas) tentativas.push_back({dispositivo, taxa, extra, std::nullopt});
    for (int taxa : taxas_candidatas) tentativas.push_back({dispositivo, taxa, extra, std::string("high")});
  }

  std::vector<std::string> erros;
  for (const Tentativa& t : tentativas) {
    try {
      int taxa_agora, attack, release;
      bool abandonada_agora;
      {
        std::lock_guard g(lock);
        abandonada_agora = _abandonada(token);
        taxa_agora = sample_rate;
        attack = attack_samples;
        release = release_samples;
      }
      if (abandonada_agora) throw ErroTrocaAbandonada();
      ConjuntoSons sons_da_tentativa = sons;  // only a switch writes it, and this one holds _lock_troca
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
  // What leaves the engine's state is moved into these and dies with them, off the lock.
  ConjuntoSons sons_antigos;  // the set in use before the install
  ConjuntoSons retidos;       // the set of an earlier attempt's voices, which the install ends
  int taxa_antiga, attack_antigo, release_antigo;
  bool abandonada;
  {
    std::lock_guard g(lock);
    abandonada = _abandonada(token);
    if (!abandonada) {
      sons_antigos = std::move(sons);
      taxa_antiga = sample_rate;
      attack_antigo = attack_samples;
      release_antigo = release_samples;
      active_notes.clear();
      retidos.swap(_sons_retidos);
      sons = std::move(sons_novos);
      sample_rate = t.taxa;
      attack_samples = attack_novo;
      release_samples = release_novo;
    }
  }
  if (abandonada) throw ErroTrocaAbandonada();
  // Under the lock. Voices started since the install keep sounding on the attempt's set, so the
  // engine keeps that set for them; with no voice it leaves in sons_antigos.
  auto repor = [&] {
    std::swap(sons, sons_antigos);
    sample_rate = taxa_antiga;
    attack_samples = attack_antigo;
    release_samples = release_antigo;
    if (!active_notes.empty()) _sons_retidos.swap(sons_antigos);
  };

  const ParametrosStream parametros{t.dispositivo, t.taxa, t.extra.get(), _latencia_alta_saida(t.dispositivo)};
  try {
    (void)_backend->formato_suportado(parametros);  // only asked; the opening decides
  } catch (...) {
  }

  std::unique_ptr<StreamSaida> novo_stream;
  try {
    novo_stream = _backend->abrir_stream(parametros, [this](float* saida, unsigned long frames, unsigned long status) {
      callback(saida, frames, status);
    });
    novo_stream->start();
  } catch (...) {
    {
      std::lock_guard g(lock);
      repor();
    }
    throw;
  }

  std::unique_ptr<StreamSaida> stream_antigo;
  std::optional<EstadoAnterior> substituido;  // the undo of an earlier switch that nobody confirmed
  std::optional<int> dispositivo_antigo;
  Tentativa tentativa_antiga;
  unsigned long long geracao = 0;
  {
    std::lock_guard g(lock);
    abandonada = _abandonada(token);
    if (abandonada) {
      active_notes.clear();
      repor();
    } else {
      stream_antigo = std::move(stream);
      stream = std::move(novo_stream);
      if (_anterior) {
        substituido = std::move(_anterior);
        _anterior.reset();
      }
      dispositivo_antigo = dispositivo_saida;
      tentativa_antiga = _tentativa_atual;
      dispositivo_saida = dispositivo_pedido;
      _tentativa_atual = t;
      geracao = ++_geracao;
    }
  }

  if (abandonada) {
    // The new stream never became the engine's: it goes, and the old one plays on.
    _parar_e_fechar(std::move(novo_stream));
    throw ErroTrocaAbandonada();
  }
  if (substituido) _fechar_guardado(*substituido);

  // New stream started, old one stopped; it is closed right away when nothing can undo this swap,
  // else kept open until the window confirms the switch or it is undone. A stream whose stop
  // failed can't be restarted and is never closed.
  bool parado = false;
  if (stream_antigo) {
    try {
      stream_antigo->stop();
      parado = true;
    } catch (...) {
    }
  }
  if (!parado) _sem_parada.push_back(std::move(stream_antigo));
  if (token == 0) {
    if (stream_antigo) {
      try {
        stream_antigo->close();
      } catch (...) {
      }
    }
    return;
  }

  std::optional<EstadoAnterior> desfazer_agora;
  Marcas::node_type marca;
  {
    std::lock_guard g(lock);
    _anterior.emplace(EstadoAnterior{token, geracao, std::move(sons_antigos), taxa_antiga, attack_antigo,
                                     release_antigo, dispositivo_antigo, std::move(tentativa_antiga),
                                     std::move(stream_antigo)});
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
