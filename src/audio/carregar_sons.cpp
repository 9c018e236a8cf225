#include "audio/carregar_sons.h"

#include <sndfile.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/constantes.h"
#include "base/paginas.h"
#include "base/tarefas_paralelas.h"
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

// The whole pack file in pages that can be given back as the token is read. A failure carries
// the system's text of the error.
Paginas ler_pacote(const fs::path& caminho) {
#ifndef _WIN32
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(texto_do_sistema(errno));
  struct Fecha {
    int fd;
    ~Fecha() { ::close(fd); }
  } fecha{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error(texto_do_sistema(errno));
  try {
    return Paginas::do_arquivo(fd, static_cast<std::size_t>(st.st_size));
  } catch (const std::system_error& e) {
    throw std::runtime_error(texto_do_sistema(e.code().value()));
  }
#else
  errno = 0;
  std::ifstream entrada(caminho, std::ios::binary | std::ios::ate);
  if (!entrada) throw std::runtime_error(texto_do_sistema(errno));
  const std::streamoff tamanho = entrada.tellg();
  if (tamanho < 0) throw std::runtime_error(texto_do_sistema(errno));
  Paginas p = Paginas::anonimas(static_cast<std::size_t>(tamanho));
  entrada.seekg(0);
  if (!entrada.read(p.dados(), tamanho)) throw std::runtime_error(texto_do_sistema(errno));
  return p;
#endif
}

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

// A read-only, seekable archive source over bytes in memory, as libzip's buffer source. A read
// whose destination is the very place of the bytes asked for copies nothing, so a stored entry can
// be read into its own place in the plaintext and needs no second buffer.
struct FonteMemoria {
  std::string_view dados;
  zip_uint64_t posicao = 0;
  std::time_t criada = std::time(nullptr);
  zip_error_t erro{};
};

zip_int64_t fonte_memoria(void* u, void* dados, zip_uint64_t n, zip_source_cmd_t comando) {
  auto* f = static_cast<FonteMemoria*>(u);
  switch (comando) {
    case ZIP_SOURCE_OPEN:
      f->posicao = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t k = std::min<zip_uint64_t>(n, f->dados.size() - f->posicao);
      const char* de = f->dados.data() + f->posicao;
      if (k > 0 && dados != de) std::memcpy(dados, de, k);
      f->posicao += k;
      return static_cast<zip_int64_t>(k);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, dados, n, &f->erro);
      if (!st) return -1;
      zip_stat_init(st);
      st->mtime = f->criada;
      st->size = st->comp_size = f->dados.size();
      st->comp_method = ZIP_CM_STORE;
      st->encryption_method = ZIP_EM_NONE;
      st->valid =
          ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->erro, dados, n);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&f->erro);
      delete f;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t nova = zip_source_seek_compute_offset(f->posicao, f->dados.size(), dados, n, &f->erro);
      if (nova < 0) return -1;
      f->posicao = static_cast<zip_uint64_t>(nova);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(f->posicao);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&f->erro, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Archives opened over the plaintext buffer, which they neither copy nor free.
struct Arquivo {
  zip_t* zip = nullptr;
  Arquivo(std::string_view dados, zip_error_t* erro) {
    // libzip takes an empty buffer for an empty archive; no bytes at all are no archive.
    if (dados.empty()) {
      if (erro) zip_error_set(erro, ZIP_ER_NOZIP, 0);
      return;
    }
    auto* estado = new FonteMemoria{dados};
    zip_error_init(&estado->erro);
    zip_source_t* fonte = zip_source_function_create(fonte_memoria, estado, erro);
    if (!fonte) {
      zip_error_fini(&estado->erro);
      delete estado;
      return;
    }
    zip = zip_open_from_source(fonte, ZIP_RDONLY, erro);
    if (!zip) zip_source_free(fonte);
  }
  ~Arquivo() {
    if (zip) zip_discard(zip);
  }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;
};

zip_file_t* abrir_entrada(zip_t* zip, zip_uint64_t indice) {
  zip_file_t* arquivo = zip_fopen_index(zip, indice, 0);
  if (!arquivo) throw std::runtime_error(zip_error_strerror(zip_get_error(zip)));
  return arquivo;
}

