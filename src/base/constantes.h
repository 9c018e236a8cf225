// Module-level values of the program, fixed at build time or set once at load.
#pragma once

#include <QtCore/qnamespace.h>

#include <array>
#include <string_view>
#include <utility>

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

// Song letters in the order of the 24 playing keys, each with the Qt key of the same character.
inline constexpr std::array<std::pair<char, Qt::Key>, 24> _LETRA_PARA_QT = {{
    {'Z', Qt::Key_Z}, {'S', Qt::Key_S}, {'X', Qt::Key_X}, {'D', Qt::Key_D}, {'C', Qt::Key_C}, {'V', Qt::Key_V},
    {'G', Qt::Key_G}, {'B', Qt::Key_B}, {'H', Qt::Key_H}, {'N', Qt::Key_N}, {'J', Qt::Key_J}, {'M', Qt::Key_M},
    {'Q', Qt::Key_Q}, {'2', Qt::Key_2}, {'W', Qt::Key_W}, {'3', Qt::Key_3}, {'E', Qt::Key_E}, {'R', Qt::Key_R},
    {'5', Qt::Key_5}, {'T', Qt::Key_T}, {'6', Qt::Key_6}, {'Y', Qt::Key_Y}, {'7', Qt::Key_7}, {'U', Qt::Key_U},
}};

// The letters a song step may name: the keys of _LETRA_PARA_QT.
inline constexpr std::string_view _TECLAS_VALIDAS_MAESTRO = "ZSXDCVGBHNJMQ2W3ER5T6Y7U";

// Optional facilities, decided when the program is built (the library was found or not).
inline constexpr bool MIDI_DISPONIVEL = build::COM_MIDI;
inline constexpr bool ACESSIBILIDADE_DISPONIVEL = build::COM_FALA;

}  // namespace quorvi
