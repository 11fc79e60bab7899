/*
 * Maps each cache mode to its API value and picker texts, and an API value back to its mode. parse
 * compares against apiValue for the modes listed in `all`, so a new mode has to be added to that
 * array as well as to the switches.
 */
#include "domain/models/cache_mode.h"

namespace cacheMode {

QString apiValue(CacheMode mode)
{
    switch (mode) {
    case CacheMode::Temporary:
        return QStringLiteral("temporary");
    case CacheMode::None:
        return QStringLiteral("none");
    case CacheMode::Keep:
        return QStringLiteral("keep");
    }
    // Reached only if the variable holds a number outside the three enumerators.
    return QStringLiteral("temporary");
}

QString label(CacheMode mode)
{
    switch (mode) {
    case CacheMode::Temporary:
        return QStringLiteral("短期缓存");
    case CacheMode::None:
        return QStringLiteral("只代理");
    case CacheMode::Keep:
        return QStringLiteral("长期保存");
    }
    return QStringLiteral("短期缓存");
}

QString description(CacheMode mode)
{
    switch (mode) {
    case CacheMode::Temporary:
        return QStringLiteral("7 天内重复下载更快");
    case CacheMode::None:
        return QStringLiteral("不在服务器保留文件");
    case CacheMode::Keep:
        return QStringLiteral("保留到手动清理");
    }
    return QStringLiteral("7 天内重复下载更快");
}

CacheMode parse(const std::optional<QString> &value)
{
    if (value) {
        for (const CacheMode mode : all) {
            // The comparison is case-sensitive: "keep" gives Keep, while "Keep" falls through to
            // Temporary.
            if (apiValue(mode) == *value)
                return mode;
        }
    }
    return CacheMode::Temporary;
}

} // namespace cacheMode
