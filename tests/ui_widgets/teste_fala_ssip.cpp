// The real speech-dispatcher client against a recording SSIP peer on a private Unix socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "base/constantes.h"
#include "esperar_eventos.h"
#include "ssip_gravador.h"
#include "ui/anunciador.h"
#include "ui/speech_dispatcher_output.h"
#include "ui/speech_output.h"

namespace quorvi {
namespace {

using teste::SsipGravador;

// Points the client at an address for one test and puts the old value back after it.
class EnderecoFala {
 public:
  explicit EnderecoFala(const std::string& endereco) {
    if (const char* v = std::getenv("SPEECHD_ADDRESS")) _anterior = v;
    setenv("SPEECHD_ADDRESS", endereco.c_str(), 1);
  }
  ~EnderecoFala() {
    if (_anterior) {
      setenv("SPEECHD_ADDRESS", _anterior->c_str(), 1);
    } else {
      unsetenv("SPEECHD_ADDRESS");
    }
  }

 private:
  std::optional<std::string> _anterior;
};

// Runs f on a thread of its own, so that a call that blocks shows as a failure instead of a hung
// test. Whatever holds f must be let go before this object ends.
class Chamada {
 public:
  explicit Chamada(std::function<void()> f) : _fim(std::async(std::launch::async, std::move(f))) {}
  // Far beyond the time the calls take (a test never waits this long unless they block).
  bool terminou() { return _fim.wait_for(std::chrono::seconds(3)) == std::future_status::ready; }

 private:
  std::future<void> _fim;
};

class FalaSsip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ACESSIBILIDADE_DISPONIVEL) GTEST_SKIP() << "compilado sem speech-dispatcher";
  }
  std::vector<std::string> comandos_maiusculos() const {
    auto cmds = servidor.comandos();
    for (auto& c : cmds)
      std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return cmds;
  }
  bool esperar_comandos(const std::string& comando, std::size_t n) const {
    return teste::esperar_sem_eventos(
        [&] {
          const auto cmds = comandos_maiusculos();
          return static_cast<std::size_t>(std::count(cmds.begin(), cmds.end(), comando)) >= n;
        },
        5000);
  }
  // Hands texto over again and again until the server has it: after a failure the output waits
  // a while before it connects again, and drops what it is given meanwhile.
  template <typename Saida>
  bool falar_ate_ouvir(Saida& saida, const std::string& texto) {
    for (int i = 0; i < 200; ++i) {
      const std::size_t antes = servidor.textos().size();
      if constexpr (std::is_same_v<Saida, Anunciador>) {
        saida.falar(QString::fromStdString(texto));
      } else {
        saida.falar(texto, true);
      }
      if (servidor.esperar_falas(antes + 1, std::chrono::milliseconds(50)) && servidor.textos().back() == texto) {
        return true;
      }
    }
    return false;
  }
  SsipGravador servidor;
  EnderecoFala endereco{servidor.endereco()};
};

TEST_F(FalaSsip, AnnouncerReachesTheServerCancellingFirstAtImportantPriority) {
  Anunciador anunciador(criar_saida_acessivel());
  anunciador.falar("Exibindo de C3 até B4");
  ASSERT_TRUE(servidor.esperar_falas(1));
  anunciador.falar("Pedal ativado");

  ASSERT_TRUE(servidor.esperar_falas(2));
  const auto falas = servidor.falas();
  EXPECT_EQ(falas[0].texto, "Exibindo de C3 at\xC3\xA9 B4");
  EXPECT_EQ(falas[1].texto, "Pedal ativado");
  EXPECT_EQ(falas[0].prioridade, "important");
  EXPECT_EQ(falas[1].prioridade, "important");
  EXPECT_EQ(servidor.clientes(), 1);  // one connection for the run

  // Each text is preceded by a cancel of what this client is saying (SSIP is case-blind).
  const auto cmds = comandos_maiusculos();
  std::vector<std::string> relevantes;
  std::copy_if(cmds.begin(), cmds.end(), std::back_inserter(relevantes),
               [](const std::string& c) { return c == "CANCEL SELF" || c == "SPEAK"; });
  EXPECT_EQ(relevantes, (std::vector<std::string>{"CANCEL SELF", "SPEAK", "CANCEL SELF", "SPEAK"}))
      << ::testing::PrintToString(cmds);
}

