// Where the engine's sample frames die. A voice of a failed attempt's set ends on an audio thread,
// which must not drop the last reference to its frames; the set that a confirmed or abandoned
// switch replaced must not be freed on the thread that confirms or abandons (the window's), nor
// in tocar. The executable's operator delete counts large frees on the threads being watched.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "audio/piano_player.h"
#include "audio_backend_falso.h"
#include "esperar_eventos.h"

namespace {

constexpr std::size_t GRANDE = 64 * 1024;  // a sample of the tests below; no other block this size is freed
thread_local bool t_vigiado = false;
std::atomic<int> g_grandes_vigiados{0};

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms too (std::stable_sort's buffer uses them): every block this executable frees
// must come from the same malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept {
  if (p && t_vigiado && malloc_usable_size(p) >= GRANDE) g_grandes_vigiados++;
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace quorvi::teste {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t QUADROS = 20000;  // 160 kB a sample

ConjuntoSons conjunto() {
  ConjuntoSons s;
  for (const char* nota : {"4c", "4d"}) {
    s[nota] = {std::make_shared<const std::vector<float>>(2 * QUADROS, 0.5f), 44100};
  }
  return s;
}

// The output library's thread: runs every running stream, a block of 256 frames about every
// 5.8 ms as at 44.1 kHz, watched for large frees.
class ThreadAudioVigiada {
 public:
  explicit ThreadAudioVigiada(AudioBackendFalso& b)
      : _t([this, &b] {
          t_vigiado = true;
          std::vector<float> saida(2 * 256);
          while (!_fim) {
            for (auto& s : b.streams()) s->bloco(saida.data(), 256);
            std::this_thread::sleep_for(5800us);
          }
        }) {}
  ~ThreadAudioVigiada() {
    _fim = true;
    _t.join();
  }

 private:
  std::atomic<bool> _fim{false};
  std::thread _t;
};

// The window's thread for as long as it lives.
struct Vigiar {
  Vigiar() { t_vigiado = true; }
  ~Vigiar() { t_vigiado = false; }
};

TEST(Liberacao, VoicesOfAFailedAttemptEndWithoutFreeingOnTheAudioThread) {
  auto b = std::make_shared<AudioBackendFalso>();
  b->devs = {{"Placa 0", 0, 2, 44100.0, 0.1}, {"Placa 1", 0, 2, 48000.0, 0.1}};
  RegraFalha so_48k, ocupada;
  so_48k.dispositivo = ocupada.dispositivo = std::optional<int>(1);
  so_48k.taxa = 44100;
  ocupada.taxa = 48000;
  ocupada.mensagem = "Device busy";
  ocupada.atraso = 150ms;
  b->regras = {so_48k, ocupada};
  auto player = std::make_unique<PianoPlayer>(conjunto(), 0, 1.0, b);
  g_grandes_vigiados = 0;
  {
    ThreadAudioVigiada audio(*b);
    std::thread worker([&] { EXPECT_THROW(player->conectar_dispositivo(1, 3), std::runtime_error); });
    // The last attempt has installed its converted set and hangs in its opening: a note played
    // now takes that set's frames, which the failure then puts aside. The notes (0.45 s) outlive
    // the hang (0.15 s).
    ASSERT_TRUE(b->esperar_aberturas(5));
    {
      Vigiar v;
      player->tocar("4c");
      player->tocar("4d");
    }
    worker.join();
    ASSERT_EQ(player->obter_sample_rate(), 44100);
    ASSERT_TRUE(esperar_eventos([&] { return player->num_notas_ativas() == 0; })) << "the voices did not end";
    {
      Vigiar v;
      player->tocar("4c");  // no voice is left: the set put aside goes to the engine's helper
      player->soltar("4c");
    }
    ASSERT_TRUE(esperar_eventos([&] { return player->num_notas_ativas() == 0; }));
  }
  player.reset();  // the helper ends what it was given
  EXPECT_EQ(g_grandes_vigiados, 0);
}

TEST(Liberacao, ConfirmAndAbandonLeaveTheReplacedSetToTheHelper) {
  auto b = std::make_shared<AudioBackendFalso>();
  b->devs = {{"Placa 0", 0, 2, 44100.0, 0.1}, {"Placa 1", 0, 2, 48000.0, 0.1}};
  RegraFalha so_48k, so_44k;
  so_48k.dispositivo = std::optional<int>(1);
  so_48k.taxa = 44100;
  so_44k.dispositivo = std::optional<int>(0);
  so_44k.taxa = 48000;
  b->regras = {so_48k, so_44k};
  auto player = std::make_unique<PianoPlayer>(conjunto(), 0, 1.0, b);
  ThreadAudioVigiada audio(*b);
  g_grandes_vigiados = 0;

  // A connector's worker switches; the window confirms (the set from the pack goes) ...
  std::thread([&] { player->conectar_dispositivo(1, 5); }).join();
  {
    Vigiar v;
    player->confirmar_conexao(5);
  }
  // ... then a switch back that the window abandons (the converted set goes when it is undone).
  std::thread([&] { player->conectar_dispositivo(0, 7); }).join();
  {
    Vigiar v;
    player->abandonar_conexao(7);
    ASSERT_TRUE(esperar_eventos([&] { return player->obter_dispositivo_saida() == std::optional<int>(1); }));
    player->tocar("4c");
  }
  player.reset();
  EXPECT_EQ(g_grandes_vigiados, 0);
}

}  // namespace
}  // namespace quorvi::teste
