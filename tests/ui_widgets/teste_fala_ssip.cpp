// The real speech-dispatcher client against a recording SSIP peer on a private Unix socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/constantes.h"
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

class FalaSsip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ACESSIBILIDADE_DISPONIVEL) GTEST_SKIP() << "compilado sem speech-dispatcher";
  }
  std::vector<std::string> comandos_maiusculos() const {
    auto cmds = servidor.comandos();
    for (auto& c : cmds) std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return cmds;
  }
  SsipGravador servidor;
  EnderecoFala endereco{servidor.endereco()};
};

TEST_F(FalaSsip, AnnouncerReachesTheServerCancellingFirstAtImportantPriority) {
  Anunciador anunciador(criar_saida_acessivel());
  anunciador.falar("Exibindo de C3 até B4");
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

TEST_F(FalaSsip, ServerFailingMidTextThrowsFromTheOutputButNotTheAnnouncer) {
  SpeechDispatcherOutput saida;
  servidor.derrubar_ao_falar(true);
  EXPECT_THROW(saida.falar("perdida", true), std::runtime_error);

  auto outra = std::make_unique<SpeechDispatcherOutput>();
  Anunciador anunciador(std::move(outra));
  EXPECT_NO_THROW(anunciador.falar("perdida também"));

  servidor.derrubar_ao_falar(false);
  anunciador.falar("ouvida");
  ASSERT_TRUE(servidor.esperar_falas(1));
  EXPECT_EQ(servidor.textos(), (std::vector<std::string>{"ouvida"}));
}

TEST_F(FalaSsip, HungServerFailsTheCallInsteadOfBlockingForever) {
  SpeechDispatcherOutput saida;
  servidor.calar_ao_falar(true);
  EXPECT_THROW(saida.falar("sem resposta", true), std::runtime_error);
  servidor.calar_ao_falar(false);
  saida.falar("respondida", true);  // a fresh connection, in step with the server again
  ASSERT_TRUE(servidor.esperar_falas(1));
  EXPECT_EQ(servidor.textos(), (std::vector<std::string>{"respondida"}));
}

TEST_F(FalaSsip, ServerGoneForGoodLeavesTheProgramRunning) {
  Anunciador anunciador(criar_saida_acessivel());
  anunciador.falar("um");
  ASSERT_TRUE(servidor.esperar_falas(1));
  servidor.parar();
  // Writing to the closed socket must neither throw nor end the process with SIGPIPE.
  EXPECT_NO_THROW(anunciador.falar("dois"));
  EXPECT_NO_THROW(anunciador.falar("três"));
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

TEST(FalaSemServidor, NoServerGivesNoOutput) {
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
    EXPECT_EQ(criar_saida_acessivel(), nullptr);
    EXPECT_THROW(SpeechDispatcherOutput{}, std::runtime_error);
    Anunciador anunciador;
    EXPECT_NO_THROW(anunciador.falar("ninguém ouve"));
  }
}

}  // namespace
}  // namespace quorvi
