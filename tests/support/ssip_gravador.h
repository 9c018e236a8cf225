// A small speech-dispatcher stand-in: serves the SSIP text protocol on a private Unix socket
// and keeps every text that a client speaks, so tests can read back what the program said.
// Point a client at it with SPEECHD_ADDRESS=<endereco()>.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::teste {

struct FalaSsip {
  std::string texto;       // UTF-8, as the client sent it (dot escapes undone)
  std::string prioridade;  // the priority set before it ("important", "text", ...); empty when none was set
};

class SsipGravador {
 public:
  // Listens at once on a socket in a fresh folder under the temporary directory; throws when it can't.
  SsipGravador();
  ~SsipGravador();
  SsipGravador(const SsipGravador&) = delete;
  SsipGravador& operator=(const SsipGravador&) = delete;

  const std::string& caminho() const { return _caminho; }
  // The SPEECHD_ADDRESS value that reaches this peer.
  std::string endereco() const { return "unix_socket:" + _caminho; }

  std::vector<FalaSsip> falas() const;
  std::vector<std::string> textos() const;
  // Every command line received outside message data, in order, without the line end.
  std::vector<std::string> comandos() const;
  int conexoes_aceitas() const;
  // Connections that introduced themselves as clients (SET self CLIENT_NAME).
  int clientes() const;

  // Waits until at least n texts were spoken; false when the time ran out first.
  bool esperar_falas(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(5)) const;

  // Closes every client connection now (as a restarted server would); keeps listening.
  void derrubar_conexoes();
  // When set, a SPEAK command closes that connection instead of answering.
  void derrubar_ao_falar(bool ligar);
  // While paused the peer takes connections and keeps what arrives, but answers nothing, as a
  // stopped server whose sockets still take data; on resume it answers everything kept, in order.
  void pausar(bool ligar);
  // Waits until at least n lines wait unanswered in a pause; false when the time ran out first.
  bool esperar_retidas(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(5)) const;
  // Waits until exactly n client connections are open; false when the time ran out first.
  bool esperar_abertas(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(5)) const;
  // Stops listening, closes everything and removes the socket; the destructor does it too.
  void parar();
  // After parar(), listens again at the same path, as a server started anew; what was recorded stays.
  void voltar();

 private:
  struct Cliente;
  bool _escutar();  // binds the socket and starts the serving thread
  void _servir();
  bool _tratar_linha(Cliente& cliente, std::string linha);  // false: close this client
  void _acordar();

  std::string _pasta;
  std::string _caminho;
  int _escuta = -1;
  int _despertar[2] = {-1, -1};  // pipe that wakes the serving thread

  mutable std::mutex _mutex;
  mutable std::condition_variable _mudou;
  std::vector<FalaSsip> _falas;
  std::vector<std::string> _comandos;
  int _aceitas = 0;
  bool _derrubar_ao_falar = false;
  bool _pausado = false;
  std::size_t _retidas = 0;         // complete lines kept unanswered by the pause
  std::size_t _abertas = 0;         // client connections open now
  unsigned _pedidos_derrubar = 0;   // asked by the test
  unsigned _derrubadas_feitas = 0;  // done by the serving thread
  bool _parar = false;

  std::thread _thread;
};

}  // namespace quorvi::teste
