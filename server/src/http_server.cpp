#include "http_server.h"

#include "chunked_body.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velto {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Stands for bytes that sendFile() already put on the wire: written to the sink so that the
// library counts them, and skipped by the connection.
const char kSentFromFile = 0;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kWriteBuffer = 16 * 1024;
// A request line and headers together; the library limits single lines only.
constexpr std::size_t kMaxHead = 32 * 1024;
// After refusing a request whose body is still coming, read on a little so that the client sees
// the answer instead of a reset connection.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::milliseconds(500);

std::string lowerTrimmed(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    std::string out = text.substr(begin, end - begin + 1);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool takesBody(const std::string &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

void setHeader(httplib::Request &req, const char *name, const std::string &value)
{
    req.headers.erase(name);
    req.headers.emplace(name, value);
}

} // namespace

// One client connection: a buffered, deadline-bound stream over a non-blocking socket. Every wait
// is cut into short slices so that a stop is noticed quickly.
class HttpServer::Connection final : public httplib::Stream {
public:
    enum class Phase { Waiting, Head, Body };

    Connection(HttpServer &server, int fd, std::string ip, int port)
        : m_server(server)
        , m_fd(fd)
        , m_ip(std::move(ip))
        , m_port(port)
    {}

    static thread_local Connection *current;

    bool is_readable() const override
    {
        if (m_inPos < m_in.size())
            return true;
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    bool is_writable() const override { return !m_failed; }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_inPos == m_in.size() && !fill())
            return m_eof ? 0 : -1;
        const std::size_t n = std::min(size, m_in.size() - m_inPos);
        std::memcpy(ptr, m_in.data() + m_inPos, n);
        m_inPos += n;
        return static_cast<ssize_t>(n);
    }

    // Small writes (the status line and headers) are held back until the answer's body follows or
    // the answer is complete, so that headers and body leave in the same packets.
    ssize_t write(const char *ptr, size_t size) override
    {
        if (ptr == &kSentFromFile)
            return static_cast<ssize_t>(size);
        if (m_failed)
            return -1;
        if (m_out.size() + size <= kWriteBuffer) {
            m_out.append(ptr, size);
            return static_cast<ssize_t>(size);
        }
        if (!flush(MSG_MORE) || !sendAll(ptr, size, 0))
            return -1;
        return static_cast<ssize_t>(size);
    }

    // Sends what is held back; `flags` MSG_MORE when more of the answer follows at once.
    bool flush(int flags = 0)
    {
        if (m_out.empty())
            return !m_failed;
        const bool sent = sendAll(m_out.data(), m_out.size(), flags);
        m_out.clear();
        return sent;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = m_ip;
        port = m_port;
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            describe(address, ip, port);
    }

    socket_t socket() const override { return m_fd; }

    // Waits for the first byte of the next request.
    bool waitForRequest(std::chrono::milliseconds timeout)
    {
        m_phase = Phase::Waiting;
        if (m_inPos < m_in.size())
            return true;
        return waitFor(POLLIN, Clock::now() + timeout);
    }

    enum class Head { Complete, TooLarge, Missing };

    // Reads the request line and headers in full before the library parses them, within the
    // header time and size limits.
    Head beginRequest()
    {
        m_phase = Phase::Head;
        m_readDeadline = Clock::now() + m_server.m_limits.headerTimeout;
        m_reject = 0;
        m_in.erase(0, m_inPos);
        m_inPos = 0;
        std::size_t searched = 0;
        for (;;) {
            const std::size_t end = m_in.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
            if (end != std::string::npos && end <= kMaxHead) {
                renameRangeHeaders(end);
                return Head::Complete;
            }
            if (m_in.size() > kMaxHead)
                return Head::TooLarge;
            searched = m_in.size();
            if (!fill(false))
                return Head::Missing;
        }
    }

    void beginBody()
    {
        m_phase = Phase::Body;
        m_readDeadline = Clock::now() + m_server.m_limits.bodyTimeout;
    }

    // Feeds the stream to `decoder` until the body has ended or gone bad; false when the stream
    // fails or ends first.
    bool decode(http::ChunkedDecoder &decoder)
    {
        while (decoder.state() == http::ChunkedDecoder::State::Reading) {
            if (m_inPos == m_in.size() && !fill())
                return false;
            m_inPos += decoder.feed(m_in.data() + m_inPos, m_in.size() - m_inPos);
        }
        return true;
    }

    bool readExact(std::size_t count, std::string &out)
    {
        while (count > 0) {
            if (m_inPos == m_in.size() && !fill())
                return false;
            const std::size_t take = std::min(count, m_in.size() - m_inPos);
            out.append(m_in.data() + m_inPos, take);
            m_inPos += take;
            count -= take;
        }
        return true;
    }

    // Puts bytes back in front of what is still to be read.
    void unread(const std::string &bytes)
    {
        m_in = bytes + m_in.substr(m_inPos);
        m_inPos = 0;
    }

    enum class SendResult { NotHere, Sent, Failed };

    SendResult sendFile(int fd, std::size_t offset, std::size_t length, std::size_t &sent)
    {
        off_t position = static_cast<off_t>(offset);
        sent = 0;
        if (!flush(MSG_MORE))
            return SendResult::Failed;
        while (sent < length) {
            const ssize_t n = ::sendfile(m_fd, fd, &position, std::min<std::size_t>(length - sent, 1 << 30));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(POLLOUT, Clock::now() + m_server.m_limits.writeTimeout)) {
                    fail();
                    return SendResult::Failed;
                }
            } else if (n < 0 && sent == 0 && (errno == EINVAL || errno == ENOSYS)) {
                return SendResult::NotHere; // not a file sendfile can read
            } else {
                fail();
                return SendResult::Failed;
            }
        }
        return SendResult::Sent;
    }

    void reject(httplib::Request &req, int status)
    {
        m_reject = status;
        m_closeAfter = true;
        // No "100 Continue" for a body that is refused anyway, and the answer says the connection ends.
        req.headers.erase("Expect");
        setHeader(req, "Connection", "close");
    }

    int rejectStatus() const { return m_reject; }
    bool closeAfter() const { return m_closeAfter || m_failed; }

    // Ends our side, then reads (and drops) what the client is still sending for a moment.
    void linger()
    {
        flush();
        ::shutdown(m_fd, SHUT_WR);
        const auto until = Clock::now() + kLingerTime;
        std::size_t dropped = 0;
        char buffer[kReadChunk];
        while (dropped < kLingerBytes && waitFor(POLLIN, until)) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (n > 0)
                dropped += static_cast<std::size_t>(n);
        }
    }

    static void describe(const sockaddr_storage &address, std::string &ip, int &port)
    {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
        // An IPv4 client of a dual-stack socket is the same client as over IPv4.
        if (ip.rfind("::ffff:", 0) == 0 && ip.find('.') != std::string::npos)
            ip = ip.substr(7);
    }

