// How the command line, the environment and the settings file combine.
#include "config/settings.h"
#include "test_server.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace velto::test {
namespace {

using namespace std::chrono_literals;

class SettingsTest : public ::testing::Test {
protected:
    Invocation parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "veltopid-server");
        std::vector<const char *> argv;
        for (const std::string &arg : args)
            argv.push_back(arg.c_str());
        return parseInvocation(static_cast<int>(argv.size()), argv.data(),
                               [this](const char *name) -> const char * {
                                   const auto found = env.find(name);
                                   return found == env.end() ? nullptr : found->second.c_str();
                               });
    }

    void writeSettings(const std::string &text) { std::ofstream(dir.path() / "server.json") << text; }

    TempDir dir;
    std::map<std::string, std::string> env{{"HOME", "/home/someone"}};
};

TEST_F(SettingsTest, CommandLineBeatsEnvironmentBeatsFile)
{
    writeSettings(
        R"({"listen": "127.0.0.1:4001", "accessTokenTtlSeconds": 60, "publicUrl": "https://file.example/"})");
    const std::string data = "--data=" + dir.path().string();

    Settings fromFile = parse({data}).settings;
    EXPECT_EQ(fromFile.listenPort, 4001);
    EXPECT_EQ(fromFile.accessTokenTtl, 60s);
    EXPECT_EQ(fromFile.effectivePublicUrl(), "https://file.example") << "one trailing slash goes";

    env["VELTOPID_LISTEN"] = "0.0.0.0:4002";
    env["VELTOPID_ACCESS_TTL"] = "120";
    Settings fromEnv = parse({data}).settings;
    EXPECT_EQ(fromEnv.listenHost, "0.0.0.0");
    EXPECT_EQ(fromEnv.listenPort, 4002);
    EXPECT_EQ(fromEnv.accessTokenTtl, 120s);

    Settings fromArgs = parse({data, "--listen", "127.0.0.1:4003", "--access-ttl", "30"}).settings;
    EXPECT_EQ(fromArgs.listenPort, 4003);
    EXPECT_EQ(fromArgs.accessTokenTtl, 30s);
    EXPECT_EQ(fromArgs.effectiveLoginUrl(), "https://file.example")
        << "the login address follows the public one";
}

TEST_F(SettingsTest, PixivSourceAndProxy)
{
    const std::string data = "--data=" + dir.path().string();
    const Settings defaults = parse({data}).settings;
    EXPECT_TRUE(defaults.sourceCatalogue);
    EXPECT_FALSE(defaults.sourcePixiv) << "nothing goes upstream unless asked";
    EXPECT_EQ(defaults.upstream.webBase, "https://www.pixiv.net");

    writeSettings(R"({"source": "catalogue,pixiv", "pixivProxy": "socks5://127.0.0.1:1080"})");
    const Settings fromFile = parse({data}).settings;
    EXPECT_TRUE(fromFile.sourceCatalogue && fromFile.sourcePixiv);
    EXPECT_EQ(fromFile.upstream.proxy, "socks5://127.0.0.1:1080");

    env["VELTOPID_PIXIV_PROXY"] = "http://127.0.0.1:3128";
    const Settings fromArgs = parse({data, "--source", "pixiv", "--pixiv-web-url", "http://127.0.0.1:9/",
                                     "--pixiv-image-url", "http://127.0.0.1:8"})
                                  .settings;
    EXPECT_FALSE(fromArgs.sourceCatalogue);
    EXPECT_TRUE(fromArgs.sourcePixiv);
    EXPECT_EQ(fromArgs.upstream.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(fromArgs.upstream.webBase, "http://127.0.0.1:9");
    EXPECT_EQ(fromArgs.upstream.imageBase, "http://127.0.0.1:8");
}

TEST_F(SettingsTest, UpstreamLimitsComeFromTheFileWithinTheirRanges)
{
    using Field = std::function<std::int64_t(const UpstreamSettings &)>;
    const auto ms = [](auto member) {
        return Field(
            [member](const UpstreamSettings &u) { return static_cast<std::int64_t>((u.*member).count()); });
    };
    struct Case {
        const char *key;
        Field field;
        std::int64_t lowest, highest;
        std::int64_t scale; // from the file's unit to the field's: milliseconds or a count
    };
    const Case cases[] = {
        {"pixivConnectTimeoutSeconds", ms(&UpstreamSettings::connectTimeout), 1, 300, 1000},
        {"pixivTimeoutSeconds", ms(&UpstreamSettings::totalTimeout), 1, 3600, 1000},
        {"pixivPictureTimeoutSeconds", ms(&UpstreamSettings::pictureTimeout), 1, 3600, 1000},
        {"pixivIntervalMilliseconds", ms(&UpstreamSettings::interval), 0, 60000, 1},
        {"pixivMetadataCacheSeconds", ms(&UpstreamSettings::metadataTtl), 0, 86400, 1000},
        {"pixivMaxRetryWaitSeconds", ms(&UpstreamSettings::maxRetryWait), 0, 3600, 1000},
        {"pixivMaxPictureTransfers", [](const UpstreamSettings &u) { return u.maxPictureTransfers; }, 1, 64,
         1},
        {"maxPictureMegabytes",
         [](const UpstreamSettings &u) { return static_cast<std::int64_t>(u.maxPictureBytes); }, 1, 65536,
         1 << 20},
    };
    const std::string data = "--data=" + dir.path().string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = std::string("\"") + c.key + "\": ";
        for (const std::int64_t value : {c.lowest, c.highest}) {
            writeSettings("{" + key + std::to_string(value) + "}");
            EXPECT_EQ(c.field(parse({data}).settings.upstream), value * c.scale);
        }
        for (const std::string bad : {std::to_string(c.lowest - 1), std::to_string(c.highest + 1),
                                      std::string("1.5"), std::string("\"5\"")}) {
            writeSettings("{" + key + bad + "}");
            try {
                parse({data});
                ADD_FAILURE() << bad << " was taken";
            } catch (const SettingsError &error) {
                EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos)
                    << "the message names the key: " << error.what();
            }
        }
    }
}

TEST_F(SettingsTest, UgoiraEncodingComesFromTheFile)
{
    const std::string data = "--data=" + dir.path().string();
    EXPECT_FALSE(parse({data}).settings.upstream.ugoiraLossless) << "lossy by default";
    writeSettings(R"({"ugoiraLossless": true})");
    EXPECT_TRUE(parse({data}).settings.upstream.ugoiraLossless);
    writeSettings(R"({"ugoiraLossless": false})");
    EXPECT_FALSE(parse({data}).settings.upstream.ugoiraLossless);
    for (const char *bad : {R"({"ugoiraLossless": 1})", R"({"ugoiraLossless": "yes"})"}) {
        writeSettings(bad);
        try {
            parse({data});
            ADD_FAILURE() << bad << " was taken";
        } catch (const SettingsError &error) {
            EXPECT_NE(std::string(error.what()).find("ugoiraLossless"), std::string::npos) << error.what();
        }
    }
}

TEST_F(SettingsTest, Defaults)
{
    const Invocation invocation = parse({});
    EXPECT_EQ(invocation.command, Command::Serve);
    const Settings &s = invocation.settings;
    EXPECT_EQ(s.dataDir, "/home/someone/.local/share/veltopid-server");
    EXPECT_EQ(s.listenHost, "127.0.0.1");
    EXPECT_EQ(s.listenPort, 3011);
    EXPECT_EQ(s.effectivePublicUrl(), "http://localhost:3011");
    EXPECT_EQ(s.effectiveCatalogueDir(), s.dataDir / "catalogue");
    EXPECT_EQ(s.accessTokenTtl, 900s);
    EXPECT_EQ(s.ssoCodeTtl, 60s);
    EXPECT_FALSE(s.demo);
    EXPECT_FALSE(s.demoPassword);

    env["XDG_DATA_HOME"] = "/xdg";
    env["VELTOPID_DEMO_PASSWORD"] = "from-env";
    const Settings withXdg = parse({"--demo"}).settings;
    EXPECT_EQ(withXdg.dataDir, "/xdg/veltopid-server");
    EXPECT_TRUE(withXdg.demo);
    EXPECT_EQ(withXdg.demoPassword, "from-env");
}

TEST_F(SettingsTest, Commands)
{
    EXPECT_EQ(parse({"--help"}).command, Command::Help);
    const Invocation add = parse({"add-user", "alice", "alice@example.org"});
    EXPECT_EQ(add.command, Command::AddUser);
    EXPECT_EQ(add.arguments, (std::vector<std::string>{"alice", "alice@example.org"}));
    EXPECT_EQ(parse({"purge-cache"}).command, Command::PurgeCache);
    EXPECT_EQ(parse({"make-secret", "shared.key"}).command, Command::MakeSecret);
}

TEST_F(SettingsTest, SharingSettingsComeFromEveryWhere)
{
    writeSettings(R"({"database": "postgresql:///from-file", "originalsDir": "/srv/file-originals",
                      "secretFile": "/etc/file.key", "originalsRedirectPrefix": "/kept-originals/"})");
    const std::string data = "--data=" + dir.path().string();
    const Settings fromFile = parse({data}).settings;
    EXPECT_EQ(fromFile.effectiveDatabase(), "postgresql:///from-file");
    EXPECT_EQ(fromFile.effectiveOriginalsDir(), "/srv/file-originals");
    EXPECT_EQ(fromFile.effectiveSecretFile(), "/etc/file.key");
    EXPECT_EQ(fromFile.originalsRedirectPrefix, "/kept-originals/");

    env["VELTOPID_DATABASE"] = "postgresql:///from-env";
    env["VELTOPID_ORIGINALS_DIR"] = "/srv/env-originals";
    EXPECT_EQ(parse({data}).settings.effectiveDatabase(), "postgresql:///from-env");
    const Settings fromArgs =
        parse({data, "--database", "/var/lib/v.db", "--originals", "/srv/o", "--secret-file", "/k"}).settings;
    EXPECT_EQ(fromArgs.effectiveDatabase(), "/var/lib/v.db");
    EXPECT_EQ(fromArgs.effectiveOriginalsDir(), "/srv/o");
    EXPECT_EQ(fromArgs.effectiveSecretFile(), "/k");

    writeSettings("{}");
    env.clear();
    const Settings defaults = parse({data}).settings;
    EXPECT_EQ(defaults.effectiveDatabase(), (dir.path() / "veltopid.db").string());
    EXPECT_EQ(defaults.effectiveOriginalsDir(), dir.path() / "originals");
    EXPECT_EQ(defaults.effectiveSecretFile(), dir.path() / "secret.key");
}

