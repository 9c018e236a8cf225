#include "midi/rt_midi_input.h"

#if QUORVI_COM_MIDI

#include <RtMidi.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/silencio_jack.h"

#if QUORVI_COM_JACK && defined(__UNIX_JACK__)
#include <jack/jack.h>
#define QUORVI_MIDI_JACK 1
#endif

namespace quorvi {

namespace {

#ifdef QUORVI_MIDI_JACK
// Whether a JACK server answers; never starts one. Asked before RtMidi tries, since RtMidi reports a
// missing server on the standard error stream before its error callback can be set.
bool servidor_jack_responde() {
  jack_status_t estado{};
  jack_client_t* cliente = jack_client_open(RtMidiInput::NOME_CLIENTE, JackNoStartServer, &estado);
  if (!cliente) return false;
  jack_client_close(cliente);
  return true;
}
#else
bool servidor_jack_responde() { return true; }
#endif

}  // namespace

struct RtMidiInput::Impl {
  std::vector<std::string> apis;

  // RtMidi calls `ao_receber` on its own thread; receber waits here for it.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MensagemMidi> fila;
  bool aberta = false;
  bool fechada = false;

  // Filled by RtMidi's error callback; with a callback set RtMidi reports instead of throwing
  // (and says nothing on the standard error stream).
  std::string erro;

  // Last member: destroyed first, which stops RtMidi's thread before the queue goes away.
  std::unique_ptr<RtMidiIn> entrada;

  static void ao_erro(RtMidiError::Type tipo, const std::string& texto, void* dados) {
    if (tipo == RtMidiError::WARNING || tipo == RtMidiError::DEBUG_WARNING) return;
    auto* impl = static_cast<Impl*>(dados);
    {
      std::lock_guard trava(impl->mutex);
      if (impl->erro.empty()) impl->erro = texto;
    }
    impl->cv.notify_all();
  }

  static void ao_receber(double, std::vector<unsigned char>* mensagem, void* dados) {
    auto* impl = static_cast<Impl*>(dados);
    {
      std::lock_guard trava(impl->mutex);
      if (impl->fechada || !mensagem || mensagem->empty()) return;
      impl->fila.push_back(*mensagem);
    }
    impl->cv.notify_one();
  }

  // Throws the error RtMidi reported since the last check, if any.
  void verificar(const char* contexto) {
    std::string texto;
    {
      std::lock_guard trava(mutex);
      texto = std::exchange(erro, {});
    }
    if (!texto.empty()) throw ErroMidi(std::string(contexto) + ": " + texto);
  }

  std::vector<std::string> nomes(RtMidiIn& in) {
    std::vector<std::string> r;
    const unsigned n = in.getPortCount();
    for (unsigned i = 0; i < n; ++i) r.push_back(in.getPortName(i));
    return r;
  }
};

RtMidiInput::RtMidiInput() : RtMidiInput(std::vector<std::string>{"alsa", "jack"}) {}

RtMidiInput::RtMidiInput(std::vector<std::string> apis) : _impl(std::make_unique<Impl>()) {
  _impl->apis = std::move(apis);
}

RtMidiInput::~RtMidiInput() = default;

std::vector<std::string> RtMidiInput::listar_portas() {
  std::vector<RtMidi::Api> compiladas;
  RtMidi::getCompiledApi(compiladas);
  _impl->entrada.reset();

  // ALSA always lists the kernel's "Midi Through" loopback first; a keyboard must come before it,
  // and an API that offers only the loopback gives way to the next one.
  const auto eh_loopback = [](const std::string& nome) { return nome.rfind("Midi Through", 0) == 0; };
  std::unique_ptr<RtMidiIn> reserva;
  std::vector<std::string> portas_reserva;
  for (const std::string& nome_api : _impl->apis) {
    const RtMidi::Api api = RtMidi::getCompiledApiByName(nome_api);
    if (std::find(compiladas.begin(), compiladas.end(), api) == compiladas.end()) continue;
    std::optional<SilencioJack> silencio;
    if (api == RtMidi::UNIX_JACK) {
      silencio.emplace();
      if (!servidor_jack_responde()) continue;
    }
    try {
      // Fails when the system cannot start, e.g. without /dev/snd/seq: no ports there.
      auto in = std::make_unique<RtMidiIn>(api, NOME_CLIENTE);
      in->setErrorCallback(&Impl::ao_erro, _impl.get());
      std::vector<std::string> portas = _impl->nomes(*in);
      _impl->verificar("Erro ao listar as portas MIDI");
      if (portas.empty()) continue;
      std::stable_partition(portas.begin(), portas.end(), [&](const std::string& n) { return !eh_loopback(n); });
      if (eh_loopback(portas.front())) {
        if (!reserva) {
          reserva = std::move(in);
          portas_reserva = std::move(portas);
        }
        continue;
      }
      _impl->entrada = std::move(in);
      return portas;
    } catch (const RtMidiError&) {
    } catch (const ErroMidi&) {
    }
  }
  if (reserva) {
    _impl->entrada = std::move(reserva);
    return portas_reserva;
  }
  return {};
}

void RtMidiInput::abrir(const std::string& nome_porta) {
  if (!_impl->entrada) listar_portas();
  if (!_impl->entrada) throw ErroMidi("Nenhuma porta MIDI de entrada encontrada.");
  RtMidiIn& in = *_impl->entrada;
  std::optional<SilencioJack> silencio;
  if (in.getCurrentApi() == RtMidi::UNIX_JACK) silencio.emplace();
  try {
    const std::vector<std::string> portas = _impl->nomes(in);
    const auto achada = std::find(portas.begin(), portas.end(), nome_porta);
    if (achada == portas.end()) throw ErroMidi("Porta MIDI não encontrada: " + nome_porta);
    {
      std::lock_guard trava(_impl->mutex);
      _impl->fila.clear();
      _impl->fechada = false;
    }
    // The callback goes first, or early messages would sit in RtMidi's own queue.
    in.setCallback(&Impl::ao_receber, _impl.get());
    in.openPort(static_cast<unsigned>(achada - portas.begin()), NOME_PORTA);
    _impl->verificar("Erro ao abrir a porta MIDI");
    if (!in.isPortOpen()) throw ErroMidi("Não foi possível abrir a porta MIDI: " + nome_porta);
    std::lock_guard trava(_impl->mutex);
    _impl->aberta = true;
  } catch (const RtMidiError& e) {
    throw ErroMidi("Erro ao abrir a porta MIDI: " + e.getMessage());
  }
}

std::optional<MensagemMidi> RtMidiInput::receber() {
  std::unique_lock trava(_impl->mutex);
  if (_impl->fechada) return std::nullopt;
  if (!_impl->aberta) throw ErroMidi("A porta MIDI não está aberta.");
  _impl->cv.wait(trava, [&] { return _impl->fechada || !_impl->fila.empty() || !_impl->erro.empty(); });
  if (_impl->fechada) return std::nullopt;
  if (!_impl->erro.empty()) {
    throw ErroMidi("Erro na porta MIDI: " + std::exchange(_impl->erro, {}));
  }
  MensagemMidi mensagem = std::move(_impl->fila.front());
  _impl->fila.pop_front();
  return mensagem;
}

void RtMidiInput::fechar() {
  {
    std::lock_guard trava(_impl->mutex);
    _impl->fechada = true;
    _impl->aberta = false;
    _impl->fila.clear();
  }
  _impl->cv.notify_all();
  if (!_impl->entrada) return;
  try {
    _impl->entrada->closePort();
  } catch (const RtMidiError&) {
  }
}

}  // namespace quorvi

#endif
