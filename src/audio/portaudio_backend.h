// The AudioBackend on PortAudio: initialised when the object is made and terminated when it goes
// (PortAudio counts nested initialisations, so the lives of two back-ends may overlap).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_backend.h"

namespace quorvi {

class PortAudioBackend : public AudioBackend {
 public:
  PortAudioBackend();  // throws ErroAudio when PortAudio cannot start
  ~PortAudioBackend() override;
  PortAudioBackend(const PortAudioBackend&) = delete;
  PortAudioBackend& operator=(const PortAudioBackend&) = delete;

  int contar_host_apis() override;
  HostApiInfo host_api(int indice) override;
  std::vector<DispositivoInfo> dispositivos() override;
  std::optional<int> dispositivo_saida_padrao() override;
  bool formato_suportado(const ParametrosStream& p) override;
  std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) override;
#ifdef _WIN32
  std::unique_ptr<ExtraSettings> criar_wasapi_stream_info() override;
#endif
};

}  // namespace quorvi
