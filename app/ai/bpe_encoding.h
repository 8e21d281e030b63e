#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorel {

// A byte-pair encoding in the tiktoken file format (a pre-tokenizer pattern and base64 tokens with
// their ranks): text is split by the pattern, each piece is merged pair by pair, lowest rank first.
// Immutable once loaded; counting may run on several threads at once.
class BpeEncoding {
public:
    // nullptr (and one log line) when the file cannot be read or its pattern does not compile.
    static std::unique_ptr<BpeEncoding> loadFile(const QString& path);
    // The pattern with \p{L} and \p{N} made to hold the letters and numbers of Unicode 15.1.
    [[nodiscard]] static std::string withCurrentUnicodeClasses(const std::string& pattern);
    ~BpeEncoding();

    // Ordinary encoding: special-token texts inside `utf8` count as plain text.
    [[nodiscard]] std::size_t countTokens(std::string_view utf8) const;
    [[nodiscard]] std::vector<uint32_t> encode(std::string_view utf8) const;
    [[nodiscard]] std::size_t tokenCount() const { return m_entries.size(); }

private:
    BpeEncoding() = default;
    struct Entry {
        uint32_t offset;
        uint32_t length;
        uint32_t rank;
    };
    void addBase64Token(std::string_view base64, uint32_t rank);
    void buildTable();
    [[nodiscard]] int64_t rankOf(const char* p, std::size_t n) const;
    // Calls `sink(rank)` for each token of one piece.
    template <typename Sink>
    void encodePiece(const char* p, std::size_t n, Sink&& sink) const;
    template <typename Sink>
    void split(std::string_view utf8, Sink&& onPiece) const;

    std::string m_arena;
    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_slots;  // index+1 into m_entries, 0 = empty
    uint64_t m_mask = 0;
    struct Regex;
    std::unique_ptr<Regex> m_regex;
};

}  // namespace vorel
