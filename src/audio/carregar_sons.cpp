#include "audio/carregar_sons.h"

#include <sndfile.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/constantes.h"
#include "crypto/fernet.h"
#include "settings/configuracao.h"

namespace quorvi {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOME_PACOTE = "sons.dat";

using Relogio = std::chrono::steady_clock;

double segundos_desde(Relogio::time_point inicio) {
  return std::chrono::duration<double>(Relogio::now() - inicio).count();
}

fs::path caminho_utf8(const std::string& texto) { return fs::path(std::u8string(texto.begin(), texto.end())); }

std::string texto_utf8(const fs::path& caminho) {
  const std::u8string s = caminho.u8string();
  return std::string(s.begin(), s.end());
}

// The system's own text for an errno value ("Permission denied").
std::string texto_do_sistema(int codigo) {
  return codigo != 0 ? std::generic_category().message(codigo) : "não foi possível ler o arquivo";
}

// The whole pack file in memory: mapped where the system allows it (no copy, no zero fill).
// A failure carries the system's text of the error.
class ConteudoArquivo {
 public:
  explicit ConteudoArquivo(const fs::path& caminho) {
#ifndef _WIN32
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(texto_do_sistema(errno));
    struct Fecha {
      int fd;
      ~Fecha() { ::close(fd); }
    } fecha{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(texto_do_sistema(errno));
    _tamanho = static_cast<std::size_t>(st.st_size);
    if (_tamanho == 0) return;
#ifdef MAP_POPULATE
    constexpr int opcoes = MAP_PRIVATE | MAP_POPULATE;  // read it all now, in one go
#else
    constexpr int opcoes = MAP_PRIVATE;
#endif
    if (void* p = ::mmap(nullptr, _tamanho, PROT_READ, opcoes, fd, 0); p != MAP_FAILED) {
      _mapa = p;
      return;
    }
    _copia.resize(_tamanho);
    std::size_t lido = 0;
    while (lido < _tamanho) {
      const ssize_t n = ::read(fd, _copia.data() + lido, _tamanho - lido);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(texto_do_sistema(errno));
      if (n == 0) break;  // cut short since the stat
      lido += static_cast<std::size_t>(n);
    }
    _copia.resize(lido);
#else
    errno = 0;
    std::ifstream entrada(caminho, std::ios::binary | std::ios::ate);
    if (!entrada) throw std::runtime_error(texto_do_sistema(errno));
    const std::streamoff tamanho = entrada.tellg();
    if (tamanho < 0) throw std::runtime_error(texto_do_sistema(errno));
    _copia.resize(static_cast<std::size_t>(tamanho));
    entrada.seekg(0);
    if (!entrada.read(_copia.data(), tamanho)) throw std::runtime_error(texto_do_sistema(errno));
#endif
  }
  ~ConteudoArquivo() {
#ifndef _WIN32
    if (_mapa) ::munmap(_mapa, _tamanho);
#endif
  }
  ConteudoArquivo(const ConteudoArquivo&) = delete;
  ConteudoArquivo& operator=(const ConteudoArquivo&) = delete;
  std::string_view dados() const {
    return _mapa ? std::string_view(static_cast<const char*>(_mapa), _tamanho) : std::string_view(_copia);
  }

 private:
  void* _mapa = nullptr;
  std::size_t _tamanho = 0;
  std::string _copia;
};

bool termina_em_wav(const std::string& nome) {
  if (nome.size() < 4) return false;
  std::string fim = nome.substr(nome.size() - 4);
  for (char& c : fim) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return fim == ".wav";
}

// Base name after the last "/" or "\", cut before its last ".".
std::string nome_da_nota(const std::string& nome_interno) {
  const auto barra = nome_interno.find_last_of("/\\");
  std::string base = barra == std::string::npos ? nome_interno : nome_interno.substr(barra + 1);
  const auto ponto = base.rfind('.');
  return ponto == std::string::npos ? base : base.substr(0, ponto);
}

// Archives opened over the plaintext buffer, which they neither copy nor free.
struct Arquivo {
  zip_t* zip = nullptr;
  Arquivo(const std::string& dados, zip_error_t* erro) {
    // libzip takes an empty buffer for an empty archive; no bytes at all are no archive.
    if (dados.empty()) {
      if (erro) zip_error_set(erro, ZIP_ER_NOZIP, 0);
      return;
    }
    zip_source_t* fonte = zip_source_buffer_create(dados.data(), dados.size(), 0, erro);
    if (!fonte) return;
    zip = zip_open_from_source(fonte, ZIP_RDONLY, erro);
    if (!zip) zip_source_free(fonte);
  }
  ~Arquivo() {
    if (zip) zip_discard(zip);
  }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;
};

// Reads an entry into dados, whose storage a worker keeps from one entry to the next.
void ler_entrada(zip_t* zip, zip_uint64_t indice, std::size_t tamanho_arquivo, std::string& dados) {
  zip_stat_t st;
  zip_stat_init(&st);
  dados.clear();
  if (zip_stat_index(zip, indice, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    // The sizes in the directory are only claims: set aside no more than the entry's compressed
    // bytes, which lie inside the archive, can inflate to (deflate stays under 1032:1); the loop
    // below grows the buffer if ever needed.
    zip_uint64_t comprimido = tamanho_arquivo;
    if (st.valid & ZIP_STAT_COMP_SIZE) comprimido = std::min<zip_uint64_t>(comprimido, st.comp_size);
    const zip_uint64_t previsto = std::min<zip_uint64_t>(
        {st.size, zip_uint64_t{1} << 31, std::min<zip_uint64_t>(comprimido, zip_uint64_t{1} << 31) * 1032});
    dados.resize(static_cast<std::size_t>(previsto) + 1);
  }
  zip_file_t* arquivo = zip_fopen_index(zip, indice, 0);
  if (!arquivo) throw std::runtime_error(zip_error_strerror(zip_get_error(zip)));
  std::size_t usado = 0;
  for (;;) {
    if (dados.size() == usado) dados.resize(usado + (1u << 16));
    const zip_int64_t n = zip_fread(arquivo, dados.data() + usado, dados.size() - usado);
    if (n < 0) {
      const std::string texto = zip_error_strerror(zip_file_get_error(arquivo));
      zip_fclose(arquivo);
      throw std::runtime_error(texto);
    }
    if (n == 0) break;
    usado += static_cast<std::size_t>(n);
  }
  dados.resize(usado);
  // Closing reports a CRC mismatch.
  if (const int erro = zip_fclose(arquivo); erro != 0) {
    zip_error_t e;
    zip_error_init_with_code(&e, erro);
    const std::string texto = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw std::runtime_error(texto);
  }
}

// libsndfile reads an entry's bytes straight from memory.
struct Memoria {
  const std::string* dados;
  sf_count_t posicao = 0;
};

sf_count_t mem_tamanho(void* u) { return static_cast<sf_count_t>(static_cast<Memoria*>(u)->dados->size()); }
sf_count_t mem_posicionar(sf_count_t deslocamento, int origem, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const auto tamanho = static_cast<sf_count_t>(m->dados->size());
  sf_count_t nova = origem == SEEK_SET   ? deslocamento
                    : origem == SEEK_CUR ? m->posicao + deslocamento
                                         : tamanho + deslocamento;
  if (nova < 0 || nova > tamanho) return -1;
  m->posicao = nova;
  return nova;
}
sf_count_t mem_ler(void* destino, sf_count_t n, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const auto resto = static_cast<sf_count_t>(m->dados->size()) - m->posicao;
  const sf_count_t k = std::clamp<sf_count_t>(n, 0, resto);
  std::memcpy(destino, m->dados->data() + m->posicao, static_cast<std::size_t>(k));
  m->posicao += k;
  return k;
}
sf_count_t mem_escrever(const void*, sf_count_t, void*) { return 0; }
sf_count_t mem_posicao(void* u) { return static_cast<Memoria*>(u)->posicao; }

struct Decodificado {
  std::vector<float> estereo;
  int taxa = 0;
};

// libsndfile keeps the error of a failed open in one process-wide slot.
std::mutex trava_abertura_sndfile;

Decodificado decodificar(const std::string& bytes) {
  SF_VIRTUAL_IO vio{mem_tamanho, mem_posicionar, mem_ler, mem_escrever, mem_posicao};
  Memoria memoria{&bytes};
  SF_INFO info{};
  SNDFILE* arquivo = nullptr;
  {
    std::lock_guard trava(trava_abertura_sndfile);
    arquivo = sf_open_virtual(&vio, SFM_READ, &info, &memoria);
    if (!arquivo) throw std::runtime_error(sf_strerror(nullptr));
  }
  struct Fecha {
    SNDFILE* s;
    ~Fecha() { sf_close(s); }
  } fecha{arquivo};
  const auto canais = static_cast<std::size_t>(info.channels);
  const auto quadros = static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0));
  Decodificado saida;
  saida.taxa = info.samplerate;
  // The header's frame count is only a claim (a FLAC header can promise billions of frames in a few
  // bytes): set aside no more frames than the entry has bytes, which covers every PCM entry, and
  // grow only as decoded frames fill the buffer.
  std::vector<float> bruto(std::min(quadros, bytes.size()) * canais);
  std::size_t n = 0;  // frames read
  for (;;) {
    if (n * canais == bruto.size()) {
      if (n >= quadros) break;
      bruto.resize(std::max<std::size_t>(bruto.size() * 2, 4096 * canais));
    }
    const std::size_t pedir = std::min(bruto.size() / canais, quadros) - n;
    const sf_count_t lidos = sf_readf_float(arquivo, bruto.data() + n * canais, static_cast<sf_count_t>(pedir));
    if (lidos < 0) throw std::runtime_error(sf_strerror(arquivo));
    if (lidos == 0) break;
    n += static_cast<std::size_t>(lidos);
  }
  if (canais == 2) {
    bruto.resize(n * 2);
    saida.estereo = std::move(bruto);
    return saida;
  }
  // Mono goes to both channels; of more than two channels the first two are kept.
  saida.estereo.resize(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const float* q = bruto.data() + i * canais;
    saida.estereo[2 * i] = q[0];
    saida.estereo[2 * i + 1] = canais == 1 ? q[0] : q[1];
  }
  return saida;
}

struct Entrada {
  std::string nome_interno;
  zip_uint64_t indice;
};

}  // namespace