TEST_F(FalaSsip, TextsWithLineBreaksAndLeadingDotsArriveWhole) {
  SpeechDispatcherOutput saida;
  saida.falar(".oculto\r\n.\r\nfim", true);
  ASSERT_TRUE(servidor.esperar_falas(1));
  EXPECT_EQ(servidor.textos().at(0), ".oculto\n.\nfim");
}

TEST_F(FalaSsip, NonInterruptingTextIsNotCancelled) {
  SpeechDispatcherOutput saida;
  saida.falar("depois", false);
  ASSERT_TRUE(servidor.esperar_falas(1));
  const auto cmds = comandos_maiusculos();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "CANCEL SELF"), 0);
  EXPECT_EQ(servidor.falas().at(0).prioridade, "text");
}

TEST_F(FalaSsip, DroppedConnectionIsMadeAgainOnTheNextText) {
  auto saida = criar_saida_acessivel();
  ASSERT_NE(saida, nullptr);
  Anunciador anunciador(std::move(saida));
  anunciador.falar("antes");
  ASSERT_TRUE(servidor.esperar_falas(1));

  servidor.derrubar_conexoes();
  EXPECT_NO_THROW(anunciador.falar("depois"));
  ASSERT_TRUE(servidor.esperar_falas(2));
  EXPECT_EQ(servidor.textos(), (std::vector<std::string>{"antes", "depois"}));
  EXPECT_EQ(servidor.clientes(), 2);
}

TEST_F(FalaSsip, RefusedTextsAreDroppedAndTheServerIsTriedLessAndLessOften) {
  SpeechDispatcherOutput saida;
  servidor.derrubar_ao_falar(true);
  // A second of key repeats against a server that drops every text: a few new connections (at 0,
  // 0.25 and 0.75 s), not one per text.
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < fim) {
    EXPECT_NO_THROW(saida.falar("perdida", true));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(esperar_comandos("SPEAK", 1));
  EXPECT_LE(servidor.clientes(), 6);

  servidor.derrubar_ao_falar(false);
  ASSERT_TRUE(falar_ate_ouvir(saida, "ouvida"));
  for (const auto& t : servidor.textos()) EXPECT_EQ(t, "ouvida");
}

// The server takes the connection and answers nothing until it is let go, as speech-dispatcher
// stopped with SIGSTOP: the caller never waits, and the texts handed over meanwhile leave only the
// newest to be spoken.
TEST_F(FalaSsip, ServerNotAnsweringYetHoldsOnlyTheWorkerAndTheNewestTextWins) {
  servidor.pausar(true);
  Anunciador anunciador(criar_saida_acessivel());
  {
    Chamada primeira([&] { anunciador.falar("um"); });
    EXPECT_TRUE(primeira.terminou());
    ASSERT_TRUE(servidor.esperar_retidas(1));  // the worker's greeting waits for an answer
    Chamada outras([&] {
      anunciador.falar("dois");
      anunciador.falar("três");
    });
    EXPECT_TRUE(outras.terminou());
    servidor.pausar(false);
  }
  ASSERT_TRUE(servidor.esperar_falas(1));
  anunciador.falar("fim");
  ASSERT_TRUE(servidor.esperar_falas(2));
  EXPECT_EQ(servidor.textos(), (std::vector<std::string>{"tr\xC3\xAAs", "fim"}));
}

TEST_F(FalaSsip, ServerThatStopsAnsweringMidRunHoldsOnlyTheWorkerAndTheNewestTextWins) {
  SpeechDispatcherOutput saida;
  saida.falar("primeira", true);
  ASSERT_TRUE(servidor.esperar_falas(1));

  servidor.pausar(true);
  {
    Chamada presa([&] { saida.falar("presa", true); });
    EXPECT_TRUE(presa.terminou());
    ASSERT_TRUE(servidor.esperar_retidas(1));  // its cancel waits for an answer
    Chamada outras([&] {
      saida.falar("velha", true);
      saida.falar("nova", true);
    });
    EXPECT_TRUE(outras.terminou());
    servidor.pausar(false);
  }
  ASSERT_TRUE(servidor.esperar_falas(2));
  saida.falar("fim", true);  // in order behind anything still queued
  ASSERT_TRUE(servidor.esperar_falas(3));
  EXPECT_EQ(servidor.textos(), (std::vector<std::string>{"primeira", "nova", "fim"}));
  EXPECT_EQ(servidor.clientes(), 1);
}

