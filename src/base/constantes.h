// Module-level values of the program, fixed at build time or set once at load.
#pragma once

#include <array>
#include <string_view>

#include "build_settings.h"

namespace quorvi {

inline constexpr int VERSAO_CODIGO_ATUAL = 3;
inline constexpr const char* VERSAO_NOME_ATUAL = "1.0.2";
inline constexpr const char* URL_SITE = build::URL_SITE;
inline constexpr const char* URL_MANIFESTO_ATUALIZACAO = build::URL_MANIFESTO_ATUALIZACAO;
inline constexpr const char* CREDITO_AUTOR = build::CREDITO_AUTOR;
inline constexpr const char* EMAIL_CONTATO = build::EMAIL_CONTATO;
inline constexpr const char* SERVIDOR_VOZ_SERVICO = build::SERVIDOR_VOZ_SERVICO;
inline constexpr const char* SERVIDOR_VOZ_ENDERECO = build::SERVIDOR_VOZ_ENDERECO;
inline constexpr const char* SERVIDOR_VOZ_PORTA = build::SERVIDOR_VOZ_PORTA;

inline constexpr int SAMPLE_RATE_PADRAO = 44100;
inline constexpr double MASTER_GAIN = 1.0;
inline constexpr double PASSO_VOLUME = 0.05;
inline constexpr double PASSO_VOLUME_FINO = 0.01;
inline constexpr int TIMEOUT_CONEXAO_DISPOSITIVO_MS = 8000;
inline constexpr const char* NOME_ARQUIVO_CONFIG = "piano_config.dat";

inline constexpr std::array<std::string_view, 9> _NOMES_MAPPER_IGNORAR = {
    "primary sound driver",
    "driver de som primário",
    "driver de som primario",
    "primary sound capture driver",
    "microsoft sound mapper",
    "mapeador de som da microsoft",
    "mapeador de som microsoft",
    "default",
    "sysdefault",
};

inline constexpr std::array<std::string_view, 12> NOTAS_CROMATICAS = {
    "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b",
};

inline constexpr double GANHO_MINIMO_VELOCIDADE = 0.15;

// The 24 playing keys in window order, by the character printed on each; a song step names a key
// by the same character. The window's Qt key table (ui/letra_para_qt.h) derives from this list.
inline constexpr std::string_view TECLAS_TOCAVEIS = "ZSXDCVGBHNJMQ2W3ER5T6Y7U";
static_assert(TECLAS_TOCAVEIS.size() == 24);

// The letters a song step may name.
inline constexpr std::string_view _TECLAS_VALIDAS_MAESTRO = TECLAS_TOCAVEIS;

// Optional facilities, decided when the program is built (the library was found or not).
inline constexpr bool MIDI_DISPONIVEL = QUORVI_COM_MIDI != 0;
inline constexpr bool ACESSIBILIDADE_DISPONIVEL = QUORVI_COM_FALA != 0;

}  // namespace quorvi
