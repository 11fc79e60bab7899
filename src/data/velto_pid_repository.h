// The client of the service's REST API: one operation per endpoint, each building its request, checking
// the answer's envelope and decoding the payload.
#pragma once

#include "core/network/http_client.h"
#include "domain/models/ad_models.h"
#include "domain/models/auth_models.h"
#include "domain/models/cache_mode.h"
#include "domain/models/pixiv_models.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <optional>

class ApiClient;
class AppConfigService;

class VeltoPidRepository {
public:
    // The login base is read from the configuration service at every call, so a refreshed configuration
    // applies at once.
    VeltoPidRepository(ApiClient &api, const AppConfigService &config,
                       HttpTimeouts loginTimeouts = {std::chrono::seconds(15), std::chrono::seconds(30)});

    QCoro::Task<AuthTokens> login(QString usernameOrEmail, QString password, bool rememberMe);
    QCoro::Task<AuthTokens> exchangeSsoCode(QString code, QString codeVerifier);
    QCoro::Task<AppUser> me();
    QCoro::Task<PixivArtwork> resolve(QString input, CacheMode mode);
    QCoro::Task<QList<HistoryItem>> history();
    // A slice of an author's works, newest first. A service without this endpoint fails with
    // kNoAuthorWorks.
    QCoro::Task<PixivAuthorWorks> authorWorks(QString authorId, qint64 offset, qint64 limit);
    QCoro::Task<PixivCookieStatus> cookieStatus();
    QCoro::Task<PixivCookieStatus> saveCookie(QString cookie);
    QCoro::Task<> deleteCookie();
    QCoro::Task<AdConfig> adConfig();
    QCoro::Task<> logout(std::optional<QString> refreshToken);

    // The login and code-exchange endpoints for a login address. Throw ApiException when it is empty.
    static QUrl loginEndpoint(const QString &loginUrl);
    static QUrl exchangeEndpoint(const QString &loginUrl);

    // The service's envelope: the "data" object of a successful answer, else an ApiException with the
    // service's message.
    static QJsonObject data(const QJsonObject &answer);

    static inline const QString kNoLoginUrl = QStringLiteral("远程配置尚未提供登录地址");
    static inline const QString kNoAuthorWorks = QStringLiteral("当前服务不支持作者作品列表");
    // The most works one request asks for.
    static constexpr qint64 kAuthorWorksPage = 48;

private:
    QCoro::Task<AuthTokens> postToLoginBase(QUrl url, QJsonObject body);
    // For endpoints whose answer does not matter once the exchange succeeded.
    QCoro::Task<> sendIgnoringAnswer(QByteArray method, QString path,
                                     std::optional<QJsonObject> body = std::nullopt);

    ApiClient &m_api;
    const AppConfigService &m_config;
    HttpTimeouts m_loginTimeouts;
};
