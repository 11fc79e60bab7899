#include "test_server.h"

#include "demo_catalogue.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace velto::test {

namespace {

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
    reply.body = json::parse(result->body, nullptr, false);
    if (reply.body.is_discarded())
        reply.body = nullptr;
    return reply;
}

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
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

const std::filesystem::path &sharedCatalogue()
{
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
    EXPECT_TRUE(body.is_object()) << raw;
    if (!body.is_object())
        return {};
    EXPECT_EQ(body.value("success", json(true)), json(false)) << raw;
    EXPECT_TRUE(body.contains("message") && body["message"].is_string()) << raw;
    return body.value("error", "");
}

std::string Reply::message() const
{
    return body.is_object() ? body.value("message", "") : std::string();
}

TestServer::TestServer(const std::function<void(Settings &)> &tweak)
{
    Settings settings;
    settings.listenHost = "127.0.0.1";
    settings.listenPort = 0;
    settings.dataDir = m_dataDir.path();
    settings.catalogueDir = sharedCatalogue();
    settings.demo = true;
    settings.demoPassword = kDemoPassword;
    settings.threads = 4;
    settings.passwordCost = crypto::PasswordCost::minimal();
    if (tweak)
        tweak(settings);
    m_service = std::make_unique<Service>(settings, m_output);
    m_port = m_service->bind();
    m_thread = std::thread([this] { m_service->run(); });
}

TestServer::~TestServer()
{
    m_service->stop();
    m_thread.join();
    m_service.reset();
}

httplib::Client TestServer::client() const
{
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
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace velto::test