// Reads into destino until the entry ends or capacidade bytes are in; returns how many are.
std::size_t ler_ate(zip_file_t* arquivo, char* destino, std::size_t capacidade) {
  std::size_t usado = 0;
  while (usado < capacidade) {
    const zip_int64_t n = zip_fread(arquivo, destino + usado, capacidade - usado);
    if (n < 0) {
      const std::string texto = zip_error_strerror(zip_file_get_error(arquivo));
      zip_fclose(arquivo);
      throw std::runtime_error(texto);
    }
    if (n == 0) break;
    usado += static_cast<std::size_t>(n);
  }
  return usado;
}

// Closing reports a CRC mismatch.
void fechar_entrada(zip_file_t* arquivo) {
  if (const int erro = zip_fclose(arquivo); erro != 0) {
    zip_error_t e;
    zip_error_init_with_code(&e, erro);
    const std::string texto = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw std::runtime_error(texto);
  }
}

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
  zip_file_t* arquivo = abrir_entrada(zip, indice);
  std::size_t usado = 0;
  for (;;) {
    if (dados.size() == usado) dados.resize(usado + (1u << 16));
    const std::size_t n = ler_ate(arquivo, dados.data() + usado, dados.size() - usado);
    usado += n;
    if (usado < dados.size()) break;
  }
  dados.resize(usado);
  fechar_entrada(arquivo);
}

// Reads a stored entry of tamanho bytes into the place where they stand; returns the bytes read.
std::size_t ler_no_lugar(zip_t* zip, zip_uint64_t indice, char* lugar, std::size_t tamanho) {
  zip_file_t* arquivo = abrir_entrada(zip, indice);
  const std::size_t usado = ler_ate(arquivo, lugar, tamanho);
  // A stored entry ends at its size: libzip reads no byte past it.
  char alem;
  if (usado == tamanho && ler_ate(arquivo, &alem, 1) != 0) {
    zip_fclose(arquivo);
    throw std::runtime_error(zip_strerror(zip));
  }
  fechar_entrada(arquivo);
  return usado;
}

// libsndfile reads an entry's bytes straight from memory.
struct Memoria {
  std::string_view dados;
  sf_count_t posicao = 0;
};

