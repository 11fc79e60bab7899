/*
 * Keeps routes in the order they were added and picks the first whose path and method both fit.
 * Exact paths are compared as strings, patterns as regular expressions; an empty path marks a
 * pattern, so add() needs a non-empty one.
 */
#include "http/router.h"

namespace velto::http {

void Router::add(std::string method, std::string path, Handler handler, Work work)
{
    m_routes.push_back(Route{std::move(method), std::move(path), {}, std::move(handler), work, {}});
}

void Router::addPattern(std::string method, const std::string &pattern, Handler handler, Work work,
                        Attempt attempt)
{
    m_routes.push_back(
        Route{std::move(method), {}, std::regex(pattern), std::move(handler), work, std::move(attempt)});
}

Router::Found Router::find(Request &req) const
{
    Found found;
    // A path far longer than any route is not worth a regular expression.
    const bool tryPatterns = req.path.size() <= 256;
    for (const Route &route : m_routes) {
        std::smatch match;
        const bool matches = route.path.empty()
                                 ? tryPatterns && std::regex_match(req.path, match, route.pattern)
                                 : route.path == req.path;
        if (!matches)
            continue;
        // A GET route also takes HEAD, so a separate HEAD route must be added before it to be
        // reached.
        const bool sameMethod = route.method == req.method || (req.method == "HEAD" && route.method == "GET");
        if (!sameMethod) {
            found.pathKnown = true;
            continue;
        }
        req.matches.clear();
        for (const auto &group : match)
            req.matches.push_back(group.str());
        // Points into m_routes: adding a route later may reallocate the vector and leave this
        // dangling.
        found.handler = &route.handler;
        found.work = route.work;
        if (route.attempt)
            found.attempt = &route.attempt;
        return found;
    }
    return found;
}

} // namespace velto::http
