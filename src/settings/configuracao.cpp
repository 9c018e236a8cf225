#include "settings/configuracao.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/constantes.h"
#include "crypto/fernet.h"
#include "settings/abridor_arquivos.h"

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvi {

namespace fs = std::filesystem;

namespace {

constexpr const char* PASTA_DOCS = "docs";
constexpr const char* NOME_MANUAL = "Manual Quorvi Piano.txt";

fs::path caminho_utf8(const std::string& texto) { return fs::path(std::u8string(texto.begin(), texto.end())); }

std::string texto_utf8(const fs::path& caminho) {
  const std::u8string s = caminho.u8string();
  return std::string(s.begin(), s.end());
}

bool eh_arquivo_regular(const fs::path& caminho) {
  std::error_code erro;
  return fs::is_regular_file(caminho, erro);
}

// Shortest text that reads back as the same double, laid out as Python's repr lays it out
// (1.0, 0.35, 1e-05, 1e+16), so the file keeps its established form.
std::string numero_json(double valor) {
  if (!std::isfinite(valor)) return "null";  // JSON has no such number; the reader then takes the default
  char buf[64];
  auto [fim, erro] = std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::scientific);
  (void)erro;
  std::string sci(buf, fim);  // e.g. "-3.5e-01"
  const auto pos_e = sci.find('e');
  const int expoente = std::stoi(sci.substr(pos_e + 1));
  std::string sinal;
  std::string digitos;
  for (char c : sci.substr(0, pos_e)) {
    if (c == '-')
      sinal = "-";
    else if (c != '.')
      digitos.push_back(c);
  }
  if (expoente < -4 || expoente >= 16) {
    std::string mantissa = digitos.substr(0, 1);
    if (digitos.size() > 1) mantissa += "." + digitos.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", expoente < 0 ? '-' : '+', std::abs(expoente));
    return sinal + mantissa + exp;
  }
  if (expoente < 0) return sinal + "0." + std::string(static_cast<std::size_t>(-expoente - 1), '0') + digitos;
  const auto inteiros = static_cast<std::size_t>(expoente) + 1;
  if (digitos.size() <= inteiros) return sinal + digitos + std::string(inteiros - digitos.size(), '0') + ".0";
  return sinal + digitos.substr(0, inteiros) + "." + digitos.substr(inteiros);
}

#ifndef _WIN32
bool escrever_tudo(int fd, const std::string& dados) {
  std::size_t feito = 0;
  while (feito < dados.size()) {
    const ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
    if (n < 0) return false;
    feito += static_cast<std::size_t>(n);
  }
  return true;
}
#endif

// Writes dados to a temporary file beside the target and renames it over the target, so an
// interrupted save leaves the previous file whole.
bool gravar_substituindo(const fs::path& destino, const std::string& dados) {
  fs::path temporario = destino;
  temporario += ".tmp";
  std::error_code erro;
#ifdef _WIN32
  {
    std::ofstream saida(temporario, std::ios::binary | std::ios::trunc);
    if (!saida) return false;
    saida.write(dados.data(), static_cast<std::streamsize>(dados.size()));
    saida.close();
    if (!saida) {
      fs::remove(temporario, erro);
      return false;
    }
  }
#else
  const int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool escrito = escrever_tudo(fd, dados) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !escrito) {
    fs::remove(temporario, erro);
    return false;
  }
#endif
  fs::rename(temporario, destino, erro);
  if (erro) {
    fs::remove(temporario, erro);
    return false;
  }
  return true;
}

}  // namespace

