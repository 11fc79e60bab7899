// veltopid-server: parses the command line, runs the service until SIGTERM or SIGINT, or runs one
// of the maintenance commands.
#include "auth/accounts.h"
#include "common/api_error.h"
#include "storage/database.h"
#include "pixiv/originals_store.h"
#include "service.h"
#include "config/settings.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string_view>
#include <sys/resource.h>
#include <thread>

// The build names the project's version; a build that does not still answers --version.
#ifndef VELTOPID_SERVER_VERSION
#define VELTOPID_SERVER_VERSION "(version not set by the build)"
#endif

namespace {

using namespace velto;

// The application takes plain HTTP only from its own computer or a home network (localhost,
// 10.0.2.2 and 192.168.*) and puts its built-in address in place of any other: a service that hands
// out such an address would be silently ignored, so it does not start.
std::string unusableAddress(const char *name, const std::string &url)
{
    std::string lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) != 0)
        return {};
    std::string host = lower.substr(7);
    host = host.substr(0, host.find_first_of("/?#"));
    host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
    if (!host.empty() && host.front() == '[')
        host = host.substr(0, host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    if (host == "localhost" || host == "10.0.2.2" || host.rfind("192.168.", 0) == 0)
        return {};
    std::string port;
    const auto colon = lower.find(':', 7 + host.size());
    if (colon != std::string::npos && colon == 7 + host.size())
        port = lower.substr(colon, lower.find_first_of("/?#", colon) - colon);
    return std::string(name) + " " + url +
           " would be ignored by the application: it accepts plain http only for localhost, 10.0.2.2 and "
           "192.168.*. On this computer use http://localhost" +
           port + "; elsewhere serve it over https (for example behind a reverse proxy)";
}

int addUser(const Settings &settings, const std::vector<std::string> &arguments)
{
    crypto::initialise();
    openDataFolder(settings);
    Database database(DatabaseLocation::parse(settings.effectiveDatabase()), 1);
    Clock clock;
    Accounts accounts(database, settings, clock);
    std::cerr << "Password for " << arguments[0] << ": " << std::flush;
    std::string password;
    std::getline(std::cin, password);
    if (password.size() < 8) {
        std::cerr << "\nthe password must have at least 8 characters\n";
        return 1;
    }
    const std::optional<std::string> email =
        arguments.size() > 1 ? std::optional<std::string>(arguments[1]) : std::nullopt;
    try {
        const User user = accounts.createUser(arguments[0], email, std::nullopt, password);
        std::cerr << "\nCreated user " << user.username << " (id " << user.id << ")\n";
    } catch (const ApiError &error) {
        std::cerr << "\n" << arguments[0] << ": name or e-mail address already taken\n";
        return 1;
    }
    return 0;
}

int purgeCache(const Settings &settings)
{
    crypto::initialise();
    Database database(DatabaseLocation::parse(settings.effectiveDatabase()), 1);
    Clock clock;
    const Catalogue catalogue = Catalogue::load(settings.effectiveCatalogueDir());
    OriginalsStore store(database, catalogue, settings.effectiveOriginalsDir(), settings.temporaryCacheTtl,
                         clock);
    store.purgeAll();
    std::cerr << "Removed every kept original\n";
    return 0;
}

// A key file for instances that share a database: made once, then copied to (or mounted on) each.
int makeSecret(const std::filesystem::path &file)
{
    crypto::initialise();
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        std::cerr << file.string() << " exists already; it is left as it is\n";
        return 1;
    }
    crypto::MasterKey::loadOrCreate(file);
    std::cerr << "Made " << file.string() << " (readable by its owner only); give it to every instance with "
              << "--secret-file\n";
    return 0;
}

// Every open connection takes a file descriptor: take all the system allows this process.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int serve(const Settings &settings, const sigset_t &signals)
{
    raiseOpenFileLimit();
    for (const auto &[name, url] : {std::pair{"publicUrl", settings.publicUrl}, std::pair{"loginUrl", settings.loginUrl}})
        if (const std::string problem = unusableAddress(name, url); !problem.empty())
            throw std::runtime_error(problem);
    Service service(settings, std::cout);
    const int port = service.bind();
    const std::string publicUrl = service.settings().effectivePublicUrl();
    std::cout << "veltopid-server listening on " << settings.listenHost << ':' << port << " with "
              << service.catalogue().size() << " artworks\n"
              << "  configuration document: " << publicUrl << "/veltopid.txt\n"
              << std::flush;

    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        if (!finished)
            std::cout << "Stopping\n" << std::flush;
        service.stop();
    });
    service.run();
    finished = true;
    // Wakes the waiter if the server ended on its own.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Answered before the settings are read: it needs none of them, and works with broken ones.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "veltopid-server " << VELTOPID_SERVER_VERSION << '\n';
            return 0;
        }
    }
    Invocation invocation;
    try {
        invocation = parseInvocation(argc, argv, [](const char *name) { return std::getenv(name); });
    } catch (const SettingsError &error) {
        std::cerr << "veltopid-server: " << error.what() << "\n\n" << usage();
        return 2;
    }
    if (invocation.command == Command::Help) {
        std::cout << usage();
        return 0;
    }

    // Signals are taken by one waiting thread, never by whichever thread they happen to hit; the
    // mask is set before any thread starts so that all of them inherit it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        switch (invocation.command) {
        case Command::AddUser:
            return addUser(invocation.settings, invocation.arguments);
        case Command::PurgeCache:
            return purgeCache(invocation.settings);
        case Command::MakeSecret:
            return makeSecret(invocation.arguments.front());
        default:
            return serve(invocation.settings, signals);
        }
    } catch (const std::exception &error) {
        std::cerr << "veltopid-server: " << error.what() << '\n';
        return 1;
    }
}
