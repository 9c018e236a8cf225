// The user's settings record and its encrypted file beside the executable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QObject;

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
// Hands "docs/Manual Quorvi Piano.txt" to the desktop's default application without waiting for it.
// `veredito` gets false when the file is missing (at once) or the desktop refused it, true once the
// desktop took it; on this thread, and never after `contexto` is gone (see AbridorArquivos).
void abrir_manual(QObject* contexto, std::function<void(bool aberto)> veredito);

// The same, on a given settings file path or base folder.
Configuracao carregar_config_de(const std::string& caminho_arquivo);
// The same from the file's bytes (the token text), read in memory.
Configuracao carregar_config_de_bytes(std::string_view token);
void salvar_config_em(const Configuracao& config, const std::string& caminho_arquivo);
// The settings file of a base folder.
std::string caminho_config_em(const std::string& pasta_base);
// The plaintext that a save encrypts: the record as one line of JSON.
std::string serializar_config(const Configuracao& config);
void abrir_manual_em(const std::string& pasta_base, QObject* contexto, std::function<void(bool aberto)> veredito);

}  // namespace quorvi