ConjuntoSons carregar_sons() { return carregar_sons_de(obter_pasta_base()); }

namespace {

// Steps from the plaintext on: the archive, its entries and the set. caminho_texto is the pack's path
// for the messages, pasta_base the folder named when no entry gave a sample.
ConjuntoSons carregar_do_texto(const std::string& texto, const std::string& caminho_texto,
                               const std::string& pasta_base, const Resampler& resampler, EtapasCarga& medidas) {
  auto inicio = Relogio::now();
  zip_error_t erro_zip;
  zip_error_init(&erro_zip);
  Arquivo arquivo(texto, &erro_zip);
  if (!arquivo.zip) {
    const std::string detalhe = zip_error_strerror(&erro_zip);
    zip_error_fini(&erro_zip);
    try {
      throw std::runtime_error(detalhe);
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error("Erro ao abrir o conteúdo de '" + caminho_texto + "': " + detalhe));
    }
  }
  zip_error_fini(&erro_zip);

  std::vector<Entrada> entradas;
  const zip_int64_t total = zip_get_num_entries(arquivo.zip, 0);
  for (zip_int64_t i = 0; i < total; ++i) {
    const char* nome = zip_get_name(arquivo.zip, static_cast<zip_uint64_t>(i), 0);
    if (nome) entradas.push_back({nome, static_cast<zip_uint64_t>(i)});
  }
  // Code-point order: UTF-8 bytes compared as unsigned, as std::string does.
  std::stable_sort(entradas.begin(), entradas.end(),
                   [](const Entrada& a, const Entrada& b) { return a.nome_interno < b.nome_interno; });
  std::erase_if(entradas, [](const Entrada& e) { return !termina_em_wav(e.nome_interno); });
  medidas.abertura_zip = segundos_desde(inicio);

