#include "ui/speech_dispatcher_output.h"

#include <cerrno>
#include <stdexcept>

#if __has_include(<libspeechd.h>)
#define QUORVI_COM_LIBSPEECHD 1
#include <fcntl.h>
#include <libspeechd.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace quorvi {

#ifdef QUORVI_COM_LIBSPEECHD

namespace {

// A server that stops answering must not freeze the window: its replies get this long.
constexpr int ESPERA_RESPOSTA_S = 2;

// Writing to a server that went away raises SIGPIPE, which would end the program. Block it on
// this thread for the call and swallow one that the call caused.
class GuardaSigpipe {
 public:
  GuardaSigpipe() {
    sigset_t so_pipe;
    sigemptyset(&so_pipe);
    sigaddset(&so_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &so_pipe, &_anterior);
    sigset_t pendentes;
    sigpending(&pendentes);
    _ja_pendente = sigismember(&pendentes, SIGPIPE) == 1;
  }
  ~GuardaSigpipe() {
    if (!_ja_pendente) {
      sigset_t pendentes;
      sigpending(&pendentes);
      if (sigismember(&pendentes, SIGPIPE) == 1) {
        sigset_t so_pipe;
        sigemptyset(&so_pipe);
        sigaddset(&so_pipe, SIGPIPE);
        const timespec zero{0, 0};
        sigtimedwait(&so_pipe, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &_anterior, nullptr);
  }
  GuardaSigpipe(const GuardaSigpipe&) = delete;
  GuardaSigpipe& operator=(const GuardaSigpipe&) = delete;

 private:
  sigset_t _anterior;
  bool _ja_pendente = false;
};

bool conecta(int fd, const sockaddr* endereco, socklen_t tamanho) {
  // Non-blocking, so an unreachable host can't hold the window up.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::connect(fd, endereco, tamanho) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, ESPERA_RESPOSTA_S * 1000) != 1) return false;
  int erro = 0;
  socklen_t n = sizeof(erro);
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &n) == 0 && erro == 0;
}

// Whether something listens at the address. Checked before libspeechd tries, because its
// failed open leaks a little memory each time, and it waits without limit on an unreachable host.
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

}  // namespace

struct SpeechDispatcherOutput::Conexao {
  SPDConnection* spd = nullptr;

  ~Conexao() {
    if (spd) spd_close(spd);
  }

  // Throws when no server answers at the address.
  static std::unique_ptr<Conexao> abrir() {
    char* erro = nullptr;
    SPDConnectionAddress* endereco = spd_get_default_address(&erro);
    std::free(erro);
    erro = nullptr;
    if (!endereco) throw std::runtime_error("Endereço do servidor de fala inválido.");
    if (!alcancavel(*endereco)) {
      SPDConnectionAddress__free(endereco);
      throw std::runtime_error("Nenhum servidor de fala responde.");
    }
    // No autospawn: starting a server may take seconds, and the screen reader already runs one.
    SPDConnection* spd = spd_open2("quorvi-piano", "main", nullptr, SPD_MODE_SINGLE, endereco, 0, &erro);
    SPDConnectionAddress__free(endereco);
    std::free(erro);
    if (!spd) throw std::runtime_error("Não foi possível conectar ao servidor de fala.");
    auto conexao = std::make_unique<Conexao>();
    conexao->spd = spd;
    const timeval espera{ESPERA_RESPOSTA_S, 0};
    setsockopt(spd->socket, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof(espera));
    setsockopt(spd->socket, SOL_SOCKET, SO_SNDTIMEO, &espera, sizeof(espera));
    return conexao;
  }

  bool falar(const std::string& texto, bool interromper) {
    // Cancelling our own speech first, then speaking as "important", cuts off whatever is
    // being said (also by the screen reader) and starts the new text at once.
    if (interromper && spd_cancel(spd) != 0) return false;
    return spd_say(spd, interromper ? SPD_IMPORTANT : SPD_TEXT, texto.c_str()) >= 0;
  }
};

SpeechDispatcherOutput::SpeechDispatcherOutput() {
  GuardaSigpipe guarda;
  _conexao = Conexao::abrir();
}

SpeechDispatcherOutput::~SpeechDispatcherOutput() {
  GuardaSigpipe guarda;
  _conexao.reset();
}

void SpeechDispatcherOutput::falar(const std::string& texto, bool interromper) {
  GuardaSigpipe guarda;
  const bool conexao_antiga = _conexao != nullptr;
  if (!_conexao) _conexao = Conexao::abrir();
  if (_conexao->falar(texto, interromper)) return;
  _conexao.reset();
  if (conexao_antiga) {
    // The server may have been restarted: one new connection, one more try.
    _conexao = Conexao::abrir();
    if (_conexao->falar(texto, interromper)) return;
    _conexao.reset();
  }
  throw std::runtime_error("O servidor de fala não aceitou o texto.");
}

#else

struct SpeechDispatcherOutput::Conexao {};

SpeechDispatcherOutput::SpeechDispatcherOutput() {
  throw std::runtime_error("Este programa foi compilado sem suporte à fala.");
}

SpeechDispatcherOutput::~SpeechDispatcherOutput() = default;

void SpeechDispatcherOutput::falar(const std::string&, bool) {
  throw std::runtime_error("Este programa foi compilado sem suporte à fala.");
}

#endif

}  // namespace quorvi