TEST_F(FalaSsip, ClosingDoesNotWaitForAStuckServer) {
  for (const bool ja_conectada : {false, true}) {
    SCOPED_TRACE(ja_conectada ? "stuck on a text" : "stuck on the greeting");
    servidor.pausar(!ja_conectada);
    auto saida = std::make_unique<SpeechDispatcherOutput>();
    if (ja_conectada) {
      saida->falar("antes", true);
      ASSERT_TRUE(servidor.esperar_falas(1));
      servidor.pausar(true);
    }
    saida->falar("presa", true);
    ASSERT_TRUE(servidor.esperar_retidas(1));
    {
      Chamada fechar([&] { saida.reset(); });
      EXPECT_TRUE(fechar.terminou());
      servidor.pausar(false);
    }
    // Let go, the worker ends and hangs up without saying what it was holding.
    EXPECT_TRUE(servidor.esperar_abertas(0));
  }
  EXPECT_EQ(servidor.textos(), (std::vector<std::string>{"antes"}));
}

TEST_F(FalaSsip, ServerGoneAndBackIsFoundAgainWithoutEndingTheProgram) {
  Anunciador anunciador(criar_saida_acessivel());
  anunciador.falar("um");
  ASSERT_TRUE(servidor.esperar_falas(1));
  servidor.parar();
  // Writing to the closed socket must neither throw nor end the process with SIGPIPE.
  EXPECT_NO_THROW(anunciador.falar("dois"));
  EXPECT_NO_THROW(anunciador.falar("três"));
  servidor.voltar();
  EXPECT_TRUE(falar_ate_ouvir(anunciador, "quatro"));
  EXPECT_EQ(servidor.textos().at(0), "um");
  EXPECT_EQ(servidor.textos().back(), "quatro");
}

TEST_F(FalaSsip, ServerStartedAfterTheProgramIsFound) {
  servidor.parar();
  Anunciador anunciador(criar_saida_acessivel());
  EXPECT_NO_THROW(anunciador.falar("ninguém ouve"));
  servidor.voltar();
  EXPECT_TRUE(falar_ate_ouvir(anunciador, "ouvida"));
}

// A socket file left behind by a server that died: it exists, but nothing listens.
class SoqueteAbandonado {
 public:
  SoqueteAbandonado() {
    char modelo[] = "/tmp/quorvi-ssip-morto-XXXXXX";
    pasta = ::mkdtemp(modelo);
    caminho = pasta + "/speechd.sock";
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, caminho.c_str(), caminho.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof(un)), 0);
    ::close(fd);
  }
  ~SoqueteAbandonado() {
    ::unlink(caminho.c_str());
    ::rmdir(pasta.c_str());
  }
  std::string pasta, caminho;
};

TEST(FalaSemServidor, EveryTextIsDroppedSilentlyAndNothingWaits) {
  if (!ACESSIBILIDADE_DISPONIVEL) GTEST_SKIP() << "compilado sem speech-dispatcher";
  std::string inexistente;
  {
    SsipGravador temporario;  // a path in a folder that existed, now gone
    inexistente = temporario.endereco();
  }
  SoqueteAbandonado abandonado;
  for (const std::string& endereco : {inexistente, std::string("unix_socket:/nao/existe/speechd.sock"),
                                      "unix_socket:" + abandonado.caminho, std::string("inet_socket:127.0.0.1:1")}) {
    SCOPED_TRACE(endereco);
    EnderecoFala e(endereco);
    Chamada chamada([] {
      Anunciador anunciador;
      for (int i = 0; i < 50; ++i) anunciador.falar("ninguém ouve");
    });
    EXPECT_TRUE(chamada.terminou());
  }
}

}  // namespace
}  // namespace quorvi
