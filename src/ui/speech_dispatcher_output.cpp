#include "ui/speech_dispatcher_output.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#if QUORVI_COM_FALA
#include <fcntl.h>
#include <libspeechd.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace quorvi {

#if QUORVI_COM_FALA

namespace {

using Relogio = std::chrono::steady_clock;

// An unreachable host gets this long to take the connection.
constexpr int ESPERA_CONEXAO_MS = 2000;

struct Pedido {
  std::string texto;
  bool interromper = true;
};

struct LiberaEndereco {
  void operator()(SPDConnectionAddress* e) const { SPDConnectionAddress__free(e); }
};
using Endereco = std::unique_ptr<SPDConnectionAddress, LiberaEndereco>;

bool conecta(int fd, const sockaddr* endereco, socklen_t tamanho) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::connect(fd, endereco, tamanho) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, ESPERA_CONEXAO_MS) != 1) return false;
  int erro = 0;
  socklen_t n = sizeof(erro);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &n) == 0 && erro == 0;
}

// Whether something listens at the address. Checked before libspeechd tries, because its failed
// open leaks a little memory each time, and it waits without limit on an unreachable host.
bool alcancavel(const SPDConnectionAddress& endereco) {
  if (endereco.method == SPD_METHOD_UNIX_SOCKET) {
    if (!endereco.unix_socket_name) return false;
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    const std::size_t n = std::strlen(endereco.unix_socket_name);
    if (n >= sizeof(un.sun_path)) return false;
    std::memcpy(un.sun_path, endereco.unix_socket_name, n + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = conecta(fd, reinterpret_cast<const sockaddr*>(&un), sizeof(un));
    ::close(fd);
    return ok;
  }
  if (endereco.method == SPD_METHOD_INET_SOCKET) {
    if (!endereco.inet_socket_host) return false;
    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    dica.ai_flags = AI_NUMERICSERV;
    addrinfo* lista = nullptr;
    const std::string porta = std::to_string(endereco.inet_socket_port);
    if (getaddrinfo(endereco.inet_socket_host, porta.c_str(), &dica, &lista) != 0) return false;
    bool ok = false;
    for (addrinfo* a = lista; a && !ok; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      ok = conecta(fd, a->ai_addr, a->ai_addrlen);
      ::close(fd);
    }
    freeaddrinfo(lista);
    return ok;
  }
  return false;
}

class Conexao {
 public:
  // Throws when no server answers at the address. A server that takes the connection and never
  // answers holds this call (and so the worker) until it answers or goes away.
  explicit Conexao(const SPDConnectionAddress& endereco) {
    if (!alcancavel(endereco)) throw std::runtime_error("Nenhum servidor de fala responde.");
    char* erro = nullptr;
    // No autospawn: starting a server may take seconds, and the screen reader already runs one.
    _spd = spd_open2("quorvi-piano", "main", nullptr, SPD_MODE_SINGLE, const_cast<SPDConnectionAddress*>(&endereco), 0,
                     &erro);
    std::free(erro);
    if (!_spd) throw std::runtime_error("Não foi possível conectar ao servidor de fala.");
  }
  ~Conexao() { spd_close(_spd); }
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  bool cancelar() { return spd_cancel(_spd) == 0; }
  // Speaking as "important" after a cancel cuts off whatever is being said (also by the screen
  // reader) and starts the new text at once.
  bool dizer(const Pedido& p) { return spd_say(_spd, p.interromper ? SPD_IMPORTANT : SPD_TEXT, p.texto.c_str()) >= 0; }

 private:
  SPDConnection* _spd = nullptr;
};

}  // namespace

struct SpeechDispatcherOutput::Estado {
  std::mutex mutex;
  std::condition_variable mudou;
  std::optional<Pedido> pendente;  // the newest text not yet taken by the worker
  bool parar = false;
  bool terminou = false;
  Endereco endereco;  // read where the output is made: the worker never reads the environment
};

class SpeechDispatcherOutput::Trabalhador {
 public:
  explicit Trabalhador(std::shared_ptr<Estado> estado) : _estado(std::move(estado)) {}

