// The HTTP front of the service: HTTP/1.1 over Boost.Beast, one coroutine per connection on a few
// I/O threads, so that an idle or slow client costs a socket and a little memory. Handlers run on
// bounded worker pools. Every request is framed strictly; one refused for its framing or size is
// answered and its connection closed, so nothing after it is ever read as a request.
#pragma once

#include "http/message.h"
#include "http/router.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velto::http {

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
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 1024; // 0: no limit
    std::size_t maxBodyBytes = 64 * 1024;
    std::size_t maxRequestsPerConnection = 1000;
    std::size_t maxHeadBytes = 32 * 1024; // request line and headers together
    std::size_t maxTargetBytes = 8 * 1024;
};

struct WorkerThreads {
    int io = 0;        // 0: one per processor, at most four
    int local = 8;     // Work::Local handlers at once
    int upstream = 32; // Work::Upstream handlers at once
};

class HttpServer {
public:
    using Logger = std::function<void(const Request &, const Response &)>;

    HttpServer(ConnectionLimits limits, WorkerThreads threads, const Router &router);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Sent with every answer.
    void setDefaultHeader(std::string name, std::string value);
    // Called for every request that was read whole, with its answer, just before the answer is sent.
    void setLogger(Logger logger);

    // Binds the listening socket (port 0: any free port) and returns the port, or -1.
    int bindTo(const std::string &host, int port);
    // Serves until shutdown(); returns when no connection is left.
    void run();
    // Stops listening, closes idle connections at once and the others after the grace period.
    // Safe from any thread, more than once, also before run().
    void shutdown();

    int openConnections() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace velto::http
