// Plays one note through the real PortAudio back-end on the system default device: a small pack
// made in memory (a 440 Hz tone named "4a"), held for 0.5 s, then released. Prints the monotonic
// times of the note's start and release so the recording can be lined up with them.
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "audio/piano_player.h"

namespace {

double agora() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

quorvi::ConjuntoSons pacote() {
  constexpr int taxa = 44100;
  constexpr std::size_t n = 2 * taxa;
  auto v = std::make_shared<std::vector<float>>(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / taxa));
    (*v)[2 * i] = x;
    (*v)[2 * i + 1] = x;
  }
  quorvi::ConjuntoSons s;
  s["4a"] = {v, taxa};
  return s;
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  try {
    quorvi::PianoPlayer player(pacote());
    std::printf("TAXA %d\n", player.obter_sample_rate());
    std::this_thread::sleep_for(500ms);  // the stream settles
    std::printf("TOCAR %.6f\n", agora());
    std::fflush(stdout);
    player.tocar("4a");
    std::this_thread::sleep_for(500ms);
    std::printf("SOLTAR %.6f\n", agora());
    std::fflush(stdout);
    player.soltar("4a");
    std::this_thread::sleep_for(800ms);
    player.fechar_stream();
    std::printf("FIM\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "erro: %s\n", e.what());
    return 1;
  }
  return 0;
}