sf_count_t mem_tamanho(void* u) { return static_cast<sf_count_t>(static_cast<Memoria*>(u)->dados.size()); }
sf_count_t mem_posicionar(sf_count_t deslocamento, int origem, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const auto tamanho = static_cast<sf_count_t>(m->dados.size());
  sf_count_t nova = origem == SEEK_SET   ? deslocamento
                    : origem == SEEK_CUR ? m->posicao + deslocamento
                                         : tamanho + deslocamento;
  if (nova < 0 || nova > tamanho) return -1;
  m->posicao = nova;
  return nova;
}
sf_count_t mem_ler(void* destino, sf_count_t n, void* u) {
  auto* m = static_cast<Memoria*>(u);
  const auto resto = static_cast<sf_count_t>(m->dados.size()) - m->posicao;
  const sf_count_t k = std::clamp<sf_count_t>(n, 0, resto);
  std::memcpy(destino, m->dados.data() + m->posicao, static_cast<std::size_t>(k));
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

// preparar: set the frames' pages up in one go. That pays where one thread takes every fault; with
// many threads the faults run side by side and the advice only holds them up.
Decodificado decodificar(std::string_view bytes, bool preparar) {
  SF_VIRTUAL_IO vio{mem_tamanho, mem_posicionar, mem_ler, mem_escrever, mem_posicao};
  Memoria memoria{bytes};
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
  std::vector<float> bruto;
  bruto.reserve(std::min(quadros, bytes.size()) * canais);
  if (preparar) preparar_escrita(bruto.data(), bruto.capacity() * sizeof(float));
  bruto.resize(bruto.capacity());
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

// The plaintext, and the pages it stands in when they can be given back entry by entry.
struct Texto {
  std::string_view dados;
  Paginas* paginas = nullptr;
  std::size_t inicio = 0;  // of dados in paginas
};

using Faixa = std::pair<std::size_t, std::size_t>;  // [inicio, fim) in the plaintext

std::uint32_t le(std::string_view d, std::size_t pos, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d[pos + static_cast<std::size_t>(i)]);
  return v;
}

// Where each entry's stored bytes lie in the archive, by libzip's index, read from the central
// directory; none unless the archive is laid out plainly (one directory ending the archive, no
// ZIP64, sizes that agree with libzip's, no two parts sharing a byte), since only then is an
// entry's range read by nothing but that entry's own read.
std::optional<std::vector<Faixa>> faixas_das_entradas(std::string_view d, zip_t* zip) {
  constexpr std::size_t FIM_DIRETORIO = 22, CABECALHO_CENTRAL = 46, CABECALHO_LOCAL = 30;
  if (d.size() < FIM_DIRETORIO || le(d, d.size() - FIM_DIRETORIO, 4) != 0x06054b50) return std::nullopt;
  const std::size_t fim = d.size() - FIM_DIRETORIO;
  const std::size_t total = le(d, fim + 10, 2), tamanho_dir = le(d, fim + 12, 4), inicio_dir = le(d, fim + 16, 4);
  if (le(d, fim + 20, 2) != 0 || inicio_dir + tamanho_dir != fim ||
      total != static_cast<std::size_t>(zip_get_num_entries(zip, 0))) {
    return std::nullopt;
  }
  std::vector<Faixa> faixas, partes;
  std::size_t pos = inicio_dir;
  for (std::size_t i = 0; i < total; ++i) {
    if (pos + CABECALHO_CENTRAL > fim || le(d, pos, 4) != 0x02014b50) return std::nullopt;
    const std::size_t comprimido = le(d, pos + 20, 4), local = le(d, pos + 42, 4);
    const std::size_t proximo = pos + CABECALHO_CENTRAL + le(d, pos + 28, 2) + le(d, pos + 30, 2) + le(d, pos + 32, 2);
    zip_stat_t st;
    zip_stat_init(&st);
    if (comprimido == 0xffffffff || local == 0xffffffff || zip_stat_index(zip, i, 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_COMP_SIZE) || st.comp_size != comprimido || local + CABECALHO_LOCAL > inicio_dir ||
        le(d, local, 4) != 0x04034b50) {
      return std::nullopt;
    }
    const std::size_t dados = local + CABECALHO_LOCAL + le(d, local + 26, 2) + le(d, local + 28, 2);
    // A data descriptor may follow the data.
    const std::size_t descritor = (le(d, local + 6, 2) & 8) ? 24 : 0;
    if (dados + comprimido + descritor > inicio_dir) return std::nullopt;
    faixas.emplace_back(dados, dados + comprimido);
    partes.emplace_back(local, dados + comprimido + descritor);
    pos = proximo;
  }
  if (pos != fim) return std::nullopt;
  std::sort(partes.begin(), partes.end());
  for (std::size_t i = 1; i < partes.size(); ++i) {
    if (partes[i].first < partes[i - 1].second) return std::nullopt;
  }
  return faixas;
}

std::atomic<std::size_t> g_textos_ao_zip{0};

// Opens the plaintext as an archive, or fails with the archive message.
std::unique_ptr<Arquivo> abrir_arquivo(std::string_view texto, const std::string& caminho_texto) {
  g_textos_ao_zip.fetch_add(1);
  zip_error_t erro_zip;
  zip_error_init(&erro_zip);
  auto arquivo = std::make_unique<Arquivo>(texto, &erro_zip);
  const std::string detalhe = zip_error_strerror(&erro_zip);
  zip_error_fini(&erro_zip);
  if (arquivo->zip) return arquivo;
  try {
    throw std::runtime_error(detalhe);
  } catch (const std::exception&) {
    std::throw_with_nested(std::runtime_error("Erro ao abrir o conteúdo de '" + caminho_texto + "': " + detalhe));
  }
}

// The sample entries in code-point order (UTF-8 bytes compared as unsigned, as std::string does).
std::vector<Entrada> entradas_de_amostra(zip_t* zip) {
  std::vector<Entrada> entradas;
  const zip_int64_t total = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < total; ++i) {
    const char* nome = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (nome) entradas.push_back({nome, static_cast<zip_uint64_t>(i)});
  }
  std::stable_sort(entradas.begin(), entradas.end(),
                   [](const Entrada& a, const Entrada& b) { return a.nome_interno < b.nome_interno; });
  std::erase_if(entradas, [](const Entrada& e) { return !termina_em_wav(e.nome_interno); });
  return entradas;
}

// A sample at another rate than the piano's needs the converter; without one, the rate message.
void exigir_conversor(const Resampler& resampler, const std::string& nome_interno, int taxa) {
  if (resampler.disponivel()) return;
  try {
    throw ConversorIndisponivel(MENSAGEM_CONVERSOR_INDISPONIVEL);
  } catch (const ConversorIndisponivel&) {
    std::throw_with_nested(std::runtime_error("'" + nome_interno + "' está em " + std::to_string(taxa) +
                                              "Hz, mas o piano trabalha em " + std::to_string(SAMPLE_RATE_PADRAO) +
                                              "Hz. Instale o conversor com: " + COMANDO_INSTALAR_CONVERSOR));
  }
}