private:
    // Waits until the socket is ready for `events`, the deadline passes or a stop cuts it short:
    // a connection between requests or still sending its headers ends at once, one that is being
    // answered gets the grace period.
    bool waitFor(short events, Clock::time_point deadline) const
    {
        for (;;) {
            Clock::time_point limit = deadline;
            if (m_server.m_stopping) {
                std::chrono::milliseconds stopAt(m_server.m_stopAtMs.load());
                if (m_phase == Phase::Body)
                    stopAt += m_server.m_limits.stopGrace;
                limit = std::min(limit, Clock::time_point(stopAt));
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    // The library would parse a Range header itself, and answer 416 for anything it cannot read,
    // before the handlers could ignore it as they should. Handed on under a name of our own, it
    // reaches the handlers that serve ranges untouched.
    void renameRangeHeaders(std::size_t headEnd)
    {
        std::size_t line = m_in.find("\r\n", m_inPos);
        while (line != std::string::npos && line < headEnd) {
            const std::size_t name = line + 2;
            if (headEnd - name >= 6 && std::tolower(static_cast<unsigned char>(m_in[name])) == 'r' &&
                lowerTrimmed(m_in.substr(name, 6)) == "range:") {
                m_in.replace(name, 5, kRangeHeader);
                headEnd += std::strlen(kRangeHeader) - 5;
            }
            line = m_in.find("\r\n", name);
        }
    }

    // Reads what is there into the buffer; false on a time-out, a failure or the end of the stream.
    bool fill(bool compact = true)
    {
        if (compact && m_inPos == m_in.size()) {
            m_in.clear();
            m_inPos = 0;
        }
        // Whatever the client is waiting for (an interim "100 Continue") goes out first.
        if (!flush())
            return false;
        char buffer[kReadChunk];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                m_in.append(buffer, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) {
                m_eof = true;
                return false;
            }
            if ((errno != EAGAIN && errno != EINTR) || !waitFor(POLLIN, m_readDeadline)) {
                fail();
                return false;
            }
        }
    }

    bool sendAll(const char *ptr, std::size_t size, int flags)
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(m_fd, ptr + done, size - done, MSG_NOSIGNAL | flags);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(POLLOUT, Clock::now() + m_server.m_limits.writeTimeout)) {
                    fail();
                    return false;
                }
            } else {
                fail();
                return false;
            }
        }
        return true;
    }

    ssize_t fail()
    {
        m_failed = true;
        return -1;
    }

    HttpServer &m_server;
    int m_fd;
    std::string m_ip;
    int m_port;
    Phase m_phase = Phase::Waiting;
    Clock::time_point m_readDeadline = Clock::now();
    std::string m_in;
    std::size_t m_inPos = 0;
    std::string m_out;
    bool m_eof = false;
    bool m_failed = false;
    bool m_closeAfter = false;
    int m_reject = 0;
};

