// Device switching on the fake back-end: candidate rates, the attempt list, error lines, the swap.
#include <gtest/gtest.h>

#include <algorithm>

#include "apoio_audio.h"

namespace quorvi::teste {
namespace {

const std::string PREFIXO =
    "Não foi possível abrir o dispositivo de áudio em nenhuma combinação de taxa/configuração. "
    "Últimas tentativas: ";
#ifdef _WIN32
const std::string WASAPI = "WasapiSettings(exclusive=False, auto_convert=True)";
#endif

std::shared_ptr<AudioBackendFalso> backend_linux() {
  auto b = std::make_shared<AudioBackendFalso>();
  b->apis = {{"ALSA", 0}};
  b->devs = {{"Placa 0", 0, 2, 44100.0, 0.1}, {"Placa 1", 0, 2, 48000.0, 0.2}, {"Placa 2", 0, 2, 96000.0, 0.3}};
  b->padrao = 0;
  return b;
}

std::shared_ptr<AudioBackendFalso> backend_windows() {
  auto b = std::make_shared<AudioBackendFalso>();
  b->apis = {{"MME", 0}, {"Windows DirectSound", 2}, {"Windows WASAPI", 3}};
  b->devs = {{"Mapeador", 0, 2, 44100.0, 0.1},
             {"Alto-falantes (MME)", 0, 2, 44100.0, 0.1},
             {"Alto-falantes", 1, 2, 48000.0, 0.1},
             {"Alto-falantes", 2, 2, 48000.0, 0.05}};
  b->padrao = 0;
#ifdef _WIN32
  b->oferecer_wasapi = true;
#endif
  return b;
}

// The openings that the switch asked for, after the ones made before it.
std::vector<std::string> aberturas(AudioBackendFalso& b, std::size_t pular = 0) {
  std::vector<std::string> r;
  for (const auto& linha : b.registro()) {
    if (linha.rfind("abrir ", 0) == 0 && linha.size() > 7 && linha.substr(linha.size() - 7) == " inicio") {
      r.push_back(linha.substr(6, linha.size() - 13));
    }
  }
  return {r.begin() + static_cast<std::ptrdiff_t>(std::min(pular, r.size())), r.end()};
}

std::string mensagem_de(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(sem erro)";
}

// _resamplear_sons is private, and an attempt keeps only the text of its error: the chain shows on
// the error itself. An explicit instantiation may name a private member.
struct ChaveResamplear {
  friend auto resamplear_sons_de(ChaveResamplear);
};
template <auto membro>
struct AbrirResamplear {
  friend auto resamplear_sons_de(ChaveResamplear) { return membro; }
};
template struct AbrirResamplear<&PianoPlayer::_resamplear_sons>;

RegraFalha falha_abrir(std::optional<std::optional<int>> dispositivo, std::optional<int> taxa = std::nullopt,
                       std::string mensagem = "Invalid sample rate") {
  RegraFalha r;
  r.dispositivo = dispositivo;
  r.taxa = taxa;
  r.mensagem = std::move(mensagem);
  return r;
}

TEST(Conexao, AllAttemptsFailWithTheLastFourLines) {
  auto b = backend_linux();
  MotorFalso m(b, 0, conjunto_simples());
  b->regras.push_back(falha_abrir(std::optional<int>(1)));
  const std::string msg = mensagem_de([&] { m.player->conectar_dispositivo(1, 5); });
  EXPECT_EQ(msg, PREFIXO +
                     "dispositivo=1 44100Hz extra=None latency=None: Invalid sample rate | "
                     "dispositivo=1 48000Hz extra=None latency=None: Invalid sample rate | "
                     "dispositivo=1 44100Hz extra=None latency=high: Invalid sample rate | "
                     "dispositivo=1 48000Hz extra=None latency=high: Invalid sample rate");
  EXPECT_EQ(aberturas(*b, 1), (std::vector<std::string>{"dispositivo=1 taxa=44100", "dispositivo=1 taxa=48000",
                                                        "dispositivo=1 taxa=44100", "dispositivo=1 taxa=48000"}));
}

TEST(Conexao, CandidateRates) {
  struct Caso {
    double taxa_padrao;
    bool consulta_falha;
    std::vector<int> esperado;
  };
  const std::vector<Caso> casos = {
      {48000.0, false, {44100, 48000}}, {96000.0, false, {44100, 96000, 48000}}, {44100.0, false, {44100, 48000}},
      {44100.4, false, {44100, 48000}}, {22050.5, false, {44100, 22050, 48000}},  // a half goes to the even neighbour
      {0.0, false, {44100, 48000}},     {48000.0, true, {44100, 48000}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.taxa_padrao);
    auto b = backend_linux();
    b->devs[1].taxa_padrao = c.taxa_padrao;
    MotorFalso m(b, 0, conjunto_simples(1000));
    b->regras.push_back(falha_abrir(std::optional<int>(1)));
    b->falhar_dispositivos = c.consulta_falha;
    EXPECT_NE(mensagem_de([&] { m.player->conectar_dispositivo(1); }), "(sem erro)");
    const auto abertas = aberturas(*b, 1);
    ASSERT_EQ(abertas.size(), 2 * c.esperado.size());
    for (std::size_t i = 0; i < c.esperado.size(); ++i) {
      EXPECT_EQ(abertas[i], "dispositivo=1 taxa=" + std::to_string(c.esperado[i]));
      EXPECT_EQ(abertas[i + c.esperado.size()], abertas[i]);
    }
  }
}

TEST(Conexao, AfterASwitchTheCurrentRateComesFirst) {
  auto b = backend_linux();
  MotorFalso m(b, 0, conjunto_simples(1000));
  b->regras.push_back(falha_abrir(std::optional<int>(1), 44100));
  m.player->conectar_dispositivo(1);
  ASSERT_EQ(m.player->obter_sample_rate(), 48000);
  b->regras = {falha_abrir(std::optional<int>(2))};
  b->falhar_dispositivos = true;  // default rate unreadable
  EXPECT_NE(mensagem_de([&] { m.player->conectar_dispositivo(2); }), "(sem erro)");
  const auto abertas = aberturas(*b, 3);
  EXPECT_EQ(abertas, (std::vector<std::string>{"dispositivo=2 taxa=48000", "dispositivo=2 taxa=44100",
                                               "dispositivo=2 taxa=48000", "dispositivo=2 taxa=44100"}));
}

// Only Windows builds have the WASAPI stream info, and these attempts.
#ifdef _WIN32
TEST(Conexao, EightAttemptsAndTheirLinesWithWasapi) {
  auto b = backend_windows();
  b->devs[0].taxa_padrao = 48000.0;  // the system default device's rate gives the second candidate
  MotorFalso m(b, 1, conjunto_simples(1000));
  b->regras.push_back(RegraFalha{});  // every opening fails
  const std::string msg = mensagem_de([&] { m.player->conectar_dispositivo(std::nullopt, 3); });
  EXPECT_EQ(
      aberturas(*b, 1),
      (std::vector<std::string>{"dispositivo=3 taxa=44100 extra=" + WASAPI, "dispositivo=3 taxa=48000 extra=" + WASAPI,
                                "dispositivo=3 taxa=44100 extra=" + WASAPI, "dispositivo=3 taxa=48000 extra=" + WASAPI,
                                "dispositivo=None taxa=44100", "dispositivo=None taxa=48000",
                                "dispositivo=None taxa=44100", "dispositivo=None taxa=48000"}));
  EXPECT_EQ(msg, PREFIXO +
                     "dispositivo=None 44100Hz extra=None latency=None: Falha simulada | "
                     "dispositivo=None 48000Hz extra=None latency=None: Falha simulada | "
                     "dispositivo=None 44100Hz extra=None latency=high: Falha simulada | "
                     "dispositivo=None 48000Hz extra=None latency=high: Falha simulada");
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(1));
}

// The attempts without extra settings always come last, at least four of them, so a WASAPI
// attempt's own line never reaches the message: those attempts show in what was opened.
TEST(Conexao, ChosenDeviceTriesWasapiFirstAndReportsTheAttemptsWithoutIt) {
  auto b = backend_windows();
  MotorFalso m(b, 1, conjunto_simples(1000));
  RegraFalha sem_extra;
  sem_extra.com_extra = false;
  b->regras = {sem_extra, falha_abrir(std::optional<int>(2), std::nullopt, "Device unavailable")};
  // Chosen device 2: every attempt on index 2, the WASAPI ones first and with the stream info.
  const std::string msg = mensagem_de([&] { m.player->conectar_dispositivo(2, 4); });
  EXPECT_EQ(
      aberturas(*b, 1),
      (std::vector<std::string>{"dispositivo=2 taxa=44100 extra=" + WASAPI, "dispositivo=2 taxa=48000 extra=" + WASAPI,
                                "dispositivo=2 taxa=44100 extra=" + WASAPI, "dispositivo=2 taxa=48000 extra=" + WASAPI,
                                "dispositivo=2 taxa=44100", "dispositivo=2 taxa=48000", "dispositivo=2 taxa=44100",
                                "dispositivo=2 taxa=48000"}));
  EXPECT_EQ(msg, PREFIXO +
                     "dispositivo=2 44100Hz extra=None latency=None: Falha simulada | "
                     "dispositivo=2 48000Hz extra=None latency=None: Falha simulada | "
                     "dispositivo=2 44100Hz extra=None latency=high: Falha simulada | "
                     "dispositivo=2 48000Hz extra=None latency=high: Falha simulada");
}
#endif

TEST(Conexao, SystemDefaultRunsOnTheWasapiDeviceButKeepsNone) {
  struct Caso {
    const char* nome;
    std::vector<HostApiInfo> apis;
    std::optional<int> falha_em;  // the host-API query fails from this index on
    std::optional<int> esperado;  // device of the first attempt, with the WASAPI stream info
  };
  const std::vector<Caso> casos = {
      {"o padrão do WASAPI", {{"MME", 0}, {"Windows DirectSound", 2}, {"Windows WASAPI", 3}}, std::nullopt, 3},
      {"um WASAPI sem padrão passa a vez",
       {{"Windows WASAPI", std::nullopt}, {"MME", 0}, {"WASAPI (2)", 1}},
       std::nullopt,
       1},
      {"nenhum WASAPI com padrão", {{"MME", 0}, {"Windows WASAPI", std::nullopt}}, std::nullopt, std::nullopt},
      {"o nome conta só em maiúsculas", {{"MME", 0}, {"wasapi", 3}}, std::nullopt, std::nullopt},
      {"consulta que falha no meio",
       {{"Windows WASAPI", std::nullopt}, {"MME", 0}, {"WASAPI (2)", 1}},
       2,
       std::nullopt},
      {"contagem que falha", {{"Windows WASAPI", 3}}, 0, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto b = backend_windows();
    b->apis = c.apis;
    MotorFalso m(b, 1, conjunto_simples(1000));
    b->falhar_host_api_em = c.falha_em;
    EXPECT_NO_THROW(m.player->conectar_dispositivo(std::nullopt, 2));
    const auto s = b->stream_rodando();
    ASSERT_TRUE(s);
#ifdef _WIN32
    EXPECT_EQ(s->parametros.dispositivo, c.esperado);
    EXPECT_TRUE(s->tinha_extra);
#else
    // Elsewhere the host APIs' names change nothing: the library's default device, no extra settings.
    EXPECT_EQ(s->parametros.dispositivo, std::nullopt);
    EXPECT_FALSE(s->tinha_extra);
#endif
    EXPECT_EQ(s->parametros.taxa, 44100);
    EXPECT_EQ(m.player->obter_dispositivo_saida(), std::nullopt);
  }
}

// The default rate and the latency of a switch to the system default are those of the library's
// default output device, whatever its index.
TEST(Conexao, SystemDefaultIsTheLibrarysDefaultDevice) {
  auto b = backend_linux();
  b->padrao = 2;  // 96000 Hz, 0.3 s
  MotorFalso m(b, 0, conjunto_simples(1000));
  b->regras = {falha_abrir(std::optional<int>(), 44100)};  // on the default device
  EXPECT_NO_THROW(m.player->conectar_dispositivo(std::nullopt, 6));
  EXPECT_EQ(aberturas(*b, 1), (std::vector<std::string>{"dispositivo=None taxa=44100", "dispositivo=None taxa=96000"}));
  EXPECT_EQ(m.player->obter_sample_rate(), 96000);
  const auto s = b->stream_rodando();
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->parametros.latencia_sugerida, 0.3);
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::nullopt);
}

