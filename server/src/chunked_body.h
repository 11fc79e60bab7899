// Reads a request body sent in chunks, as its bytes arrive, against a size limit: whatever the
// client sends, the body never grows past the limit and nothing is read past the body's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto::http {

class ChunkedDecoder {
public:
    enum class State { Reading, Complete, TooLarge, Malformed };

    explicit ChunkedDecoder(std::size_t limit)
        : m_limit(limit)
    {}

    // Takes what it can of `data` and returns how many bytes it used: all of them while the body
    // goes on, fewer once it has ended or turned out bad.
    std::size_t feed(const char *data, std::size_t size);

    State state() const { return m_state; }
    const std::string &body() const { return m_body; }
    std::string takeBody() { return std::move(m_body); }

private:
    enum class Step { Size, Extension, SizeEnd, Data, DataEnd, DataEndLf, LineStart, Trailer, LastLf };

    bool step(char c);

    std::size_t m_limit;
    State m_state = State::Reading;
    Step m_step = Step::Size;
    std::uint64_t m_size = 0;
    bool m_digits = false;
    std::size_t m_lineLength = 0;
    int m_trailers = 0;
    std::string m_body;
};

} // namespace velto::http