struct TemposEntrada {
  double descompressao = 0, decodificacao = 0, conversao = 0;
};

// Where a stored entry's bytes already stand in the plaintext, if they may be read in place there.
char* lugar_da_entrada(zip_t* zip, zip_uint64_t indice, const Texto& texto, const Faixa& faixa) {
  zip_stat_t st;
  zip_stat_init(&st);
  constexpr auto precisa = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if (zip_stat_index(zip, indice, 0, &st) != 0 || (st.valid & precisa) != precisa || st.comp_method != ZIP_CM_STORE ||
      st.encryption_method != ZIP_EM_NONE || st.size != st.comp_size || st.size != faixa.second - faixa.first) {
    return nullptr;
  }
  return texto.paginas->dados() + texto.inicio + faixa.first;
}

// One entry, read and decoded at the piano's rate. A stored entry is read in its own place in the
// plaintext, any other into bytes (a worker's buffer); with faixa known, the entry's pages in the
// plaintext go back once it is decoded.
Amostra carregar_entrada(zip_t* zip, const Entrada& entrada, const Texto& texto, const Faixa* faixa,
                         const Resampler& resampler, bool preparar, std::string& bytes, TemposEntrada& tempos) {
  Decodificado som;
  try {
    auto t0 = Relogio::now();
    std::string_view lidos;
    if (char* lugar = faixa ? lugar_da_entrada(zip, entrada.indice, texto, *faixa) : nullptr) {
      lidos = {lugar, ler_no_lugar(zip, entrada.indice, lugar, faixa->second - faixa->first)};
    } else {
      ler_entrada(zip, entrada.indice, texto.dados.size(), bytes);
      lidos = bytes;
    }
    tempos.descompressao = segundos_desde(t0);
    t0 = Relogio::now();
    som = decodificar(lidos, preparar);
    tempos.decodificacao = segundos_desde(t0);
    if (faixa) texto.paginas->devolver(texto.inicio + faixa->first, texto.inicio + faixa->second);
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error("Erro ao ler o áudio de '" + entrada.nome_interno + "': " + e.what()));
  }
  if (som.taxa != SAMPLE_RATE_PADRAO) {
    exigir_conversor(resampler, entrada.nome_interno, som.taxa);
    const auto t0 = Relogio::now();
    som.estereo = resampler.converter(som.estereo, som.taxa, SAMPLE_RATE_PADRAO);
    tempos.conversao = segundos_desde(t0);
  }
  return Amostra{std::make_shared<const std::vector<float>>(std::move(som.estereo)), SAMPLE_RATE_PADRAO};
}

// Every entry on several threads, each with an archive of its own over the same plaintext. The
// result and the first failing entry are those of the one-by-one sorted order: no entry before a
// failure is ever skipped, and the lowest failing index is the one rethrown.
std::vector<Amostra> carregar_entradas(const Texto& texto, Arquivo& arquivo, const std::vector<Entrada>& entradas,
                                       const Resampler& resampler, std::size_t n_threads, EtapasCarga& medidas) {
  const std::size_t n = entradas.size();
  std::vector<Amostra> amostras(n);
  std::vector<std::exception_ptr> erros(n);
  std::vector<TemposEntrada> tempos(n);
  std::optional<std::vector<Faixa>> faixas;
  if (texto.paginas) faixas = faixas_das_entradas(texto.dados, arquivo.zip);

  std::vector<zip_t*> zips{arquivo.zip};
  std::vector<std::unique_ptr<Arquivo>> proprios;
  const std::size_t quer = threads_para(n, n_threads);
  for (std::size_t t = 1; t < quer; ++t) {
    auto proprio = std::make_unique<Arquivo>(texto.dados, nullptr);
    if (!proprio->zip) break;  // fewer threads do the rest
    zips.push_back(proprio->zip);
    proprios.push_back(std::move(proprio));
  }

  const bool preparar = zips.size() <= 2;
  ProximoIndice proxima(n);
  std::atomic<std::size_t> primeira_falha{n};
  em_paralelo(zips.size(), [&](std::size_t trabalhador) {
    std::string bytes;
    for (auto i = proxima.pegar(); i && *i < primeira_falha.load(); i = proxima.pegar()) {
      const Entrada& entrada = entradas[*i];
      const Faixa* faixa = faixas ? &(*faixas)[entrada.indice] : nullptr;
      try {
        amostras[*i] =
            carregar_entrada(zips[trabalhador], entrada, texto, faixa, resampler, preparar, bytes, tempos[*i]);
      } catch (...) {
        erros[*i] = std::current_exception();
        std::size_t atual = primeira_falha.load();
        while (*i < atual && !primeira_falha.compare_exchange_weak(atual, *i)) {
        }
      }
    }
  });
  medidas.threads = zips.size();
  for (const auto& t : tempos) {
    medidas.descompressao += t.descompressao;
    medidas.decodificacao += t.decodificacao;
    medidas.conversao += t.conversao;
  }
  for (auto& e : erros) {
    if (e) std::rethrow_exception(e);
  }
  return amostras;
}

