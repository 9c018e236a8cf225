#include "audio/resampler_soxr.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "base/tarefas_paralelas.h"

namespace quorvi {

namespace {

// Frames handed to soxr per call: small enough for its buffers to stay in cache, and the output
// is the same whatever the split.
constexpr std::size_t QUADROS_POR_BLOCO = 8192;

[[noreturn]] void lancar_erro_soxr(const char* erro) {
  throw std::runtime_error(std::string("Erro na conversão de taxa de amostragem: ") + erro);
}

void verificar_taxas(int taxa_de, int taxa_para) {
  if (taxa_de <= 0 || taxa_para <= 0) {
    throw std::invalid_argument("Taxa de amostragem inválida: " + std::to_string(taxa_de) + " -> " +
                                std::to_string(taxa_para));
  }
}

// One soxr stream of two interleaved channels, for note after note: cleared after each, so every
// note starts from silence as if it had a converter of its own.
class ConversorEstereo {
 public:
  ConversorEstereo(int taxa_de, int taxa_para) : _razao(static_cast<double>(taxa_para) / taxa_de) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t execucao = soxr_runtime_spec(1);
    soxr_error_t erro = nullptr;
    _soxr = soxr_create(taxa_de, taxa_para, 2, &erro, &io, &qualidade, &execucao);
    if (erro || !_soxr) {
      soxr_delete(_soxr);
      lancar_erro_soxr(erro ? erro : "soxr_create");
    }
    _bloco.resize(2 * (static_cast<std::size_t>(std::ceil(QUADROS_POR_BLOCO * _razao)) + 64));
  }
  ~ConversorEstereo() { soxr_delete(_soxr); }
  ConversorEstereo(const ConversorEstereo&) = delete;
  ConversorEstereo& operator=(const ConversorEstereo&) = delete;

  std::vector<float> converter(const float* estereo, std::size_t quadros) {
    std::vector<float> saida;
    if (quadros == 0) return saida;
    saida.reserve(2 * (static_cast<std::size_t>(std::ceil(static_cast<double>(quadros) * _razao)) + 16));
    const std::size_t capacidade = _bloco.size() / 2;
    std::size_t usados = 0;
    for (;;) {
      const bool fim = usados == quadros;  // then a null input drains the filter
      std::size_t lidos = 0, feitos = 0;
      const soxr_error_t erro = soxr_process(_soxr, fim ? nullptr : estereo + 2 * usados,
                                             fim ? 0 : std::min(QUADROS_POR_BLOCO, quadros - usados), &lidos,
                                             _bloco.data(), capacidade, &feitos);
      if (erro) lancar_erro_soxr(erro);
      if (fim && feitos == 0) break;
      if (lidos == 0 && feitos == 0) lancar_erro_soxr("sem progresso");
      usados += lidos;
      saida.insert(saida.end(), _bloco.begin(), _bloco.begin() + static_cast<std::ptrdiff_t>(2 * feitos));
    }
    if (const soxr_error_t erro = soxr_clear(_soxr)) lancar_erro_soxr(erro);
    return saida;
  }

 private:
  double _razao;
  soxr_t _soxr = nullptr;
  std::vector<float> _bloco;  // soxr writes here, in cache; the note's frames are appended from it
};

}  // namespace

std::vector<float> ResamplerSoxr::converter(const std::vector<float>& estereo, int taxa_de, int taxa_para) const {
  verificar_taxas(taxa_de, taxa_para);
  if (taxa_de == taxa_para) return estereo;
  if (estereo.size() < 2) return {};
  return ConversorEstereo(taxa_de, taxa_para).converter(estereo.data(), estereo.size() / 2);
}

ConjuntoSons ResamplerSoxr::converter_conjunto(const ConjuntoSons& sons, int taxa_de, int taxa_para) const {
  std::vector<std::pair<const std::string*, const Amostra*>> entradas;
  entradas.reserve(sons.size());
  for (const auto& [nome, amostra] : sons) entradas.emplace_back(&nome, &amostra);
  // The longest first, so that the last notes handed out are short and the threads end together.
  std::vector<std::size_t> ordem(entradas.size());
  std::iota(ordem.begin(), ordem.end(), std::size_t{0});
  std::stable_sort(ordem.begin(), ordem.end(), [&](std::size_t a, std::size_t b) {
    return entradas[a].second->num_frames() > entradas[b].second->num_frames();
  });

  std::vector<Frames> resultados(entradas.size());
  std::vector<std::exception_ptr> erros(entradas.size());
  ProximoIndice proximo(entradas.size());
  const std::size_t n_threads = threads_para(entradas.size(), _max_threads);
  em_paralelo(n_threads, [&](std::size_t) {
    std::optional<ConversorEstereo> conversor;  // made at this worker's first note that needs it
    while (const std::optional<std::size_t> k = proximo.pegar()) {
      const std::size_t i = ordem[*k];
      try {
        const Frames& origem = entradas[i].second->frames;
        std::vector<float> convertidos;
        if (origem) {
          verificar_taxas(taxa_de, taxa_para);
          if (taxa_de == taxa_para) {
            convertidos = *origem;
          } else if (origem->size() >= 2) {
            if (!conversor) conversor.emplace(taxa_de, taxa_para);
            convertidos = conversor->converter(origem->data(), origem->size() / 2);
          }
        }
        resultados[i] = std::make_shared<const std::vector<float>>(std::move(convertidos));
      } catch (...) {
        erros[i] = std::current_exception();
        conversor.reset();  // a converter that failed is not trusted with the next note
      }
    }
  });

  // The first failing note in name order decides the error, whatever thread met it.
  for (auto& erro : erros) {
    if (erro) std::rethrow_exception(erro);
  }
  ConjuntoSons convertidos;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    convertidos.emplace_hint(convertidos.end(), *entradas[i].first, Amostra{resultados[i], taxa_para});
  }
  return convertidos;
}

std::shared_ptr<const Resampler> resampler_padrao() { return std::make_shared<const ResamplerSoxr>(); }

}  // namespace quorvi
