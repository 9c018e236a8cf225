/*
 * Plays sound through PortAudio, turning the engine's stream requests into native parameters and
 * PortAudio's error codes into ErroAudio exceptions. Both the format query and the opening go
 * through montar_parametros, which settles device, latency and host API extras, so they ask for
 * the same stream. An opened stream lives in a StreamPortAudio, which keeps the native handle and
 * the engine's callback together. The back-end object brackets the library's life: Pa_Terminate
 * closes streams still open, so stream objects must be gone before it is.
 */
#include "audio/portaudio_backend.h"

#include <portaudio.h>
#ifdef _WIN32
#include <pa_win_wasapi.h>
#endif

#include <string>
#include <utility>

#include "base/silencio_jack.h"

namespace quorvi {

namespace {

[[noreturn]] void lancar(PaError erro) { throw ErroAudio(Pa_GetErrorText(erro)); }

// Anything but paNoError throws, positive values included. Calls that return a count therefore
// test for a negative result themselves instead of coming here.
void verificar(PaError erro) {
  if (erro != paNoError) lancar(erro);
}

#ifdef _WIN32
class WasapiStreamInfo : public ExtraSettings {
 public:
  WasapiStreamInfo() {
    // PortAudio reads this header of size, API type and version to recognise the struct. The
    // member's braces have already zeroed the other fields.
    info.size = sizeof(PaWasapiStreamInfo);
    info.hostApiType = paWASAPI;
    info.version = 1;
    // Shared mode, with the system converting rate and format when the mix format differs.
    info.flags = paWinWasapiAutoConvert;
  }
  std::string descricao() const override { return "WasapiSettings(exclusive=False, auto_convert=True)"; }
  PaWasapiStreamInfo info{};
};
#endif

// PortAudio's "no device" (paNoDevice, or any negative index) becomes none.
std::optional<int> indice_ou_nenhum(PaDeviceIndex indice) {
  if (indice < 0) return std::nullopt;
  return indice;
}

// A given index passes through unchecked; montar_parametros rejects a bad one when
// Pa_GetDeviceInfo returns null.
PaDeviceIndex resolver_dispositivo(const std::optional<int>& dispositivo) {
  if (dispositivo) return *dispositivo;
  const std::optional<int> padrao = indice_ou_nenhum(Pa_GetDefaultOutputDevice());
  if (!padrao) throw ErroAudio("Nenhum dispositivo de saída padrão disponível.");
  return *padrao;
}

PaStreamParameters montar_parametros(const ParametrosStream& p) {
  PaStreamParameters out{};
  out.device = resolver_dispositivo(p.dispositivo);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(out.device);
  if (!info) lancar(paInvalidDevice);
  out.channelCount = 2;
  out.sampleFormat = paFloat32;
  // A suggestion of 0.0 fails the test and takes the device's high latency, while 0.2 is passed on
  // as 0.2 seconds.
  out.suggestedLatency = p.latencia_sugerida > 0.0 ? p.latencia_sugerida : info->defaultHighOutputLatency;
  out.hostApiSpecificStreamInfo = nullptr;
  if (p.extra) {
#ifdef _WIN32
    auto* wasapi = dynamic_cast<const WasapiStreamInfo*>(p.extra);
    if (!wasapi) throw ErroAudio("Configuração específica de host API desconhecida.");
    // The const_cast is there because PortAudio's field is a plain void pointer. The result
    // borrows the struct inside p.extra, so that object must outlive the PortAudio call.
    out.hostApiSpecificStreamInfo = const_cast<PaWasapiStreamInfo*>(&wasapi->info);
#else
    throw ErroAudio("Configuração específica de host API não suportada neste sistema.");
#endif
  }
  return out;
}

// Owns the callback object that PortAudio's C callback reaches through its user data.
class StreamPortAudio : public StreamSaida {
 public:
  explicit StreamPortAudio(AudioCallback cb) : _cb(std::move(cb)) {}
  ~StreamPortAudio() override {
    if (_stream) Pa_CloseStream(_stream);  // closes a stream that is still running, too
  }