// With no default output device there is no default rate nor latency to read for the system default.
TEST(Conexao, NoDefaultOutputDeviceHasNoDefaultRate) {
  auto b = backend_linux();
  b->devs[0].taxa_padrao = 96000.0;  // what index 0 would add, were none taken for it
  MotorFalso m(b, 0, conjunto_simples(1000));
  b->padrao = std::nullopt;
  b->regras = {falha_abrir(std::optional<int>())};
  EXPECT_NE(mensagem_de([&] { m.player->conectar_dispositivo(std::nullopt, 7); }), "(sem erro)");
  EXPECT_EQ(aberturas(*b, 1), (std::vector<std::string>{"dispositivo=None taxa=44100", "dispositivo=None taxa=48000",
                                                        "dispositivo=None taxa=44100", "dispositivo=None taxa=48000"}));
  EXPECT_EQ(b->formatos_consultados().back().latencia_sugerida, 0.0);
}

TEST(Conexao, SwapStartsTheNewStreamBeforeStoppingTheOld) {
  auto b = backend_linux();
  MotorFalso m(b, 0, conjunto_simples(100000));
  const Frames original = m.player->obter_sons().at("4c").frames;
  m.player->tocar("4c");
  b->regras.push_back(falha_abrir(std::optional<int>(1), 44100));
  m.player->conectar_dispositivo(1);            // no undo to keep the old stream for: closed at once
  EXPECT_EQ(m.player->num_notas_ativas(), 0u);  // the switch emptied the voices
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(1));
  EXPECT_EQ(m.player->obter_sample_rate(), 48000);
  EXPECT_EQ(m.player->obter_attack_samples(), 240);
  EXPECT_EQ(m.player->obter_release_samples(), 7200);
  const auto sons = m.player->obter_sons();
  EXPECT_EQ(sons.at("4c").sample_rate, 48000);
  EXPECT_EQ(sons.at("4c").num_frames(), 108843u);
  EXPECT_EQ(original->size(), 200000u);  // the given set is not changed

  const auto r = b->registro();
  const auto pos = [&](const std::string& s) { return std::find(r.begin(), r.end(), s) - r.begin(); };
  EXPECT_LT(pos("start #2"), pos("stop #1"));
  EXPECT_LT(pos("stop #1"), pos("close #1"));
  EXPECT_LT(pos("close #1"), static_cast<std::ptrdiff_t>(r.size()));

  // Latency and format check: the device's default high output latency, for every attempt.
  const auto formatos = b->formatos_consultados();
  ASSERT_FALSE(formatos.empty());
  EXPECT_EQ(formatos.back().dispositivo, std::optional<int>(1));
  EXPECT_EQ(formatos.back().taxa, 48000);
  EXPECT_DOUBLE_EQ(formatos.back().latencia_sugerida, 0.2);
  EXPECT_DOUBLE_EQ(b->stream(2)->parametros.latencia_sugerida, 0.2);

  // And back to 44100: converted once more, from the 48000 Hz set.
  b->regras = {falha_abrir(std::optional<int>(2), 48000), falha_abrir(std::optional<int>(2), 96000)};
  m.player->conectar_dispositivo(2, 10);
  EXPECT_EQ(m.player->obter_sample_rate(), 44100);
  EXPECT_EQ(m.player->obter_sons().at("4c").num_frames(), static_cast<std::size_t>(108843.0 * 44100 / 48000));
  EXPECT_NE(m.player->obter_sons().at("4c").frames, original);
}

