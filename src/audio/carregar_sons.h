// The encrypted sample pack "sons.dat" beside the executable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "audio/conjunto_sons.h"
#include "audio/resampler.h"

namespace quorvi {

// Where the time of one load went, in seconds; the unzip, decode and conversion figures are summed
// over the worker threads, "paralelo" is the wall time of that stage.
struct EtapasCarga {
  double leitura = 0, decifragem = 0, abertura_zip = 0, descompressao = 0, decodificacao = 0, conversao = 0,
         paralelo = 0;
  std::size_t bytes_pacote = 0, bytes_zip = 0, bytes_amostras = 0, threads = 0;
};

// Loads and decrypts the pack from the base folder. Throws std::runtime_error with the user's message.
ConjuntoSons carregar_sons();

// The same from <pasta_base>/sons.dat, with the given converter; fills etapas when given.
// n_threads caps the threads of the decryption and of the entries (0: as many as help); only
// the benchmarks set it.
ConjuntoSons carregar_sons_de(const std::string& pasta_base, const Resampler& resampler = *resampler_padrao(),
                              EtapasCarga* etapas = nullptr, std::size_t n_threads = 0);

// The same from the pack's plaintext (the ZIP archive), as if decrypted from <pasta_base>/sons.dat:
// the archive, entry and empty-pack failures, in memory.
ConjuntoSons carregar_sons_do_texto(const std::string& texto, const std::string& pasta_base,
                                    const Resampler& resampler = *resampler_padrao());

// How many plaintexts this process has handed to the ZIP reader; the tests watch that a refused
// token never gets there.
std::size_t textos_entregues_ao_zip();

}  // namespace quorvi
