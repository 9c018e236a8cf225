#include "crypto/fernet.h"

#include "build_settings.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/tarefas_paralelas.h"

namespace quorvi {

namespace {

constexpr unsigned char VERSAO = 0x80;
constexpr std::size_t TAM_CABECALHO = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t TAM_MAC = 32;
constexpr std::size_t TAM_BLOCO = 16;

constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int16_t, 256> tabela_decodificacao() {
  std::array<std::int16_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALFABETO[i])] = static_cast<std::int16_t>(i);
  return t;
}
constexpr auto DECODIFICA = tabela_decodificacao();

std::string base64url_codificar(const unsigned char* dados, std::size_t n) {
  std::string saida;
  saida.resize((n + 2) / 3 * 4);
  char* o = saida.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{dados[i]} << 16) | (std::uint32_t{dados[i + 1]} << 8) | dados[i + 2];
    *o++ = ALFABETO[(v >> 18) & 63];
    *o++ = ALFABETO[(v >> 12) & 63];
    *o++ = ALFABETO[(v >> 6) & 63];
    *o++ = ALFABETO[v & 63];
  }
  if (const std::size_t resto = n - i; resto > 0) {
    std::uint32_t v = std::uint32_t{dados[i]} << 16;
    if (resto == 2) v |= std::uint32_t{dados[i + 1]} << 8;
    *o++ = ALFABETO[(v >> 18) & 63];
    *o++ = ALFABETO[(v >> 12) & 63];
    *o++ = resto == 2 ? ALFABETO[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return saida;
}

// Two characters at once: their 12 bits, or -1 when either lies outside the alphabet.
std::array<std::int16_t, 65536> tabela_pares() {
  std::array<std::int16_t, 65536> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const int a = DECODIFICA[i & 0xff], b = DECODIFICA[i >> 8];
    t[i] = static_cast<std::int16_t>(a < 0 || b < 0 ? -1 : a << 6 | b);
  }
  return t;
}
// Built on first use: too long a loop for every compiler's constant evaluation.
const std::array<std::int16_t, 65536>& decodifica_par() {
  static const auto tabela = tabela_pares();
  return tabela;
}

