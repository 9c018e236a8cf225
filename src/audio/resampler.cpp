/*
 * Converts interleaved stereo audio between sample rates with soxr, one note or a whole set at a
 * time. A note is split into two channels, which are filtered separately and interleaved again.
 * For a set, worker threads run that same conversion, taking notes from a shared atomic counter
 * and writing to separate slots. The calling thread works alongside them, joins them, and only
 * then reports an error or builds the new set.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace quorvi {

namespace {

std::vector<float> converter_canal(const std::vector<float>& canal, int taxa_de, int taxa_para) {
  if (canal.empty()) return {};
  // For 1000 frames from 44100 to 48000 the ratio is about 1.0884, so the buffer gets 1089 + 16 =
  // 1105 places.
  const double razao = static_cast<double>(taxa_para) / taxa_de;
  // soxr's one-shot output is about ilen * razao; a little slack covers its rounding.
  std::vector<float> saida(static_cast<std::size_t>(std::ceil(canal.size() * razao)) + 16);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_VHQ, 0);
  // The argument is soxr's own thread count; the parallel work happens across notes, in
  // converter_conjunto.
  const soxr_runtime_spec_t execucao = soxr_runtime_spec(1);
  std::size_t feitos = 0;
  soxr_error_t erro = soxr_oneshot(taxa_de, taxa_para, 1, canal.data(), canal.size(), nullptr, saida.data(),
                                   saida.size(), &feitos, &io, &qualidade, &execucao);
  if (erro) {
    throw std::runtime_error(std::string("Erro na conversão de taxa de amostragem: ") + erro);
  }
  // Cuts the unused slack, which would otherwise sound as trailing silence.
  saida.resize(feitos);
  return saida;
}

}  // namespace

bool Resampler::disponivel() const { return true; }

std::vector<float> Resampler::converter(const std::vector<float>& estereo, int taxa_de, int taxa_para) const {
  if (!disponivel()) throw ConversorIndisponivel(MENSAGEM_CONVERSOR_INDISPONIVEL);
  if (taxa_de <= 0 || taxa_para <= 0) {
    throw std::invalid_argument("Taxa de amostragem inválida: " + std::to_string(taxa_de) + " -> " +
                                std::to_string(taxa_para));
  }
  if (taxa_de == taxa_para) return estereo;
  // An odd last sample is dropped here: 7 floats make 3 frames. The equal-rate return above copies
  // it along.
  const std::size_t quadros = estereo.size() / 2;
  std::vector<float> esquerdo(quadros), direito(quadros);
  for (std::size_t i = 0; i < quadros; ++i) {
    esquerdo[i] = estereo[2 * i];
    direito[i] = estereo[2 * i + 1];
  }
  // Each channel goes through the filter on its own.
  esquerdo = converter_canal(esquerdo, taxa_de, taxa_para);
  direito = converter_canal(direito, taxa_de, taxa_para);
  // Taking the shorter length keeps the interleaving loop inside both channels.
  const std::size_t saida_quadros = std::min(esquerdo.size(), direito.size());
  std::vector<float> saida(saida_quadros * 2);
  for (std::size_t i = 0; i < saida_quadros; ++i) {
    saida[2 * i] = esquerdo[i];
    saida[2 * i + 1] = direito[i];
  }
  return saida;
}

ConjuntoSons Resampler::converter_conjunto(const ConjuntoSons& sons, int taxa_de, int taxa_para) const {
  if (!disponivel()) throw ConversorIndisponivel(MENSAGEM_CONVERSOR_INDISPONIVEL);
  // Gives the notes index access for the counter. The pointers reach into sons, which must stay
  // unchanged until the workers are joined.
  std::vector<std::pair<const std::string*, const Amostra*>> entradas;
  entradas.reserve(sons.size());
  for (const auto& [nome, amostra] : sons) entradas.emplace_back(&nome, &amostra);

  std::vector<Frames> resultados(entradas.size());
  std::vector<std::exception_ptr> erros(entradas.size());
  std::atomic<std::size_t> proxima{0};
  auto trabalhar = [&] {
    // Each increment hands an index to one worker only. With 3 notes and 2 threads, 0, 1 and 2 are
    // converted, and drawing 3 and 4 ends the two loops.
    for (std::size_t i = proxima++; i < entradas.size(); i = proxima++) {
      try {
        const Frames& origem = entradas[i].second->frames;
        // A note without frames gets an empty vector, not a null pointer.
        resultados[i] = std::make_shared<const std::vector<float>>(origem ? converter(*origem, taxa_de, taxa_para)
                                                                          : std::vector<float>{});
      } catch (...) {
        // An exception leaving a thread's function would terminate the program, so it is kept in
        // the note's slot and the worker goes on.
        erros[i] = std::current_exception();
      }
    }
  };
  // hardware_concurrency may return 0, which max raises to 1. An empty set gives 0, so no thread
  // starts and the caller's own pass finds nothing.
  const std::size_t n_threads =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), entradas.size());
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < n_threads; ++t) pool.emplace_back(trabalhar);
  trabalhar();
  for (auto& th : pool) th.join();

  // The first failing note in name order decides the error, whatever thread met it.
  for (auto& erro : erros) {
    if (erro) std::rethrow_exception(erro);
  }
  ConjuntoSons convertidos;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    // The entries were gathered in the set's own order, so the end is the right hint for each
    // insertion.
    convertidos.emplace_hint(convertidos.end(), *entradas[i].first, Amostra{resultados[i], taxa_para});
  }
  return convertidos;
}

std::shared_ptr<const Resampler> resampler_padrao() { return std::make_shared<const Resampler>(); }

}  // namespace quorvi
