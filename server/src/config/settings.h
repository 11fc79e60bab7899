// What the service is told at start: defaults, then the settings file, then the environment, then
// the command line, each overriding the one before.
#pragma once

#include "auth/crypto.h"
#include "pixiv/pixiv_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velto {

struct LoginLimits {
    int maxFailuresPerAccount = 5;
    int maxFailuresPerAddress = 30;
    std::chrono::milliseconds window = std::chrono::minutes(15);
};

struct Settings {
    std::string listenHost = "127.0.0.1";
    int listenPort = 3011;
    std::filesystem::path dataDir;
    std::filesystem::path settingsFile; // empty: dataDir / "server.json"
    std::filesystem::path catalogueDir; // empty: dataDir / "catalogue"
    // A postgresql:// address, shared by several instances, or a SQLite file; empty: the SQLite
    // file dataDir / "veltopid.db".
    std::string database;
    // Kept originals; may be a folder that several instances share. Empty: dataDir / "originals".
    std::filesystem::path originalsDir;
    // Behind nginx: kept originals are answered with X-Accel-Redirect to this prefix followed by
    // their path under the originals folder, and nginx sends the file ("/prefix/"; empty: off).
    std::string originalsRedirectPrefix;
    // The key that seals Pixiv cookies. Empty: dataDir / "secret.key", made at first start; with a
    // shared database it must be given, the same file for every instance.
    std::filesystem::path secretFile;
    // The address clients reach the service at; empty: http://localhost:<listenPort>.
    std::string publicUrl;
    // Where clients sign in; empty: the public address.
    std::string loginUrl;
    bool demo = false;
    std::optional<std::string> demoPassword;
    bool accessLog = false;
    int threads = 8; // requests worked on at once: the database connections
    std::size_t maxBodyBytes = 64 * 1024;
    bool trustForwardedFor = false;

    // Connections: how long a client may take to send a request's headers and its body, how long
    // an open connection may wait for the next request, and how many connections there may be.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds bodyTimeout = std::chrono::seconds(30);
    std::chrono::milliseconds keepAliveTimeout = std::chrono::seconds(5);
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 1024; // 0: no limit

    // Password hashes at once (0: half the processors), how many may wait for one and how long.
    int hashThreads = 0;
    int maxWaitingHashes = 64;
    // Clients give up on a sign-in after 30 seconds.
    std::chrono::milliseconds maxHashWait = std::chrono::seconds(25);

    // Disk the kept originals may take, and the free space they always leave on it.
    std::uint64_t keptOriginalsMaxBytes = std::uint64_t(2) << 30;
    std::uint64_t keepFreeBytes = std::uint64_t(256) << 20;

    std::chrono::milliseconds accessTokenTtl = std::chrono::minutes(15);
    std::chrono::milliseconds refreshTokenTtl = std::chrono::hours(24);
    std::chrono::milliseconds rememberedRefreshTokenTtl = std::chrono::hours(24 * 30);
    std::chrono::milliseconds ssoCodeTtl = std::chrono::seconds(60);
    std::chrono::milliseconds temporaryCacheTtl = std::chrono::hours(24 * 7);
    std::chrono::milliseconds cleanupInterval = std::chrono::minutes(10);
    LoginLimits loginLimits;
    crypto::PasswordCost passwordCost = crypto::PasswordCost::interactive();

    // Where artworks come from: the catalogue, Pixiv, or both with the catalogue asked first.
    bool sourceCatalogue = true;
    bool sourcePixiv = false;
    UpstreamSettings upstream;

    // The update announced for the desktop build; null when none is published.
    nlohmann::json windowsUpdate;

    std::filesystem::path effectiveSettingsFile() const;
    std::filesystem::path effectiveCatalogueDir() const;
    std::string effectiveDatabase() const;
    std::filesystem::path effectiveOriginalsDir() const;
    std::filesystem::path effectiveSecretFile() const;
    std::string effectivePublicUrl() const;
    std::string effectiveLoginUrl() const;
    int effectiveHashThreads() const;
};

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the command line asked for besides running the service.
enum class Command { Serve, Help, AddUser, PurgeCache, MakeSecret };

struct Invocation {
    Command command = Command::Serve;
    Settings settings;
    std::vector<std::string> arguments; // of the command, e.g. the user name of add-user
};

// Reads argv, the environment (`getenv`) and the settings file. Throws SettingsError with a message
// for the operator.
Invocation parseInvocation(int argc, const char *const *argv,
                           const std::function<const char *(const char *)> &getenv);

std::string usage();

// Reads "host:port"; throws SettingsError.
std::pair<std::string, int> parseListen(const std::string &text);

} // namespace velto