// Decodes full groups of four; returns false on a character outside the URL-safe alphabet ("="
// included, since padding may only end the text).
bool decodificar_grupos(const unsigned char* c, std::size_t n_grupos, unsigned char* o) {
  const auto& par = decodifica_par();
  int invalido = 0;
  for (std::size_t g = 0; g < n_grupos; ++g, c += 4) {
    const int a = par[c[0] | c[1] << 8], b = par[c[2] | c[3] << 8];
    invalido |= a | b;
    const std::uint32_t v = (std::uint32_t(a) << 12) | std::uint32_t(b);
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  return invalido >= 0;
}

// Decodes the final group, whose last one or two characters may be "=" padding.
bool decodificar_ultimo_grupo(const unsigned char* c, std::size_t enchimento, unsigned char* o) {
  const int a = DECODIFICA[c[0]], b = DECODIFICA[c[1]];
  const int d = enchimento >= 2 ? 0 : DECODIFICA[c[2]];
  const int e = enchimento >= 1 ? 0 : DECODIFICA[c[3]];
  if ((a | b | d | e) < 0) return false;
  const std::uint32_t v =
      (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(d) << 6) | std::uint32_t(e);
  *o++ = static_cast<unsigned char>(v >> 16);
  if (enchimento < 2) *o++ = static_cast<unsigned char>(v >> 8);
  if (enchimento < 1) *o++ = static_cast<unsigned char>(v);
  return true;
}

// Bytes that the strict decoding of texto gives, or none when its length cannot be base64:
// whole groups of four, "=" only as the final padding.
std::optional<std::size_t> tamanho_decodificado(std::string_view texto) {
  if (texto.empty() || texto.size() % 4 != 0) return std::nullopt;
  std::size_t enchimento = 0;
  if (texto.back() == '=') enchimento = texto[texto.size() - 2] == '=' ? 2 : 1;
  return texto.size() / 4 * 3 - enchimento;
}

std::optional<std::string> base64url_decodificar(std::string_view texto) {
  const auto n = tamanho_decodificado(texto);
  if (!n) return std::nullopt;
  std::string saida(*n, '\0');
  const auto* c = reinterpret_cast<const unsigned char*>(texto.data());
  auto* o = reinterpret_cast<unsigned char*>(saida.data());
  const std::size_t completos = texto.size() / 4 - 1;
  if (!decodificar_grupos(c, completos, o) ||
      !decodificar_ultimo_grupo(c + 4 * completos, completos * 3 + 3 - *n, o + 3 * completos)) {
    return std::nullopt;
  }
  return saida;
}

struct LiberaCipherCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, LiberaCipherCtx>;

struct LiberaMacCtx {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// HMAC-SHA256 fed piece by piece, in order.
class MacIncremental {
 public:
  explicit MacIncremental(const unsigned char* chave) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac) _ctx.reset(EVP_MAC_CTX_new(mac));
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    const OSSL_PARAM parametros[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
    if (!_ctx || EVP_MAC_init(_ctx.get(), chave, 16, parametros) != 1) throw std::runtime_error("Falha no HMAC-SHA256");
  }
  void atualizar(const unsigned char* dados, std::size_t n) {
    if (EVP_MAC_update(_ctx.get(), dados, n) != 1) throw std::runtime_error("Falha no HMAC-SHA256");
  }
  void final(unsigned char* saida) {
    std::size_t tamanho = 0;
    if (EVP_MAC_final(_ctx.get(), saida, &tamanho, TAM_MAC) != 1 || tamanho != TAM_MAC) {
      throw std::runtime_error("Falha no HMAC-SHA256");
    }
  }

 private:
  std::unique_ptr<EVP_MAC_CTX, LiberaMacCtx> _ctx;
};

using Aviso = std::function<void(std::size_t inicio, std::size_t fim)>;

// One token's decryption, split in pieces of the raw bytes. Each piece goes through three steps:
// base64 into the raw buffer (any piece, any thread), the MAC (one thread at a time, pieces in
// order) and AES-CBC decryption in place (any piece whose ciphertext the MAC has already read:
// block i needs only ciphertext blocks i-1 and i, and the block before each piece is kept aside
// before anything can overwrite it). The plaintext is only handed out by the caller after the MAC
// has been compared.
class Decifragem {
 public:
  // 2^18 groups of four characters: 1 MiB of text, 768 KiB of raw bytes per piece.
  static constexpr std::size_t GRUPOS_POR_PEDACO = std::size_t{1} << 18;
  static constexpr std::size_t BRUTO_POR_PEDACO = 3 * GRUPOS_POR_PEDACO;

  static std::size_t pedacos(std::size_t n_bruto) { return (n_bruto + BRUTO_POR_PEDACO - 1) / BRUTO_POR_PEDACO; }

  // bruto holds n_bruto bytes, the decoded size of texto; texto_lido(inicio, fim) is told of each
  // range of the text as soon as nothing reads it any more, a_escrever(inicio, fim) of each range of
  // bruto just before it is written.
  Decifragem(std::string_view texto, unsigned char* bruto, std::size_t n_bruto, const unsigned char* chave_assinatura,
             const unsigned char* chave_cifra, const Aviso& texto_lido, const Aviso& a_escrever)
      : _texto(reinterpret_cast<const unsigned char*>(texto.data())),
        _n_texto(texto.size()),
        _bruto(bruto),
        _n_bruto(n_bruto),
        _chave_cifra(chave_cifra),
        _texto_lido(texto_lido),
        _a_escrever(a_escrever),
        _n_pedacos(pedacos(n_bruto)),
        _n_blocos((n_bruto - TAM_CABECALHO - TAM_MAC) / TAM_BLOCO),
        _decodificado(std::make_unique<std::atomic<bool>[]>(_n_pedacos)),
        _ivs(_n_pedacos + 1),
        _mac(chave_assinatura),
        _a_decodificar(_n_pedacos) {}

  // Runs every step on n_threads threads; returns the plaintext's size, the plaintext standing
  // at bruto + TAM_CABECALHO. Throws TokenInvalido, with the raw bytes wiped.
  std::size_t executar(std::size_t n_threads) {
    try {
      em_paralelo(n_threads, [this](std::size_t) { trabalhar(); });
    } catch (...) {
      OPENSSL_cleanse(_bruto, _n_bruto);
      throw;
    }
    unsigned char mac[TAM_MAC];
    if (!_invalido) _mac.final(mac);
    if (_invalido || _bruto[0] != VERSAO || CRYPTO_memcmp(mac, _bruto + _n_bruto - TAM_MAC, TAM_MAC) != 0) {
      recusar();
    }
    // PKCS7: the last byte n (1 to 16) and the n bytes that end the text all equal n.
    const unsigned char* cifra = _bruto + TAM_CABECALHO;
    const std::size_t tam_cifra = _n_blocos * TAM_BLOCO;
    const unsigned char enchimento = cifra[tam_cifra - 1];
    if (enchimento < 1 || enchimento > TAM_BLOCO) recusar();
    for (std::size_t i = 1; i <= enchimento; ++i) {
      if (cifra[tam_cifra - i] != enchimento) recusar();
    }
    return tam_cifra - enchimento;
  }

 private:
  using Bloco = std::array<unsigned char, TAM_BLOCO>;

  [[noreturn]] void recusar() {
    OPENSSL_cleanse(_bruto, _n_bruto);
    throw TokenInvalido("");
  }

  // Ciphertext blocks [primeiro_bloco(k), primeiro_bloco(k + 1)) are decrypted with piece k: those
  // that start inside its raw range.
  std::size_t primeiro_bloco(std::size_t k) const {
    if (k == 0) return 0;
    if (k >= _n_pedacos) return _n_blocos;
    return std::min(_n_blocos, (k * BRUTO_POR_PEDACO - TAM_CABECALHO + TAM_BLOCO - 1) / TAM_BLOCO);
  }
  std::size_t fim_do_bloco(std::size_t bloco) const { return TAM_CABECALHO + bloco * TAM_BLOCO; }

  void decodificar(std::size_t k) {
    const std::size_t n_grupos = _n_texto / 4;
    const std::size_t g0 = k * GRUPOS_POR_PEDACO, g1 = std::min(n_grupos, g0 + GRUPOS_POR_PEDACO);
    const bool ultimo = g1 == n_grupos;
    const std::size_t completos = g1 - g0 - (ultimo ? 1 : 0);
    _a_escrever(3 * g0, std::min(3 * g1, _n_bruto));
    bool valido = decodificar_grupos(_texto + 4 * g0, completos, _bruto + 3 * g0);
    if (valido && ultimo) {
      valido = decodificar_ultimo_grupo(_texto + 4 * (g1 - 1), 3 * n_grupos - _n_bruto, _bruto + 3 * (g1 - 1));
    }
    if (!valido) {
      _invalido = true;
      _falhou = true;
    }
    _decodificado[k].store(true, std::memory_order_release);
    _texto_lido(4 * g0, 4 * g1);
  }

  // Feeds the MAC every decoded piece that follows the ones it has read; returns whether it read any.
  bool autenticar() {
    std::unique_lock trava(_vez_do_mac, std::try_to_lock);
    if (!trava.owns_lock()) return false;
    bool leu = false;
    while (_mac_lidos < _n_pedacos && _decodificado[_mac_lidos].load(std::memory_order_acquire) && !_falhou) {
      const std::size_t k = _mac_lidos;
      const std::size_t ini = k * BRUTO_POR_PEDACO;
      const std::size_t fim = std::min(ini + BRUTO_POR_PEDACO, _n_bruto - TAM_MAC);
      if (ini < fim) _mac.atualizar(_bruto + ini, fim - ini);
      ++_mac_lidos;
      leu = true;
      if (_mac_lidos == _n_pedacos) _mac_terminado.store(true, std::memory_order_release);
      // Pieces whose every block the MAC has read may be decrypted, once the block before the
      // next piece is set aside.
      std::size_t prontos = _prontos.load(std::memory_order_relaxed);
      while (prontos < _n_pedacos && (_mac_lidos == _n_pedacos || fim_do_bloco(primeiro_bloco(prontos + 1)) <= fim)) {
        if (prontos == 0) std::memcpy(_ivs[0].data(), _bruto + 9, TAM_BLOCO);
        const std::size_t b = primeiro_bloco(prontos + 1);
        if (b > primeiro_bloco(prontos)) {
          std::memcpy(_ivs[prontos + 1].data(), _bruto + fim_do_bloco(b - 1), TAM_BLOCO);
        } else {
          _ivs[prontos + 1] = _ivs[prontos];
        }
        _prontos.store(++prontos, std::memory_order_release);
      }
      avisar();
    }
    return leu;
  }

  bool decifrar_proximo() {
    std::size_t k = _a_decifrar.load(std::memory_order_relaxed);
    do {
      if (k >= _prontos.load(std::memory_order_acquire)) return false;
    } while (!_a_decifrar.compare_exchange_weak(k, k + 1, std::memory_order_relaxed));
    const std::size_t b0 = primeiro_bloco(k), b1 = primeiro_bloco(k + 1);
    if (b1 > b0) {
      CipherCtx ctx(EVP_CIPHER_CTX_new());
      unsigned char* p = _bruto + fim_do_bloco(b0);
      const int n = static_cast<int>((b1 - b0) * TAM_BLOCO);
      int escrito = 0;
      if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, _chave_cifra, _ivs[k].data()) != 1 ||
          EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 || EVP_DecryptUpdate(ctx.get(), p, &escrito, p, n) != 1 ||
          escrito != n) {
        throw std::runtime_error("Falha na cifra AES-128-CBC");
      }
    }
    _decifrados.fetch_add(1, std::memory_order_acq_rel);
    avisar();
    return true;
  }

  void avisar() {
    _progresso.fetch_add(1, std::memory_order_release);
    _progresso.notify_all();
  }

  bool terminado() const {
    return _falhou || (_mac_terminado.load(std::memory_order_acquire) &&
                       _decifrados.load(std::memory_order_acquire) == _n_pedacos);
  }

  // Every thread: the MAC first, as it is the one step that cannot be split; then AES, then base64.
  void trabalhar() {
    try {
      while (!terminado()) {
        const unsigned visto = _progresso.load(std::memory_order_acquire);
        if (autenticar()) continue;
        if (decifrar_proximo()) continue;  // while the MAC's last pieces are still in the cache
        if (const auto k = _a_decodificar.pegar()) {
          decodificar(*k);
          avisar();
          continue;
        }
        if (!terminado()) _progresso.wait(visto, std::memory_order_acquire);
      }
    } catch (...) {
      _falhou = true;
      avisar();
      throw;
    }
  }

  const unsigned char* _texto;
  const std::size_t _n_texto;
  unsigned char* _bruto;
  const std::size_t _n_bruto;
  const unsigned char* _chave_cifra;
  const Aviso& _texto_lido;
  const Aviso& _a_escrever;
  const std::size_t _n_pedacos, _n_blocos;
  std::unique_ptr<std::atomic<bool>[]> _decodificado;
  std::vector<Bloco> _ivs;  // _ivs[k]: the ciphertext block before piece k's first block
  MacIncremental _mac;
  std::mutex _vez_do_mac;
  std::size_t _mac_lidos = 0;  // under _vez_do_mac
  std::atomic<bool> _mac_terminado{false}, _falhou{false}, _invalido{false};
  std::atomic<std::size_t> _prontos{0}, _a_decifrar{0}, _decifrados{0};
  std::atomic<unsigned> _progresso{0};
  ProximoIndice _a_decodificar;
};

