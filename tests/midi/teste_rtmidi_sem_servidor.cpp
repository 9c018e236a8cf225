// The real input where no JACK server runs: no port, not a word on the standard streams, and no
// server started for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "midi/rt_midi_input.h"

namespace quorvi {
namespace {

namespace fs = std::filesystem;

void escrever(const std::string& caminho, const std::string& texto) { std::ofstream(caminho) << texto; }

std::string ler(const std::string& caminho) {
  std::ifstream f(caminho);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(RtMidiSemServidorJack, FindsNoPortSaysNothingAndStartsNoServer) {
  QTemporaryDir pasta;
  const std::string dir = pasta.path().toStdString();
  // libjack, when allowed to, starts the server that ~/.jackdrc names: this one leaves a mark.
  escrever(dir + "/jackd-falso", "#!/bin/sh\necho \"$@\" > '" + dir + "/iniciado'\nexit 1\n");
  fs::permissions(dir + "/jackd-falso", fs::perms::owner_all);
  escrever(dir + "/.jackdrc", dir + "/jackd-falso -d dummy\n");
  const std::string saida = dir + "/saida.txt";

  // The standard streams are the child's own, so the test reads all that the input printed.
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    const int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(10);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("JACK_DEFAULT_SERVER", ("quorvi-ninguem-" + std::to_string(::getpid())).c_str(), 1);
    ::unsetenv("JACK_NO_START_SERVER");
    int codigo = 0;
    try {
      RtMidiInput entrada({"jack"});
      if (!entrada.listar_portas().empty()) codigo = 11;
      try {
        entrada.abrir("midiseq:out");
        codigo = 12;
      } catch (const ErroMidi&) {
      }
    } catch (...) {
      codigo = 13;
    }
    ::_exit(codigo);
  }
  int estado = 0;
  ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0);
  EXPECT_EQ(ler(saida), "");
  EXPECT_FALSE(fs::exists(dir + "/iniciado")) << ler(dir + "/iniciado");
}

}  // namespace
}  // namespace quorvi