TEST(Conexao, FailedSwitchKeepsThePreviousDeviceRateAndSet) {
  auto b = backend_linux();
  MotorFalso m(b, 0, conjunto_simples(5000));
  const Frames original = m.player->obter_sons().at("4c").frames;
  m.player->tocar("4c");
  RegraFalha start_falha;
  start_falha.operacao = Operacao::start;
  start_falha.dispositivo = std::optional<int>(1);
  b->regras = {start_falha};
  EXPECT_NE(mensagem_de([&] { m.player->conectar_dispositivo(1, 2); }), "(sem erro)");
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(0));
  EXPECT_EQ(m.player->obter_sample_rate(), 44100);
  EXPECT_EQ(m.player->obter_attack_samples(), 220);
  EXPECT_EQ(m.player->obter_sons().at("4c").frames, original);
  EXPECT_EQ(m.player->num_notas_ativas(), 0u);  // the voices from before are gone
  auto s1 = b->stream(1);
  EXPECT_TRUE(s1->rodando());
  EXPECT_EQ(b->stream_rodando(), s1);
  m.player->tocar("4c");
  std::vector<float> saida(1024);
  ASSERT_TRUE(s1->bloco(saida.data(), 512));
  EXPECT_EQ(saida[2 * 300], 0.5f);
}

