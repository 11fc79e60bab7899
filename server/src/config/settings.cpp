/*
 * Builds the service's settings from four layers, each overriding the one before: built-in
 * defaults, the JSON settings file, environment variables and the command line. parseInvocation
 * drives this. It collects the options first, because the data folder and the settings file must
 * be known before the file can be read, and applies their values last. The layers share the same
 * checking helpers, so a bad value ends in a SettingsError that names the setting. Paths and
 * addresses left empty stay empty in Settings; the effective... methods work out their defaults on
 * demand from the data folder and the port.
 */
#include "config/settings.h"

#include "common/json_limits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace velto {

namespace {

using json = nlohmann::json;
// A settings file is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// Accepts the text only if from_chars consumes all of it, so "80x", " 80", "+80" and an empty
// string are refused. A number too big for 64 bits comes back as an error rather than wrapping.
// Both bounds are inclusive.
std::int64_t parseInteger(const std::string &text, const std::string &what, std::int64_t min,
                          std::int64_t max)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        throw SettingsError(what + " must be a whole number from " + std::to_string(min) + " to " +
                            std::to_string(max) + ", not \"" + text + "\"");
    return value;
}

// The words are matched exactly, so "TRUE" is refused rather than read as off.
bool parseFlag(const std::string &text, const std::string &what)
{
    if (text == "1" || text == "true" || text == "yes" || text == "on")
        return true;
    if (text == "0" || text == "false" || text == "no" || text == "off" || text.empty())
        return false;
    throw SettingsError(what + " must be 1 or 0, not \"" + text + "\"");
}

std::string normaliseUrl(std::string url, const std::string &what)
{
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw SettingsError(what + " must start with http:// or https://");
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// The conversion to milliseconds is exact: 900 becomes 900000 ms.
std::chrono::milliseconds seconds(std::int64_t value)
{
    return std::chrono::seconds(value);
}

// Members of a JSON object with the type the setting needs; a wrong type is an error, not ignored.
template <typename T> std::optional<T> member(const json &object, const char *key)
{
    // An absent member and an explicit null both count as not set, so the caller leaves the value
    // it already has.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    try {
        if constexpr (std::is_same_v<T, std::int64_t>) {
            // nlohmann would convert 1.5 to 1 without complaint, so a number written with a
            // fraction is refused before the conversion. That includes 3.0, which is parsed as a
            // floating-point value.
            if (!found->is_number_integer())
                throw SettingsError("");
        }
        return found->template get<T>();
    } catch (const std::exception &) {
        throw SettingsError(std::string("settings file: \"") + key + "\" has the wrong type");
    }
}

// Both bounds are inclusive. Callers check the 64-bit value here before they narrow it to int or
// shift it to bytes, so an oversized number is reported instead of being cut down to a plausible
// one.
std::int64_t rangeChecked(std::int64_t value, const char *key, std::int64_t min, std::int64_t max)
{
    if (value < min || value > max)
        throw SettingsError(std::string("settings file: \"") + key + "\" must be from " +
                            std::to_string(min) + " to " + std::to_string(max));
    return value;
}

// Longest token lifetime accepted, a leap year: 366 * 24 * 3600 = 31,622,400 seconds.
constexpr std::int64_t kYearSeconds = 366LL * 24 * 3600;

// "catalogue", "pixiv", or both ("catalogue,pixiv"): the catalogue always answers first.
void applySource(Settings &settings, const std::string &text)
{
    // Each branch sets both flags, so a later layer replaces the earlier choice instead of adding
    // to it. The text must match exactly: "pixiv,catalogue" is refused.
    if (text == "catalogue")
        settings.sourceCatalogue = true, settings.sourcePixiv = false;
    else if (text == "pixiv")
        settings.sourceCatalogue = false, settings.sourcePixiv = true;
    else if (text == "catalogue,pixiv" || text == "both")
        settings.sourceCatalogue = true, settings.sourcePixiv = true;
    else
        throw SettingsError("source must be catalogue, pixiv or catalogue,pixiv, not \"" + text + "\"");
}

