#pragma once

// Chat-like text in Chinese and English for the benchmarks that store many messages: words drawn
// with Zipf's law from a vocabulary where a few words are everywhere and most are rare, so the
// texts compress, index and match about as real conversations do (a text of one repeated sentence
// compresses a hundredfold and says little about a real archive or index).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vorel::bench {

class ChatText {
public:
    explicit ChatText(std::uint32_t seed = 7) : m_rng(seed) {
        const char* common[] = {"的", "我", "你", "是", "了", "在", "他", "说", "好", "the", "and", "you", "is", "it"};
        for (const char* w : common) m_words.push_back(w);
        const char* syllables[] = {"灯", "塔", "海", "风", "船", "雨", "夜", "光", "星", "路", "门", "书", "茶", "梦",
                                   "山", "花", "酒", "剑", "云", "月", "城", "河", "林", "雪", "火", "钟", "桥"};
        std::uniform_int_distribution<int> pick(0, int(std::size(syllables)) - 1);
        for (int i = 0; i < 3000; ++i) m_words.push_back(std::string(syllables[pick(m_rng)]) + syllables[pick(m_rng)]);
        for (int i = 0; i < 9000; ++i) m_words.push_back("w" + std::to_string(i) + "x");
        double total = 0;
        for (size_t r = 1; r <= m_words.size(); ++r) m_cdf.push_back(total += 1.0 / double(r));
        for (double& c : m_cdf) c /= total;
    }

    // `count` words, a Chinese comma after every seventh.
    std::string words(int count) {
        std::uniform_real_distribution<double> u(0, 1);
        std::string out;
        for (int i = 0; i < count; ++i) {
            const size_t w = size_t(std::lower_bound(m_cdf.begin(), m_cdf.end(), u(m_rng)) - m_cdf.begin());
            out += m_words[std::min(w, m_words.size() - 1)];
            out += i % 7 == 6 ? "，" : " ";
        }
        return out;
    }

    // A number of words in [low, high], from the same generator as the words.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

private:
    std::mt19937 m_rng;
    std::vector<std::string> m_words;
    std::vector<double> m_cdf;
};

}  // namespace vorel::bench
