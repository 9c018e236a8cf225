// Small valid files to damage: WAV bytes written by hand, ZIP archives made by libzip in memory,
// and running a piece of a test as an unprivileged user (root reads any file whatever its mode).
#pragma once

#include "pacote_teste.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvi::robustez {

inline std::string ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

using teste::gravar;

// 16-bit PCM WAV; the samples are a simple ramp, channel c offset by c.
inline std::string wav(int canais, int taxa, int quadros) {
  auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
  };
  const auto bytes_dados = static_cast<std::uint32_t>(quadros * canais * 2);
  std::string s = "RIFF";
  u32(s, 36 + bytes_dados);
  s += "WAVEfmt ";
  u32(s, 16);
  u16(s, 1);
  u16(s, static_cast<std::uint16_t>(canais));
  u32(s, static_cast<std::uint32_t>(taxa));
  u32(s, static_cast<std::uint32_t>(taxa * canais * 2));
  u16(s, static_cast<std::uint16_t>(canais * 2));
  u16(s, 16);
  s += "data";
  u32(s, bytes_dados);
  for (int i = 0; i < quadros * canais; ++i) u16(s, static_cast<std::uint16_t>((i * 977) % 20000));
  return s;
}

// A ZIP archive's bytes with the entries in the order given, deflated.
inline std::string zip(const std::vector<std::pair<std::string, std::string>>& entradas) {
  std::vector<teste::EntradaZip> v;
  v.reserve(entradas.size());
  for (const auto& [nome, dados] : entradas) v.push_back({nome, dados});
  return teste::zip(v);
}

inline bool somos_root() { return ::geteuid() == 0; }

// The user and group "nobody" of Debian.
inline constexpr uid_t NINGUEM = 65534;

// Runs f in a child process as "nobody" and returns its int result (0 … 125); -1 when the child
// could not drop its privileges or died.
template <typename F>
int como_ninguem(F&& f) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgid(NINGUEM) != 0 || ::setuid(NINGUEM) != 0) ::_exit(126);
    int r = 127;
    try {
      r = f();
    } catch (...) {
    }
    ::_exit(r);
  }
  int estado = 0;
  if (::waitpid(pid, &estado, 0) != pid || !WIFEXITED(estado) || WEXITSTATUS(estado) >= 126) return -1;
  return WEXITSTATUS(estado);
}

}  // namespace quorvi::robustez
