// The update check against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <limits>
#include <memory>
#include <optional>

#include "servidor_https.h"
#include "update/verificador_atualizacao.h"

namespace quorvi {
namespace {

using nlohmann::json;

TEST(CodigoVersao, Regras) {
  // Numbers too large for long long stop at this value instead of wrapping: 18446744073709551615,
  // 1e300 and the 23-digit text all end here.
  constexpr long long MAIOR = std::numeric_limits<long long>::max();
  const struct {
    json valor;
    // No value means "not a version code", which differs from 0, the result for false. Fractions
    // are cut toward zero, so -4.9 gives -4 and not -5. Text may carry outer white space, a sign
    // and leading zeros but no fraction: the number 4.0 gives 4, the text "4.0" gives nothing.
    std::optional<long long> esperado;
  } casos[] = {
      {3, 3},
      {4, 4},
      {-7, -7},
      {json(18446744073709551615ULL), MAIOR},
      {4.9, 4},
      {3.9, 3},
      {4.0, 4},
      {-4.9, -4},
      {1e300, MAIOR},
      {true, 1},
      {false, 0},
      {"4", 4},
      {" \t4\n", 4},
      {"+4", 4},
      {"-4", -4},
      {"0004", 4},
      {"99999999999999999999999", MAIOR},
      {"4.0", std::nullopt},
      {"v4", std::nullopt},
      {"4 4", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {nullptr, std::nullopt},
      {json::array({4}), std::nullopt},
      {json::object({{"v", 4}}), std::nullopt},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.valor.dump());
    EXPECT_EQ(codigo_versao_para_inteiro(caso.valor), caso.esperado);
  }
}

class VerificadorAtualizacaoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every request of these tests must go straight to the loopback.
    for (const char* nome : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(nome);
    qputenv("NO_PROXY", "*");
    // One server serves the whole suite, since starting it means making a key and launching a
    // process. Bodies stay in its folder between tests, so each test uses file names of its own.
    servidor = new teste::ServidorHttps();
  }
  static void TearDownTestSuite() {
    delete servidor;
    servidor = nullptr;
  }

  // Trusts the throw-away certificate, so a refusal in these tests has to come from something
  // else.
  static std::optional<json> verificar(const QString& url) {
    return verificar_manifesto(url.toStdString(), servidor->certificado().toStdString());
  }

  static teste::ServidorHttps* servidor;
};

teste::ServidorHttps* VerificadorAtualizacaoTest::servidor = nullptr;

// The cases put the threshold between 3 and 4: 3.9 is cut to 3 and not offered, 4.9 is cut to 4
// and offered, and true counts as 1. A newer code does not help when it sits inside an array, is
// followed by stray text or comes with a byte that is not valid UTF-8.
TEST_F(VerificadorAtualizacaoTest, CodigoDeVersaoPeloServidor) {
  const struct {
    const char* corpo;
    bool oferece;
  } casos[] = {
      {R"({"version_code": 3})", false},
      {R"({"version_code": 4})", true},
      {R"({"version_code": "4"})", true},
      {R"({"version_code": 4.9})", true},
      {R"({"version_code": 3.9})", false},
      {R"({"version_code": "4.0"})", false},
      {R"({"version_name": "2.0"})", false},
      {R"({"version_code": true})", false},
      {R"([{"version_code": 9}])", false},
      {R"({"version_code": 9} x)", false},
      {"{\"version_code\": 9, \"message\": \"\xff\"}", false},
  };
  int n = 0;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.corpo);
    const QString nome = QStringLiteral("caso%1.json").arg(n++);
    servidor->escrever(nome, caso.corpo);
    const std::optional<json> manifesto = verificar(servidor->url(nome));
    EXPECT_EQ(manifesto.has_value(), caso.oferece);
    if (manifesto) {
      // The manifest comes back as it was sent: a version_code of "4" is still text, not the
      // number it was compared as.
      EXPECT_EQ(*manifesto, json::parse(caso.corpo));
    }
  }
}