// The whole decryption of texto into bruto (its decoded size); returns the plaintext's size.
std::size_t decifrar_token(std::string_view texto, unsigned char* bruto, std::size_t n_bruto,
                           const unsigned char* chave_assinatura, const unsigned char* chave_cifra,
                           std::size_t n_threads, const Aviso& texto_lido, const Aviso& a_escrever) {
  if (n_bruto < TAM_CABECALHO + TAM_BLOCO + TAM_MAC || (n_bruto - TAM_CABECALHO - TAM_MAC) % TAM_BLOCO != 0) {
    throw TokenInvalido("");
  }
  const std::size_t pedacos = Decifragem::pedacos(n_bruto);
  n_threads = threads_para(pedacos, n_threads);
  Decifragem d(texto, bruto, n_bruto, chave_assinatura, chave_cifra, texto_lido, a_escrever);
  return d.executar(n_threads);
}

}  // namespace

Fernet::Fernet(std::string_view chave) {
  const auto bytes = chave.size() == 44 ? base64url_decodificar(chave) : std::nullopt;
  if (!bytes || bytes->size() != 32) {
    throw std::invalid_argument("A chave Fernet deve ter 32 bytes em base64 URL-safe (44 caracteres).");
  }
  std::memcpy(_chave_assinatura, bytes->data(), 16);
  std::memcpy(_chave_cifra, bytes->data() + 16, 16);
}

