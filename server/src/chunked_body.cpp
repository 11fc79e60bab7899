#include "chunked_body.h"

#include <algorithm>

namespace velto::http {

namespace {

constexpr std::size_t kMaxLine = 4096; // a chunk's size line with its extensions, or one trailer
constexpr int kMaxTrailers = 64;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::size_t ChunkedDecoder::feed(const char *data, std::size_t size)
{
    std::size_t used = 0;
    while (used < size && m_state == State::Reading) {
        if (m_step == Step::Data) {
            // The chunk's bytes in one go.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, size - used));
            m_body.append(data + used, take);
            used += take;
            m_size -= take;
            if (m_size == 0)
                m_step = Step::DataEnd;
            continue;
        }
        if (!step(data[used++]) && m_state == State::Reading)
            m_state = State::Malformed;
    }
    return used;
}

// One byte of the framing; false when it does not belong there.
bool ChunkedDecoder::step(char c)
{
    // Bare LF ends a line as CRLF does.
    const auto lineEnd = [&](Step next) {
        m_step = next;
        return true;
    };
    if (++m_lineLength > kMaxLine)
        return false;
    switch (m_step) {
    case Step::Size: {
        const int digit = hexDigit(c);
        if (digit >= 0) {
            m_size = m_size * 16 + static_cast<std::uint64_t>(digit);
            m_digits = true;
            // Checked at every digit, so the number can never overflow.
            if (m_size > m_limit || m_body.size() + m_size > m_limit) {
                m_state = State::TooLarge;
                return false;
            }
            return true;
        }
        if (!m_digits)
            return false;
        if (c == ';' || c == ' ' || c == '\t')
            return lineEnd(Step::Extension);
        if (c == '\r')
            return lineEnd(Step::SizeEnd);
        if (c != '\n')
            return false;
        [[fallthrough]];
    }
    case Step::SizeEnd:
        if (c != '\n')
            return false;
        m_lineLength = 0;
        m_digits = false;
        m_step = m_size == 0 ? Step::LineStart : Step::Data;
        return true;
    case Step::Extension:
        if (c == '\r')
            return lineEnd(Step::SizeEnd);
        if (c == '\n') {
            m_step = Step::SizeEnd;
            return step(c);
        }
        return true;
    case Step::Data:
        return false; // handled in feed()
    case Step::DataEnd:
        if (c == '\r')
            return lineEnd(Step::DataEndLf);
        [[fallthrough]];
    case Step::DataEndLf:
        if (c != '\n')
            return false;
        m_lineLength = 0;
        m_step = Step::Size;
        return true;
    case Step::LineStart:
        // After the last chunk: trailers, each on its line, up to an empty line.
        if (c == '\r')
            return lineEnd(Step::LastLf);
        if (c == '\n') {
            m_state = State::Complete;
            return true;
        }
        if (++m_trailers > kMaxTrailers)
            return false;
        return lineEnd(Step::Trailer);
    case Step::Trailer:
        if (c == '\n') {
            m_lineLength = 0;
            m_step = Step::LineStart;
        }
        return true;
    case Step::LastLf:
        if (c != '\n')
            return false;
        m_state = State::Complete;
        return true;
    }
    return false;
}

} // namespace velto::http
