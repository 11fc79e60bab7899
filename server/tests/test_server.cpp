/*
 * Starts a service inside the test process and talks to it over loopback, through an HTTP client
 * or a bare socket. TestServer fills in settings, binds, then runs the service on a thread of its
 * own until the destructor stops and joins it. Its request helpers pass the client's result
 * through one converter, which gives a Reply with the body both raw and parsed. RawConnection
 * builds the same Reply by reading the answer's bytes itself and keeps surplus bytes for its next
 * call. The first server of a run also causes the demo catalogue to be generated, and later
 * servers reuse that folder.
 */
#include "test_server.h"

#include "pixiv/demo_catalogue.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velto::test {

namespace {

// A transport failure is recorded as a test failure without throwing, so the caller carries on
// with a Reply of status 0 and a null body.
Reply replyOf(const httplib::Result &result)
{
    Reply reply;
    if (!result) {
        ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
        return reply;
    }
    reply.status = result->status;
    reply.raw = result->body;
    reply.headers = result->headers;
    // With exceptions turned off, text that is not JSON parses to a discarded value. Pictures come
    // through here too, so that value is replaced by a plain null.
    reply.body = json::parse(result->body, nullptr, false);
    if (reply.body.is_discarded())
        reply.body = nullptr;
    return reply;
}

// An empty token adds no Authorization header, which is how a test sends an anonymous request.
httplib::Headers withToken(httplib::Headers headers, const std::string &token)
{
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    return headers;
}

} // namespace

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        (std::filesystem::path(base && *base ? base : "/tmp") / "veltopid-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name once it succeeds.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error_code a failed removal is dropped instead of thrown; an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

const std::filesystem::path &sharedCatalogue()
{
    // The folder is constructed before the path and lives until the process exits, so the returned
    // reference stays valid for tests in any order.
    static TempDir dir;
    static const std::filesystem::path catalogue = [] {
        const std::filesystem::path path = dir.path() / "catalogue";
        ensureDemoCatalogue(path);
        return path;
    }();
    return catalogue;
}

std::string Reply::header(const std::string &name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

std::string Reply::errorCode() const
{
    // EXPECT_TRUE does not leave the function, hence the plain check after it: value() throws on
    // anything but an object.
    EXPECT_TRUE(body.is_object()) << raw;
    if (!body.is_object())
        return {};
    // A missing "success" counts as true here and so fails the check as well.
    EXPECT_EQ(body.value("success", json(true)), json(false)) << raw;
    EXPECT_TRUE(body.contains("message") && body["message"].is_string()) << raw;
    return body.value("error", "");
}

std::string Reply::message() const
{
    return body.is_object() ? body.value("message", "") : std::string();
}

std::string freshPostgresqlSchema()
{
    const char *base = std::getenv("VELTOPID_TEST_DATABASE");
    if (!base || !*base)
        return {};
    // The process id separates test processes sharing a database, the counter separates servers
    // within one. The second call in process 812 gives "t812_2".
    static std::atomic<int> counter{0};
    const std::string schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    PGconn *conn = PQconnectdb(base);
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("VELTOPID_TEST_DATABASE: " + message);
    }
    PGresult *result = PQexec(conn, ("CREATE SCHEMA " + schema).c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // Copied now because PQclear frees the text that libpq returned.
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(conn);
    if (!ok)
        throw std::runtime_error("cannot make a schema for a test: " + message);
    const std::string address = base;
    // %3D is an encoded "=", so the option reads -csearch_path=t812_2 and connections opened with
    // this address work in that schema. It joins with "&" when the base address already has a
    // query.
    return address + (address.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

TestServer::TestServer(const std::function<void(Settings &)> &tweak)
{
    Settings settings;
    settings.listenHost = "127.0.0.1";
    // Port 0 lets the system pick a free port; the number in use comes back from bind() below.
    settings.listenPort = 0;
    settings.dataDir = m_dataDir.path();
    settings.catalogueDir = sharedCatalogue();
    settings.demo = true;
    settings.demoPassword = kDemoPassword;
    settings.threads = 4;
    settings.passwordCost = crypto::PasswordCost::minimal();
    if (const std::string shared = freshPostgresqlSchema(); !shared.empty()) {
        settings.database = shared;
        settings.secretFile = m_dataDir.path() / "shared.key";
        crypto::initialise();
        crypto::MasterKey::loadOrCreate(settings.secretFile);
    }
    // Runs after the defaults, so a test can override any of them, the database included.
    if (tweak)
        tweak(settings);
    m_service = std::make_unique<Service>(settings, m_output);
    // Binding happens before the thread starts, so port() is right as soon as the constructor
    // returns.
    m_port = m_service->bind();
    m_thread = std::thread([this] { m_service->run(); });
}

TestServer::~TestServer()
{
    // The order matters: stop() lets run() return, join() waits for that, and then the service can
    // be destroyed with no thread using it. The data folder goes last, as the first member
    // declared.
    m_service->stop();
    m_thread.join();
    m_service.reset();
}

httplib::Client TestServer::client() const
{
    // A new client for each request means the helpers share no connection, so tests may call them
    // from several threads.
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
}

Reply TestServer::get(const std::string &path, const std::string &token, const httplib::Headers &headers)
{
    return replyOf(client().Get(path, withToken(headers, token)));
}

Reply TestServer::post(const std::string &path, const json &body, const std::string &token)
{
    return postRaw(path, body.dump(), "application/json", token);
}

Reply TestServer::postRaw(const std::string &path, const std::string &body, const std::string &contentType,
                          const std::string &token)
{
    return replyOf(client().Post(path, withToken({}, token), body, contentType));
}

Reply TestServer::put(const std::string &path, const json &body, const std::string &token)
{
    return replyOf(client().Put(path, withToken({}, token), body.dump(), "application/json"));
}

Reply TestServer::del(const std::string &path, const std::string &token)
{
    return replyOf(client().Delete(path, withToken({}, token)));
}

json TestServer::login(const std::string &user, const std::string &password, bool rememberMe)
{
    const Reply reply =
        post("/auth/login", {{"usernameOrEmail", user}, {"password", password}, {"rememberMe", rememberMe}});
    EXPECT_EQ(reply.status, 200) << reply.raw;
    if (reply.status != 200)
        return json::object();
    return reply.body["data"];
}

void TestServer::addUser(const std::string &name, const std::string &password)
{
    m_service->accounts().createUser(name, std::nullopt, std::nullopt, password);
}

std::string readFile(const std::filesystem::path &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

RawConnection::RawConnection(int port, const std::string &fromAddress)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding the near end first makes the service see `fromAddress` as the peer. If either call
    // fails, the descriptor becomes -1, which send() and receive() treat as a closed connection.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(m_fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(const std::string &bytes)
{
    std::size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the service has closed would raise SIGPIPE
        // and kill the test process. A short write is continued by the loop.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return m_fd >= 0;
}

Reply RawConnection::receive(std::chrono::milliseconds timeout)
{
    // One deadline covers headers and body together, so an answer that trickles in cannot stretch
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reads more into m_pending; false on close, failure or time-out.
    const auto more = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    Reply reply;
    std::size_t end = 0;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        if (!more())
            return reply;
    }
    const std::string head = m_pending.substr(0, end);
    m_pending.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200.
    reply.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    while (lineEnd != std::string::npos) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        // With line ends at 15 and 40, the line starts at 17 and is 40 - 15 - 2 = 23 characters
        // long. The last line has no end to find and runs to the end of `head`.
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? next : next - lineEnd - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            reply.headers.emplace(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
        lineEnd = next;
    }
    const std::string length = reply.header("Content-Length");
    const std::size_t size = length.empty() ? 0 : std::stoul(length);
    // If the bytes stop early, the reply keeps its status and carries the shorter body.
    while (m_pending.size() < size) {
        if (!more())
            break;
    }
    reply.raw = m_pending.substr(0, size);
    // Bytes beyond this body stay in m_pending, where the next receive() finds the start of a
    // following answer.
    m_pending.erase(0, std::min(size, m_pending.size()));
    reply.body = json::parse(reply.raw, nullptr, false);
    if (reply.body.is_discarded())
        reply.body = nullptr;
    return reply;
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Data that still arrives is read and dropped; an end of stream or an error from recv counts
    // as closed, a time-out does not.
    while (m_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return true;
}

} // namespace velto::test