  void executar() {
    // Writing to a server that went away raises SIGPIPE, which would end the program; on this
    // thread the write just fails.
    sigset_t so_pipe;
    sigemptyset(&so_pipe);
    sigaddset(&so_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &so_pipe, nullptr);

    // Connected from the start, so the first text need not wait for the greeting.
    _ligar();
    while (auto pedido = _esperar_pedido()) _atender(std::move(*pedido));
    _conexao.reset();
    {
      std::lock_guard lock(_estado->mutex);
      _estado->terminou = true;
    }
    _estado->mudou.notify_all();
  }

 private:
  std::optional<Pedido> _esperar_pedido() {
    std::unique_lock lock(_estado->mutex);
    _estado->mudou.wait(lock, [&] { return _estado->pendente || _estado->parar; });
    if (_estado->parar) return std::nullopt;
    std::optional<Pedido> p = std::move(_estado->pendente);
    _estado->pendente.reset();
    return p;
  }

  // After a call that may have waited on the server: a text handed over meanwhile replaces this
  // one. False when the output is being closed.
  bool _tomar_mais_novo(Pedido& p) {
    std::lock_guard lock(_estado->mutex);
    if (_estado->parar) return false;
    if (_estado->pendente) {
      p = std::move(*_estado->pendente);
      _estado->pendente.reset();
    }
    return true;
  }

  void _atender(Pedido p) {
    // A connection that worked before may have met a restarted server: one new connection, one
    // more try. A fresh one that fails is not tried again for this text.
    const int tentativas = _conexao ? 2 : 1;
    for (int i = 0; i < tentativas; ++i) {
      if (!_ligar()) return;  // no server: the text is dropped
      if (_falar(p)) return;
      _conexao.reset();
    }
    _adiar();
  }

  // True when the text was spoken, or given up because the output is closing.
  bool _falar(Pedido& p) {
    if (!_tomar_mais_novo(p)) return true;
    if (p.interromper && !_conexao->cancelar()) return false;
    if (!_tomar_mais_novo(p)) return true;
    return _conexao->dizer(p);
  }

  bool _ligar() {
    if (_conexao) return true;
    if (Relogio::now() < _proxima_tentativa) return false;
    try {
      _conexao = std::make_unique<Conexao>(*_estado->endereco);
    } catch (...) {
      _adiar();
      return false;
    }
    _espera = ESPERA_RECONEXAO_MINIMA;
    return true;
  }

  void _adiar() {
    _proxima_tentativa = Relogio::now() + _espera;
    _espera = std::min(_espera * 2, ESPERA_RECONEXAO_MAXIMA);
  }

  std::shared_ptr<Estado> _estado;
  std::unique_ptr<Conexao> _conexao;
  Relogio::time_point _proxima_tentativa{};
  std::chrono::milliseconds _espera = ESPERA_RECONEXAO_MINIMA;
};

SpeechDispatcherOutput::SpeechDispatcherOutput() : _estado(std::make_shared<Estado>()) {
  char* erro = nullptr;
  _estado->endereco.reset(spd_get_default_address(&erro));
  std::free(erro);
  if (!_estado->endereco) throw std::runtime_error("Endereço do servidor de fala inválido.");
  _trabalhador = std::thread([estado = _estado] { Trabalhador(estado).executar(); });
}

SpeechDispatcherOutput::~SpeechDispatcherOutput() {
  std::unique_lock lock(_estado->mutex);
  _estado->parar = true;
  _estado->pendente.reset();
  _estado->mudou.notify_all();
  const bool terminou = _estado->mudou.wait_for(lock, ESPERA_ENCERRAR, [&] { return _estado->terminou; });
  lock.unlock();
  if (terminou) {
    _trabalhador.join();
  } else {
    _trabalhador.detach();
  }
}

void SpeechDispatcherOutput::falar(const std::string& texto, bool interromper) {
  {
    std::lock_guard lock(_estado->mutex);
    _estado->pendente = Pedido{texto, interromper};
  }
  _estado->mudou.notify_all();
}

#else

struct SpeechDispatcherOutput::Estado {};

SpeechDispatcherOutput::SpeechDispatcherOutput() {
  throw std::runtime_error("Este programa foi compilado sem suporte à fala.");
}

SpeechDispatcherOutput::~SpeechDispatcherOutput() = default;

void SpeechDispatcherOutput::falar(const std::string&, bool) {}

#endif

}  // namespace quorvi