TEST_F(SettingsTest, LimitsOfConnectionsHashingAndKeptOriginalsComeFromTheFile)
{
    writeSettings(R"({"headerTimeoutSeconds": 3, "bodyTimeoutSeconds": 4, "keepAliveSeconds": 2,
                      "maxConnections": 100, "maxConnectionsPerAddress": 0, "passwordHashThreads": 3,
                      "keptOriginalsMaxMegabytes": 10, "keepFreeMegabytes": 1})");
    const Settings settings = parse({"--data=" + dir.path().string()}).settings;
    EXPECT_EQ(settings.headerTimeout, 3s);
    EXPECT_EQ(settings.bodyTimeout, 4s);
    EXPECT_EQ(settings.keepAliveTimeout, 2s);
    EXPECT_EQ(settings.maxConnections, 100);
    EXPECT_EQ(settings.maxConnectionsPerAddress, 0);
    EXPECT_EQ(settings.effectiveHashThreads(), 3);
    EXPECT_EQ(settings.keptOriginalsMaxBytes, 10u << 20);
    EXPECT_EQ(settings.keepFreeBytes, 1u << 20);
    EXPECT_GE(Settings().effectiveHashThreads(), 1);
}

TEST_F(SettingsTest, MistakesAreReportedNotIgnored)
{
    const std::string data = "--data=" + dir.path().string();
    const std::vector<std::vector<std::string>> badArgs = {
        {data, "--listen", "3011"},
        {data, "--listen", "127.0.0.1:70000"},
        {data, "--access-ttl", "soon"},
        {data, "--public-url", "ftp://x"},
        {data, "--no-such-option"},
        {data, "--listen"},
        {data, "--demo=1"},
        {data, "add-user"},
        {data, "serve-forever"},
        {data, "--source", "pixiv-only"},
        {data, "--pixiv-proxy", "ftp://proxy:21"},
        {data, "--pixiv-web-url", "www.pixiv.net"},
    };
    for (const auto &args : badArgs)
        EXPECT_THROW(parse(args), SettingsError) << args.back();

    const char *const badFiles[] = {
        "{ not json",
        "[]",
        R"({"threads": "four"})",
        R"({"threads": 0})",
        R"({"accessTokenTtlSeconds": 1.5})",
        R"({"loginRateLimit": 5})",
        R"({"update": "1.2.0"})",
        R"({"headerTimeoutSeconds": 0})",
        R"({"maxConnections": 0})",
        R"({"keptOriginalsMaxMegabytes": -1})",
        R"({"source": "everywhere"})",
        R"({"pixivProxy": "proxy:8080"})",
        R"({"originalsRedirectPrefix": "kept/"})",
        R"({"originalsRedirectPrefix": "/../etc/"})",
        R"({"originalsRedirectPrefix": "/kept originals/"})",
        R"({"database": 5})",
    };
    for (const char *text : badFiles) {
        writeSettings(text);
        EXPECT_THROW(parse({data}), SettingsError) << text;
    }
    // Refused before any tree is built.
    writeSettings(R"({"update": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_THROW(parse({data}), SettingsError) << "nested too deeply";
    EXPECT_THROW(parse({data, "--settings", (dir.path() / "missing.json").string()}), SettingsError);
}

} // namespace
} // namespace velto::test