  // Entries are inflated and decoded on several threads; the set and the first failing entry are
  // those of the one-by-one sorted order, since no entry before a failure is ever skipped.
  inicio = Relogio::now();
  const std::size_t n = entradas.size();
  std::vector<Amostra> amostras(n);
  std::vector<std::exception_ptr> erros(n);
  std::vector<double> t_descompressao(n), t_decodificacao(n), t_conversao(n);
  std::atomic<std::size_t> proxima{0};
  std::atomic<std::size_t> primeira_falha{n};

  auto trabalhar = [&](zip_t* zip) {
    std::string bytes;
    for (std::size_t i = proxima++; i < n && i < primeira_falha.load(); i = proxima++) {
      const std::string& nome_interno = entradas[i].nome_interno;
      try {
        Decodificado som;
        try {
          auto t0 = Relogio::now();
          ler_entrada(zip, entradas[i].indice, texto.size(), bytes);
          t_descompressao[i] = segundos_desde(t0);
          t0 = Relogio::now();
          som = decodificar(bytes);
          t_decodificacao[i] = segundos_desde(t0);
        } catch (const std::exception& e) {
          std::throw_with_nested(std::runtime_error("Erro ao ler o áudio de '" + nome_interno + "': " + e.what()));
        }
        if (som.taxa != SAMPLE_RATE_PADRAO) {
          if (!resampler.disponivel()) {
            try {
              throw ConversorIndisponivel(MENSAGEM_CONVERSOR_INDISPONIVEL);
            } catch (const ConversorIndisponivel&) {
              std::throw_with_nested(std::runtime_error(
                  "'" + nome_interno + "' está em " + std::to_string(som.taxa) + "Hz, mas o piano trabalha em " +
                  std::to_string(SAMPLE_RATE_PADRAO) + "Hz. Instale o conversor com: " + COMANDO_INSTALAR_CONVERSOR));
            }
          }
          const auto t0 = Relogio::now();
          som.estereo = resampler.converter(som.estereo, som.taxa, SAMPLE_RATE_PADRAO);
          t_conversao[i] = segundos_desde(t0);
        }
        amostras[i] = Amostra{std::make_shared<const std::vector<float>>(std::move(som.estereo)), SAMPLE_RATE_PADRAO};
      } catch (...) {
        erros[i] = std::current_exception();
        std::size_t atual = primeira_falha.load();
        while (i < atual && !primeira_falha.compare_exchange_weak(atual, i)) {
        }
      }
    }
  };

