// The output library behind a small interface: PortAudio for real, a scripted fake in tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvi {

// A failed query or stream operation; the message is the library's own text.
class ErroAudio : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "No device" is std::nullopt throughout: a host API or a system without a default output device.
struct HostApiInfo {
  std::string nome;
  std::optional<int> dispositivo_saida_padrao;  // device index
};

struct DispositivoInfo {
  std::string nome;
  int host_api = 0;
  int max_canais_saida = 0;
  double taxa_padrao = 0.0;
  double latencia_alta_saida = 0.0;  // default high output latency, seconds
};

// Host-specific stream settings; only Windows builds make any (the WASAPI stream info).
struct ExtraSettings {
  virtual ~ExtraSettings() = default;
  virtual std::string descricao() const = 0;  // names the settings in an attempt's error line
};

// Status flags of one block, with PortAudio's values (PaStreamCallbackFlags).
inline constexpr unsigned long STATUS_INPUT_UNDERFLOW = 0x1;
inline constexpr unsigned long STATUS_INPUT_OVERFLOW = 0x2;
inline constexpr unsigned long STATUS_OUTPUT_UNDERFLOW = 0x4;
inline constexpr unsigned long STATUS_OUTPUT_OVERFLOW = 0x8;
inline constexpr unsigned long STATUS_PRIMING_OUTPUT = 0x10;

// Block callback: interleaved stereo float output, frame count, status flags.
using AudioCallback = std::function<void(float* saida, unsigned long frames, unsigned long status)>;

// One opened output stream. Every method throws ErroAudio on failure.
class StreamSaida {
 public:
  virtual ~StreamSaida() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void close() = 0;
};

struct ParametrosStream {
  std::optional<int> dispositivo;  // none: the library's default output device
  int taxa = 0;
  const ExtraSettings* extra = nullptr;
  double latencia_sugerida = 0.0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // One host API at a time, so that a query failing part-way still yields the ones before it.
  virtual int contar_host_apis() = 0;                             // throws ErroAudio
  virtual HostApiInfo host_api(int indice) = 0;                   // throws ErroAudio
  virtual std::vector<DispositivoInfo> dispositivos() = 0;        // throws ErroAudio
  virtual std::optional<int> dispositivo_saida_padrao() = 0;      // throws ErroAudio
  virtual bool formato_suportado(const ParametrosStream& p) = 0;  // throws ErroAudio
  // Opens a stopped stream of 2 float channels calling cb for every block. Throws ErroAudio.
  virtual std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) = 0;
#ifdef _WIN32
  // The WASAPI stream info: shared mode, with the system converting rate and format. Throws ErroAudio.
  virtual std::unique_ptr<ExtraSettings> criar_wasapi_stream_info() = 0;
#endif
};

// The real back-end on PortAudio. PortAudio stays initialised while the back-end lives: the
// program makes one in main() for the whole run, and an engine given none makes its own.
std::shared_ptr<AudioBackend> criar_backend_portaudio();

}  // namespace quorvi
