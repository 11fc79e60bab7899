// The executable itself: start-up with the demo account, health endpoint, file permissions and a
// clean stop on SIGTERM and SIGINT.
#include "test_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; the `Process` constructor reads it to
// build the child's environment.
extern char **environ;

namespace velto::test {
namespace {

// Binds to port 0 on the loopback address, which makes the kernel choose a free port, and reads
// the choice back with `getsockname`. The socket is closed before returning so that the child can
// bind the port itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Owns one child process from fork until it is reaped. `m_status` stays empty until `waitpid` has
// collected the child, and both `wait` and the destructor rely on that.
class Process {
public:
    Process(std::vector<std::string> args, const std::vector<std::string> &extraEnv,
            const std::filesystem::path &log)
    {
        // Variables starting with VELTOPID_ are dropped, so settings from the shell running the
        // tests cannot reach the child; only those in `extraEnv` do.
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            if (std::string(*e).rfind("VELTOPID_", 0) != 0)
                env.emplace_back(*e);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        args.insert(args.begin(), VELTOPID_SERVER_BINARY);
        // Everything the child needs is built before fork: after it, only exec-safe calls.
        std::vector<char *> argv, envp;
        // The arrays hold pointers into the strings of `args` and `env`, so neither vector may
        // change from here until the child has called `execve`. Both arrays must end with a null
        // pointer.
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            // The log is emptied at each start, so it holds the output of the latest process only.
            // Should `execve` return, the child leaves with 127 and does not go on running the
            // tests as a second copy.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    // Kills a child that has not been collected, for instance after a failed assertion, and reaps
    // it so no zombie stays. Once a status is stored the pid may belong to another process, so it
    // is left alone.
    ~Process()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    void signal(int number) { ::kill(m_pid, number); }

    // The exit status, or nothing if the process is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_status && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. An exit code is stored as it
            // is; a signal is stored as 128 plus its number, so SIGKILL (9) gives 137. Later calls
            // return the stored value.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

bool waitForHealth(int port, Process &process)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    // Up to 300 attempts with pauses of 50 ms give the server about 15 seconds to come up, plus
    // the time the requests take.
    for (int i = 0; i < 300; ++i) {
        if (auto res = client.Get("/healthz"); res && res->status == 200)
            return true;
        if (process.wait(std::chrono::milliseconds(0)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int loginStatus(int port, const std::string &password)
{
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Post(
        "/auth/login", json{{"usernameOrEmail", "demo"}, {"password", password}}.dump(), "application/json");
    // 0 stands for no answer at all, which cannot be mistaken for an HTTP status.
    return res ? res->status : 0;
}

// The data folder is a subfolder that is not created here, so the server has to make it, and its
// permissions can be checked afterwards. The log lies beside it.
std::vector<std::string> serveArgs(const TempDir &data, int port)
{
    return {"--data",      (data.path() / "data").string(), "--listen", "127.0.0.1:" + std::to_string(port),
            "--catalogue", sharedCatalogue().string(),      "--demo"};
}

// Runs the server twice on one data folder. Each run has its own block, so the first process is
// finished before the second starts and empties the shared log.
TEST(Process, StartsWithTheDemoAccountAndStopsCleanlyOnSignals)
{
    TempDir dir;
    const std::filesystem::path log = dir.path() / "log";
    const std::string password = "chosen-demo-password";
    {
        const int port = freePort();
        Process server(serveArgs(dir, port), {"VELTOPID_DEMO_PASSWORD=" + password}, log);
        ASSERT_TRUE(waitForHealth(port, server)) << readFile(log);
        EXPECT_EQ(loginStatus(port, password), 200);
        server.signal(SIGTERM);
        // An empty result, meaning still running after ten seconds, differs from 0 as well, so
        // this covers both a hang and a failed exit.
        EXPECT_EQ(server.wait(std::chrono::seconds(10)), 0) << readFile(log);
    }
    const std::string firstOutput = readFile(log);
    EXPECT_NE(firstOutput.find("Created demo account"), std::string::npos) << firstOutput;
    EXPECT_EQ(firstOutput.find(password), std::string::npos) << "a chosen password is never echoed";

    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "data" / "secret.key").c_str(), &info), 0);
    // The mask strips the file type bits from `st_mode` and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path() / "data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Second start on the same folder: same account, nothing new printed about its password.
    {
        const int port = freePort();
        // No password is passed this time, so the login below works only if the account from the
        // first run was kept.
        Process server(serveArgs(dir, port), {}, log);
        ASSERT_TRUE(waitForHealth(port, server)) << readFile(log);
        EXPECT_EQ(loginStatus(port, password), 200);
        server.signal(SIGINT);
        EXPECT_EQ(server.wait(std::chrono::seconds(10)), 0) << readFile(log);
    }
    EXPECT_EQ(readFile(log).find("Created demo account"), std::string::npos) << readFile(log);
}

TEST(Process, GeneratesAndPrintsTheDemoPasswordOnce)
{
    TempDir dir;
    const std::filesystem::path log = dir.path() / "log";
    const int port = freePort();
    Process server(serveArgs(dir, port), {}, log);
    ASSERT_TRUE(waitForHealth(port, server)) << readFile(log);
    std::smatch match;
    // The match results point into this string, so it has to be a named variable that lives as
    // long as `match` is used.
    const std::string output = readFile(log);
    ASSERT_TRUE(std::regex_search(output, match, std::regex("with password (\\S+)"))) << output;
    EXPECT_GE(match[1].length(), 16);
    EXPECT_EQ(loginStatus(port, match[1]), 200);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(std::chrono::seconds(10)), 0);
}

// Exit code 2 together with the usage text marks a bad command line; 1 marks a start refused
// because of the key file or the public address.
TEST(Process, RefusesUnknownOptionsAndAKeyOthersCanRead)
{
    TempDir dir;
    const std::filesystem::path log = dir.path() / "log";
    Process badOption({"--no-such-option"}, {}, log);
    EXPECT_EQ(badOption.wait(std::chrono::seconds(10)), 2);
    EXPECT_NE(readFile(log).find("Usage:"), std::string::npos);

    const std::filesystem::path data = dir.path() / "data";
    std::filesystem::create_directories(data);
    {
        std::ofstream(data / "secret.key") << std::string(32, 'k');
    }
    // Replaces the permissions with 0444, so the group and others can read the key. The stream
    // above is closed by its block, so the file is complete by then.
    std::filesystem::permissions(data / "secret.key", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
    Process exposed({"--data", data.string(), "--listen", "127.0.0.1:" + std::to_string(freePort())}, {},
                    log);
    EXPECT_EQ(exposed.wait(std::chrono::seconds(10)), 1);
    EXPECT_NE(readFile(log).find("chmod 600"), std::string::npos) << readFile(log);

    // An address the application would replace with its built-in one.
    const std::filesystem::path fresh = dir.path() / "fresh";
    // The third process writes to its own log and data folder, so neither the exposed key nor the
    // earlier message can influence this check.
    const std::filesystem::path refusedLog = dir.path() / "refused";
    Process unusable({"--data", fresh.string(), "--listen", "127.0.0.1:" + std::to_string(freePort()),
                      "--public-url", "http://127.0.0.1:3011"},
                     {}, refusedLog);
    EXPECT_EQ(unusable.wait(std::chrono::seconds(10)), 1);
    EXPECT_NE(readFile(refusedLog).find("use http://localhost:3011"), std::string::npos) << readFile(refusedLog);
}

} // namespace
} // namespace velto::test