std::string checkedProxy(const std::string &text)
{
    // Empty text passes, so the settings file can hold "" and --pixiv-proxy= can clear a proxy set
    // by an earlier layer. An empty environment variable cannot, since it counts as unset.
    if (!text.empty() && text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0 &&
        text.rfind("socks5://", 0) != 0 && text.rfind("socks5h://", 0) != 0)
        throw SettingsError("the Pixiv proxy must start with http://, https:// or socks5://");
    return text;
}

// How patiently and how politely Pixiv is asked. Timing keys are seconds except the pace between
// two requests, which operators tune below a second.
void applyUpstreamLimits(UpstreamSettings &upstream, const json &document)
{
    using std::chrono::milliseconds;
    if (auto s = member<std::int64_t>(document, "pixivConnectTimeoutSeconds"))
        upstream.connectTimeout = seconds(rangeChecked(*s, "pixivConnectTimeoutSeconds", 1, 300));
    if (auto s = member<std::int64_t>(document, "pixivTimeoutSeconds"))
        upstream.totalTimeout = seconds(rangeChecked(*s, "pixivTimeoutSeconds", 1, 3600));
    if (auto s = member<std::int64_t>(document, "pixivPictureTimeoutSeconds"))
        upstream.pictureTimeout = seconds(rangeChecked(*s, "pixivPictureTimeoutSeconds", 1, 3600));
    // The only key here in milliseconds, so it bypasses the seconds() helper. Zero is allowed, as
    // it is for the metadata cache and the retry wait, whereas the timeouts need at least 1.
    if (auto ms = member<std::int64_t>(document, "pixivIntervalMilliseconds"))
        upstream.interval = milliseconds(rangeChecked(*ms, "pixivIntervalMilliseconds", 0, 60000));
    if (auto s = member<std::int64_t>(document, "pixivMetadataCacheSeconds"))
        upstream.metadataTtl = seconds(rangeChecked(*s, "pixivMetadataCacheSeconds", 0, 86400));
    if (auto s = member<std::int64_t>(document, "pixivMaxRetryWaitSeconds"))
        upstream.maxRetryWait = seconds(rangeChecked(*s, "pixivMaxRetryWaitSeconds", 0, 3600));
    if (auto n = member<std::int64_t>(document, "pixivMaxPictureTransfers"))
        upstream.maxPictureTransfers = static_cast<int>(rangeChecked(*n, "pixivMaxPictureTransfers", 1, 64));
    if (auto n = member<std::int64_t>(document, "maxPictureMegabytes"))
        upstream.maxPictureBytes =
            static_cast<std::uint64_t>(rangeChecked(*n, "maxPictureMegabytes", 1, 65536)) << 20;
}

