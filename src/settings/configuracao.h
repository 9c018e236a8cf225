// The user's settings record and its encrypted file beside the executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvi {

struct Configuracao {
  bool sustain_fixo = false;
  double volume = 1.0;
  std::optional<std::string> dispositivo_saida_nome;  // UTF-8; none until the user switches devices
};

inline const Configuracao CONFIG_PADRAO{};

// Folder of the running executable (never the working directory), worked out anew at each call.
std::string obter_pasta_base();
std::string obter_caminho_config();
// The stored settings over the defaults; never fails.
Configuracao carregar_config();
// Writes the whole record; never reports an error.
void salvar_config(const Configuracao& config);
// Opens "docs/Manual Quorvi Piano.txt" with the desktop's default application; false when it is
// missing or the desktop refused it (see AbridorArquivos).
bool abrir_manual();

// The same, on a given settings file path or base folder.
Configuracao carregar_config_de(const std::string& caminho_arquivo);
// The same from the file's bytes (the token text), read in memory.
Configuracao carregar_config_de_bytes(std::string_view token);
void salvar_config_em(const Configuracao& config, const std::string& caminho_arquivo);
// The plaintext that a save encrypts: the record as one line of JSON.
std::string serializar_config(const Configuracao& config);
bool abrir_manual_em(const std::string& pasta_base);

}  // namespace quorvi