TEST(Conexao, ConverterNotInstalled) {
  auto b = backend_linux();
  MotorFalso m(b, 0, conjunto_simples(1000), std::make_shared<ResamplerIndisponivel>());
  b->regras = {falha_abrir(std::optional<int>(1), 44100, "Invalid sample rate")};
  const std::string msg = mensagem_de([&] { m.player->conectar_dispositivo(1); });
  const std::string conversor =
      "Esse dispositivo só aceita 48000Hz, mas o conversor de taxa de amostragem não está instalado. "
      "Instale com: sudo apt-get install libsoxr0";
  EXPECT_EQ(msg, PREFIXO +
                     "dispositivo=1 44100Hz extra=None latency=None: Invalid sample rate | "
                     "dispositivo=1 48000Hz extra=None latency=None: " +
                     conversor +
                     " | "
                     "dispositivo=1 44100Hz extra=None latency=high: Invalid sample rate | "
                     "dispositivo=1 48000Hz extra=None latency=high: " +
                     conversor);
  // Only the attempts at the current rate reached the device.
  EXPECT_EQ(aberturas(*b, 1), (std::vector<std::string>{"dispositivo=1 taxa=44100", "dispositivo=1 taxa=44100"}));

  // The attempt keeps only the text; the error itself is chained to the converter's failure.
  const auto resamplear = resamplear_sons_de(ChaveResamplear{});
  try {
    (void)(m.player.get()->*resamplear)(m.player->obter_sons(), 44100, 48000);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), conversor);
    try {
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "not chained";
    } catch (const ConversorIndisponivel&) {
    }
  }
}

