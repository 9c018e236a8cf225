// A JACK MIDI keyboard for the tests: sends the messages given on the command line, in order,
// once its output port is connected, then stays until it is ended (SIGTERM or SIGINT, which
// close the client properly, so the server is not left waiting for it).
//   quorvi_enviador_midi_jack <client name> <message as hex bytes, e.g. 903c7f> ...
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Envio {
  jack_port_t* porta = nullptr;
  std::vector<std::vector<unsigned char>> mensagens;
  std::atomic<std::size_t> proxima{0};
  int ciclos_conectada = 0;
};

int processar(jack_nframes_t quadros, void* dados) {
  auto* envio = static_cast<Envio*>(dados);
  void* buffer = jack_port_get_buffer(envio->porta, quadros);
  jack_midi_clear_buffer(buffer);
  if (jack_port_connected(envio->porta) <= 0) return 0;
  // A few cycles' grace so the reader has its callback in place.
  if (++envio->ciclos_conectada < 20) return 0;
  std::size_t i = envio->proxima.load();
  for (jack_nframes_t t = 0; t < 16 && t < quadros && i < envio->mensagens.size(); ++t, ++i) {
    const auto& m = envio->mensagens[i];
    if (jack_midi_event_write(buffer, t, m.data(), m.size()) != 0) break;
  }
  envio->proxima.store(i);
  return 0;
}

bool ler_hex(const std::string& texto, std::vector<unsigned char>& bytes) {
  if (texto.empty() || texto.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < texto.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(texto.substr(i, 2), nullptr, 16)));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: %s <cliente> <mensagem hex> ...\n", argv[0]);
    return 2;
  }
  sigset_t fim;
  sigemptyset(&fim);
  sigaddset(&fim, SIGTERM);
  sigaddset(&fim, SIGINT);
  pthread_sigmask(SIG_BLOCK, &fim, nullptr);  // before JACK starts its threads

  Envio envio;
  for (int i = 2; i < argc; ++i) {
    std::vector<unsigned char> bytes;
    if (!ler_hex(argv[i], bytes)) {
      std::fprintf(stderr, "mensagem inválida: %s\n", argv[i]);
      return 2;
    }
    envio.mensagens.push_back(std::move(bytes));
  }
  jack_client_t* cliente = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (!cliente) {
    std::fprintf(stderr, "servidor JACK indisponível\n");
    return 1;
  }
  envio.porta = jack_port_register(cliente, "saida", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!envio.porta || jack_set_process_callback(cliente, processar, &envio) != 0 ||
      jack_activate(cliente) != 0) {
    std::fprintf(stderr, "não foi possível criar a porta\n");
    return 1;
  }
  std::printf("pronto\n");
  std::fflush(stdout);
  bool avisado = false;
  const timespec passo{0, 10'000'000};
  for (;;) {
    if (sigtimedwait(&fim, nullptr, &passo) > 0) break;
    if (!avisado && envio.proxima.load() >= envio.mensagens.size()) {
      std::printf("enviado\n");
      std::fflush(stdout);
      avisado = true;
    }
  }
  jack_client_close(cliente);
  return 0;
}