Fernet::~Fernet() {
  OPENSSL_cleanse(_chave_assinatura, sizeof _chave_assinatura);
  OPENSSL_cleanse(_chave_cifra, sizeof _chave_cifra);
}

std::string Fernet::encrypt(std::string_view dados) const {
  return encrypt_com_tempo(dados, static_cast<std::uint64_t>(std::time(nullptr)));
}

std::string Fernet::encrypt_com_tempo(std::string_view dados, std::uint64_t timestamp) const {
  if (dados.size() > std::size_t{1} << 30) throw std::length_error("Dados grandes demais para um token");
  const std::size_t tam_cifra = (dados.size() / TAM_BLOCO + 1) * TAM_BLOCO;  // PKCS7 always adds a block part
  std::string token(TAM_CABECALHO + tam_cifra + TAM_MAC, '\0');
  auto* t = reinterpret_cast<unsigned char*>(token.data());
  t[0] = VERSAO;
  for (int i = 0; i < 8; ++i) t[1 + i] = static_cast<unsigned char>(timestamp >> (56 - 8 * i));
  unsigned char* iv = t + 9;
  if (RAND_bytes(iv, 16) != 1) throw std::runtime_error("Falha ao gerar o vetor de inicialização");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, _chave_cifra, iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), t + TAM_CABECALHO, &n1, reinterpret_cast<const unsigned char*>(dados.data()),
                        static_cast<int>(dados.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), t + TAM_CABECALHO + n1, &n2) != 1 ||
      static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2) != tam_cifra) {
    throw std::runtime_error("Falha na cifra AES-128-CBC");
  }
  MacIncremental mac(_chave_assinatura);
  mac.atualizar(t, TAM_CABECALHO + tam_cifra);
  mac.final(t + TAM_CABECALHO + tam_cifra);
  return base64url_codificar(t, token.size());
}

