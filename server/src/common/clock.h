// Wall-clock time in milliseconds since the Unix epoch, with an offset that tests move forward
// instead of sleeping through token and code lifetimes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velto {

class Clock {
public:
    std::int64_t nowMs() const
    {
        using namespace std::chrono;
        const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        return now + m_offsetMs.load(std::memory_order_relaxed);
    }

    void advance(std::chrono::milliseconds by) { m_offsetMs.fetch_add(by.count()); }

private:
    std::atomic<std::int64_t> m_offsetMs{0};
};

} // namespace velto
