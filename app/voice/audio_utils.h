#pragma once

#include "platform/vorel_export.h"

#include <QByteArray>
#include <vector>

namespace vorel {

// The two sample routines between the voice detector and speech recognition. Samples are mono,
// 16 kHz, nominally -1..1.
class VOREL_EXPORT AudioUtils final {
public:
    AudioUtils() = delete;

    // A quiet utterance (peak under 0.1) raised to a peak of 0.8; otherwise a DC offset above 0.05
    // removed; otherwise the samples as they came.
    [[nodiscard]] static std::vector<float> analyzeSamples(const std::vector<float>& samples);
    // A 16-bit PCM WAV file (44-byte header, little-endian); empty for no samples.
    [[nodiscard]] static QByteArray float32ToWav(const std::vector<float>& samples);
};

}  // namespace vorel
