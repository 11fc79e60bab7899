// The service's answers: every record decoder takes any JSON object and either fails with DecodeError
// or gives a record that decodes back the same from its own JSON form.
#include "domain/models/ad_models.h"
#include "domain/models/auth_models.h"
#include "domain/models/decode_error.h"
#include "domain/models/pixiv_models.h"

#include <QJsonDocument>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename T> void roundTrip(const QJsonObject &object)
{
    T record;
    try {
        record = T::fromJson(object);
    } catch (const DecodeError &) {
        return;
    }
    try {
        if (!(T::fromJson(record.toJson()) == record))
            std::abort();
    } catch (const DecodeError &) {
        std::abort(); // its own form must always decode
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();
    roundTrip<AppUser>(object);
    roundTrip<PixivTag>(object);
    roundTrip<PixivPage>(object);
    roundTrip<PixivArtwork>(object);
    roundTrip<HistoryItem>(object);
    roundTrip<PixivCookieStatus>(object);
    roundTrip<AdItem>(object);
    roundTrip<AdConfig>(object);
    try {
        AuthTokens::fromJson(object);
    } catch (const DecodeError &) {
    }
    return 0;
}
