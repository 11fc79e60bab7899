// A real service on a loopback port for each test, with a fresh data folder, cheap password hashes
// and a demo catalogue generated once for the whole run.
#pragma once

#include "service.h"

#include <filesystem>
#include <functional>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace velto::test {

using json = nlohmann::json;

inline constexpr const char *kDemoPassword = "demo-password-for-tests";

// A folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The demo catalogue, generated on first use and shared by every test of the run.
const std::filesystem::path &sharedCatalogue();

// With VELTOPID_TEST_DATABASE set (scripts/with-postgresql), the address of a new, empty schema of
// that PostgreSQL database for one service; otherwise "".
std::string freshPostgresqlSchema();

struct Reply {
    int status = 0;
    json body;       // null when the body is not JSON
    std::string raw; // the body as received
    httplib::Headers headers;

    std::string header(const std::string &name) const;
    // The failure envelope's parts, checked to be there.
    std::string errorCode() const;
    std::string message() const;
};

class TestServer {
public:
    explicit TestServer(const std::function<void(Settings &)> &tweak = {});
    ~TestServer();

    Service &service() { return *m_service; }
    const std::filesystem::path &dataDir() const { return m_dataDir.path(); }
    std::string output() const { return m_output.str(); }
    int port() const { return m_port; }

    Reply get(const std::string &path, const std::string &token = "", const httplib::Headers &headers = {});
    Reply post(const std::string &path, const json &body, const std::string &token = "");
    Reply postRaw(const std::string &path, const std::string &body, const std::string &contentType,
                  const std::string &token = "");
    Reply put(const std::string &path, const json &body, const std::string &token = "");
    Reply del(const std::string &path, const std::string &token = "");

    // Signs in and returns the token bundle ("data" of the answer); fails the test otherwise.
    json login(const std::string &user = "demo", const std::string &password = kDemoPassword,
               bool rememberMe = false);
    // A second account, for tests that need two users.
    void addUser(const std::string &name, const std::string &password);

private:
    httplib::Client client() const;

    TempDir m_dataDir;
    std::ostringstream m_output;
    std::unique_ptr<Service> m_service;
    int m_port = 0;
    std::thread m_thread;
};

std::string readFile(const std::filesystem::path &path);

// A plain TCP connection to the service, for requests an HTTP client would not send: bodies in
// chunks, stalls halfway through, bytes a client library would refuse to put in a path.
class RawConnection {
public:
    // Connects from `fromAddress` (any 127.x.y.z works on loopback) to the service's port.
    explicit RawConnection(int port, const std::string &fromAddress = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool connected() const { return m_fd >= 0; }
    // False once the service has closed the connection.
    bool send(const std::string &bytes);
    // One answer: status line, headers and a body of Content-Length bytes; status 0 when the
    // connection closed or nothing came within `timeout`.
    Reply receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the service closed the connection within `timeout`.
    bool closedWithin(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
    std::string m_pending;
};

} // namespace velto::test
