// The fake Pixiv as a program, for end-to-end runs of the real service:
//
//   veltopid_fake_pixiv OUT_DIR ID:PAGES[:TYPE] [ID:PAGES[:TYPE]...] [user:ID:NAME:WORK,WORK...]
//
// Serves the given works (TYPE 0 illustration, 1 manga, 2 animation) and authors, writes every
// original it will serve of the still works into OUT_DIR under Pixiv's file name, prints "fake pixiv on
// http://127.0.0.1:PORT" and runs until SIGTERM or SIGINT. Then it prints one line per request it answered:
// "seen MILLISECONDS PATH", the time since it started.
#include "fake_pixiv.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: veltopid_fake_pixiv OUT_DIR ID:PAGES[:TYPE] [ID:PAGES[:TYPE]...] "
                     "[user:ID:NAME:WORK,WORK...]\n";
        return 2;
    }
    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    velto::test::FakePixiv fake;
    for (int i = 2; i < argc; ++i) {
        const std::string work = argv[i];
        if (work.rfind("user:", 0) == 0) {
            const auto nameAt = work.find(':', 5);
            const auto worksAt = nameAt == std::string::npos ? nameAt : work.find(':', nameAt + 1);
            if (worksAt == std::string::npos) {
                std::cerr << "not user:ID:NAME:WORK,WORK: " << work << '\n';
                return 2;
            }
            std::vector<std::string> ids;
            for (std::size_t at = worksAt + 1; at <= work.size();) {
                const auto comma = std::min(work.find(',', at), work.size());
                ids.push_back(work.substr(at, comma - at));
                at = comma + 1;
            }
            fake.addAuthor(work.substr(5, nameAt - 5), work.substr(nameAt + 1, worksAt - nameAt - 1), ids);
            continue;
        }
        const auto colon = work.find(':');
        if (colon == std::string::npos) {
            std::cerr << "not ID:PAGES: " << work << '\n';
            return 2;
        }
        const std::string id = work.substr(0, colon);
        const auto typeAt = work.find(':', colon + 1);
        const int pages = std::stoi(work.substr(colon + 1));
        const int type = typeAt == std::string::npos ? 0 : std::stoi(work.substr(typeAt + 1));
        fake.addWork(id, pages, type);
        if (type == 2)
            continue;
        for (int page = 0; page < pages; ++page)
            std::ofstream(out / velto::test::FakePixiv::originalName(id, page), std::ios::binary)
                << velto::test::FakePixiv::pictureBytes(id, page, true);
    }
    const auto started = std::chrono::steady_clock::now();
    std::cout << "fake pixiv on " << fake.url() << std::endl;
    int received = 0;
    sigwait(&stop, &received);
    for (const velto::test::Seen &request : fake.seen())
        std::cout << "seen "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(request.at - started).count() << ' '
                  << request.path << '\n';
    std::cout << std::flush;
    return 0;
}