std::string serializar_config(const Configuracao& config) {
  std::string texto = "{\"sustain_fixo\": ";
  texto += config.sustain_fixo ? "true" : "false";
  texto += ", \"volume\": " + numero_json(config.volume);
  texto += ", \"dispositivo_saida_nome\": ";
  if (config.dispositivo_saida_nome) {
    // Non-ASCII stays as UTF-8; a byte that is not UTF-8 becomes U+FFFD rather than spoil the file.
    texto +=
        nlohmann::json(*config.dispositivo_saida_nome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    texto += "null";
  }
  texto += "}";
  return texto;
}

std::string obter_pasta_base() {
#ifdef _WIN32
  std::wstring caminho(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, caminho.data(), static_cast<DWORD>(caminho.size()));
    if (n == 0) throw std::runtime_error("Não foi possível obter o caminho do executável.");
    if (n < caminho.size()) {
      caminho.resize(n);
      break;
    }
    caminho.resize(caminho.size() * 2);
  }
  return texto_utf8(fs::path(caminho).parent_path());
#else
  return texto_utf8(fs::read_symlink("/proc/self/exe").parent_path());
#endif
}

std::string obter_caminho_config() { return caminho_config_em(obter_pasta_base()); }

std::string caminho_config_em(const std::string& pasta_base) {
  return texto_utf8(caminho_utf8(pasta_base) / NOME_ARQUIVO_CONFIG);
}

Configuracao carregar_config() {
  try {
    return carregar_config_de(obter_caminho_config());
  } catch (...) {
    return CONFIG_PADRAO;
  }
}

Configuracao carregar_config_de(const std::string& caminho_arquivo) {
  Configuracao config = CONFIG_PADRAO;
  const fs::path caminho = caminho_utf8(caminho_arquivo);
  if (!eh_arquivo_regular(caminho)) return config;
  try {
    std::ifstream entrada(caminho, std::ios::binary);
    if (!entrada) return config;
    const std::string token((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    if (entrada.bad()) return config;
    return carregar_config_de_bytes(token);
  } catch (...) {
    // Whatever goes wrong, the defaults.
  }
  return config;
}

Configuracao carregar_config_de_bytes(std::string_view token) {
  Configuracao config = CONFIG_PADRAO;
  try {
    const std::string texto = _fernet().decrypt(token);
    // A byte-order mark is no part of JSON, though the parser would skip it.
    if (texto.starts_with("\xEF\xBB\xBF")) return config;
    // The parser refuses text that is not valid UTF-8.
    const auto dados = nlohmann::json::parse(texto);
    if (!dados.is_object()) return config;
    // A value of another type than its key's (only a hand-made file holds one) counts as absent.
    Configuracao lida = config;
    if (auto it = dados.find("sustain_fixo"); it != dados.end() && it->is_boolean()) {
      lida.sustain_fixo = it->get<bool>();
    }
    if (auto it = dados.find("volume"); it != dados.end() && it->is_number()) {
      lida.volume = it->get<double>();
    }
    if (auto it = dados.find("dispositivo_saida_nome"); it != dados.end()) {
      if (it->is_string())
        lida.dispositivo_saida_nome = it->get<std::string>();
      else if (it->is_null())
        lida.dispositivo_saida_nome.reset();
    }
    config = lida;
  } catch (...) {
    // Whatever goes wrong, the defaults.
  }
  return config;
}

void salvar_config(const Configuracao& config) {
  try {
    salvar_config_em(config, obter_caminho_config());
  } catch (...) {
  }
}

void salvar_config_em(const Configuracao& config, const std::string& caminho_arquivo) {
  try {
    gravar_substituindo(caminho_utf8(caminho_arquivo), _fernet().encrypt(serializar_config(config)));
  } catch (...) {
    // A save that fails is dropped; the caller keeps its record.
  }
}

void abrir_manual(QObject* contexto, std::function<void(bool aberto)> veredito) {
  abrir_manual_em(obter_pasta_base(), contexto, std::move(veredito));
}

void abrir_manual_em(const std::string& pasta_base, QObject* contexto, std::function<void(bool aberto)> veredito) {
  const fs::path caminho = caminho_utf8(pasta_base) / PASTA_DOCS / NOME_MANUAL;
  if (!eh_arquivo_regular(caminho)) {
    veredito(false);
    return;
  }
  AbridorArquivos::abrir_arquivo(QString::fromStdString(texto_utf8(caminho)), contexto, std::move(veredito));
}

}  // namespace quorvi