// Applies the members of a settings file's JSON object.
void applySettingsJson(Settings &settings, const json &document)
{
    // Members are applied one by one, so a bad one leaves the earlier ones already changed. That
    // does no harm because the exception also ends parseInvocation, and the half-filled settings
    // are never returned. Unknown members are ignored.
    if (!document.is_object())
        throw SettingsError("settings file must hold a JSON object");
    if (auto listen = member<std::string>(document, "listen")) {
        auto [host, port] = parseListen(*listen);
        settings.listenHost = host;
        settings.listenPort = port;
    }
    if (auto url = member<std::string>(document, "publicUrl"))
        settings.publicUrl = normaliseUrl(*url, "publicUrl");
    if (auto url = member<std::string>(document, "loginUrl"))
        settings.loginUrl = normaliseUrl(*url, "loginUrl");
    if (auto demo = member<bool>(document, "demo"))
        settings.demo = *demo;
    if (auto log = member<bool>(document, "accessLog"))
        settings.accessLog = *log;
    if (auto trust = member<bool>(document, "trustForwardedFor"))
        settings.trustForwardedFor = *trust;
    if (auto lossless = member<bool>(document, "ugoiraLossless"))
        settings.upstream.ugoiraLossless = *lossless;
    if (auto threads = member<std::int64_t>(document, "threads"))
        settings.threads = static_cast<int>(rangeChecked(*threads, "threads", 1, 256));
    // The upper bound, 16 << 20, is 16,777,216 bytes.
    if (auto bytes = member<std::int64_t>(document, "maxBodyBytes"))
        settings.maxBodyBytes =
            static_cast<std::size_t>(rangeChecked(*bytes, "maxBodyBytes", 1024, 16 << 20));
    if (auto s = member<std::int64_t>(document, "headerTimeoutSeconds"))
        settings.headerTimeout = seconds(rangeChecked(*s, "headerTimeoutSeconds", 1, 3600));
    if (auto s = member<std::int64_t>(document, "bodyTimeoutSeconds"))
        settings.bodyTimeout = seconds(rangeChecked(*s, "bodyTimeoutSeconds", 1, 3600));
    if (auto s = member<std::int64_t>(document, "keepAliveSeconds"))
        settings.keepAliveTimeout = seconds(rangeChecked(*s, "keepAliveSeconds", 1, 3600));
    if (auto n = member<std::int64_t>(document, "maxConnections"))
        settings.maxConnections = static_cast<int>(rangeChecked(*n, "maxConnections", 1, 1000000));
    if (auto n = member<std::int64_t>(document, "maxConnectionsPerAddress"))
        settings.maxConnectionsPerAddress =
            static_cast<int>(rangeChecked(*n, "maxConnectionsPerAddress", 0, 1000000));
    // Zero is a valid value here: effectiveHashThreads then picks the number from the processor
    // count.
    if (auto n = member<std::int64_t>(document, "passwordHashThreads"))
        settings.hashThreads = static_cast<int>(rangeChecked(*n, "passwordHashThreads", 0, 256));
    // The largest value, 2^30 MB, becomes 2^50 bytes after the shift, well within 64 bits.
    if (auto n = member<std::int64_t>(document, "keptOriginalsMaxMegabytes"))
        settings.keptOriginalsMaxBytes =
            static_cast<std::uint64_t>(rangeChecked(*n, "keptOriginalsMaxMegabytes", 0, 1LL << 30)) << 20;
    if (auto n = member<std::int64_t>(document, "keepFreeMegabytes"))
        settings.keepFreeBytes =
            static_cast<std::uint64_t>(rangeChecked(*n, "keepFreeMegabytes", 0, 1LL << 30)) << 20;
    if (auto ttl = member<std::int64_t>(document, "accessTokenTtlSeconds"))
        settings.accessTokenTtl = seconds(rangeChecked(*ttl, "accessTokenTtlSeconds", 1, kYearSeconds));
    if (auto ttl = member<std::int64_t>(document, "refreshTokenTtlSeconds"))
        settings.refreshTokenTtl = seconds(rangeChecked(*ttl, "refreshTokenTtlSeconds", 60, kYearSeconds));
    if (auto ttl = member<std::int64_t>(document, "rememberedRefreshTokenTtlSeconds"))
        settings.rememberedRefreshTokenTtl =
            seconds(rangeChecked(*ttl, "rememberedRefreshTokenTtlSeconds", 60, kYearSeconds));
    if (auto ttl = member<std::int64_t>(document, "ssoCodeTtlSeconds"))
        settings.ssoCodeTtl = seconds(rangeChecked(*ttl, "ssoCodeTtlSeconds", 1, 600));
    // Given in days and held as hours: 30 days become 720 hours.
    if (auto days = member<std::int64_t>(document, "temporaryCacheDays"))
        settings.temporaryCacheTtl =
            std::chrono::hours(24 * rangeChecked(*days, "temporaryCacheDays", 1, 366));
    // The limits sit in an object of their own. Unlike members read through member(), a null here
    // is an error, not the same as leaving it out. Limits the object does not mention keep their
    // values.
    if (document.contains("loginRateLimit")) {
        const json &limits = document.at("loginRateLimit");
        if (!limits.is_object())
            throw SettingsError("settings file: \"loginRateLimit\" must be an object");
        if (auto n = member<std::int64_t>(limits, "maxFailuresPerAccount"))
            settings.loginLimits.maxFailuresPerAccount =
                static_cast<int>(rangeChecked(*n, "maxFailuresPerAccount", 1, 1000));
        if (auto n = member<std::int64_t>(limits, "maxFailuresPerAddress"))
            settings.loginLimits.maxFailuresPerAddress =
                static_cast<int>(rangeChecked(*n, "maxFailuresPerAddress", 1, 100000));
        if (auto s = member<std::int64_t>(limits, "windowSeconds"))
            settings.loginLimits.window = seconds(rangeChecked(*s, "windowSeconds", 1, 86400));
    }
    // These paths are stored as written and not checked for existence. An empty string has the
    // same effect as leaving the member out, because the effective... methods then use the data
    // folder.
    if (auto database = member<std::string>(document, "database"))
        settings.database = *database;
    if (auto dir = member<std::string>(document, "originalsDir"))
        settings.originalsDir = *dir;
    if (auto file = member<std::string>(document, "secretFile"))
        settings.secretFile = *file;
    if (auto prefix = member<std::string>(document, "originalsRedirectPrefix")) {
        // isalnum is undefined for negative values, so the characters are taken as unsigned; a
        // byte of a non-ASCII letter could otherwise be negative.
        const bool plain = std::all_of(prefix->begin(), prefix->end(), [](unsigned char c) {
            return std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.';
        });
        // Three characters are the least that a path with a name between its slashes needs, such
        // as /a/, and this rules out "/" and "//". Dots are allowed in names, so ".." needs its
        // own test. An empty prefix passes and clears the setting.
        if (!prefix->empty() && (prefix->size() < 3 || prefix->front() != '/' || prefix->back() != '/' || !plain ||
                                 prefix->find("..") != std::string::npos))
            throw SettingsError("settings file: \"originalsRedirectPrefix\" must be a path like /kept-originals/");
        settings.originalsRedirectPrefix = *prefix;
    }
    if (auto source = member<std::string>(document, "source"))
        applySource(settings, *source);
    if (auto url = member<std::string>(document, "pixivWebUrl"))
        settings.upstream.webBase = normaliseUrl(*url, "pixivWebUrl");
    if (auto url = member<std::string>(document, "pixivImageUrl"))
        settings.upstream.imageBase = normaliseUrl(*url, "pixivImageUrl");
    if (auto proxy = member<std::string>(document, "pixivProxy"))
        settings.upstream.proxy = checkedProxy(*proxy);
    applyUpstreamLimits(settings.upstream, document);
    if (document.contains("update")) {
        const json &update = document.at("update");
        if (!update.is_null() && !update.is_object())
            throw SettingsError("settings file: \"update\" must be an object");
        // Kept as raw JSON; only its outer type is checked here, so its members are not validated
        // while the settings load. Null is accepted and stored as null.
        settings.windowsUpdate = update;
    }
}

} // namespace

