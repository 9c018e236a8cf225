// The AudioBackend on PortAudio. The library is initialised for the life of the object.
#pragma once

#include <memory>
#include <vector>

#include "audio/audio_backend.h"

namespace quorvi {

class PortAudioBackend : public AudioBackend {
 public:
  PortAudioBackend();  // throws ErroAudio when PortAudio cannot start
  ~PortAudioBackend() override;
  PortAudioBackend(const PortAudioBackend&) = delete;
  PortAudioBackend& operator=(const PortAudioBackend&) = delete;

  std::vector<HostApiInfo> host_apis() override;
  int contar_host_apis() override;
  HostApiInfo host_api(int indice) override;
  std::vector<DispositivoInfo> dispositivos() override;
  int dispositivo_saida_padrao() override;
  bool formato_suportado(const ParametrosStream& p) override;
  std::unique_ptr<StreamSaida> abrir_stream(const ParametrosStream& p, AudioCallback cb) override;
  std::unique_ptr<ExtraSettings> criar_wasapi_stream_info() override;
};

}  // namespace quorvi
