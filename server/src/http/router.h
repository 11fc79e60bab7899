// The table of routes: which handler answers a method and path, and where its work may run.
#pragma once

#include "http/message.h"

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace velto::http {

using Handler = std::function<void(const Request &, Response &)>;
// Tries to answer on the connection's own thread from what is at hand (memory, a local file);
// false leaves the answer untouched for the route's handler, which then runs where its work says.
using Attempt = std::function<bool(const Request &, Response &)>;

// Where a handler runs. Nothing that may block (the database, password hashing, the upstream)
// runs on the threads that carry the connections.
enum class Work {
    Inline,   // no waiting at all: answered on the connection's own thread
    Local,    // the database and password hashing
    Upstream, // may wait for Pixiv
};

class Router {
public:
    void add(std::string method, std::string path, Handler handler, Work work = Work::Local);
    // `pattern` is a regular expression over the whole path; its groups reach the handler as
    // Request::matches.
    void addPattern(std::string method, const std::string &pattern, Handler handler, Work work = Work::Local,
                    Attempt attempt = {});

    struct Found {
        const Handler *handler = nullptr; // null: nothing answers this method and path
        Work work = Work::Local;
        const Attempt *attempt = nullptr; // null: none
        bool pathKnown = false; // some other method answers the path
    };
    // Fills in `req.matches` when a pattern route answers.
    Found find(Request &req) const;

private:
    struct Route {
        std::string method;
        std::string path; // empty for a pattern route
        std::regex pattern;
        Handler handler;
        Work work;
        Attempt attempt;
    };
    std::vector<Route> m_routes;
};

} // namespace velto::http