thread_local HttpServer::Connection *HttpServer::Connection::current = nullptr;

// Gives every connection a thread of its own; a thread waiting for a slow client costs memory
// that is reserved but hardly used, where a fixed pool would let a few clients take all of it.
class HttpServer::ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(HttpServer &server)
        : m_server(server)
    {}

    void enqueue(std::function<void()> task) override
    {
        {
            std::lock_guard lock(m_server.m_mutex);
            ++m_server.m_threads;
        }
        auto run = [this](std::function<void()> task) {
            task();
            task = nullptr;
            std::lock_guard lock(m_server.m_mutex);
            if (--m_server.m_threads == 0)
                m_server.m_threadsDone.notify_all();
        };
        try {
            std::thread(run, std::move(task)).detach();
        } catch (const std::system_error &) {
            run(std::move(task)); // no thread to be had: serve it here rather than drop it unclosed
        }
    }

    void shutdown() override
    {
        if (!m_server.m_stopping) {
            m_server.m_stopAtMs = nowMs();
            m_server.m_stopping = true;
        }
        std::unique_lock lock(m_server.m_mutex);
        m_server.m_threadsDone.wait(lock, [this] { return m_server.m_threads == 0; });
    }

private:
    HttpServer &m_server;
};

HttpServer::HttpServer(ConnectionLimits limits)
    : m_limits(limits)
{
    new_task_queue = [this] { return new ConnectionThreads(*this); };
    set_payload_max_length(m_limits.maxBodyBytes);
    // Only for the Keep-Alive header the library writes; the connection loop below enforces them.
    set_keep_alive_max_count(m_limits.maxRequestsPerConnection);
    set_keep_alive_timeout(std::max<time_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(m_limits.keepAliveTimeout).count()));
    // Requests refused while their headers were read are answered here, before any body is read.
    set_pre_routing_handler([](const httplib::Request &, httplib::Response &res) {
        const Connection *connection = Connection::current;
        if (!connection || connection->rejectStatus() == 0)
            return HandlerResponse::Unhandled;
        res.status = connection->rejectStatus();
        return HandlerResponse::Handled;
    });
}

HttpServer::~HttpServer()
{
    shutdown();
}

void HttpServer::shutdown()
{
    if (!m_stopping) {
        m_stopAtMs = nowMs();
        m_stopping = true;
    }
    if (is_running())
        stop();
    std::unique_lock lock(m_mutex);
    m_threadsDone.wait(lock, [this] { return m_threads == 0; });
}

int HttpServer::bindTo(const std::string &host, int port)
{
    if (port == 0)
        port = bind_to_any_port(host);
    else if (!bind_to_port(host, port))
        port = -1;
    // The library listens with a backlog of five: a burst of clients would find the door shut.
    if (port > 0)
        ::listen(svr_sock_, SOMAXCONN);
    return port;
}

HttpServer::FileSend HttpServer::sendFile(httplib::DataSink &sink, int fd, std::size_t offset,
                                          std::size_t length)
{
    Connection *connection = Connection::current;
    if (!connection)
        return FileSend::Unavailable;
    std::size_t sent = 0;
    const Connection::SendResult result = connection->sendFile(fd, offset, length, sent);
    if (result == Connection::SendResult::NotHere)
        return FileSend::Unavailable;
    if (sent > 0 && !sink.write(&kSentFromFile, sent)) // moves the library's offset past what went out
        return FileSend::Failed;
    return result == Connection::SendResult::Sent ? FileSend::Sent : FileSend::Failed;
}

int HttpServer::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

bool HttpServer::admit(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    if (m_connections >= m_limits.maxConnections)
        return false;
    int &fromAddress = m_perAddress[address];
    if (m_limits.maxConnectionsPerAddress > 0 && fromAddress >= m_limits.maxConnectionsPerAddress)
        return false;
    ++fromAddress;
    ++m_connections;
    return true;
}

