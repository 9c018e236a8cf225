#include "crypto/fernet.h"

#include "build_settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace quorvi {

namespace {

constexpr unsigned char VERSAO = 0x80;
constexpr std::size_t TAM_CABECALHO = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t TAM_MAC = 32;
constexpr std::size_t TAM_BLOCO = 16;

constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<signed char, 256> tabela_decodificacao() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALFABETO[i])] = static_cast<signed char>(i);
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

// Decodes full groups of four; returns false on a character outside the URL-safe alphabet ("="
// included, since padding may only end the text).
bool decodificar_grupos(const unsigned char* c, std::size_t n_grupos, unsigned char* o) {
  int invalido = 0;
  for (std::size_t g = 0; g < n_grupos; ++g, c += 4) {
    const int a = DECODIFICA[c[0]], b = DECODIFICA[c[1]], d = DECODIFICA[c[2]], e = DECODIFICA[c[3]];
    invalido |= a | b | d | e;
    const std::uint32_t v =
        (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(d) << 6) | std::uint32_t(e);
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  return invalido >= 0;
}

// Large texts (the sample pack) are decoded on several threads; groups are independent.
constexpr std::size_t GRUPOS_POR_THREAD_MINIMO = 1 << 18;

// Strict: whole groups of four, only the URL-safe alphabet, "=" only as the final padding.
std::optional<std::string> base64url_decodificar(std::string_view texto) {
  if (texto.empty() || texto.size() % 4 != 0) return std::nullopt;
  std::size_t enchimento = 0;
  if (texto.back() == '=') enchimento = texto[texto.size() - 2] == '=' ? 2 : 1;
  const std::size_t n_grupos = texto.size() / 4;
  std::string saida;
  saida.resize(n_grupos * 3 - enchimento);
  auto* o = reinterpret_cast<unsigned char*>(saida.data());
  const auto* c = reinterpret_cast<const unsigned char*>(texto.data());

  // Every group but the last has no padding.
  const std::size_t completos = n_grupos - 1;
  const std::size_t n_threads = std::clamp<std::size_t>(completos / GRUPOS_POR_THREAD_MINIMO, 1,
                                                        std::max(1u, std::thread::hardware_concurrency()));
  bool valido = true;
  if (n_threads == 1) {
    valido = decodificar_grupos(c, completos, o);
  } else {
    std::vector<char> resultados(n_threads, 1);
    std::vector<std::thread> pool;
    const std::size_t por_thread = (completos + n_threads - 1) / n_threads;
    for (std::size_t t = 0; t < n_threads; ++t) {
      const std::size_t ini = std::min(completos, t * por_thread), fim = std::min(completos, ini + por_thread);
      auto tarefa = [&, t, ini, fim] { resultados[t] = decodificar_grupos(c + 4 * ini, fim - ini, o + 3 * ini); };
      if (t + 1 < n_threads)
        pool.emplace_back(tarefa);
      else
        tarefa();
    }
    for (auto& th : pool) th.join();
    for (char r : resultados) valido = valido && r;
  }
  if (!valido) return std::nullopt;
  c += 4 * completos;
  o += 3 * completos;
  const int a = DECODIFICA[c[0]], b = DECODIFICA[c[1]];
  const int d = enchimento >= 2 ? 0 : DECODIFICA[c[2]];
  const int e = enchimento >= 1 ? 0 : DECODIFICA[c[3]];
  if ((a | b | d | e) < 0) return std::nullopt;
  const std::uint32_t v =
      (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(d) << 6) | std::uint32_t(e);
  *o++ = static_cast<unsigned char>(v >> 16);
  if (enchimento < 2) *o++ = static_cast<unsigned char>(v >> 8);
  if (enchimento < 1) *o++ = static_cast<unsigned char>(v);
  return saida;
}

struct LiberaCipherCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, LiberaCipherCtx>;

void hmac_sha256(const unsigned char* chave, const unsigned char* dados, std::size_t n, unsigned char* saida) {
  unsigned int tamanho = 0;
  if (!HMAC(EVP_sha256(), chave, 16, dados, n, saida, &tamanho) || tamanho != TAM_MAC) {
    throw std::runtime_error("Falha no HMAC-SHA256");
  }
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
      static_cast<std::size_t>(n1 + n2) != tam_cifra) {
    throw std::runtime_error("Falha na cifra AES-128-CBC");
  }
  hmac_sha256(_chave_assinatura, t, TAM_CABECALHO + tam_cifra, t + TAM_CABECALHO + tam_cifra);
  return base64url_codificar(t, token.size());
}

std::string Fernet::decrypt(std::string_view token) const {
  // A token that fails any check carries no text of its own.
  auto bruto = base64url_decodificar(token);
  if (!bruto) throw TokenInvalido("");
  const auto* t = reinterpret_cast<const unsigned char*>(bruto->data());
  const std::size_t n = bruto->size();
  if (n < TAM_CABECALHO + TAM_BLOCO + TAM_MAC || (n - TAM_CABECALHO - TAM_MAC) % TAM_BLOCO != 0 || t[0] != VERSAO) {
    throw TokenInvalido("");
  }
  const std::size_t tam_cifra = n - TAM_CABECALHO - TAM_MAC;
  unsigned char mac[TAM_MAC];
  hmac_sha256(_chave_assinatura, t, TAM_CABECALHO + tam_cifra, mac);
  if (CRYPTO_memcmp(mac, t + TAM_CABECALHO + tam_cifra, TAM_MAC) != 0) throw TokenInvalido("");

  // Decrypted in place, then moved to the front: no second buffer of the token's size.
  auto* cifra = reinterpret_cast<unsigned char*>(bruto->data()) + TAM_CABECALHO;
  unsigned char iv[16];
  std::memcpy(iv, t + 9, 16);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, _chave_cifra, iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    throw TokenInvalido("");
  }
  for (std::size_t feito = 0; feito < tam_cifra;) {
    const int parte = static_cast<int>(std::min<std::size_t>(tam_cifra - feito, std::size_t{1} << 30));
    int escrito = 0;
    if (EVP_DecryptUpdate(ctx.get(), cifra + feito, &escrito, cifra + feito, parte) != 1 || escrito != parte) {
      throw TokenInvalido("");
    }
    feito += static_cast<std::size_t>(parte);
  }
  // PKCS7: the last byte n (1 to 16) and the n bytes that end the text all equal n.
  const unsigned char enchimento = cifra[tam_cifra - 1];
  if (enchimento < 1 || enchimento > TAM_BLOCO) throw TokenInvalido("");
  for (std::size_t i = 1; i <= enchimento; ++i) {
    if (cifra[tam_cifra - i] != enchimento) throw TokenInvalido("");
  }
  std::string texto = std::move(*bruto);
  texto.erase(0, TAM_CABECALHO);
  texto.resize(tam_cifra - enchimento);
  return texto;
}

const Fernet& _fernet() {
  static const Fernet cifra(build::CHAVE_CRIPTOGRAFIA);
  return cifra;
}

}  // namespace quorvi
