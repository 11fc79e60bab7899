// The HTTP front of the service: one thread per connection, so that a slow client holds only its
// own thread; bounded time to send a request, connections per address capped, request bodies capped
// whatever their framing, and a stop that does not wait for idle clients.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <httplib.h>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velto {

// The name under which a request's Range header reaches the handlers (see http_server.cpp).
inline constexpr const char *kRangeHeader = "Velto-Range";

struct ConnectionLimits {
    // From the first byte of a request to the end of its headers.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
    // From the end of the headers to the end of the body.
    std::chrono::milliseconds bodyTimeout = std::chrono::seconds(30);
    // How long an open connection may wait for its next request.
    std::chrono::milliseconds keepAliveTimeout = std::chrono::seconds(5);
    // How long an answer may wait for the client to take more of it.
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);
    // What answers in progress get to finish once the service is told to stop.
    std::chrono::milliseconds stopGrace = std::chrono::seconds(1);
    int maxConnections = 512;
    int maxConnectionsPerAddress = 32; // 0: no limit
    std::size_t maxBodyBytes = 64 * 1024;
    std::size_t maxRequestsPerConnection = 1000;
};

class HttpServer : public httplib::Server {
public:
    explicit HttpServer(ConnectionLimits limits);
    ~HttpServer() override;

    // Binds the listening socket (port 0: any free port) with a backlog that takes a burst of
    // connections; returns the port, or -1.
    int bindTo(const std::string &host, int port);

    // Stops listening, closes idle connections at once and the others after the grace period, and
    // returns when none is left. Safe from any thread, more than once.
    void shutdown();

    // For content providers: sends `length` bytes of the open file `fd` from `offset` to the client
    // straight from the file, without copying them through a buffer. Unavailable when that cannot
    // be done here: the caller then writes to the sink as usual.
    enum class FileSend { Sent, Failed, Unavailable };
    static FileSend sendFile(httplib::DataSink &sink, int fd, std::size_t offset, std::size_t length);

    int openConnections() const;

private:
    class Connection;
    class ConnectionThreads;
    friend class Connection;
    friend class ConnectionThreads;

    bool process_and_close_socket(socket_t sock) override;
    void prepareRequest(Connection &connection, httplib::Request &req);
    // Counts a new connection from `address`; false when the limits say no.
    bool admit(const std::string &address);
    void release(const std::string &address);

    ConnectionLimits m_limits;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::int64_t> m_stopAtMs{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_threadsDone;
    int m_threads = 0;
    int m_connections = 0;
    std::unordered_map<std::string, int> m_perAddress;
};

} // namespace velto
