/*
 * Turns page and byte counts into progress text and hands it to the supplied write function. Page
 * results and received bytes update shared counters, and in live mode draw() renders them as one
 * line that overwrites itself. Without live mode, only finished pages produce output. start() must
 * come before received() can draw, and finish() ends the line.
 */
#include "cli/download_progress.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace cli {

QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // The bound on unit keeps the index inside the table, so huge values stay in TiB. For 12582912
    // bytes, value goes from 12288 to 12 in one pass, giving "12.0 MiB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // Three significant digits at most, as a glance at a moving number allows.
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

QString progressLine(int completed, int total, qint64 bytes, std::optional<double> bytesPerSecond)
{
    QString line = QStringLiteral("[%1/%2] %3").arg(completed).arg(total).arg(formatBytes(bytes));
    if (bytesPerSecond)
        line += QStringLiteral(" · %1/s").arg(formatBytes(qint64(*bytesPerSecond)));
    return line;
}

bool isTerminal(FILE *stream)
{
#ifdef Q_OS_UNIX
    return ::isatty(::fileno(stream));
#else
    Q_UNUSED(stream);
    return false;
#endif
}

// m_started calls the member m_clock, so m_clock must stay declared before it.
DownloadProgress::DownloadProgress(bool live, Write write, Clock clock)
    : m_live(live)
    , m_write(std::move(write))
    , m_clock(std::move(clock))
    , m_started(m_clock())
{}

void DownloadProgress::start(int total)
{
    m_total = total;
    if (m_live)
        draw();
}

void DownloadProgress::pageDone(int completed, int total, const std::optional<QString> &error)
{
    m_completed = completed;
    m_total = total;
    if (!m_live) {
        m_write(QStringLiteral("[%1/%2] %3\n")
                    .arg(completed)
                    .arg(total)
                    .arg(error ? QStringLiteral("保存失败：") + *error : QStringLiteral("已保存")));
        return;
    }
    if (error) {
        // A failure stays on screen: it takes the live line's place, and the live line goes on below.
        m_write(QStringLiteral("\r[%1/%2] 保存失败：%3\x1b[K\n").arg(completed).arg(total).arg(*error));
        m_lineShown = false;
    }
    draw();
}

void DownloadProgress::received(qint64 bytes)
{
    // Bytes count even when nothing is drawn, so the next redraw includes them.
    m_bytes += bytes;
    if (!m_live || m_total == 0)
        return;
    if (m_lastDraw && m_clock() - *m_lastDraw < kRedrawIntervalMs)
        return;
    draw();
}

void DownloadProgress::finish()
{
    if (m_live && m_lineShown)
        m_write(QStringLiteral("\n"));
    // Clearing the flag keeps a repeated call from writing a second newline.
    m_lineShown = false;
}

void DownloadProgress::draw()
{
    const qint64 now = m_clock();
    const qint64 elapsed = now - m_started;
    std::optional<double> speed;
    // The speed is the average since construction: 3000000 bytes after 1500 ms give 2000000 per
    // second. Zero elapsed time leaves it unset, avoiding a division by zero.
    if (elapsed > 0)
        speed = double(m_bytes) * 1000.0 / double(elapsed);
    // \x1b[K clears what a longer line before left at the end.
    m_write(QLatin1Char('\r') + progressLine(m_completed, m_total, m_bytes, speed) + QStringLiteral("\x1b[K"));
    m_lastDraw = now;
    m_lineShown = true;
}

} // namespace cli
