#include "http/engine.h"

#include "common/api_error.h"
#include "http/http_support.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace velto::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kCopyChunk = 256 * 1024;
// After refusing a request whose body may still be coming, read on a little so that the client
// sees the answer instead of a reset connection.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::milliseconds(500);

const std::set<std::string, std::less<>> kMethods = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

std::string lowerTrimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The characters of a token (a method or a header name), looked up for every byte of every head.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = table[c - 'a' + 'A'] = true;
    for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool isTokenChar(unsigned char c)
{
    return kTokenChars[c];
}

// What the strict reading of a head may find before the parser sees it: every line ends in CRLF,
// no line continues the one before (obs-fold), no control character but a tab, and every header
// line is a token, a colon and a value (no space before the colon).
bool headIsClean(std::string_view head)
{
    std::size_t lineStart = 0;
    bool firstLine = true;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c == '\n') {
            if (i == 0 || head[i - 1] != '\r')
                return false;
            const std::string_view line = head.substr(lineStart, i - 1 - lineStart);
            if (!firstLine && !line.empty()) {
                const auto colon = line.find(':');
                if (colon == 0 || colon == std::string_view::npos)
                    return false;
                for (std::size_t k = 0; k < colon; ++k)
                    if (!isTokenChar(static_cast<unsigned char>(line[k])))
                        return false;
            }
            firstLine = false;
            lineStart = i + 1;
        } else if (c == '\r') {
            if (i + 1 >= head.size() || head[i + 1] != '\n')
                return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string describe(const tcp::endpoint &endpoint)
{
    asio::ip::address address = endpoint.address();
    // An IPv4 client of a dual-stack socket is the same client as over IPv4.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

} // namespace

class HttpServer::Impl {
public:
    struct Session {
        explicit Session(tcp::socket socket)
            : stream(std::move(socket))
        {}
        beast::tcp_stream stream;
        std::string address;
        bool idle = true; // waiting for a request or reading its head; touched on the session's loop only

        void close()
        {
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream.close();
        }
    };

    Impl(ConnectionLimits limits, WorkerThreads threads, const Router &router)
        : limits(limits)
        , router(router)
        , ioThreads(threads.io > 0 ? threads.io
                                   : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)))
        , loops(makeLoops(ioThreads))
        , ioc(*loops.front())
        , acceptor(ioc)
        , localPool(static_cast<std::size_t>(std::max(1, threads.local)))
        , upstreamPool(static_cast<std::size_t>(std::max(1, threads.upstream)))
        , graceTimer(ioc)
    {}

    // One event loop per I/O thread, each run by its thread alone: a connection lives on one loop
    // for its whole life, so its steps need no strand and no lock, and no other thread is woken for it.
    static std::vector<std::unique_ptr<asio::io_context>> makeLoops(int count)
    {
        std::vector<std::unique_ptr<asio::io_context>> made;
        for (int i = 0; i < count; ++i)
            made.push_back(std::make_unique<asio::io_context>(1));
        return made;
    }

    // The loop for the next connection, in turn.
    asio::io_context &nextLoop()
    {
        return *loops[nextLoopIndex++ % loops.size()];
    }

    ~Impl()
    {
        localPool.join();
        upstreamPool.join();
    }

    enum class Head { Complete, Closed, TooLarge, Malformed };

    // Reads until the buffer holds a whole head, within the time a client has for it.
    asio::awaitable<Head> readHead(Session &session, beast::flat_buffer &buffer, bool first)
    {
        const auto headerDeadline = [this] { return SteadyClock::now() + limits.headerTimeout; };
        bool started = buffer.size() > 0;
        auto deadline = started || first ? headerDeadline() : SteadyClock::now() + limits.keepAliveTimeout;
        std::size_t searched = 0;
        for (;;) {
            // Empty lines before a request line are left over from the request before: skipped.
            while (searched == 0 && buffer.size() >= 2 && static_cast<const char *>(buffer.data().data())[0] == '\r' &&
                   static_cast<const char *>(buffer.data().data())[1] == '\n')
                buffer.consume(2);
            const std::string_view bytes(static_cast<const char *>(buffer.data().data()), buffer.size());
            const auto end = bytes.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
            if (end != std::string_view::npos && end + 4 <= limits.maxHeadBytes)
                co_return headIsClean(bytes.substr(0, end + 4)) ? Head::Complete : Head::Malformed;
            if (bytes.size() > limits.maxHeadBytes)
                co_return Head::TooLarge;
            // A line feed without its carriage return ends the request here.
            if (bytes.find('\n') != std::string_view::npos && !headIsClean(bytes.substr(0, bytes.rfind('\n') + 1)))
                co_return Head::Malformed;
            searched = bytes.size();
            session.stream.expires_at(deadline);
            beast::error_code ec;
            const std::size_t n = co_await session.stream.async_read_some(
                buffer.prepare(kReadChunk), asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return Head::Closed;
            buffer.commit(n);
            if (!started) {
                started = true;
                deadline = headerDeadline();
            }
        }
    }

    // Answers `status` with the envelope and ends the connection.
    asio::awaitable<void> refuse(Session &session, int status, Response res = Response())
    {
        res.status = status;
        if (!res.hasBody())
            sendDefaultError(res);
        co_await write(session, res, 11, false, false);
        co_await linger(session);
    }

    // Ends our side, then reads (and drops) what the client is still sending for a moment.
    asio::awaitable<void> linger(Session &session)
    {
        beast::error_code ec;
        session.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        session.stream.expires_after(kLingerTime);
        std::size_t dropped = 0;
        static thread_local char sink[kReadChunk];
        while (!ec && dropped < kLingerBytes) {
            dropped += co_await session.stream.async_read_some(asio::buffer(sink),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        }
        session.close();
    }

    asio::awaitable<bool> waitWritable(tcp::socket &socket)
    {
        asio::steady_timer timer(co_await asio::this_coro::executor, limits.writeTimeout);
        try {
            const auto which = co_await (socket.async_wait(tcp::socket::wait_write, asio::use_awaitable) ||
                                         timer.async_wait(asio::use_awaitable));
            co_return which.index() == 0;
        } catch (const std::exception &) {
            co_return false;
        }
    }

    // The head of an answer. Written here rather than through Beast's serializer, which cost more
    // than the rest of a small answer together. The engine alone frames the answer: a handler's
    // Content-Length, Transfer-Encoding or Connection is not sent, and a header line that could
    // break the head (a name that is not a token, a value with a line break or a NUL) is left out.
    std::string answerHead(const Response &res, unsigned version, bool keepAlive) const
    {
        std::string head;
        head.reserve(320);
        head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        head += std::to_string(res.status);
        head += ' ';
        head += bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
        head += "\r\n";
        const auto add = [&head](std::string_view name, std::string_view value) {
            if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); }) ||
                value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
                return;
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        };
        const auto framing = [](std::string_view name) {
            return beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
                   beast::iequals(name, "Connection") || beast::iequals(name, "Content-Type");
        };
        for (const auto &[name, value] : defaultHeaders) {
            const bool replaced = std::any_of(res.headers().begin(), res.headers().end(),
                                              [&name](const auto &header) { return beast::iequals(header.first, name); });
            if (!replaced && !framing(name))
                add(name, value);
        }
        for (const auto &[name, value] : res.headers())
            if (!framing(name))
                add(name, value);
        if (res.hasBody())
            add("Content-Type", res.contentType());
        if (res.status != 204 && res.status != 304) {
            head += "Content-Length: ";
            head += std::to_string(res.contentLength());
            head += "\r\n";
        }
        if (version == 11 && !keepAlive)
            head += "Connection: close\r\n";
        else if (version == 10 && keepAlive)
            head += "Connection: keep-alive\r\n";
        head += "\r\n";
        return head;
    }

    // Sends `buffers` whole: straight away where the socket takes them, which is nearly always, and
    // otherwise the rest within the time a stalled answer has.
    template <typename Buffers>
    asio::awaitable<bool> sendAll(Session &session, const Buffers &buffers, int flags = 0)
    {
        tcp::socket &socket = session.stream.socket();
        beast::error_code ec;
        const std::size_t total = asio::buffer_size(buffers);
        // The socket is in non-blocking mode (see start()): this is one sendmsg and never waits.
        const std::size_t sent = socket.send(buffers, static_cast<asio::socket_base::message_flags>(flags), ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
            co_return false;
        if (sent >= total)
            co_return true;
        beast::buffers_suffix<Buffers> rest(buffers);
        rest.consume(sent);
        session.stream.expires_after(limits.writeTimeout);
        co_await asio::async_write(session.stream, rest, asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }

    // Sends the answer; false when the connection failed on the way.
    asio::awaitable<bool> write(Session &session, Response &res, unsigned version, bool keepAlive, bool headOnly)
    {
        const std::string head = answerHead(res, version, keepAlive);
        if (!res.file()) {
            if (headOnly || res.body().empty())
                co_return co_await sendAll(session, asio::buffer(head));
            const std::array<asio::const_buffer, 2> both{asio::buffer(head), asio::buffer(res.body())};
            co_return co_await sendAll(session, both);
        }
        // The head waits for the first of the file, so that both leave in the same packets.
        const bool fileFollows = !headOnly && res.file()->length > 0;
        if (!co_await sendAll(session, asio::buffer(head), fileFollows ? MSG_MORE : 0))
            co_return false;
        co_return !fileFollows || co_await sendFile(session, *res.file());
    }

    // The file goes from the page cache to the socket without passing through this process; where
    // the file cannot be sent that way it is copied in chunks.
    asio::awaitable<bool> sendFile(Session &session, const Response::FilePart &part)
    {
        tcp::socket &socket = session.stream.socket(); // non-blocking since start()
        off_t position = static_cast<off_t>(part.offset);
        std::uint64_t left = part.length;
        while (left > 0) {
            const ssize_t n = ::sendfile(socket.native_handle(), part.fd, &position,
                                         static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)));
            if (n > 0) {
                left -= static_cast<std::uint64_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                if (!co_await waitWritable(socket))
                    co_return false;
            } else if (n < 0 && (errno == EINVAL || errno == ENOSYS) && left == part.length) {
                co_return co_await copyFile(session, part);
            } else {
                co_return false; // the file shrank or failed: the connection cannot carry on
            }
        }
        co_return true;
    }

    asio::awaitable<bool> copyFile(Session &session, const Response::FilePart &part)
    {
        std::vector<char> chunk(kCopyChunk);
        std::uint64_t done = 0;
        while (done < part.length) {
            const ssize_t n = ::pread(part.fd, chunk.data(),
                                      static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), part.length - done)),
                                      static_cast<off_t>(part.offset + done));
            if (n <= 0)
                co_return false;
            beast::error_code ec;
            session.stream.expires_after(limits.writeTimeout);
            co_await asio::async_write(session.stream, asio::buffer(chunk.data(), static_cast<std::size_t>(n)),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return false;
            done += static_cast<std::uint64_t>(n);
        }
        co_return true;
    }

    // Runs `call` (a handler, or an attempt that says whether it answered) and turns what it throws into
    // an error answer, which counts as answered.
    template <typename Call>
    static bool answerGuarded(const Request &req, Response &res, Call &&call)
    {
        try {
            return call();
        } catch (const ApiError &error) {
            res = Response();
            sendError(res, error);
        } catch (const std::exception &error) {
            std::cerr << "error in " << logSafe(req.method) << ' ' << logSafe(req.path) << ": " << error.what()
                      << '\n';
            res = Response();
            sendError(res, ApiError(500, "INTERNAL_ERROR", "服务器内部错误，请稍后重试"));
        }
        return true;
    }

    // Whether `attempt` answered on this thread; when it did not, the answer is left untouched.
    static bool attempt(const Attempt &attempt, const Request &req, Response &res)
    {
        if (answerGuarded(req, res, [&] { return attempt(req, res); }))
            return true;
        res = Response();
        return false;
    }

    // Runs `handler` on the pool its work belongs to and comes back to the connection.
    asio::awaitable<void> runHandler(const Handler &handler, Work work, const Request &req, Response &res)
    {
        const auto call = [&handler, &req, &res] {
            answerGuarded(req, res, [&] {
                handler(req, res);
                return true;
            });
        };
        if (work == Work::Inline) {
            call();
            co_return;
        }
        asio::thread_pool &pool = work == Work::Upstream ? upstreamPool : localPool;
        co_await asio::async_initiate<const asio::use_awaitable_t<> &, void()>(
            [&pool, &call](auto completion) {
                asio::post(pool, [&call, completion = std::move(completion)]() mutable {
                    call();
                    const auto executor = asio::get_associated_executor(completion);
                    asio::post(executor, std::move(completion));
                });
            },
            asio::use_awaitable);
    }

    // The path and query of a target in origin form ("/a?b") or absolute form ("http://host/a?b");
    // empty for any other form.
    static std::string_view originForm(std::string_view target)
    {
        if (!target.empty() && target.front() == '/')
            return target;
        for (const std::string_view scheme : {"http://", "https://"}) {
            if (target.size() > scheme.size() &&
                lowerTrimmed(target.substr(0, scheme.size())) == scheme) {
                const auto slash = target.find('/', scheme.size());
                return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            }
        }
        return {};
    }

    static Request makeRequest(bhttp::request<bhttp::string_body> &msg, const std::string &address)
    {
        Request req;
        req.method = std::string(msg.method_string());
        req.target = std::string(originForm(msg.target()));
        const auto question = req.target.find('?');
        req.path = percentDecode(std::string_view(req.target).substr(0, question), false);
        if (question != std::string::npos)
            req.params = parseQuery(std::string_view(req.target).substr(question + 1));
        for (const auto &field : msg)
            req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        req.body = std::move(msg.body());
        req.remoteAddress = address;
        if (lowerTrimmed(req.header("Content-Type")).rfind("application/x-www-form-urlencoded", 0) == 0)
            req.params.merge(parseQuery(req.body));
        return req;
    }

    // What is wrong with a head the parser took, as the status to refuse it with; 0 when nothing is.
    int checkHead(const bhttp::request_parser<bhttp::string_body> &parser) const
    {
        const auto &msg = parser.get();
        if (msg.version() != 10 && msg.version() != 11)
            return 505;
        if (!kMethods.contains(msg.method_string()))
            return 501;
        const std::string_view target = msg.target();
        if (target.size() > limits.maxTargetBytes)
            return 414;
        if (originForm(target).empty())
            return 400;
        const auto hosts = msg.count(bhttp::field::host);
        if (hosts > 1 || (hosts == 0 && msg.version() == 11))
            return 400;
        const auto encodings = msg.count(bhttp::field::transfer_encoding);
        const auto lengths = msg.count(bhttp::field::content_length);
        if (encodings > 0 && (encodings > 1 || lengths > 0 ||
                              lowerTrimmed(msg[bhttp::field::transfer_encoding]) != "chunked"))
            return 400;
        return 0;
    }

    // A chunk size the parser could not read because it has more digits than any number: a body
    // past every limit rather than a malformed one.
    static bool oversizedChunk(const beast::flat_buffer &buffer)
    {
        std::string_view rest(static_cast<const char *>(buffer.data().data()), buffer.size());
        while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n'))
            rest.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[digits])))
            ++digits;
        return digits > 15;
    }

    asio::awaitable<void> serve(std::shared_ptr<Session> session)
    {
        beast::flat_buffer buffer;
        for (std::size_t count = 0; count < limits.maxRequestsPerConnection && !stopping; ++count) {
            session->idle = true;
            const Head head = co_await readHead(*session, buffer, count == 0);
            if (head == Head::Closed)
                break;
            session->idle = false;
            if (head != Head::Complete) {
                co_await refuse(*session, head == Head::TooLarge ? 431 : 400);
                break;
            }

            bhttp::request_parser<bhttp::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
            parser.body_limit(limits.maxBodyBytes);
            beast::error_code ec;
            buffer.consume(parser.put(buffer.data(), ec));
            if (ec || !parser.is_header_done()) {
                co_await refuse(*session, ec == bhttp::error::body_limit     ? 413
                                          : ec == bhttp::error::header_limit ? 431
                                                                            : 400);
                break;
            }
            if (const int status = checkHead(parser)) {
                co_await refuse(*session, status);
                break;
            }
            auto &msg = parser.get();
            if (!parser.is_done()) {
                if (msg.version() == 11 && lowerTrimmed(msg[bhttp::field::expect]) == "100-continue") {
                    bhttp::response<bhttp::empty_body> goOn{bhttp::status::continue_, 11};
                    session->stream.expires_after(limits.writeTimeout);
                    co_await bhttp::async_write(session->stream, goOn, asio::redirect_error(asio::use_awaitable, ec));
                    if (ec)
                        break;
                }
                session->stream.expires_after(limits.bodyTimeout);
                co_await bhttp::async_read(session->stream, buffer, parser,
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec == beast::error::timeout || ec == asio::error::eof || ec == asio::error::operation_aborted ||
                    ec == asio::error::connection_reset) {
                    break;
                }
                if (ec) {
                    const bool tooLarge = ec == bhttp::error::body_limit ||
                                          (ec == bhttp::error::bad_chunk && oversizedChunk(buffer));
                    co_await refuse(*session, tooLarge ? 413 : 400);
                    break;
                }
            }

            Request req = makeRequest(msg, session->address);
            Response res;
            const Router::Found found = router.find(req);
            if (!found.handler)
                res.status = found.pathKnown ? 405 : 404;
            else if (!(found.attempt && attempt(*found.attempt, req, res)))
                co_await runHandler(*found.handler, found.work, req, res);
            if (res.status >= 400 && !res.hasBody())
                sendDefaultError(res);

            // A request framed by chunks over HTTP/1.0 may have been read differently on the way:
            // the connection ends after its answer.
            const bool keepAlive = msg.keep_alive() && !stopping && count + 1 < limits.maxRequestsPerConnection &&
                                   !(msg.version() == 10 && msg.count(bhttp::field::transfer_encoding) > 0);
            // Logged before the answer leaves, so that the line is there once the client has it.
            if (logger)
                logger(req, res);
            const bool written = co_await write(*session, res, msg.version(), keepAlive, req.method == "HEAD");
            if (!written)
                break;
            if (!keepAlive) {
                co_await linger(*session);
                break;
            }
        }
        session->close();
    }

    // A connection past the limits still has its request read and answered, so that the client is
    // told to come back rather than finding the connection broken.
    asio::awaitable<void> turnAway(std::shared_ptr<Session> session)
    {
        beast::flat_buffer buffer;
        const Head head = co_await readHead(*session, buffer, true);
        if (head != Head::Closed) {
            Response res;
            res.setHeader("Retry-After", "1");
            sendError(res, ApiError(503, "TOO_MANY_CONNECTIONS", "服务器繁忙，请稍后再试"));
            co_await refuse(*session, 503, std::move(res));
        }
        session->close();
    }

    // Counts a new connection from `address`; false when the limits say no.
    bool admit(const std::string &address)
    {
        std::lock_guard lock(mutex);
        if (connections >= limits.maxConnections)
            return false;
        int &fromAddress = perAddress[address];
        if (limits.maxConnectionsPerAddress > 0 && fromAddress >= limits.maxConnectionsPerAddress)
            return false;
        ++fromAddress;
        ++connections;
        return true;
    }

    void release(const std::shared_ptr<Session> &session, bool counted)
    {
        std::lock_guard lock(mutex);
        sessions.erase(session);
        if (counted) {
            --connections;
            const auto found = perAddress.find(session->address);
            if (found != perAddress.end() && --found->second <= 0)
                perAddress.erase(found);
        } else {
            --turningAway;
        }
        if (stopping && sessions.empty())
            asio::post(ioc, [this] { graceTimer.cancel(); });
    }

    void start(tcp::socket socket)
    {
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        socket.non_blocking(true, ec);
        if (ec)
            return;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec)
            return;
        auto session = std::make_shared<Session>(std::move(socket));
        session->address = describe(peer);
        bool counted = admit(session->address);
        {
            std::lock_guard lock(mutex);
            // Turning away costs a little too: past a bound, a connection is simply closed.
            if (!counted && turningAway >= std::max(64, limits.maxConnections / 8))
                return;
            if (!counted)
                ++turningAway;
            sessions.insert(session);
        }
        const auto executor = session->stream.get_executor();
        auto work = counted ? serve(session) : turnAway(session);
        asio::co_spawn(executor, std::move(work), [this, session, counted](std::exception_ptr) {
            session->close();
            release(session, counted);
        });
    }

    asio::awaitable<void> acceptLoop()
    {
        asio::steady_timer pause(ioc);
        while (!stopping) {
            auto [ec, socket] = co_await acceptor.async_accept(
                nextLoop().get_executor(), asio::as_tuple(asio::use_awaitable));
            if (stopping)
                break;
            if (ec) {
                if (ec == asio::error::operation_aborted)
                    break;
                // Out of file descriptors: wait for some to be given back instead of spinning.
                pause.expires_after(std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            start(std::move(socket));
        }
    }

    void beginStop()
    {
        asio::post(ioc, [this] {
            beast::error_code ignored;
            acceptor.close(ignored);
            // The other loops end once their last connection has.
            keepLoopsRunning.clear();
            std::vector<std::shared_ptr<Session>> open;
            {
                std::lock_guard lock(mutex);
                open.assign(sessions.begin(), sessions.end());
            }
            if (open.empty())
                return;
            for (const auto &session : open)
                asio::post(session->stream.get_executor(), [session] {
                    if (session->idle)
                        session->close();
                });
            graceTimer.expires_after(limits.stopGrace);
            graceTimer.async_wait([this](const beast::error_code &) {
                std::vector<std::shared_ptr<Session>> left;
                {
                    std::lock_guard lock(mutex);
                    left.assign(sessions.begin(), sessions.end());
                }
                for (const auto &session : left)
                    asio::post(session->stream.get_executor(), [session] { session->close(); });
            });
        });
    }

    ConnectionLimits limits;
    const Router &router;
    int ioThreads;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    // The first loop: it accepts, and stopping runs on it.
    asio::io_context &ioc;
    std::size_t nextLoopIndex = 0; // on the first loop only
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepLoopsRunning;
    tcp::acceptor acceptor;
    asio::thread_pool localPool;
    asio::thread_pool upstreamPool;
    asio::steady_timer graceTimer;
    std::vector<std::pair<std::string, std::string>> defaultHeaders;
    Logger logger;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    mutable std::mutex mutex;
    std::set<std::shared_ptr<Session>> sessions;
    int connections = 0;
    int turningAway = 0;
    std::unordered_map<std::string, int> perAddress;
};

HttpServer::HttpServer(ConnectionLimits limits, WorkerThreads threads, const Router &router)
    : d(std::make_unique<Impl>(limits, threads, router))
{}

HttpServer::~HttpServer()
{
    shutdown();
}

void HttpServer::setDefaultHeader(std::string name, std::string value)
{
    d->defaultHeaders.emplace_back(std::move(name), std::move(value));
}

void HttpServer::setLogger(Logger logger)
{
    d->logger = std::move(logger);
}

int HttpServer::bindTo(const std::string &host, int port)
{
    namespace asio = boost::asio;
    boost::system::error_code ec;
    asio::ip::tcp::resolver resolver(d->ioc);
    const auto results = resolver.resolve(host, std::to_string(port),
                                          asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service,
                                          ec);
    if (ec || results.empty())
        return -1;
    for (const auto &result : results) {
        auto &acceptor = d->acceptor;
        boost::system::error_code step;
        acceptor.close(step);
        acceptor.open(result.endpoint().protocol(), step);
        if (step)
            continue;
        acceptor.set_option(asio::socket_base::reuse_address(true), step);
        acceptor.bind(result.endpoint(), step);
        if (step)
            continue;
        acceptor.listen(asio::socket_base::max_listen_connections, step);
        if (step)
            continue;
        return acceptor.local_endpoint().port();
    }
    d->acceptor.close(ec);
    return -1;
}

void HttpServer::run()
{
    if (d->stopping || !d->acceptor.is_open())
        return;
    d->running = true;
    // The guards are dropped on the first loop when stopping begins; made before any thread runs.
    for (std::size_t i = 1; i < d->loops.size(); ++i)
        d->keepLoopsRunning.push_back(boost::asio::make_work_guard(*d->loops[i]));
    boost::asio::co_spawn(d->ioc, d->acceptLoop(), boost::asio::detached);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < d->loops.size(); ++i)
        threads.emplace_back([this, i] { d->loops[i]->run(); });
    d->ioc.run();
    for (std::thread &thread : threads)
        thread.join();
    d->running = false;
}

void HttpServer::shutdown()
{
    if (d->stopping.exchange(true))
        return;
    d->beginStop();
}

int HttpServer::openConnections() const
{
    std::lock_guard lock(d->mutex);
    return d->connections;
}

} // namespace velto::http
