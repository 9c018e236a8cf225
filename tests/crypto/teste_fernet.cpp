// Tokens checked against Debian's python3-cryptography, both ways, and the ways a token is refused.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "crypto/fernet.h"

namespace quorvi {
namespace {

// A fixed test key (32 bytes, URL-safe base64).
constexpr const char* CHAVE = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr const char* OUTRA_CHAVE = "4KBrn3QTYEDqh5ORMdf7BYtQ6XOCNyHK0nWVUGeRgCs=";

// Runs Debian's interpreter with the reference implementation; stdin and stdout are hex.
constexpr const char* SCRIPT = R"(
import sys, os, base64, binascii, struct, time
from cryptography.fernet import Fernet
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
cmd, key = sys.argv[1], sys.argv[2].encode()
data = binascii.unhexlify(sys.stdin.read().strip())
f = Fernet(key)
if cmd == 'enc':
    sys.stdout.write(f.encrypt_at_time(data, int(sys.argv[3])).decode())
elif cmd == 'dec':
    sys.stdout.write(binascii.hexlify(f.decrypt(data)).decode())
elif cmd == 'ts':
    sys.stdout.write(str(f.extract_timestamp(data)))
elif cmd == 'badpad':
    # A correctly signed token whose plaintext ends in a broken PKCS7 padding.
    raw = base64.urlsafe_b64decode(key)
    iv = os.urandom(16)
    enc = Cipher(algorithms.AES(raw[16:]), modes.CBC(iv)).encryptor()
    ct = enc.update(data) + enc.finalize()
    body = b'\x80' + struct.pack('>Q', int(time.time())) + iv + ct
    h = hmac.HMAC(raw[:16], hashes.SHA256()); h.update(body)
    sys.stdout.write(base64.urlsafe_b64encode(body + h.finalize()).decode())
)";

std::string python(const QStringList& args, const std::string& entrada, bool* ok = nullptr) {
  QProcess p;
  p.start("/usr/bin/python3", QStringList{"-c", SCRIPT} + args);
  p.write(QByteArray::fromStdString(entrada));
  p.closeWriteChannel();
  p.waitForFinished(60000);
  const bool sucesso = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (ok)
    *ok = sucesso;
  else
    EXPECT_TRUE(sucesso) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

std::string hex(const std::string& s) { return QByteArray::fromStdString(s).toHex().toStdString(); }

std::vector<std::string> amostras() {
  std::vector<std::string> v{
      "", "a", std::string(15, 'x'), std::string(16, 'y'), std::string(17, 'z'), "volume: \xc3\xa1udio \"ok\""};
  std::string binario;
  for (int i = 0; i < 5000; ++i) binario.push_back(static_cast<char>((i * 131 + 7) & 0xff));
  v.push_back(binario);
  return v;
}

TEST(Fernet, DecryptsReferenceTokensWhateverTheirTimestamp) {
  Fernet f(CHAVE);
  // Zero, long ago, now-ish and far in the future: the timestamp is never checked.
  for (const char* ts : {"0", "946684800", "1766300000", "4102444800"}) {
    for (const auto& texto : amostras()) {
      const std::string token = python({"enc", CHAVE, ts}, hex(texto));
      EXPECT_EQ(f.decrypt(token), texto) << "ts=" << ts << " size=" << texto.size();
    }
  }
}

TEST(Fernet, ReferenceDecryptsOurTokens) {
  Fernet f(CHAVE);
  for (const auto& texto : amostras()) {
    const std::string token = f.encrypt(texto);
    EXPECT_EQ(python({"dec", CHAVE}, hex(token)), hex(texto)) << "size=" << texto.size();
  }
  const std::string antigo = f.encrypt_com_tempo("x", 1234567890);
  EXPECT_EQ(python({"ts", CHAVE}, hex(antigo)), "1234567890");
  const long agora = std::stol(python({"ts", CHAVE}, hex(f.encrypt("x"))));
  EXPECT_NEAR(static_cast<double>(agora), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(Fernet, EachTokenHasAFreshIv) {
  Fernet f(CHAVE);
  const std::string a = f.encrypt_com_tempo("mesmo texto", 100);
  const std::string b = f.encrypt_com_tempo("mesmo texto", 100);
  EXPECT_NE(a, b);
  EXPECT_EQ(f.decrypt(a), f.decrypt(b));
}

void espera_recusa(const Fernet& f, const std::string& token, const std::string& caso) {
  try {
    f.decrypt(token);
    ADD_FAILURE() << "accepted: " << caso;
  } catch (const TokenInvalido& e) {
    EXPECT_STREQ(e.what(), "") << caso;  // no text of its own
  }
}

TEST(Fernet, RefusesDamagedTokens) {
  Fernet f(CHAVE);
  const std::string token = f.encrypt("conteudo de teste com mais de um bloco");
  espera_recusa(f, "", "empty");
  espera_recusa(f, token.substr(0, token.size() - 4), "last group cut");
  espera_recusa(f, token.substr(0, token.size() - 1), "one character cut");
  // Position 0 is the version byte, 2..11 the timestamp, then IV, ciphertext and the MAC at the end.
  for (std::size_t pos : {std::size_t{0}, std::size_t{5}, std::size_t{20}, std::size_t{40}, token.size() - 6}) {
    std::string t = token;
    t[pos] = t[pos] == 'A' ? 'B' : 'A';
    espera_recusa(f, t, "altered at " + std::to_string(pos));
  }
  Fernet outra(OUTRA_CHAVE);
  espera_recusa(outra, token, "wrong key");
  espera_recusa(f, python({"enc", OUTRA_CHAVE, "0"}, hex("oi")), "reference token, wrong key");
}

TEST(Fernet, RefusesBadPkcs7PaddingUnderAValidMac) {
  Fernet f(CHAVE);
  // Last byte 0x00 and 0x11 are never valid padding; 0x02 0x03 is an inconsistent run.
  for (const std::string& fim : {std::string(1, '\0'), std::string(1, '\x11'), std::string("\x03\x02", 2)}) {
    std::string bloco = std::string(16 - fim.size(), 'p') + fim;
    espera_recusa(f, python({"badpad", CHAVE}, hex(bloco)), "padding " + hex(fim));
  }
  // Sanity: the same script with a valid padding is accepted.
  std::string valido = std::string(12, 'p') + std::string(4, '\x04');
  EXPECT_EQ(f.decrypt(python({"badpad", CHAVE}, hex(valido))), std::string(12, 'p'));
}

TEST(Fernet, RefusesBadBase64) {
  Fernet f(CHAVE);
  // This timestamp spells "-_-_" at text positions 4 to 7 and "AAAA" at 8 to 11. Each damaged text
  // below reads back, under a decoder lenient in that one way, as this very token with its valid
  // MAC: only the strict base64 refuses it.
  const std::string token = f.encrypt_com_tempo("abc", 0xFBFFBF000000);
  ASSERT_EQ(f.decrypt(token), "abc");
  ASSERT_EQ(token.substr(4, 8), "-_-_AAAA");
  ASSERT_TRUE(token.ends_with("==") && token.size() % 4 == 0);
  auto trocado = [&](std::size_t pos, char c) {
    std::string t = token;
    t[pos] = c;
    return t;
  };
  const std::pair<std::string, std::string> casos[] = {
      {token.substr(0, token.size() - 2), "padding stripped"},
      {token + "====", "extra padding"},
      {token + "\n", "trailing newline"},
      {" " + token, "leading blank"},
      {trocado(4, '+'), "standard alphabet '+' for '-'"},
      {trocado(5, '/'), "standard alphabet '/' for '_'"},
      {trocado(8, '='), "'=' inside, for the zero bits of 'A'"},
  };
  for (const auto& [t, caso] : casos) espera_recusa(f, t, caso);
}

Paginas em_paginas(const std::string& texto) {
  Paginas p = Paginas::anonimas(texto.size());
  std::copy(texto.begin(), texto.end(), p.dados());
  return p;
}

// A token of several pieces decrypts the same on any number of threads, whatever lies at the
// boundaries between the pieces, and is refused wherever it is damaged.
TEST(Fernet, LargeTokensOnAnyNumberOfThreads) {
  Fernet f(CHAVE);
  std::string texto;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < (std::size_t{5} << 20) + 7; ++i) {
    x = x * 1664525u + 1013904223u;
    texto.push_back(static_cast<char>(x >> 24));
  }
  const std::string token = f.encrypt(texto);
  EXPECT_EQ(f.decrypt(token), texto);
  for (std::size_t threads : {1, 2, 3, 8, 64}) {
    for (int vez = 0; vez < 3; ++vez) {
      Paginas p = em_paginas(token);
      const TextoDecifrado d = f.decrypt_paginas(p, threads);
      ASSERT_EQ(d.texto().size(), texto.size()) << threads;
      EXPECT_TRUE(d.texto() == texto) << threads << " threads";
    }
  }
  // A piece is 1 MiB of text: damage on either side of a boundary, in the last piece and in the MAC.
  const std::size_t peca = std::size_t{1} << 20;
  for (std::size_t pos : {std::size_t{30}, peca - 1, peca, 3 * peca + 5, token.size() - 60, token.size() - 3}) {
    std::string ruim = token;
    ruim[pos] = ruim[pos] == 'A' ? 'B' : 'A';
    for (std::size_t threads : {1, 8}) {
      Paginas p = em_paginas(ruim);
      EXPECT_THROW(f.decrypt_paginas(p, threads), TokenInvalido) << pos << ", " << threads << " threads";
    }
    espera_recusa(f, ruim, "large token altered at " + std::to_string(pos));
  }
  {  // a character outside the alphabet
    std::string ruim = token;
    ruim[2 * peca + 17] = '+';
    Paginas p = em_paginas(ruim);
    EXPECT_THROW(f.decrypt_paginas(p, 4), TokenInvalido);
  }
}

TEST(Fernet, KeyMustBe32BytesOfUrlSafeBase64) {
  EXPECT_NO_THROW(Fernet{CHAVE});
  const std::string chave = CHAVE;
  for (const std::string& ruim :
       {std::string(), chave.substr(0, 43), chave + "A", std::string(44, '+'), std::string(44, '=')}) {
    EXPECT_THROW(Fernet{ruim}, std::invalid_argument) << ruim;
  }
}

}  // namespace
}  // namespace quorvi