// The settingsFile member stays empty when only the default applies. parseInvocation relies on
// that to tell a default file, which may be missing, from one that was asked for, which may not.
std::filesystem::path Settings::effectiveSettingsFile() const
{
    return settingsFile.empty() ? dataDir / "server.json" : settingsFile;
}

std::filesystem::path Settings::effectiveCatalogueDir() const
{
    return catalogueDir.empty() ? dataDir / "catalogue" : catalogueDir;
}

std::string Settings::effectiveDatabase() const
{
    return database.empty() ? (dataDir / "veltopid.db").string() : database;
}

std::filesystem::path Settings::effectiveOriginalsDir() const
{
    return originalsDir.empty() ? dataDir / "originals" : originalsDir;
}

std::filesystem::path Settings::effectiveSecretFile() const
{
    return secretFile.empty() ? dataDir / "secret.key" : secretFile;
}

std::string Settings::effectivePublicUrl() const
{
    return publicUrl.empty() ? "http://localhost:" + std::to_string(listenPort) : publicUrl;
}

std::string Settings::effectiveLoginUrl() const
{
    // Falls back in two steps: first to the public address, then to localhost when that is empty
    // as well.
    return loginUrl.empty() ? effectivePublicUrl() : loginUrl;
}

int Settings::effectiveHashThreads() const
{
    if (hashThreads > 0)
        return hashThreads;
    // Half the hardware threads, for example 4 of 8. hardware_concurrency may return 0 when the
    // number is unknown, and half of 1 rounds down to 0, so at least one thread is enforced.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

std::pair<std::string, int> parseListen(const std::string &text)
{
    // Splits at the last colon, because an IPv6 host contains colons itself: [::1]:3011 gives host
    // ::1 and port 3011. An empty host, as in ":3011", is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw SettingsError("listen address must be HOST:PORT, not \"" + text + "\"");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Port 0 is accepted, the usual way to let the system choose a free port. An empty port, as in
    // "localhost:", fails in parseInteger.
    const int port = static_cast<int>(parseInteger(text.substr(colon + 1), "port", 0, 65535));
    return {host, port};
}

// Reads the environment only through the function passed in, so a caller can supply its own
// variables. Problems with options, values or the settings file are thrown as SettingsError.
Invocation parseInvocation(int argc, const char *const *argv,
                           const std::function<const char *(const char *)> &getenv)
{
    Invocation invocation;
    Settings &settings = invocation.settings;

    // First the command line into a map, so that the data folder and the settings file are known
    // before the file is read; the values themselves are applied last.
    std::map<std::string, std::string> options;
    // The flag tells whether the option takes a value. A new option needs an entry here and a line
    // further down that applies it; without the entry it is refused as unknown.
    const std::map<std::string, bool> known = {
        {"--listen", true},          {"--data", true},        {"--settings", true},
        {"--catalogue", true},       {"--public-url", true},  {"--login-url", true},
        {"--access-ttl", true},      {"--threads", true},     {"--demo", false},
        {"--access-log", false},     {"--help", false},       {"-h", false},
        {"--source", true},          {"--pixiv-proxy", true}, {"--pixiv-web-url", true},
        {"--pixiv-image-url", true}, {"--database", true},   {"--originals", true},
        {"--secret-file", true},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        // Splits at the first equals sign, so a value may contain more of them: --database=a=b
        // gives the value a=b.
        const auto equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            if (!known.count(arg) || !known.at(arg))
                throw SettingsError("unknown option " + arg);
            options[arg] = value;
            continue;
        }
        if (arg.rfind("-", 0) == 0) {
            const auto found = known.find(arg);
            if (found == known.end())
                throw SettingsError("unknown option " + arg);
            if (found->second) {
                if (i + 1 >= argc)
                    throw SettingsError(arg + " needs a value");
                // Takes the next argument as the value whatever it looks like, even when it starts
                // with a dash. When an option is repeated, the last one wins.
                options[arg] = argv[++i];
            } else {
                options[arg] = "1";
            }
            continue;
        }
        // Words that do not start with a dash are the command and its arguments. They may stand
        // before, between or after the options.
        invocation.arguments.push_back(arg);
    }
    // Answered before the data folder and the settings file are looked at, so help works even when
    // those are missing or broken. An unknown option has already been refused by then.
    if (options.count("--help") || options.count("-h")) {
        invocation.command = Command::Help;
        return invocation;
    }
    if (!invocation.arguments.empty()) {
        const std::string command = invocation.arguments.front();
        // With the command's name removed, the size checks below count only its arguments:
        // add-user takes a name and optionally an email, so one or two.
        invocation.arguments.erase(invocation.arguments.begin());
        if (command == "add-user" && (invocation.arguments.size() == 1 || invocation.arguments.size() == 2))
            invocation.command = Command::AddUser;
        else if (command == "purge-cache" && invocation.arguments.empty())
            invocation.command = Command::PurgeCache;
        else if (command == "make-secret" && invocation.arguments.size() == 1)
            invocation.command = Command::MakeSecret;
        else
            throw SettingsError("unknown command or wrong arguments: " + command);
    }

    const auto env = [&getenv](const char *name) -> std::optional<std::string> {
        const char *value = getenv(name);
        // A variable set to nothing counts as unset, so the environment cannot blank a value that
        // came from the settings file.
        if (!value || !*value)
            return std::nullopt;
        return std::string(value);
    };

    // Settled first because the default settings file lies inside this folder. For the same reason
    // the settings file has no member for it. The first source found wins, and only the last two
    // get the service's own subfolder appended.
    if (options.count("--data"))
        settings.dataDir = options["--data"];
    else if (auto dir = env("VELTOPID_DATA_DIR"))
        settings.dataDir = *dir;
    else if (auto xdg = env("XDG_DATA_HOME"))
        settings.dataDir = std::filesystem::path(*xdg) / "veltopid-server";
    else if (auto home = env("HOME"))
        settings.dataDir = std::filesystem::path(*home) / ".local/share/veltopid-server";
    else
        throw SettingsError("no data folder: give --data DIR");

    // The location must come from the command line or the environment, since the file cannot name
    // itself.
    if (options.count("--settings"))
        settings.settingsFile = options["--settings"];
    else if (auto file = env("VELTOPID_SETTINGS"))
        settings.settingsFile = *file;

    const std::filesystem::path file = settings.effectiveSettingsFile();
    // Opened only to see whether the file can be read; readJsonFile opens it again for the
    // contents.
    std::ifstream in(file);
    if (in) {
        in.close();
        json document;
        // nlohmann's parse_error derives from std::exception and not from std::runtime_error, so
        // it needs a handler of its own; the second one takes the size, depth and read errors.
        try {
            document = readJsonFile(file, kMaxSettingsFileBytes);
        } catch (const json::parse_error &error) {
            throw SettingsError(file.string() + " is not valid JSON: " + error.what());
        } catch (const std::runtime_error &error) {
            throw SettingsError(file.string() + ": " + error.what());
        }
        try {
            applySettingsJson(settings, document);
        } catch (const SettingsError &error) {
            throw SettingsError(file.string() + ": " + error.what());
        }
    } else if (!settings.settingsFile.empty()) {
        // A missing default file is fine and leaves the defaults in place. A file named explicitly
        // must be readable, or a mistyped path would start the service with the wrong settings.
        throw SettingsError("cannot read settings file " + file.string());
    }

    if (auto listen = env("VELTOPID_LISTEN")) {
        // parseListen checks everything before it returns, so a bad address throws before host or
        // port is assigned.
        std::tie(settings.listenHost, settings.listenPort) = parseListen(*listen);
    }
    if (auto url = env("VELTOPID_PUBLIC_URL"))
        settings.publicUrl = normaliseUrl(*url, "VELTOPID_PUBLIC_URL");
    if (auto url = env("VELTOPID_LOGIN_URL"))
        settings.loginUrl = normaliseUrl(*url, "VELTOPID_LOGIN_URL");
    // Can also turn the demo off again when the settings file turned it on, which the command
    // line's --demo cannot.
    if (auto demo = env("VELTOPID_DEMO"))
        settings.demo = parseFlag(*demo, "VELTOPID_DEMO");
    if (auto ttl = env("VELTOPID_ACCESS_TTL"))
        settings.accessTokenTtl = seconds(parseInteger(*ttl, "VELTOPID_ACCESS_TTL", 1, kYearSeconds));
    if (auto source = env("VELTOPID_SOURCE"))
        applySource(settings, *source);
    if (auto database = env("VELTOPID_DATABASE"))
        settings.database = *database;
    if (auto dir = env("VELTOPID_ORIGINALS_DIR"))
        settings.originalsDir = *dir;
    if (auto file = env("VELTOPID_SECRET_FILE"))
        settings.secretFile = *file;
    if (auto url = env("VELTOPID_PIXIV_WEB_URL"))
        settings.upstream.webBase = normaliseUrl(*url, "VELTOPID_PIXIV_WEB_URL");
    if (auto url = env("VELTOPID_PIXIV_IMAGE_URL"))
        settings.upstream.imageBase = normaliseUrl(*url, "VELTOPID_PIXIV_IMAGE_URL");
    if (auto proxy = env("VELTOPID_PIXIV_PROXY"))
        settings.upstream.proxy = checkedProxy(*proxy);
    // Read from the environment only: a password on the command line would show in the process list.
    settings.demoPassword = env("VELTOPID_DEMO_PASSWORD");

    // The command line is applied after the file and the environment, so it overrides both. Each
    // lookup is guarded by count(), because options[...] would otherwise insert an empty value.
    if (options.count("--listen"))
        std::tie(settings.listenHost, settings.listenPort) = parseListen(options["--listen"]);
    if (options.count("--catalogue"))
        settings.catalogueDir = options["--catalogue"];
    if (options.count("--public-url"))
        settings.publicUrl = normaliseUrl(options["--public-url"], "--public-url");
    if (options.count("--login-url"))
        settings.loginUrl = normaliseUrl(options["--login-url"], "--login-url");
    // Options without a value can only switch something on; leaving them out keeps what the
    // earlier layers decided.
    if (options.count("--demo"))
        settings.demo = true;
    if (options.count("--access-log"))
        settings.accessLog = true;
    if (options.count("--access-ttl"))
        settings.accessTokenTtl =
            seconds(parseInteger(options["--access-ttl"], "--access-ttl", 1, kYearSeconds));
    // The same 1 to 256 range as the "threads" member of the settings file; change the two
    // together.
    if (options.count("--threads"))
        settings.threads = static_cast<int>(parseInteger(options["--threads"], "--threads", 1, 256));
    if (options.count("--source"))
        applySource(settings, options["--source"]);
    if (options.count("--database"))
        settings.database = options["--database"];
    if (options.count("--originals"))
        settings.originalsDir = options["--originals"];
    if (options.count("--secret-file"))
        settings.secretFile = options["--secret-file"];
    if (options.count("--pixiv-web-url"))
        settings.upstream.webBase = normaliseUrl(options["--pixiv-web-url"], "--pixiv-web-url");
    if (options.count("--pixiv-image-url"))
        settings.upstream.imageBase = normaliseUrl(options["--pixiv-image-url"], "--pixiv-image-url");
    if (options.count("--pixiv-proxy"))
        settings.upstream.proxy = checkedProxy(options["--pixiv-proxy"]);
    return invocation;
}