TEST(Conexao, FailingStopOfTheOldStreamStillSucceeds) {
  auto b = backend_linux();
  MotorFalso m(b, 0, conjunto_simples(1000));
  RegraFalha stop_falha;
  stop_falha.operacao = Operacao::stop;
  stop_falha.dispositivo = std::optional<int>(0);
  b->regras = {stop_falha};
  EXPECT_NO_THROW(m.player->conectar_dispositivo(2, 1));
  m.player->confirmar_conexao(1);  // the window took the success: nothing is kept to undo it
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(2));
  EXPECT_EQ(b->stream_rodando(), b->stream(2));
  const auto r = b->registro();
  EXPECT_EQ(std::count(r.begin(), r.end(), "stop #1"), 1);
  // Not tried after the failed stop, neither by a call nor by dropping the stream (which closes it).
  EXPECT_EQ(std::count(r.begin(), r.end(), "close #1"), 0);
  EXPECT_FALSE(b->stream(1)->fechado);
}

TEST(Conexao, FormatCheckAnswerAndErrorsAreIgnored) {
  auto b = backend_linux();
  b->falhar_formato = true;
  MotorFalso m(b, 0, conjunto_simples(10));
  EXPECT_NO_THROW(m.player->conectar_dispositivo(1, 1));
  EXPECT_EQ(m.player->obter_dispositivo_saida(), std::optional<int>(1));
  EXPECT_EQ(b->formatos_consultados().size(), 2u);
}

TEST(Conexao, StartUpErrorLeavesTheConstructor) {
  auto b = backend_linux();
  b->regras.push_back(RegraFalha{});
  try {
    PianoPlayer p(conjunto_simples(10), std::nullopt, 1.0, b, std::make_shared<ResamplerFalso>());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(PREFIXO, 0), 0u) << e.what();
  }
}

TEST(Conexao, ShutdownStopsAndClosesTheStream) {
  auto b = backend_linux();
  MotorFalso m(b, 0, conjunto_simples(10));
  RegraFalha stop_falha;
  stop_falha.operacao = Operacao::stop;
  b->regras = {stop_falha};
  EXPECT_NO_THROW(m.player->fechar_stream());
  EXPECT_TRUE(b->stream(1)->fechado);
  EXPECT_FALSE(b->stream_rodando());
}

}  // namespace
}  // namespace quorvi::teste
