/*
 * Compares two version texts by the numbers in them, position by position, and ignores whatever
 * stands between the digits. A missing number counts as 0, so "1.2" equals "1.2.0", and "1.10" is
 * above "1.9".
 */
#include "core/config/version_compare.h"

#include "core/utils/format_error.h"

#include <QList>
#include <limits>

namespace {

QList<qint64> digitRuns(const QString &text)
{
    QList<qint64> runs;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') {
            ++i;
            continue;
        }
        qint64 value = 0;
        for (; i < text.size() && text.at(i).unicode() >= u'0' && text.at(i).unicode() <= u'9'; ++i) {
            const int digit = text.at(i).unicode() - u'0';
            // Tested before multiplying, since signed overflow is undefined. With value
            // 922337203685477580 a next digit 7 just reaches the maximum and passes, while 8
            // lowers the limit to 922337203685477579 and throws.
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                throw FormatError(QStringLiteral("版本号中的数字过大：%1").arg(text));
            value = value * 10 + digit;
        }
        runs.append(value);
    }
    return runs;
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QList<qint64> left = digitRuns(a);
    const QList<qint64> right = digitRuns(b);
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = i < left.size() ? left.at(i) : 0;
        const qint64 y = i < right.size() ? right.at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
