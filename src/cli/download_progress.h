// What veltopid-cli download writes on standard error while pages are saved: one live line rewritten in
// place on a terminal, one line per finished page otherwise.
#pragma once

#include <QString>
#include <cstdio>
#include <functional>
#include <optional>

namespace cli {

// "512 B", "1.5 KiB", "12.0 MiB", "2.25 GiB"
QString formatBytes(qint64 bytes);

// The live line: "[2/5] 3.4 MiB · 1.2 MiB/s"; without a speed while none is known yet.
QString progressLine(int completed, int total, qint64 bytes, std::optional<double> bytesPerSecond);

// Whether the progress goes to a terminal, and so may be rewritten in place.
bool isTerminal(FILE *stream);

class DownloadProgress {
public:
    using Write = std::function<void(const QString &)>;
    using Clock = std::function<qint64()>; // milliseconds from any fixed start

    // `live`: rewrite one line with \r, else one plain line per finished page. The clock gives the
    // speed and spaces the redraws that received bytes cause.
    DownloadProgress(bool live, Write write, Clock clock);

    // The run starts with `total` pages: a live line shows at once.
    void start(int total);
    // A page is done (saved, or failed with `error`): `completed` of `total` pages are done.
    void pageDone(int completed, int total, const std::optional<QString> &error);
    // More bytes of an original arrived.
    void received(qint64 bytes);
    // The run is over: a live line is ended, so that later messages start on a line of their own.
    void finish();

    // Redraws caused by received bytes come at most this often.
    static constexpr qint64 kRedrawIntervalMs = 100;

private:
    void draw();

    bool m_live;
    Write m_write;
    Clock m_clock;
    qint64 m_started;
    std::optional<qint64> m_lastDraw;
    int m_completed = 0;
    int m_total = 0;
    qint64 m_bytes = 0;
    bool m_lineShown = false;
};

} // namespace cli