  // Registers this object's address as the callback's user data, so it must not move while the
  // stream is open; abrir_stream keeps it on the heap. The null input parameters make the stream
  // output only.
  void abrir(const PaStreamParameters& out, int taxa) {
    verificar(Pa_OpenStream(&_stream, nullptr, &out, taxa, paFramesPerBufferUnspecified, paNoFlag,
                            &StreamPortAudio::trampolim, this));
  }
  void start() override { verificar(Pa_StartStream(_stream)); }
  // Pa_StopStream waits for the pending buffers to play out, so the caller can block here for a
  // moment.
  void stop() override { verificar(Pa_StopStream(_stream)); }
  void close() override {
    // The handle is cleared before the closing call, so a second close does nothing and the
    // destructor does not retry one that failed.
    PaStream* s = std::exchange(_stream, nullptr);
    if (s) verificar(Pa_CloseStream(s));
  }

 private:
  static int trampolim(const void*, void* saida, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags status, void* dados) {
    // The format is interleaved, so 256 frames are 512 floats, left and right in turn. Returning
    // paContinue keeps the stream running until it is stopped or closed.
    static_cast<StreamPortAudio*>(dados)->_cb(static_cast<float*>(saida), frames, status);
    return paContinue;
  }

  AudioCallback _cb;
  PaStream* _stream = nullptr;
};

}  // namespace

PortAudioBackend::PortAudioBackend() {
  // Its JACK host API tries JACK, and so does ALSA's "jack" device while the ALSA host API lists
  // the devices (both without starting a server): with no server, libjack would print each failure.
  SilencioJack silencio;
  // When this throws, the destructor does not run, which keeps Pa_Terminate paired with successful
  // initialisations only.
  verificar(Pa_Initialize());
}

PortAudioBackend::~PortAudioBackend() { Pa_Terminate(); }

int PortAudioBackend::contar_host_apis() {
  PaHostApiIndex n = Pa_GetHostApiCount();
  if (n < 0) lancar(n);
  return n;
}

HostApiInfo PortAudioBackend::host_api(int indice) {
  const PaHostApiInfo* info = Pa_GetHostApiInfo(indice);
  if (!info) lancar(paInvalidHostApi);
  return {info->name ? info->name : "", indice_ou_nenhum(info->defaultOutputDevice)};
}

std::vector<DispositivoInfo> PortAudioBackend::dispositivos() {
  PaDeviceIndex n = Pa_GetDeviceCount();
  if (n < 0) lancar(n);
  std::vector<DispositivoInfo> r;
  for (PaDeviceIndex i = 0; i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // Throws rather than skipping the entry, because a position in the list is also the PortAudio
    // device index that callers look up.
    if (!info) lancar(paInvalidDevice);
    r.push_back({info->name ? info->name : "", info->hostApi, info->maxOutputChannels, info->defaultSampleRate,
                 info->defaultHighOutputLatency});
  }
  return r;
}

std::optional<int> PortAudioBackend::dispositivo_saida_padrao() {
  return indice_ou_nenhum(Pa_GetDefaultOutputDevice());
}

// An unsupported format gives false, but a device or extra that cannot be resolved still throws
// from montar_parametros.
bool PortAudioBackend::formato_suportado(const ParametrosStream& p) {
  PaStreamParameters out = montar_parametros(p);
  return Pa_IsFormatSupported(nullptr, &out, p.taxa) == paFormatIsSupported;
}

std::unique_ptr<StreamSaida> PortAudioBackend::abrir_stream(const ParametrosStream& p, AudioCallback cb) {
  PaStreamParameters out = montar_parametros(p);
  auto stream = std::make_unique<StreamPortAudio>(std::move(cb));
  stream->abrir(out, p.taxa);
  return stream;
}

#ifdef _WIN32
std::unique_ptr<ExtraSettings> PortAudioBackend::criar_wasapi_stream_info() {
  return std::make_unique<WasapiStreamInfo>();
}
#endif

std::shared_ptr<AudioBackend> criar_backend_portaudio() { return std::make_shared<PortAudioBackend>(); }

}  // namespace quorvi
