// The output-device list and the saved-name resolution, on tables shaped like real systems.
#include <gtest/gtest.h>

#include "audio/dispositivos_saida.h"
#include "audio_backend_falso.h"

namespace quorvi::teste {
namespace {

using Lista = std::vector<std::pair<std::optional<int>, std::string>>;

Lista listar(AudioBackend& b) {
  Lista r;
  for (const auto& d : listar_dispositivos_saida(b)) r.emplace_back(d.indice, d.nome);
  return r;
}

const std::string PADRAO = NOME_DISPOSITIVO_PADRAO;

TEST(DispositivosSaida, MapperNames) {
  const std::vector<std::pair<std::optional<std::string>, bool>> casos = {
      {std::nullopt, true},
      {"", true},
      {"   ", true},
      {"Primary Sound Driver", true},
      {"  DRIVER DE SOM PRIMÁRIO ", true},  // capital accented letter meets the accented entry
      {"Driver de som primario", true},
      {"Microsoft Sound Mapper - Output", true},
      {"MAPEADOR DE SOM DA MICROSOFT - Saída", true},
      {"Mapeador de som Microsoft", true},
      {"Primary Sound Capture Driver", true},
      {"default", true},
      {"Default (ALSA)", true},
      {"SysDefault", true},
      {"sysdefault (hw:0)", true},
      {"default:CARD=PCH", false},
      {"defaults", false},
      {"Microsoft Sound Mapper2", false},
      {"Alto-falantes (Realtek High Definition Audio)", false},
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", false},
  };
  for (const auto& [nome, esperado] : casos) {
    EXPECT_EQ(_eh_mapper_generico(nome), esperado) << nome.value_or("(none)");
  }
}

TEST(DispositivosSaida, WindowsPrefersWasapiThenDirectSound) {
  AudioBackendFalso b;
  b.apis = {{"MME", 1}, {"Windows DirectSound", 6}, {"Windows WASAPI", 9}, {"Windows WDM-KS", 12}};
  b.devs = {
      {"Microsoft Sound Mapper - Output", 0, 2},          // 0 MME mapper
      {"Alto-falantes (Realtek(R) Audio)", 0, 2},         // 1 MME
      {"Microfone (Realtek(R) Audio)", 0, 0},             // 2 MME input
      {"Driver de som primário", 1, 2},                   // 3 DS mapper
      {"Fones de ouvido (USB Audio)", 1, 2},              // 4 DS only
      {"Alto-falantes (Realtek(R) Audio)", 1, 2},         // 5 DS, also under WASAPI
      {"  HDMI (NVIDIA High Definition Audio)  ", 1, 2},  // 6 DS only, padded
      {"Microfone (Realtek(R) Audio)", 1, 0},             // 7 DS input
      {"Alto-falantes (Realtek(R) Audio)", 2, 2},         // 8 WASAPI
      {"Alto-falantes (Realtek(R) Audio)", 2, 2},         // 9 WASAPI, same name again
      {"", 2, 2},                                         // 10 WASAPI, no name
      {"Alto-falantes (Realtek HD Audio output)", 3, 2},  // 11 WDM-KS: dropped
  };
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO},
                              {8, "Alto-falantes (Realtek(R) Audio)"},
                              {10, "Dispositivo 10"},
                              {4, "Fones de ouvido (USB Audio)"},
                              {6, "HDMI (NVIDIA High Definition Audio)"}}));
}

TEST(DispositivosSaida, DirectSoundWithoutWasapi) {
  AudioBackendFalso b;
  b.apis = {{"MME", 0}, {"Windows DirectSound", 2}};
  b.devs = {{"Alto-falantes", 0, 2}, {"Fones", 0, 2}, {"Alto-falantes", 1, 2}};
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO}, {2, "Alto-falantes"}}));
}