void HttpServer::release(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    --m_connections;
    const auto found = m_perAddress.find(address);
    if (found != m_perAddress.end() && --found->second <= 0)
        m_perAddress.erase(found);
}

bool HttpServer::process_and_close_socket(socket_t sock)
{
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    std::string ip;
    int port = 0;
    if (::getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0)
        Connection::describe(peer, ip, port);

    if (m_stopping || !admit(ip)) {
        static const std::string body =
            R"({"success":false,"message":"服务器繁忙，请稍后再试","error":"TOO_MANY_CONNECTIONS"})";
        const std::string answer =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
            "charset=utf-8\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        [[maybe_unused]] const ssize_t ignored = ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        Connection connection(*this, sock, ip, port);
        Connection::current = &connection;
        try {
            for (std::size_t count = 0; count < m_limits.maxRequestsPerConnection; ++count) {
                if (!connection.waitForRequest(count == 0 ? m_limits.headerTimeout
                                                          : m_limits.keepAliveTimeout))
                    break;
                const Connection::Head head = connection.beginRequest();
                if (head == Connection::Head::TooLarge) {
                    static const std::string answer =
                        "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                        "Content-Length: 0\r\n\r\n";
                    connection.write(answer.data(), answer.size());
                    connection.flush();
                    break;
                }
                if (head == Connection::Head::Missing)
                    break;
                bool closed = false;
                const bool last = count + 1 == m_limits.maxRequestsPerConnection;
                const bool ok =
                    process_request(connection, last, closed, [this, &connection](httplib::Request &req) {
                        prepareRequest(connection, req);
                    });
                if (!connection.flush() || !ok || closed || connection.closeAfter())
                    break;
            }
        } catch (const std::exception &) {
            // The request is lost either way; the connection goes.
        }
        if (connection.rejectStatus() != 0)
            connection.linger();
        Connection::current = nullptr;
    }
    ::close(sock);
    release(ip);
    return true;
}

// Called once the headers are in, before the library reads any body. Decides what the body is
// and refuses what the service will not take, so that the library never reads more than the limit.
void HttpServer::prepareRequest(Connection &connection, httplib::Request &req)
{
    connection.beginBody();
    // Byte ranges are answered by the handlers that can: the library would answer several ranges
    // in one, and ranges past the end with a wrong length.
    req.ranges.clear();

    const std::size_t limit = m_limits.maxBodyBytes;
    const bool body = takesBody(req.method);
    const std::size_t encodings = req.get_header_value_count("Transfer-Encoding");
    const std::size_t lengths = req.get_header_value_count("Content-Length");

    if (encodings > 0) {
        if (encodings > 1 || lengths > 0 ||
            lowerTrimmed(req.get_header_value("Transfer-Encoding")) != "chunked")
            return connection.reject(req, 400);
        if (lowerTrimmed(req.get_header_value("Expect")) == "100-continue") {
            req.headers.erase("Expect");
            static const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
            if (connection.write(goOn.data(), goOn.size()) < 0)
                return connection.reject(req, 400);
        }
        // The chunks are read here, against the limit, and handed on as a body of known length.
        http::ChunkedDecoder decoder(limit);
        if (!connection.decode(decoder) || decoder.state() == http::ChunkedDecoder::State::Malformed)
            return connection.reject(req, 400);
        if (decoder.state() == http::ChunkedDecoder::State::TooLarge)
            return connection.reject(req, 413);
        const std::string decoded = decoder.takeBody();
        req.headers.erase("Transfer-Encoding");
        if (body) {
            setHeader(req, "Content-Length", std::to_string(decoded.size()));
            connection.unread(decoded);
        }
        return;
    }

    if (lengths > 0) {
        const std::string text = req.get_header_value("Content-Length");
        bool valid = !text.empty() && text.size() <= 19 &&
                     std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
        for (std::size_t i = 1; valid && i < lengths; ++i)
            valid = req.get_header_value("Content-Length", i) == text;
        if (!valid)
            return connection.reject(req, text.size() > 19 ? 413 : 400);
        const std::uint64_t length = std::stoull(text);
        if (length > limit)
            return connection.reject(req, 413);
        if (!body && length > 0) {
            // The library reads no body for these methods; take it off the stream ourselves.
            std::string ignored;
            if (!connection.readExact(static_cast<std::size_t>(length), ignored))
                return connection.reject(req, 400);
        }
        return;
    }

    // Neither a length nor chunks: there is no body, whatever follows on the connection.
    if (body)
        setHeader(req, "Content-Length", "0");
}

} // namespace velto
