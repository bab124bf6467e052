// Microphone capture through the PulseAudio client API (also served by PipeWire's pulse server):
// sources are the devices, "pulse:<source name>" their ids, monitors of outputs are not listed.
// Blocks arrive every 10 ms on libpulse's own thread.
#pragma once

#include <memory>

#include "audio/mod.h"

namespace qv::platform {

std::unique_ptr<audio::CaptureBackend> make_pulse_backend();

// The setup sequence's one call: the "quorvane-audio" thread over PulseAudio.
// Error: Audio "could not start the audio thread".
Result<audio::AudioService> start_audio();

}  // namespace qv::platform