// Each of the two host APIs is the first whose name holds its word, found on its own: the order
// of the two, or a name that holds both, changes nothing for the other.
TEST(DispositivosSaida, DirectSoundIsFoundOnItsOwn) {
  struct Caso {
    const char* nome;
    std::vector<HostApiInfo> apis;
    Lista esperado;
  };
  const std::vector<Caso> casos = {
      {"WASAPI antes do DirectSound",
       {{"Windows WASAPI", 0}, {"Windows DirectSound", 0}, {"MME", 0}},
       {{std::nullopt, PADRAO}, {0, "Alto-falantes"}, {1, "Fones"}}},
      {"um nome com as duas palavras vale para as duas",
       {{"WASAPI e DirectSound", 0}, {"Windows DirectSound", 0}, {"MME", 0}},
       {{std::nullopt, PADRAO}, {0, "Alto-falantes"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    AudioBackendFalso b;
    b.apis = c.apis;
    b.devs = {{"Alto-falantes", 0, 2}, {"Fones", 1, 2}, {"Alto-falantes", 1, 2}, {"Mme", 2, 2}};
    EXPECT_EQ(listar(b), c.esperado);
  }
}

TEST(DispositivosSaida, HostApiNamesMatchInExactCase) {
  AudioBackendFalso b;
  b.apis = {{"wasapi", 0}, {"MME", 0}};
  b.devs = {{"B", 0, 2}, {"A", 1, 2}};
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO}, {0, "B"}, {1, "A"}}));  // all priority 2, by index
}

TEST(DispositivosSaida, LinuxAlsaOnly) {
  AudioBackendFalso b;
  b.apis = {{"ALSA", 3}, {"JACK Audio Connection Kit", std::nullopt}};
  b.devs = {
      {"HDA Intel PCH: ALC892 Analog (hw:0,0)", 0, 2},
      {"HDA Intel PCH: ALC892 Digital (hw:0,1)", 0, 2},
      {"HDA Intel PCH: HDMI 0 (hw:0,3)", 0, 8},
      {"HDA Intel PCH: Mic (hw:0,4)", 0, 0},
      {"pulse", 0, 32},
      {"sysdefault", 0, 128},
      {"default", 0, 128},
      {"pulse", 1, 2},  // same name under JACK: the lower index stays
  };
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO},
                              {0, "HDA Intel PCH: ALC892 Analog (hw:0,0)"},
                              {1, "HDA Intel PCH: ALC892 Digital (hw:0,1)"},
                              {2, "HDA Intel PCH: HDMI 0 (hw:0,3)"},
                              {4, "pulse"}}));
}

TEST(DispositivosSaida, FailingQueries) {
  AudioBackendFalso b;
  b.apis = {{"MME", 0}, {"Windows DirectSound", 0}, {"Windows WASAPI", 0}};
  b.devs = {{"Mme", 0, 2}, {"Ds", 1, 2}, {"Wasapi", 2, 2}};
  b.falhar_dispositivos = true;
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO}}));
  EXPECT_EQ(resolver_indice_dispositivo_por_nome(PADRAO, b), std::nullopt);

  b.falhar_dispositivos = false;
  b.falhar_host_api_em = 2;  // DirectSound was found before the failure, WASAPI not
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO}, {1, "Ds"}}));
  b.falhar_host_api_em = 0;  // nothing found: every device at priority 2
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO}, {0, "Mme"}, {1, "Ds"}, {2, "Wasapi"}}));

  b.devs.clear();
  EXPECT_EQ(listar(b), (Lista{{std::nullopt, PADRAO}}));
}

TEST(DispositivosSaida, ResolveSavedName) {
  AudioBackendFalso b;
  b.apis = {{"ALSA", 0}};
  b.devs = {{"Placa USB [hw:1]", 0, 2}, {"Placa USB", 0, 2}, {"Alto-falantes", 0, 2}, {"Fones [2]", 0, 2}};
  const std::vector<std::pair<std::optional<std::string>, std::optional<int>>> casos = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {PADRAO, std::nullopt},
      {"Alto-falantes", 2},
      {"Alto-falantes [antigo]", 2},
      {"Fones", 3},
      {"Placa USB", 0},  // the earlier entry matches through its cut and wins over the exact one
      {"alto-falantes", std::nullopt},
      {"Inexistente", std::nullopt},
  };
  for (const auto& [nome, esperado] : casos) {
    EXPECT_EQ(resolver_indice_dispositivo_por_nome(nome, b), esperado) << nome.value_or("(none)");
  }
}

}  // namespace
}  // namespace quorvi::teste
