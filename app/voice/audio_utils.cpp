/*
 * Prepares recorded samples for speech recognition: one routine logs statistics and corrects level
 * or offset, the other packs floats into 16-bit WAV bytes.
 */
#include "voice/audio_utils.h"

#include "platform/log.h"
#include "platform/wav_header.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>

namespace vorel {

std::vector<float> AudioUtils::analyzeSamples(const std::vector<float>& samples) {
    if (samples.empty()) return samples;
    double minimum = samples.front(), maximum = samples.front(), sum = 0;
    int silent = 0;
    for (float s : samples) {
        minimum = std::min<double>(minimum, s);
        maximum = std::max<double>(maximum, s);
        sum += s;
        if (std::fabs(s) < 0.0001) ++silent;
    }
    const double mean = sum / double(samples.size());
    double variance = 0;
    for (float s : samples) variance += (s - mean) * (s - mean);
    const double deviation = std::sqrt(variance / double(samples.size()));
    logLine(QStringLiteral("AudioUtils - %1 samples, min %2, max %3, mean %4, deviation %5, %6 silent")
                .arg(samples.size())
                .arg(minimum)
                .arg(maximum)
                .arg(mean)
                .arg(deviation)
                .arg(silent));

    const double peak = std::max(std::fabs(minimum), std::fabs(maximum));
    std::vector<float> out;
    // A peak of 0.05 gives a gain of 16, so -0.05 becomes -0.8. Pure silence is left out, as its
    // zero peak would be a divisor. An amplified utterance keeps its offset.
    if (peak > 0 && peak < 0.1) {
        const double gain = 0.8 / peak;
        out.reserve(samples.size());
        for (float s : samples) out.push_back(float(s * gain));
        return out;
    }
    if (std::fabs(mean) > 0.05) {
        out.reserve(samples.size());
        for (float s : samples) out.push_back(float(s - mean));
        return out;
    }
    return samples;
}

QByteArray AudioUtils::float32ToWav(const std::vector<float>& samples) {
    if (samples.empty()) return {};
    // Two bytes per sample: 16000 samples make 32000 bytes, 32044 with the header.
    const quint32 dataSize = quint32(samples.size() * 2);
    QByteArray out = pcmWavHeader(dataSize);
    out.reserve(int(44 + dataSize));
    for (float s : samples) {
        // NaN is tested first because clamp would let it through, and converting it to an integer
        // is undefined.
        const double v = std::isnan(s) ? 1.0 : std::clamp<double>(s, -1.0, 1.0);
        // Separate scales use the full range without overflow: 1.0 gives 32767 and -1.0 gives
        // -32768.
        const auto pcm = qint16(std::trunc(v >= 0 ? v * 32767.0 : v * 32768.0));
        char bytes[2];
        qToLittleEndian(quint16(pcm), bytes);
        out.append(bytes, 2);
    }
    return out;
}

}  // namespace vorel