TEST_F(VerificadorAtualizacaoTest, FalhasDeTransporteNaoOferecemNada) {
  servidor->escrever("novo.json", R"({"version_code": 9})");
  // The same body must be offered first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(verificar(servidor->url("novo.json")).has_value());

  EXPECT_FALSE(verificar(servidor->url("novo.json", "status=404")).has_value());
  EXPECT_FALSE(verificar(servidor->url("novo.json", "status=500")).has_value());
  // Certificate checks stay on: the system's store does not know the throw-away certificate.
  EXPECT_FALSE(verificar_manifesto(servidor->url("novo.json").toStdString(), "").has_value());
  // Only web schemes are fetched: a manifest on disk that offers a newer version is not.
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  const QString local = pasta.filePath("manifest.json");
  {
    // The inner block closes the file, so its contents are on disk before the check looks at it.
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"version_code": 9})");
  }
  EXPECT_FALSE(verificar_manifesto("file://" + local.toStdString(), "").has_value());

  // nlohmann::json skips a leading byte-order mark by itself, so the refusal expected here has to
  // be made by the checker.
  servidor->escrever("bom.json", "\xEF\xBB\xBF{\"version_code\": 9}");
  EXPECT_FALSE(verificar(servidor->url("bom.json")).has_value());
}

TEST_F(VerificadorAtualizacaoTest, RespostaAtrasadaEsgotaOTempo) {
  servidor->escrever("lento.json", R"({"version_code": 9})");
  QElapsedTimer relogio;
  relogio.start();
  EXPECT_FALSE(verificar(servidor->url("lento.json", "atraso=7000")).has_value());
  // Ended by its own 6-second limit, not by the server.
  EXPECT_LT(relogio.elapsed(), 9000);
  // The lower bound rules out a check that failed at once, for instance on a refused connection.
  // An answer taken after 7 s would also be under 9000, so it is the missing manifest above that
  // shows the limit was used.
  EXPECT_GE(relogio.elapsed(), 5000);
}

TEST_F(VerificadorAtualizacaoTest, AvisoChegaNoThreadDaInterface) {
  servidor->escrever("extra.json", R"({"version_code": "5", "version_name": "2.0", "outra": [1, 2]})");
  VerificadorAtualizacao verificador(servidor->url("extra.json"), servidor->certificado());
  QThread* thread_do_aviso = nullptr;
  json recebido;
  int avisos = 0;
  // With the checker as context object, the lambda runs in the checker's thread, which is this
  // one. The locals therefore need no lock.
  QObject::connect(&verificador, &VerificadorAtualizacao::atualizacao_encontrada, &verificador,
                   [&](const json& manifesto) {
                     thread_do_aviso = QThread::currentThread();
                     recebido = manifesto;
                     ++avisos;
                   });
  verificador.iniciar();
  // Runs the event loop while it waits; a notice queued from another thread could not arrive
  // without it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return avisos > 0; }, 15000));
  EXPECT_EQ(thread_do_aviso, QCoreApplication::instance()->thread());
  EXPECT_EQ(recebido, json::parse(R"({"version_code": "5", "version_name": "2.0", "outra": [1, 2]})"));
  // Leaves time for a second notice to show up, so that the count proves there was just one.
  QTest::qWait(200);
  EXPECT_EQ(avisos, 1);
}

TEST_F(VerificadorAtualizacaoTest, VerificadorDestruidoAntesDaResposta) {
  servidor->escrever("tarde.json", R"({"version_code": 9})");
  // Declared outside the inner block so that it outlives the checker whose signal changes it.
  int avisos = 0;
  {
    auto verificador =
        std::make_unique<VerificadorAtualizacao>(servidor->url("tarde.json", "atraso=800"), servidor->certificado());
    QObject::connect(verificador.get(), &VerificadorAtualizacao::atualizacao_encontrada, [&] { ++avisos; });
    verificador->iniciar();
  }
  // The worker answers after its checker is gone: it must drop the notice, touching nothing.
  QTest::qWait(2500);
  EXPECT_EQ(avisos, 0);
}

}  // namespace
}  // namespace quorvi