// Steps from the plaintext on: the archive, its entries and the set. caminho_texto is the pack's path
// for the messages, pasta_base the folder named when no entry gave a sample.
ConjuntoSons carregar_do_texto(const Texto& texto, const std::string& caminho_texto, const std::string& pasta_base,
                               const Resampler& resampler, std::size_t n_threads, EtapasCarga& medidas) {
  auto inicio = Relogio::now();
  const auto arquivo = abrir_arquivo(texto.dados, caminho_texto);
  const std::vector<Entrada> entradas = entradas_de_amostra(arquivo->zip);
  medidas.abertura_zip = segundos_desde(inicio);

  inicio = Relogio::now();
  std::vector<Amostra> amostras = carregar_entradas(texto, *arquivo, entradas, resampler, n_threads, medidas);
  medidas.paralelo = segundos_desde(inicio);

  ConjuntoSons sons;
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    medidas.bytes_amostras += amostras[i].frames->size() * sizeof(float);
    // A later entry with the same note name replaces the earlier one.
    sons.insert_or_assign(nome_da_nota(entradas[i].nome_interno), std::move(amostras[i]));
  }
  if (sons.empty()) {
    throw std::runtime_error("Nenhum arquivo .snd foi encontrado na pasta '" + pasta_base + "'.");
  }
  return sons;
}

}  // namespace

ConjuntoSons carregar_sons() { return carregar_sons_de(obter_pasta_base()); }

ConjuntoSons carregar_sons_de(const std::string& pasta_base, const Resampler& resampler, EtapasCarga* etapas,
                              std::size_t n_threads) {
  EtapasCarga medidas;
  const fs::path caminho = caminho_utf8(pasta_base) / NOME_PACOTE;
  const std::string caminho_texto = texto_utf8(caminho);

  std::error_code erro_fs;
  if (!fs::is_regular_file(caminho, erro_fs)) {
    throw std::runtime_error("O arquivo '" + caminho_texto +
                             "' não foi encontrado. Ele deve conter todos os samples de nota, gerado a partir dos "
                             ".wav com o script criptografar_sons.");
  }

  TextoDecifrado texto;
  try {
    auto inicio = Relogio::now();
    Paginas token = ler_pacote(caminho);
    medidas.leitura = segundos_desde(inicio);
    medidas.bytes_pacote = token.tamanho();
    inicio = Relogio::now();
    texto = _fernet().decrypt_paginas(token, n_threads);
    medidas.decifragem = segundos_desde(inicio);
  } catch (const std::exception& e) {
    std::throw_with_nested(std::runtime_error("Erro ao descriptografar '" + caminho_texto + "': " + e.what() +
                                              ". O arquivo pode estar corrompido ou não ter sido gerado com a chave "
                                              "certa."));
  }
  medidas.bytes_zip = texto.tamanho;
  ConjuntoSons sons = carregar_do_texto({texto.texto(), &texto.paginas, texto.inicio}, caminho_texto, pasta_base,
                                        resampler, n_threads, medidas);
  if (etapas) *etapas = medidas;
  return sons;
}

ConjuntoSons carregar_sons_do_texto(const std::string& texto, const std::string& pasta_base,
                                    const Resampler& resampler) {
  EtapasCarga medidas;
  medidas.bytes_zip = texto.size();
  return carregar_do_texto({texto}, texto_utf8(caminho_utf8(pasta_base) / NOME_PACOTE), pasta_base, resampler, 0,
                           medidas);
}

std::size_t textos_entregues_ao_zip() { return g_textos_ao_zip.load(); }

}  // namespace quorvi
