// Watches one folder through inotify and names what is done to its entries. A file that exists
// neither before nor after tells nothing of a read; only an open seen here shows that it happened.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::teste {

class VigiaPasta {
 public:
  explicit VigiaPasta(const std::string& pasta) : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    std::uint32_t mascara = 0;
    for (const auto& [bit, tipo] : TIPOS) mascara |= bit;
    if (_fd < 0 || ::inotify_add_watch(_fd, pasta.c_str(), mascara) < 0) {
      if (_fd >= 0) ::close(_fd);
      throw std::runtime_error("inotify: cannot watch " + pasta);
    }
  }
  ~VigiaPasta() { ::close(_fd); }
  VigiaPasta(const VigiaPasta&) = delete;
  VigiaPasta& operator=(const VigiaPasta&) = delete;

  // "name: kind" for each event seen so far, in order, on an entry whose name begins with prefixo.
  std::vector<std::string> eventos(const std::string& prefixo) {
    _ler();
    std::vector<std::string> r;
    for (const auto& [nome, m] : _vistos) {
      if (nome.rfind(prefixo, 0) != 0) continue;
      for (const auto& [bit, tipo] : TIPOS) {
        if (m & bit) r.push_back(nome + ": " + tipo);
      }
    }
    return r;
  }

 private:
  static constexpr std::pair<std::uint32_t, const char*> TIPOS[] = {
      {IN_OPEN, "open"},
      {IN_ACCESS, "read"},
      {IN_CLOSE_NOWRITE, "close"},
      {IN_MODIFY, "write"},
      {IN_CLOSE_WRITE, "close after write"},
      {IN_CREATE, "create"},
      {IN_MOVED_FROM, "rename from"},
      {IN_MOVED_TO, "rename to"},
      {IN_DELETE, "delete"},
      {IN_ATTRIB, "attributes"},
  };

  void _ler() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(_fd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n;) {
        inotify_event e;
        std::memcpy(&e, buf + i, sizeof e);
        const char* nome = buf + i + sizeof e;
        _vistos.emplace_back(e.len ? std::string(nome, ::strnlen(nome, e.len)) : std::string(), e.mask);
        i += static_cast<ssize_t>(sizeof e + e.len);
      }
    }
  }

  int _fd;
  std::vector<std::pair<std::string, std::uint32_t>> _vistos;
};

}  // namespace quorvi::teste