std::string Fernet::decrypt(std::string_view token) const {
  // A token that fails any check carries no text of its own.
  const auto n = tamanho_decodificado(token);
  if (!n) throw TokenInvalido("");
  std::string bruto(*n, '\0');
  const Aviso nada = [](std::size_t, std::size_t) {};
  const std::size_t tamanho = decifrar_token(token, reinterpret_cast<unsigned char*>(bruto.data()), *n,
                                             _chave_assinatura, _chave_cifra, 0, nada, nada);
  bruto.erase(0, TAM_CABECALHO);
  bruto.resize(tamanho);
  return bruto;
}

TextoDecifrado Fernet::decrypt_paginas(Paginas& token, std::size_t n_threads) const {
  const std::string_view texto(token.dados(), token.tamanho());
  const auto n = tamanho_decodificado(texto);
  if (!n) throw TokenInvalido("");
  TextoDecifrado saida;
  saida.paginas = Paginas::anonimas(*n);
  saida.inicio = TAM_CABECALHO;
  saida.tamanho = decifrar_token(
      texto, reinterpret_cast<unsigned char*>(saida.paginas.dados()), *n, _chave_assinatura, _chave_cifra, n_threads,
      [&token](std::size_t inicio, std::size_t fim) { token.devolver(inicio, fim); },
      [&saida](std::size_t inicio, std::size_t fim) { saida.paginas.preparar(inicio, fim); });
  return saida;
}

const Fernet& _fernet() {
  static const Fernet cifra(build::CHAVE_CRIPTOGRAFIA);
  return cifra;
}

}  // namespace quorvi
