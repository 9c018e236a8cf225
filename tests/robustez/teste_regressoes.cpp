// Inputs that once made the pack loader misbehave, kept so that they never do again.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "arquivos_mutados.h"
#include "audio/carregar_sons.h"
#include "base/constantes.h"
#include "crypto/fernet.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVI_COM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVI_COM_ASAN 1
#endif
#endif

namespace quorvi {
namespace {

namespace fs = std::filesystem;
using namespace robustez;

std::string regressao(const std::string& nome) { return ler(QUORVI_SOURCE_DIR "/tests/robustez/regressao/" + nome); }

// f's result (0 … 125), run in a child whose address space has room for less than a gigabyte
// more than it holds now: an allocation of a size that the input only claims fails there. Under
// AddressSanitizer, whose shadow memory rules out such a limit, f runs here.
int com_pouca_memoria(const std::function<int()>& f) {
#ifdef QUORVI_COM_ASAN
  return f();
#else
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    long paginas = 0;
    std::ifstream("/proc/self/statm") >> paginas;
    const rlim_t limite =
        static_cast<rlim_t>(paginas) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{768} << 20);
    const rlimit r{limite, limite};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(126);
    int codigo = 127;
    try {
      codigo = f();
    } catch (...) {
    }
    _exit(codigo);
  }
  int estado = 0;
  if (waitpid(pid, &estado, 0) != pid || !WIFEXITED(estado)) return -1;
  return WEXITSTATUS(estado);
#endif
}

// Tiny archives whose headers claim more than a gigabyte: in the ZIP directory (the entry size; in
// the third archive the compressed size too) or in a FLAC entry's frame count. The loader once set
// the claimed size aside before reading: over a second and over a gigabyte per entry, one such
// buffer per loading thread. Now it sets aside what the bytes can hold and reads what they really
// hold. The first archive is the one the fuzzer found, but an earlier entry fails before its claim
// is read, so here it only checks the entry message; the fuzz run, which keeps it among its seeds
// under a one-second limit, sees the cost of the claim. The second makes the same claim for its one
// entry, whose honest compressed bytes hold 441 frames, so the claim is read here too.
TEST(Regressao, ClaimedSizesAreNotSetAsideBeforeReading) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string pasta = fs::canonical(dir.path().toStdString()).string();
  struct Caso {
    const char* arquivo;
    std::size_t quadros;  // of the one sample the load gives; 0: the load fails with the entry message
  };
  for (const Caso& caso :
       {Caso{"pacote_tamanho_declarado_enorme.zip", 0}, Caso{"pacote_tamanho_declarado_enorme_so_ele.zip", 441},
        Caso{"pacote_tamanho_comprimido_enorme.zip", 0}, Caso{"pacote_flac_quadros_enormes.zip", 441}}) {
    SCOPED_TRACE(caso.arquivo);
    const std::string plano = regressao(caso.arquivo);
    ASSERT_FALSE(plano.empty());
    gravar(pasta + "/sons.dat", _fernet().encrypt(plano));
    const int r = com_pouca_memoria([&] {
      try {
        const ConjuntoSons sons = carregar_sons_de(pasta);
        return sons.size() == 1 && sons.begin()->second.num_frames() == caso.quadros ? 0 : 1;
      } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        if (m.find("bad_alloc") != std::string::npos) return 2;
        return caso.quadros == 0 && m.rfind("Erro ao ler o áudio de '", 0) == 0 ? 0 : 3;
      }
    });
    EXPECT_EQ(r, 0) << "1: wrong set, 2: a claimed size was allocated, 3: wrong message";
  }
}

}  // namespace
}  // namespace quorvi
