// The output-device list the user chooses from, and the saved name turned back into an index.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_backend.h"

namespace quorvi {

inline constexpr const char* NOME_DISPOSITIVO_PADRAO = "Padrão do sistema (recomendado)";

struct DispositivoSaida {
  std::optional<int> indice;  // none: the system default
  std::string nome;           // display text, UTF-8
};

bool _eh_mapper_generico(const std::optional<std::string>& nome);
// Never empty: (none, NOME_DISPOSITIVO_PADRAO) first. Library failures are not reported.
std::vector<DispositivoSaida> listar_dispositivos_saida(AudioBackend& backend);
std::optional<int> resolver_indice_dispositivo_por_nome(const std::optional<std::string>& nome_salvo,
                                                        AudioBackend& backend);

}  // namespace quorvi