std::string usage()
{
    // The defaults named in this text are typed by hand, not taken from the code. When a default
    // such as server.json, veltopid.db or secret.key changes in the effective... methods, or an
    // option is added to the table in parseInvocation, this text has to change with it.
    return R"(Usage: veltopid-server [OPTIONS]
       veltopid-server [OPTIONS] add-user NAME [EMAIL]   (password read from standard input)
       veltopid-server [OPTIONS] purge-cache             (removes every kept original)
       veltopid-server make-secret FILE                  (a new key file for --secret-file)

Options (environment variable in brackets):
  --listen HOST:PORT     address to listen on, default 127.0.0.1:3011 [VELTOPID_LISTEN]
  --data DIR             data folder, default $XDG_DATA_HOME/veltopid-server [VELTOPID_DATA_DIR]
  --settings FILE        settings file, default DIR/server.json [VELTOPID_SETTINGS]
  --catalogue DIR        demo catalogue folder, default DIR/catalogue
  --database WHERE       postgresql://USER@HOST/NAME (shared by several instances) or a SQLite
                         file, default DIR/veltopid.db [VELTOPID_DATABASE]
  --originals DIR        kept originals, may be shared by several instances, default
                         DIR/originals [VELTOPID_ORIGINALS_DIR]
  --secret-file FILE     the key that seals Pixiv cookies, default DIR/secret.key (made at first
                         start); with PostgreSQL it must be given, the same file for every
                         instance [VELTOPID_SECRET_FILE]
  --public-url URL       address clients use, default http://localhost:PORT [VELTOPID_PUBLIC_URL]
  --login-url URL        sign-in address for clients, default the public address [VELTOPID_LOGIN_URL]
  --demo                 create the demo account and catalogue on first start [VELTOPID_DEMO=1]
  --access-ttl SECONDS   access-token lifetime, default 900 [VELTOPID_ACCESS_TTL]
  --threads N            requests worked on at once, default 8
  --access-log           print one line per request
  --source WHERE         catalogue, pixiv, or catalogue,pixiv (catalogue first); default
                         catalogue [VELTOPID_SOURCE]
  --pixiv-proxy URL      reach Pixiv through http://HOST:PORT or socks5://HOST:PORT
                         [VELTOPID_PIXIV_PROXY]
  --pixiv-web-url URL, --pixiv-image-url URL
                         other Pixiv addresses, for testing only [VELTOPID_PIXIV_WEB_URL,
                         VELTOPID_PIXIV_IMAGE_URL]
  -h, --help             show this text
  --version              show the version

VELTOPID_DEMO_PASSWORD sets the demo account's password; without it a password is generated and
printed once, when the account is created.
)";
}

} // namespace velto
