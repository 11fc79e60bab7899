// Orders version texts such as "1.2.0", "v1.10" or "1.0.0+3" by their runs of digits.
#pragma once

#include <QString>

// -1, 0 or 1. Throws FormatError when a run of digits does not fit a 64-bit signed integer.
int compareVersions(const QString &a, const QString &b);
