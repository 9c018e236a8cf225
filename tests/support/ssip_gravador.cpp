/*
 * Runs a small speech server on a Unix socket in a temporary folder, answering SSIP clients and
 * recording what they send. One thread does all the socket work in a poll loop: it accepts
 * clients, gathers their bytes, cuts them into lines and answers each one. The test's calls change
 * flags and counters under _mutex, then write to a pipe when the loop must look at them at once.
 * The loop publishes its progress through _mudou, on which the esperar_ methods wait. parar joins
 * the thread, and voltar can then listen again on the same path with the earlier records kept.
 */
#include "ssip_gravador.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quorvi::teste {

// One connection's state. It belongs to the serving thread alone, so it is used without the lock.
struct SsipGravador::Cliente {
  int fd = -1;
  // Bytes received but not yet cut into lines; a line may arrive in several pieces.
  std::string entrada;
  bool recebendo_dados = false;
  std::vector<std::string> linhas_dados;
  std::string prioridade;
};

namespace {

void enviar_tudo(int fd, const std::string& s) {
  std::size_t feito = 0;
  while (feito < s.size()) {
    // send may take only part of the text, hence the loop. Without MSG_NOSIGNAL, a client that has
    // gone would raise SIGPIPE and end the whole test process.
    const ssize_t n = ::send(fd, s.data() + feito, s.size() - feito, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; its next read shows it
    feito += static_cast<std::size_t>(n);
  }
}

bool comeca_com(const std::string& s, const char* prefixo) { return s.rfind(prefixo, 0) == 0; }

std::string maiusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

SsipGravador::SsipGravador() {
  const char* tmp = std::getenv("TMPDIR");
  std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvi-ssip-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a zero.
  std::vector<char> buf(modelo.begin(), modelo.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("Não foi possível criar a pasta do servidor de fala de teste.");
  _pasta = buf.data();
  _caminho = _pasta + "/speechd.sock";
  // The pipe comes first: _escutar starts the thread, which polls the pipe's read end from its
  // first turn.
  if (::pipe2(_despertar, O_CLOEXEC) != 0 || !_escutar()) {
    for (const int fd : _despertar) {
      if (fd >= 0) ::close(fd);
    }
    ::rmdir(_pasta.c_str());
    throw std::runtime_error("Não foi possível abrir o servidor de fala de teste.");
  }
}

bool SsipGravador::_escutar() {
  sockaddr_un endereco{};
  endereco.sun_family = AF_UNIX;
  // The path and its final zero must fit in sun_path, so a very long TMPDIR makes the start fail
  // here instead of being cut short.
  if (_caminho.size() >= sizeof(endereco.sun_path)) return false;
  std::memcpy(endereco.sun_path, _caminho.c_str(), _caminho.size() + 1);
  _escuta = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_escuta < 0 || ::bind(_escuta, reinterpret_cast<sockaddr*>(&endereco), sizeof(endereco)) != 0 ||
      ::listen(_escuta, 8) != 0) {
    if (_escuta >= 0) ::close(_escuta);
    _escuta = -1;
    ::unlink(_caminho.c_str());
    return false;
  }
  // The socket is already listening by now, so a client can connect as soon as _escutar returns,
  // even before the thread runs.
  _thread = std::thread([this] { _servir(); });
  return true;
}

void SsipGravador::voltar() {
  {
    std::lock_guard lock(_mutex);
    if (!_parar) return;
    // Cleared before the thread starts, which would otherwise see the old stop request and leave
    // at once.
    _parar = false;
  }
  if (!_escutar()) throw std::runtime_error("Não foi possível abrir o servidor de fala de teste.");
}

SsipGravador::~SsipGravador() {
  // Joins the thread before the pipe it polls is closed. After an explicit parar this returns at
  // once.
  parar();
  ::close(_despertar[0]);
  ::close(_despertar[1]);
  ::rmdir(_pasta.c_str());
}

void SsipGravador::_acordar() {
  const char c = 'x';
  // The byte carries no meaning: callers set their flag or counter first, and the loop reads those
  // after waking.
  [[maybe_unused]] const ssize_t n = ::write(_despertar[1], &c, 1);
}

void SsipGravador::parar() {
  {
    std::lock_guard lock(_mutex);
    if (_parar) return;
    _parar = true;
  }
  _acordar();
  if (_thread.joinable()) _thread.join();
  ::unlink(_caminho.c_str());
  // A wake-up the serving thread did not read would end the next one at once.
  pollfd p{_despertar[0], POLLIN, 0};
  char lixo[64];
  // The poll with no timeout guards the read, which would block on an empty pipe.
  while (::poll(&p, 1, 0) == 1 && ::read(_despertar[0], lixo, sizeof(lixo)) > 0) {
  }
}

void SsipGravador::derrubar_conexoes() {
  std::unique_lock lock(_mutex);
  if (_parar) return;
  // A numbered request rather than a flag: if two callers hold 3 and 4, one pass that sets
  // _derrubadas_feitas to 4 frees both.
  const unsigned alvo = ++_pedidos_derrubar;
  lock.unlock();
  _acordar();
  lock.lock();
  // Returns once the loop has closed the clients. A stop meanwhile also ends the wait, as no loop
  // would be left to do it.
  _mudou.wait(lock, [&] { return _derrubadas_feitas >= alvo || _parar; });
}

void SsipGravador::derrubar_ao_falar(bool ligar) {
  std::lock_guard lock(_mutex);
  _derrubar_ao_falar = ligar;
}

void SsipGravador::pausar(bool ligar) {
  {
    std::lock_guard lock(_mutex);
    _pausado = ligar;
  }
  _acordar();  // on resume the kept lines are answered without waiting for more input
}

bool SsipGravador::esperar_retidas(std::size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock lock(_mutex);
  return _mudou.wait_for(lock, limite, [&] { return _retidas >= n; });
}

bool SsipGravador::esperar_abertas(std::size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock lock(_mutex);
  // Equality, not a minimum, so a test can also wait for the count to fall, for example to 0.
  return _mudou.wait_for(lock, limite, [&] { return _abertas == n; });
}

int SsipGravador::clientes() const {
  std::lock_guard lock(_mutex);
  // Counts the naming commands recorded, not the connections: one that never names itself appears
  // only in conexoes_aceitas.
  return static_cast<int>(std::count_if(_comandos.begin(), _comandos.end(), [](const std::string& c) {
    return comeca_com(maiusculas(c), "SET SELF CLIENT_NAME ");
  }));
}

std::vector<FalaSsip> SsipGravador::falas() const {
  std::lock_guard lock(_mutex);
  return _falas;
}

std::vector<std::string> SsipGravador::textos() const {
  std::lock_guard lock(_mutex);
  std::vector<std::string> r;
  for (const auto& f : _falas) r.push_back(f.texto);
  return r;
}

std::vector<std::string> SsipGravador::comandos() const {
  std::lock_guard lock(_mutex);
  return _comandos;
}

int SsipGravador::conexoes_aceitas() const {
  std::lock_guard lock(_mutex);
  return _aceitas;
}

bool SsipGravador::esperar_falas(std::size_t n, std::chrono::milliseconds limite) const {
  std::unique_lock lock(_mutex);
  return _mudou.wait_for(lock, limite, [&] { return _falas.size() >= n; });
}

// Answers one protocol line; false when the connection is to be closed.
bool SsipGravador::_tratar_linha(Cliente& cliente, std::string linha) {
  if (cliente.recebendo_dados) {
    // A lone dot ends the message. Its lines are joined with a newline between them, so "a" and
    // "b" become "a\nb".
    if (linha == ".") {
      std::string texto;
      for (std::size_t i = 0; i < cliente.linhas_dados.size(); ++i) {
        if (i) texto += '\n';
        texto += cliente.linhas_dados[i];
      }
      cliente.linhas_dados.clear();
      cliente.recebendo_dados = false;
      std::size_t id;
      {
        std::lock_guard lock(_mutex);
        _falas.push_back({texto, cliente.prioridade});
        // The id is the message's place in _falas, from 1. The message is stored before the reply
        // goes out, so a client that has its answer finds it recorded.
        id = _falas.size();
      }
      _mudou.notify_all();
      enviar_tudo(cliente.fd, "225-" + std::to_string(id) + "\r\n225 OK MESSAGE QUEUED\r\n");
      return true;
    }
    // Undoes the dot doubling of the protocol: "..fim" was sent for ".fim", and a text line of one
    // dot arrives as "..".
    if (comeca_com(linha, "..")) linha.erase(0, 1);
    cliente.linhas_dados.push_back(std::move(linha));
    return true;
  }

  bool derrubar;
  {
    std::lock_guard lock(_mutex);
    // Recorded before any answer or drop, so a SPEAK that costs the connection still shows in
    // comandos. Message text never gets here.
    _comandos.push_back(linha);
    derrubar = _derrubar_ao_falar;
  }
  const std::string cmd = maiusculas(linha);
  if (cmd == "SPEAK") {
    if (derrubar) return false;
    cliente.recebendo_dados = true;
    enviar_tudo(cliente.fd, "230 OK RECEIVING DATA\r\n");
  } else if (comeca_com(cmd, "SET SELF PRIORITY ")) {
    // Only the prefix's length counts here, and it is the same in either case: "SET self PRIORITY
    // TEXT" leaves "TEXT", stored as "text".
    cliente.prioridade = linha.substr(std::strlen("SET self PRIORITY "));
    std::transform(cliente.prioridade.begin(), cliente.prioridade.end(), cliente.prioridade.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    enviar_tudo(cliente.fd, "202 OK PRIORITY SET\r\n");
  } else if (comeca_com(cmd, "SET SELF CLIENT_NAME ")) {
    enviar_tudo(cliente.fd, "208 OK CLIENT NAME SET\r\n");
  } else if (comeca_com(cmd, "SET ")) {
    // Must stay after the two specific SET branches, which this prefix would also match.
    enviar_tudo(cliente.fd, "200 OK\r\n");
  } else if (comeca_com(cmd, "CANCEL")) {
    enviar_tudo(cliente.fd, "210 OK CANCELED\r\n");
  } else if (comeca_com(cmd, "STOP")) {
    enviar_tudo(cliente.fd, "210 OK STOPPED\r\n");
  } else if (cmd == "QUIT") {
    enviar_tudo(cliente.fd, "231 HAPPY HACKING\r\n");
    return false;
  } else {
    enviar_tudo(cliente.fd, "300 ERR UNKNOWN COMMAND\r\n");
  }
  return true;
}

void SsipGravador::_servir() {
  std::vector<std::unique_ptr<Cliente>> clientes;
  auto fechar = [](Cliente& c) {
    ::close(c.fd);
    c.fd = -1;
  };
  unsigned derrubadas_vistas;
  {
    std::lock_guard lock(_mutex);
    derrubadas_vistas = _pedidos_derrubar;
  }
  for (;;) {
    // Rebuilt each turn, as clients come and go. Slots 0 and 1 are the pipe and the listening
    // socket, so client k sits at k + 2.
    std::vector<pollfd> fds;
    fds.push_back({_despertar[0], POLLIN, 0});
    fds.push_back({_escuta, POLLIN, 0});
    for (const auto& c : clientes) fds.push_back({c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      char lixo[64];
      [[maybe_unused]] const ssize_t n = ::read(_despertar[0], lixo, sizeof(lixo));
    }
    unsigned pedidos;
    {
      std::lock_guard lock(_mutex);
      if (_parar) break;
      pedidos = _pedidos_derrubar;
    }
    if (pedidos != derrubadas_vistas) {
      for (auto& c : clientes) fechar(*c);
      clientes.clear();
      derrubadas_vistas = pedidos;
      {
        std::lock_guard lock(_mutex);
        _derrubadas_feitas = pedidos;
        _retidas = 0;
        _abertas = 0;
      }
      _mudou.notify_all();
      continue;  // the poll set named the closed clients
    }
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(_escuta, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto c = std::make_unique<Cliente>();
        c->fd = fd;
        // Added at the end, so the existing slots still match. The new client has no slot in this
        // turn's set and is first read on the next one.
        clientes.push_back(std::move(c));
        {
          std::lock_guard lock(_mutex);
          ++_aceitas;
        }
        _mudou.notify_all();
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Cliente& c = *clientes[i - 2];
      char buf[4096];
      const ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        // Only marked with fd -1 for now: erasing it here would shift the clients that later slots
        // refer to.
        fechar(c);
        continue;
      }
      c.entrada.append(buf, static_cast<std::size_t>(n));
    }
    bool pausado;
    {
      std::lock_guard lock(_mutex);
      // A pause stops the answers, not the reading: bytes keep piling up in entrada and are
      // handled on resume.
      pausado = _pausado;
    }
    std::size_t retidas = 0;
    for (auto& c : clientes) {
      std::size_t fim;
      // One read may bring several lines, or part of one: "QUIT\r\nSE" gives "QUIT" and keeps
      // "SE". The fd is checked each time because a handled line may have closed the client.
      while (!pausado && c->fd >= 0 && (fim = c->entrada.find("\r\n")) != std::string::npos) {
        std::string linha = c->entrada.substr(0, fim);
        c->entrada.erase(0, fim + 2);
        if (!_tratar_linha(*c, std::move(linha))) fechar(*c);
      }
      if (pausado && c->fd >= 0) {
        // Counts whole lines only; an unfinished tail is not yet held back.
        for (std::size_t i = c->entrada.find("\r\n"); i != std::string::npos; i = c->entrada.find("\r\n", i + 2)) {
          ++retidas;
        }
      }
    }
    std::erase_if(clientes, [](const auto& c) { return c->fd < 0; });
    {
      std::lock_guard lock(_mutex);
      // Published after the lines are handled and closed clients removed, so waiters see the state
      // at the end of the turn.
      _retidas = retidas;
      _abertas = clientes.size();
    }
    _mudou.notify_all();
  }
  for (auto& c : clientes) fechar(*c);
  ::close(_escuta);
  _escuta = -1;
  {
    std::lock_guard lock(_mutex);
    _retidas = 0;
    _abertas = 0;
  }
  // parar itself notifies nobody, so this is what wakes a derrubar_conexoes still waiting when the
  // server stops.
  _mudou.notify_all();
}

}  // namespace quorvi::teste