  const std::size_t n_threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), n);
  std::vector<std::thread> pool;
  std::vector<std::unique_ptr<Arquivo>> arquivos;
  for (std::size_t t = 1; t < n_threads; ++t) {
    auto proprio = std::make_unique<Arquivo>(texto, nullptr);
    if (!proprio->zip) break;  // the main thread still does the rest
    pool.emplace_back(trabalhar, proprio->zip);
    arquivos.push_back(std::move(proprio));
  }
  trabalhar(arquivo.zip);
  for (auto& th : pool) th.join();
  medidas.paralelo = segundos_desde(inicio);

  for (auto& e : erros) {
    if (e) std::rethrow_exception(e);
  }

  ConjuntoSons sons;
  for (std::size_t i = 0; i < n; ++i) {
    medidas.descompressao += t_descompressao[i];
    medidas.decodificacao += t_decodificacao[i];
    medidas.conversao += t_conversao[i];
    medidas.bytes_amostras += amostras[i].frames->size() * sizeof(float);
    // A later entry with the same note name replaces the earlier one.
    sons.insert_or_assign(nome_da_nota(entradas[i].nome_interno), std::move(amostras[i]));
  }
  if (sons.empty()) {
    throw std::runtime_error("Nenhum arquivo .snd foi encontrado na pasta '" + pasta_base + "'.");
  }
  medidas.threads = std::max<std::size_t>(1, pool.size() + 1);
  return sons;
}

}  // namespace

ConjuntoSons carregar_sons_de(const std::string& pasta_base, const Resampler& resampler, EtapasCarga* etapas) {
  EtapasCarga medidas;
  const fs::path caminho = caminho_utf8(pasta_base) / NOME_PACOTE;
  const std::string caminho_texto = texto_utf8(caminho);

  std::error_code erro_fs;
  if (!fs::is_regular_file(caminho, erro_fs)) {
    throw std::runtime_error("O arquivo '" + caminho_texto +
                             "' não foi encontrado. Ele deve conter todos os samples de nota, gerado a partir dos "
                             ".wav com o script criptografar_sons.");
  }

  std::string texto;
  try {
    auto inicio = Relogio::now();
    const ConteudoArquivo token(caminho);
    medidas.leitura = segundos_desde(inicio);
    medidas.bytes_pacote = token.dados().size();
    inicio = Relogio::now();
    texto = _fernet().decrypt(token.dados());
    medidas.decifragem = segundos_desde(inicio);
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error("Erro ao descriptografar '" + caminho_texto + "': " + e.what() +
                                              ". O arquivo pode estar corrompido ou não ter sido gerado com a chave "
                                              "certa."));
  }
  medidas.bytes_zip = texto.size();
  ConjuntoSons sons = carregar_do_texto(texto, caminho_texto, pasta_base, resampler, medidas);
  if (etapas) *etapas = medidas;
  return sons;
}

ConjuntoSons carregar_sons_do_texto(const std::string& texto, const std::string& pasta_base,
                                    const Resampler& resampler) {
  EtapasCarga medidas;
  medidas.bytes_zip = texto.size();
  return carregar_do_texto(texto, texto_utf8(caminho_utf8(pasta_base) / NOME_PACOTE), pasta_base, resampler, medidas);
}

}  // namespace quorvi
