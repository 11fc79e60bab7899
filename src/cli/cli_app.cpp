/*
 * Runs one command of the terminal program against an AppContext. run() picks a coroutine by the
 * first argument; that coroutine checks its own options through parse(), awaits the context's
 * controllers or repository, and gives back an exit status. Controllers report mostly through
 * their state, so the code awaits an operation first and reads the state afterwards. Downloads are
 * also followed while they run: PageLog listens to the DownloadController's signals, feeds the
 * progress line and gathers the record printed at the end.
 */
#include "cli/cli_app.h"

#include "app/app_context.h"
#include "cli/download_progress.h"
#include "core/platform/platform_services.h"
#include "core/providers/remote_config_controller.h"
#include "core/state/async_value.h"
#include "core/storage/session_store.h"
#include "core/utils/app_error.h"
#include "core/utils/work_input.h"
#include "data/velto_pid_repository.h"
#include "features/auth/auth_controller.h"
#include "features/downloads/download_controller.h"
#include "features/home/resolve_controller.h"
#include "features/settings/settings_controller.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

// Used for ordinary messages as well as errors, which keeps standard output free for the JSON
// records. The text goes in as an argument to the format, so a percent sign in it is harmless.
void printError(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

// A value that is neither an array nor an object prints as an empty object, because toObject()
// falls back to one. The bytes are UTF-8 whatever the locale, unlike printError(), which converts
// to the local encoding.
void printJson(const QJsonValue &value)
{
    const QByteArray text = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)
                                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

// One line from standard input, without echo when it is a terminal. Never an argument: arguments are
// visible to every user of the machine.
QString readSecretLine(const char *prompt)
{
#ifdef Q_OS_UNIX
    // With input from a pipe or a file there is no prompt and no terminal setting is touched, so
    // scripts can feed the line in.
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        // A changed copy, so that saved stays as the state to put back. Only echo is cleared; the
        // terminal still gathers a whole line, and backspace keeps working.
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
#else
    Q_UNUSED(prompt);
#endif
    // The stream reads ahead in blocks: input after the first line may already be in its buffer
    // and lost with it, so nothing should read standard input again in the same run.
    QTextStream in(stdin);
    // At the end of input this is a null string, which runLogin() treats as an empty password.
    QString line = in.readLine();
#ifdef Q_OS_UNIX
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the line break is written here; otherwise the next
        // message would follow the prompt on the same line.
        std::fprintf(stderr, "\n");
    }
#endif
    return line;
}

// Reads until the end of input and keeps line breaks; the caller trims.
QString readAllInput()
{
    QTextStream in(stdin);
    return in.readAll();
}

// One row of the help: name is what findCommand() compares, synopsis is repeated after a usage
// error, and description opens the command's own help.
struct Command {
    QString name;
    QString synopsis;
    QString description;
};

// The table feeds the help and the usage messages but not the dispatch: a new command needs a row
// here and a branch in run(). The run functions dereference findCommand() directly, so the names
// they pass must have a row. Being static, the list keeps the pointers findCommand() gives out
// valid until the program ends.
const QList<Command> &commands()
{
    static const QList<Command> list = {
        {QStringLiteral("config"), QStringLiteral("config"),
         QStringLiteral("Print the configuration in force.")},
        {QStringLiteral("login"), QStringLiteral("login USER [--no-remember]"),
         QStringLiteral("Sign in; the password is read from standard input.")},
        {QStringLiteral("logout"), QStringLiteral("logout"),
         QStringLiteral("Sign out here and at the service.")},
        {QStringLiteral("whoami"), QStringLiteral("whoami"),
         QStringLiteral("Restore the session and print the user (exit status 3 when signed out).")},
        {QStringLiteral("quick-login"), QStringLiteral("quick-login [--print]"),
         QStringLiteral("Start a quick login through VeltoACG; --print prints the address to open instead.")},
        {QStringLiteral("callback"), QStringLiteral("callback URI"),
         QStringLiteral("Complete a quick login with the callback link VeltoACG answered with.")},
        {QStringLiteral("resolve"), QStringLiteral("resolve INPUT [--cache-mode temporary|none|keep]"),
         QStringLiteral("Resolve a PID or artwork link and print the artwork; for an author's link, print "
                        "the author's works.")},
        {QStringLiteral("download"),
         QStringLiteral("download INPUT... [-i FILE] [--dir DIR] [--only I,J,...] [--skip-existing] [--metadata]"),
         QStringLiteral("Resolve, then save the originals (all pages, or the given page indexes). Several "
                        "works (PIDs or links, also read from FILE, - for standard input) and authors' "
                        "links (all their works) are saved in turn.")},
        {QStringLiteral("history"), QStringLiteral("history"), QStringLiteral("Print the resolve history.")},
        {QStringLiteral("cookie"), QStringLiteral("cookie status|set|delete"),
         QStringLiteral("Show, bind (read from standard input) or remove the Pixiv cookie.")},
        {QStringLiteral("settings"), QStringLiteral("settings [--cache-mode M] [--download-dir D]"),
         QStringLiteral("Print or change the local settings.")},
    };
    return list;
}

// Exact and case-sensitive; null when no row has the name.
const Command *findCommand(const QString &name)
{
    for (const Command &command : commands())
        if (command.name == name)
            return &command;
    return nullptr;
}

// Parses a command's own options; prints help or the problem and gives the exit status when the
// command should not run.
std::optional<int> parse(QCommandLineParser &parser, const Command &command, const QStringList &arguments,
                         int minPositional, int maxPositional)
{
    parser.setApplicationDescription(command.description);
    // Lets a long option be written with one dash: -dir is read as --dir and not as the three
    // letters d, i and r.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    // The parser takes the first element for the program name and skips it, so one is put in
    // front. Calling parse() and not process() matters: process() would end the program itself on
    // an error, while here the status travels back to the caller.
    if (!parser.parse(QStringList{QStringLiteral("veltopid-cli")} + arguments)) {
        printError(parser.errorText());
        printError(QStringLiteral("usage: veltopid-cli ") + command.synopsis);
        return Usage;
    }
    // Looked at before the arguments are counted, so that login --help works without a USER.
    if (parser.isSet(help)) {
        QString text = QStringLiteral("usage: veltopid-cli ") + command.synopsis + u'\n';
        text += command.description + u'\n';
        // helpText() begins with a usage line and description in Qt's own form. Taking what
        // follows the "Options:" heading drops these and keeps the option list, with the
        // arguments' list after it.
        const QString options = parser.helpText().section(QStringLiteral("Options:"), 1);
        if (!options.trimmed().isEmpty())
            text += QStringLiteral("\nOptions:") + options;
        std::fprintf(stdout, "%s", qPrintable(text));
        return Success;
    }
    const int count = int(parser.positionalArguments().size());
    // Both limits are inclusive: 0 and 0 refuse any stray word, 1 and 1 ask for exactly one.
    if (count < minPositional || count > maxPositional) {
        printError(QStringLiteral("usage: veltopid-cli ") + command.synopsis);
        return Usage;
    }
    // An empty result means go on; a caller returns at once when there is a status.
    return std::nullopt;
}

// Compares with the spelling used for the service, so the option takes the same words. Case
// matters, and an unknown word gives nothing, leaving the message to the caller.
std::optional<CacheMode> parseCacheMode(const QString &text)
{
    for (CacheMode mode : cacheMode::all)
        if (cacheMode::apiValue(mode) == text)
            return mode;
    return std::nullopt;
}

// The absolute path of `given`, made with any missing parents; nothing, with the reason printed, when it
// names a file or cannot be made.
std::optional<QString> folderFor(const QString &given)
{
    // A relative name is taken from the current folder, so the stored or reported path stays right
    // wherever the next command starts.
    const QString path = QDir(given).absolutePath();
    if (QFileInfo(path).exists() && !QFileInfo(path).isDir()) {
        printError(QStringLiteral("不是目录：") + path);
        return std::nullopt;
    }
    // mkpath() also succeeds when the folder is already there, so existing folders need no case of
    // their own.
    if (!QDir().mkpath(path)) {
        printError(QStringLiteral("无法创建目录：") + path);
        return std::nullopt;
    }
    return path;
}

// An unset folder is written as null and not left out, so the key is there for scripts either way.
QJsonObject settingsJson(const SettingsState &state)
{
    return {{QStringLiteral("defaultCacheMode"), cacheMode::apiValue(state.defaultCacheMode)},
            {QStringLiteral("downloadDirectory"),
             state.downloadDirectory ? QJsonValue(*state.downloadDirectory) : QJsonValue()}};
}

// The outcome of an asynchronous value as the command line reports it.
QCoro::Task<std::optional<QVariant>> valueOf(AsyncValue &value)
{
    // The failure is printed here and turned into an empty result, so callers only need to return
    // Failure without a message of their own.
    try {
        QVariant result = co_await value.get();
        co_return result;
    } catch (const std::exception &error) {
        printError(errorMessage(error));
    }
    co_return std::nullopt;
}

// Success promises that artwork holds a value, and callers dereference it on that ground. The
// reference parameters are not copied into the coroutine, so the caller must await it directly and
// keep the objects alive meanwhile.
QCoro::Task<int> resolveArtwork(AppContext &context, const QString &input, CacheMode mode,
                                std::optional<PixivArtwork> &artwork)
{
    ResolveController &resolver = context.resolveProvider();
    co_await resolver.resolve(input, mode);
    const ResolveState &state = resolver.state();
    // Tested before the artwork, so a state with an error is a failure whatever else it holds.
    if (state.error) {
        printError(*state.error);
        co_return Failure;
    }
    artwork = state.artwork;
    co_return artwork ? Success : Failure;
}

// The author and every one of their works, slice after slice, as one record.
QCoro::Task<int> printAuthorWorks(AppContext &context, QString authorId)
{
    VeltoPidRepository &repository = context.repositoryProvider();
    try {
        // The first slice doubles as the record that later slices are added to.
        PixivAuthorWorks all = co_await repository.authorWorks(authorId, 0, VeltoPidRepository::kAuthorWorksPage);
        // A ceiling on requests, in case the service keeps announcing more while its slices stay
        // short or empty. If the most works were 100 and a slice 30, it would be 100 / 30 + 2 = 5
        // requests in all.
        const int maxRequests =
            DownloadController::kMaxAuthorWorks / int(VeltoPidRepository::kAuthorWorksPage) + 2;
        // Counting starts at 1 because the first request is already made. The size is tested
        // between slices and a slice is added whole, so the list can pass the maximum by part of a
        // slice.
        for (int request = 1; request < maxRequests && all.hasMore() &&
                              all.works.size() < DownloadController::kMaxAuthorWorks;
             ++request) {
            const PixivAuthorWorks next =
                co_await repository.authorWorks(authorId, all.nextOffset, VeltoPidRepository::kAuthorWorksPage);
            all.works.append(next.works);
            // The next request starts from this offset; without the update the same slice would be
            // fetched again.
            all.nextOffset = next.nextOffset;
        }
        // The total never falls below what was collected: with a reported total of 40, offset 0
        // and 45 works in hand it becomes 45.
        all.total = std::max(all.total, all.offset + qint64(all.works.size()));
        // Printed only once the slices are in, so an error in a later one leaves no partial record
        // on standard output.
        printJson(all.toJson());
        co_return Success;
    } catch (const std::exception &error) {
        printError(errorMessage(error));
    }
    co_return Failure;
}

// The works a list file names: the whole file (standard input for "-"), split as a pasted list.
std::optional<QStringList> entriesOfFile(const QString &name)
{
    constexpr qint64 kMaxListBytes = 4 << 20;
    QFile file;
    // The comma expression sets the name and then opens, which lets both cases share one result.
    // Standard input is opened from its existing handle and is not closed with the QFile.
    const bool opened = name == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened) {
        printError(QStringLiteral("无法读取作品列表：") + name + QStringLiteral("（") + file.errorString() +
                   QStringLiteral("）"));
        return std::nullopt;
    }
    // One byte more than the limit of 4 x 1024 x 1024 is asked for: receiving it proves the list
    // too large without reading the rest, and this works for a pipe, whose size is not known
    // beforehand.
    const QByteArray bytes = file.read(kMaxListBytes + 1);
    if (bytes.size() > kMaxListBytes) {
        printError(QStringLiteral("作品列表过大：") + name);
        return std::nullopt;
    }
    return workinput::split(QString::fromUtf8(bytes));
}

QCoro::Task<int> runConfig(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    if (auto status = parse(parser, *findCommand(QStringLiteral("config")), arguments, 0, 0))
        co_return *status;
    // No refresh is requested here; the record shows the state the controller holds at this
    // moment.
    printJson(context.remoteConfigProvider().state().toJson());
    co_return Success;
}

// Three outcomes: a user is printed and means success; an error without a user is a failure, since
// the session could not be settled; neither of them is plainly signed out, which has a status of
// its own and prints nothing.
int printUserOrSignedOut(const AuthState &state)
{
    if (state.user) {
        printJson(state.user->toJson());
        return Success;
    }
    if (state.error)
        printError(*state.error);
    return state.error ? Failure : SignedOut;
}

QCoro::Task<int> runLogin(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption noRemember(QStringLiteral("no-remember"),
                                        QStringLiteral("Keep the session only until it expires soon."));
    parser.addOption(noRemember);
    parser.addPositionalArgument(QStringLiteral("USER"), QStringLiteral("User name or e-mail address."));
    if (auto status = parse(parser, *findCommand(QStringLiteral("login")), arguments, 1, 1))
        co_return *status;
    // The name loses surrounding blanks, while the password is kept exactly as read because blanks
    // in it count.
    const QString identifier = parser.positionalArguments().constFirst().trimmed();
    const QString password = readSecretLine("密码：");
    if (identifier.isEmpty() || password.isEmpty()) {
        printError(identifier.isEmpty() ? QStringLiteral("请输入用户名或邮箱")
                                        : QStringLiteral("请输入密码"));
        co_return Usage;
    }
    AuthController &auth = context.authControllerProvider();
    // Lets the restoring of a stored session finish first, so that it and the login do not change
    // the same state in turn.
    co_await auth.restored();
    // The option is worded in the negative, so it is inverted to say whether to remember the
    // session.
    if (!co_await auth.login(identifier, password, !parser.isSet(noRemember))) {
        printError(auth.state().error.value_or(QStringLiteral("登录失败，请稍后重试")));
        co_return Failure;
    }
    // Relies on login() having set the user whenever it answers true.
    printJson(auth.state().user->toJson());
    co_return Success;
}

QCoro::Task<int> runLogout(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    if (auto status = parse(parser, *findCommand(QStringLiteral("logout")), arguments, 0, 0))
        co_return *status;
    AuthController &auth = context.authControllerProvider();
    co_await auth.restored();
    try {
        // logout() reports trouble at the service by throwing, unlike login(), which answers false
        // and leaves the reason in the state.
        co_await auth.logout();
    } catch (const std::exception &error) {
        // Signed out here all the same; say that the service may still hold the session.
        printError(QStringLiteral("已在本机退出登录；服务端退出失败：") + errorMessage(error));
        co_return Failure;
    }
    // There is no record to print, so the confirmation goes to standard error and standard output
    // stays empty.
    printError(QStringLiteral("已退出登录"));
    co_return Success;
}

QCoro::Task<int> runWhoami(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    if (auto status = parse(parser, *findCommand(QStringLiteral("whoami")), arguments, 0, 0))
        co_return *status;
    AuthController &auth = context.authControllerProvider();
    // Before this is done the state may not yet show the stored session, and the command could
    // report signed out too early.
    co_await auth.restored();
    co_return printUserOrSignedOut(auth.state());
}

QCoro::Task<int> runQuickLogin(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption print(QStringLiteral("print"),
                                   QStringLiteral("Print the address instead of opening it: the hand-over link, or "
                                                  "the web sign-in page when nothing here takes it."));
    parser.addOption(print);
    if (auto status = parse(parser, *findCommand(QStringLiteral("quick-login")), arguments, 0, 0))
        co_return *status;
    AuthController &auth = context.authControllerProvider();
    co_await auth.restored();
    // Only begins the login. Success here means that the first half went through; the sign-in is
    // completed by a later run of the callback command.
    co_await auth.startQuickLogin();
    if (auth.state().error) {
        printError(*auth.state().error);
        co_return Failure;
    }
    printError(QStringLiteral("完成 VeltoACG 中的授权后，用 veltopid-cli callback URI 交回回调链接"));
    co_return Success;
}

QCoro::Task<int> runCallback(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("URI"), QStringLiteral("The veltopid://auth/callback link."));
    if (auto status = parse(parser, *findCommand(QStringLiteral("callback")), arguments, 1, 1))
        co_return *status;
    // Not checked here: an unusable address is left to handleSsoCallback(), whose refusal leads to
    // the message below.
    const QUrl uri(parser.positionalArguments().constFirst().trimmed());
    AuthController &auth = context.authControllerProvider();
    co_await auth.restored();
    // A copy and not a reference, since the state is about to change and the two are compared.
    const AuthState before = auth.state();
    // Whoever is signed in already, only a link that signs in here is a success.
    if (!co_await auth.handleSsoCallback(uri)) {
        const AuthState &after = auth.state();
        // An error is believed only if the state changed during the call. One left over from
        // restoring the session would otherwise be shown as the link's fault; in that case the
        // general message for an invalid callback is printed.
        printError(after.error && after != before ? *after.error : AuthController::kInvalidCallback);
        co_return Failure;
    }
    printJson(auth.state().user->toJson());
    co_return Success;
}

QCoro::Task<int> runResolve(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption mode(QStringLiteral("cache-mode"),
                                  QStringLiteral("temporary, none or keep (default: the stored setting)."),
                                  QStringLiteral("M"));
    parser.addOption(mode);
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("A Pixiv PID or artwork link."));
    if (auto status = parse(parser, *findCommand(QStringLiteral("resolve")), arguments, 1, 1))
        co_return *status;
    // The stored setting is the starting value; --cache-mode replaces it for this lookup and is
    // not saved.
    CacheMode cache = context.settingsProvider().state().defaultCacheMode;
    if (parser.isSet(mode)) {
        const auto chosen = parseCacheMode(parser.value(mode));
        if (!chosen) {
            printError(QStringLiteral("--cache-mode must be temporary, none or keep"));
            co_return Usage;
        }
        cache = *chosen;
    }
    const QString input = parser.positionalArguments().constFirst();
    // An author's link takes another path: the repository is asked for the list of works, and the
    // cache mode plays no part in it.
    if (const std::optional<QString> authorId = workinput::authorId(input))
        co_return co_await printAuthorWorks(context, *authorId);
    std::optional<PixivArtwork> artwork;
    const int status = co_await resolveArtwork(context, input, cache, artwork);
    if (status == Success)
        printJson(artwork->toJson());
    co_return status;
}

// The live progress of a run on standard error.
DownloadProgress progressOnStandardError(QElapsedTimer &clock)
{
    // The last function holds a reference to the caller's clock, so the clock must be declared
    // before the DownloadProgress and outlive it.
    return DownloadProgress(
        isTerminal(stderr),
        [](const QString &text) {
            std::fputs(text.toUtf8().constData(), stderr);
            std::fflush(stderr);
        },
        [&clock] { return clock.elapsed(); });
}

// The outcome of a run that never started, or its summary; gives the exit status.
int reportRun(AppContext &context, const DownloadState &state, const std::optional<QString> &chosen,
              FixedFolderChooser *folders, int askedBefore)
{
    // A missing message is the sign that the controller never began, so this must be tested before
    // the message is dereferenced.
    if (!state.message) {
        // The run never started: no usable default folder and none given.
        printError(folders->timesAsked() > askedBefore ? QStringLiteral("未选择保存目录，请用 --dir 指定")
                                                       : QStringLiteral("下载没有开始"));
        return Failure;
    }
    printError(*state.message);
    if (state.failed)
        return Failure;
    // Names the folder from --dir, or else the default as it stands now that the run is over.
    if (const auto folder = chosen ? chosen : context.settingsProvider().state().downloadDirectory)
        printError(QStringLiteral("保存目录：") + QDir::toNativeSeparators(*folder));
    // A partly finished run is a failure for scripts: nine pages saved and one failed still gives
    // status 1, though the nine files remain.
    return state.failedPages.isEmpty() && state.failedWorks.isEmpty() ? Success : Failure;
}

// Each page's outcome as the controller tells it, in page order, for the record printed at the end; the
// live progress line follows them, and the bytes as they arrive.
class PageLog {
public:
    // The handlers capture this object and progress by address and are connected without a
    // receiver object, so Qt cannot drop them by itself. They are kept in m_connections and cut by
    // stop(), and progress must outlive the log.
    PageLog(DownloadController &downloads, DownloadProgress &progress)
    {
        m_connections << QObject::connect(&downloads, &DownloadController::received,
                                          [&progress](qint64 bytes) { progress.received(bytes); });
        m_connections << QObject::connect(
            &downloads, &DownloadController::batchPageSaved,
            [this, &downloads, &progress](qint64 page, const QString &path, qint64 bytes) {
                saved.append(QJsonObject{{QStringLiteral("page"), page},
                                         {QStringLiteral("path"), path},
                                         {QStringLiteral("bytes"), bytes}});
                // The counter is shared with the failure handler and so tells pages finished, not
                // pages saved: with page 0 saved and page 1 failed, it stands at 2.
                progress.pageDone(++done, downloads.state().total, std::nullopt);
            });
        m_connections << QObject::connect(
            &downloads, &DownloadController::batchPageFailed,
            [this, &downloads, &progress](qint64 page, const QString &message) {
                failed.append(QJsonObject{{QStringLiteral("page"), page}, {QStringLiteral("message"), message}});
                // Page -1 is the work's information file: a failure of its own, not a page.
                if (page >= 0)
                    progress.pageDone(++done, downloads.state().total, message);
            });
    }
    ~PageLog() { stop(); }
    // A copy would hold the same connections while the handlers kept writing to the first object.
    PageLog(const PageLog &) = delete;
    PageLog &operator=(const PageLog &) = delete;

    // Also told for later work, e.g. another command's, once this one is over.
    void add(QMetaObject::Connection connection) { m_connections << connection; }
    // May be called more than once: the list is emptied, so the destructor finds nothing left to
    // cut. The gathered records stay readable afterwards.
    void stop()
    {
        for (const auto &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        m_connections.clear();
    }
    // The next work starts: its own pages are counted from nothing.
    void restart()
    {
        // The connections are left alone, so the same log goes on listening for the next work.
        saved = QJsonArray();
        failed = QJsonArray();
        done = 0;
    }

    QJsonArray saved;
    QJsonArray failed;
    int done = 0;

private:
    QList<QMetaObject::Connection> m_connections;
};

// Parameters that must survive the awaits are taken by value, so the coroutine keeps its own
// copies. An empty wanted means the whole work.
QCoro::Task<int> saveOneWork(AppContext &context, QString input, std::optional<QSet<qint64>> wanted,
                             std::optional<QString> chosen, FixedFolderChooser *folders)
{
    std::optional<PixivArtwork> artwork;
    const int resolved =
        co_await resolveArtwork(context, input, context.settingsProvider().state().defaultCacheMode, artwork);
    if (resolved != Success)
        co_return resolved;

    // Left empty, this tells downloadAll() to take all pages.
    std::optional<QList<PixivPage>> pages;
    if (wanted) {
        pages.emplace();
        // Picks in the artwork's order and not as typed: --only 3,1 gives page 1 and then page 3.
        for (const PixivPage &page : artwork->pages)
            if (wanted->contains(page.pageIndex))
                pages->append(page);
        // wanted is a set, so repeats do not upset the count. For a work with pages 0 to 2, --only
        // 0,5 finds one page of two and is refused before anything is written.
        if (pages->size() != wanted->size()) {
            printError(QStringLiteral("作品 %1 共有 %2 页，没有所列的全部页码")
                           .arg(artwork->pixivId)
                           .arg(artwork->pages.size()));
            co_return Usage;
        }
    }

    DownloadController &downloads = context.downloadProvider();
    QElapsedTimer clock;
    clock.start();
    DownloadProgress progress = progressOnStandardError(clock);
    // Declared after progress, so it is destroyed first and its handlers are cut while progress
    // still exists.
    PageLog log(downloads, progress);
    // Remembers that the run really began. stateChanged can arrive many times, and the flag also
    // keeps progress from being started again.
    bool started = false;
    log.add(QObject::connect(&downloads, &DownloadController::stateChanged, [&] {
        const DownloadState &state = downloads.state();
        if (state.isDownloading && !started) {
            started = true;
            progress.start(state.total);
        }
    }));
    // Dereferenced without a test: the download command needs a chooser, so run() must be given
    // one for it.
    const int askedBefore = folders->timesAsked();
    co_await downloads.downloadAll(*artwork, pages, chosen);
    // Cut before the progress line is closed, so that a late signal can neither reopen the line
    // nor alter the record.
    log.stop();
    progress.finish();

    // What was written, for scripts: also after a run that ended early, whose saved files are there.
    const DownloadState &state = downloads.state();
    // Both conditions are needed: without a started run there is nothing to list, and reportRun()
    // explains the reason instead.
    if (started && state.message)
        printJson(QJsonObject{{QStringLiteral("pixivId"), artwork->pixivId},
                              {QStringLiteral("saved"), log.saved},
                              {QStringLiteral("failed"), log.failed}});
    co_return reportRun(context, state, chosen, folders, askedBefore);
}

// Several works, or an author's: looked up and saved in turn into one folder.
QCoro::Task<int> saveSeveral(AppContext &context, QStringList entries, std::optional<QString> chosen,
                             FixedFolderChooser *folders)
{
    DownloadController &downloads = context.downloadProvider();
    QList<DownloadController::WorkJob> jobs;
    // Drops repeats across the entries and authors' lists: a typed 123 that is also among an
    // author's works is saved once, at its first place. The comparison is by text, so two
    // spellings count as two entries here.
    QSet<QString> listed;
    const auto add = [&](const QString &input) {
        if (!listed.contains(input)) {
            listed.insert(input);
            jobs.append(DownloadController::WorkJob{input, std::nullopt, std::nullopt});
        }
    };
    for (const QString &entry : entries) {
        if (const std::optional<QString> authorId = workinput::authorId(entry)) {
            // The lists of works are gathered before any saving starts, so an author who cannot be
            // looked up ends the command with nothing written.
            try {
                const QStringList ids = co_await downloads.authorWorkIds(*authorId);
                printError(QStringLiteral("作者 %1：%2 件作品").arg(*authorId).arg(ids.size()));
                for (const QString &id : ids)
                    add(id);
            } catch (const std::exception &error) {
                printError(QStringLiteral("作者 %1：").arg(*authorId) + errorMessage(error));
                co_return Failure;
            }
        } else {
            add(entry);
        }
    }

    QElapsedTimer clock;
    clock.start();
    DownloadProgress progress = progressOnStandardError(clock);
    // One record per work, in order: what was saved and what failed, or why it could not be looked up.
    QJsonArray works;
    // The record of the work in progress, empty between works. It and works are declared before
    // log, whose handlers write to them, so that they outlive its connections.
    std::optional<QJsonObject> current;
    PageLog log(downloads, progress);
    // Moves the finished work's pages from the log into its record, then empties both for the next
    // one. It does nothing when no work is open, so it can be called at any boundary.
    const auto closeWork = [&] {
        if (!current)
            return;
        progress.finish();
        current->insert(QStringLiteral("saved"), log.saved);
        current->insert(QStringLiteral("failed"), log.failed);
        works.append(*current);
        current.reset();
        log.restart();
    };
    log.add(QObject::connect(&downloads, &DownloadController::workStarted,
                             [&](int work, int count, const QString &pixivId, int pages) {
                                 // The start of the next work is what closes the one before; this
                                 // must precede progress.start(), because closing ends the old
                                 // progress line. If A starts, B fails and C starts, A is closed
                                 // by B's failure and C after the run, which keeps the order A, B,
                                 // C.
                                 closeWork();
                                 printError(QStringLiteral("作品 %1/%2 · #%3").arg(work).arg(count).arg(pixivId));
                                 current = QJsonObject{{QStringLiteral("pixivId"), pixivId}};
                                 progress.start(pages);
                             }));
    log.add(QObject::connect(&downloads, &DownloadController::workFailed,
                             [&](int work, int count, const QString &input, const QString &message) {
                                 closeWork();
                                 printError(QStringLiteral("作品 %1/%2 · %3：%4").arg(work).arg(count).arg(input, message));
                                 // A work that failed its lookup never became current, so its
                                 // record is complete at once and carries the input and the reason
                                 // in place of page lists.
                                 works.append(QJsonObject{{QStringLiteral("input"), input},
                                                          {QStringLiteral("message"), message}});
                             }));
    const int askedBefore = folders->timesAsked();
    co_await downloads.downloadWorks(jobs, chosen);
    log.stop();
    // No further signal closes the last work, so it is closed here; stop() has left the log's
    // lists intact for it.
    closeWork();
    const DownloadState &state = downloads.state();
    if (!works.isEmpty())
        printJson(works);
    co_return reportRun(context, state, chosen, folders, askedBefore);
}

QCoro::Task<int> runDownload(AppContext &context, QStringList arguments, FixedFolderChooser *folders)
{
    QCommandLineParser parser;
    const QCommandLineOption dir(QStringLiteral("dir"),
                                 QStringLiteral("Folder to save into this time; it becomes the default when "
                                                "none is stored."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Save only these page indexes (0 is the first page); one work "
                                                 "only."),
                                  QStringLiteral("I,J,..."));
    const QCommandLineOption inputFile({QStringLiteral("i"), QStringLiteral("input-file")},
                                       QStringLiteral("Also save the works listed in FILE (PIDs or links "
                                                      "separated by spaces, commas or lines; - for standard "
                                                      "input)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption skipExisting(QStringLiteral("skip-existing"),
                                          QStringLiteral("Count a page whose identical bytes are in the folder "
                                                         "under its plain name as saved, without writing a "
                                                         "copy (this run only; the window's setting is "
                                                         "unchanged)."));
    const QCommandLineOption metadata(QStringLiteral("metadata"),
                                      QStringLiteral("Also write PID.json with the work's information beside "
                                                     "its pictures (this run only)."));
    parser.addOption(dir);
    parser.addOption(only);
    parser.addOption(inputFile);
    parser.addOption(skipExisting);
    parser.addOption(metadata);
    parser.addPositionalArgument(QStringLiteral("INPUT"),
                                 QStringLiteral("Pixiv PIDs, artwork links or authors' links."), QStringLiteral("INPUT..."));
    // No argument is required at this point because the works may come from --input-file; an empty
    // list is caught further down.
    if (auto status = parse(parser, *findCommand(QStringLiteral("download")), arguments, 0, INT_MAX))
        co_return *status;

    QStringList entries;
    // Arguments are split like a file's text, so one quoted argument may name several works.
    for (const QString &argument : parser.positionalArguments())
        entries << workinput::split(argument);
    // The option may be repeated. One unreadable list stops the command before anything is saved.
    for (const QString &name : parser.values(inputFile)) {
        const std::optional<QStringList> listed = entriesOfFile(name);
        if (!listed)
            co_return Failure;
        entries << *listed;
    }
    // Must come before the count below: 123 given twice is then a single work, and --only is
    // allowed with it.
    entries.removeDuplicates();
    if (entries.isEmpty()) {
        printError(parser.isSet(inputFile) ? QStringLiteral("作品列表是空的")
                                           : QStringLiteral("usage: veltopid-cli ") +
                                                 findCommand(QStringLiteral("download"))->synopsis);
        co_return Usage;
    }
    // Also decides the shape of the output: one object for a single work, an array for several. An
    // author's link counts as several even when it stands alone.
    const bool oneWork = entries.size() == 1 && !workinput::authorId(entries.constFirst());

    std::optional<QSet<qint64>> wanted;
    if (parser.isSet(only)) {
        if (!oneWork) {
            printError(QStringLiteral("--only applies to a single work"));
            co_return Usage;
        }
        wanted.emplace();
        // Empty parts are passed over, so 0,,2 means 0 and 2, while 1-3 is not a number and is
        // refused. A negative index parses, but saveOneWork() finds no such page and refuses it
        // there.
        for (const QString &part : parser.value(only).split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 index = part.trimmed().toLongLong(&ok);
            if (!ok) {
                printError(QStringLiteral("--only takes page indexes such as 0,2,3"));
                co_return Usage;
            }
            wanted->insert(index);
        }
    }
    std::optional<QString> chosen;
    // The folder is made only after the other arguments have been checked, so a mistyped command
    // leaves no new folder behind.
    if (parser.isSet(dir)) {
        chosen = folderFor(parser.value(dir));
        if (!chosen)
            co_return Failure;
    }
    DownloadController &downloads = context.downloadProvider();
    // Set before the run begins. An option that is absent passes nothing instead of false, so the
    // command line can switch these on but does not force them off.
    downloads.overrideSaving(parser.isSet(skipExisting) ? std::optional<bool>(true) : std::nullopt,
                             parser.isSet(metadata) ? std::optional<bool>(true) : std::nullopt);
    if (oneWork)
        co_return co_await saveOneWork(context, entries.constFirst(), wanted, chosen, folders);
    co_return co_await saveSeveral(context, entries, chosen, folders);
}

QCoro::Task<int> runHistory(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    if (auto status = parse(parser, *findCommand(QStringLiteral("history")), arguments, 0, 0))
        co_return *status;
    const auto value = co_await valueOf(context.historyProvider());
    if (!value)
        co_return Failure;
    // An empty history prints as an empty array and is a success.
    printJson(QJsonArray::fromVariantList(value->toList()));
    co_return Success;
}

QCoro::Task<int> runCookie(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("ACTION"), QStringLiteral("status, set or delete."));
    if (auto status = parse(parser, *findCommand(QStringLiteral("cookie")), arguments, 1, 1))
        co_return *status;
    const QString action = parser.positionalArguments().constFirst();
    VeltoPidRepository &repository = context.repositoryProvider();
    if (action == u"status") {
        const auto value = co_await valueOf(context.cookieStatusProvider());
        if (!value)
            co_return Failure;
        printJson(QJsonObject::fromVariantMap(value->toMap()));
        co_return Success;
    }
    if (action == u"set") {
        // Trimmed before the length test, so the line break that ends piped text is neither
        // counted nor stored.
        const QString cookie = readAllInput().trimmed();
        // Nine characters are refused without a request; ten are sent.
        if (cookie.size() < 10) {
            printError(QStringLiteral("Cookie 内容至少需要 10 个字符"));
            co_return Failure;
        }
        try {
            co_await repository.saveCookie(cookie);
        } catch (const std::exception &error) {
            printError(errorMessage(error));
            co_return Failure;
        }
    } else if (action == u"delete") {
        try {
            co_await repository.deleteCookie();
        } catch (const std::exception &error) {
            printError(errorMessage(error));
            co_return Failure;
        }
    } else {
        // The parser only counts arguments, so an unknown action is noticed here, before any
        // request is made.
        printError(QStringLiteral("usage: veltopid-cli cookie status|set|delete"));
        co_return Usage;
    }
    // As the dialog does: the status is read again after a change.
    const auto value = co_await valueOf(context.cookieStatusProvider());
    // A failure at this point concerns only the reading: the cookie has already been saved or
    // removed, although the exit status is 1.
    if (!value)
        co_return Failure;
    printJson(QJsonObject::fromVariantMap(value->toMap()));
    co_return Success;
}

QCoro::Task<int> runSettings(AppContext &context, QStringList arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption mode(QStringLiteral("cache-mode"), QStringLiteral("temporary, none or keep."),
                                  QStringLiteral("M"));
    const QCommandLineOption dir(QStringLiteral("download-dir"),
                                 QStringLiteral("Default folder for originals."), QStringLiteral("D"));
    parser.addOption(mode);
    parser.addOption(dir);
    if (auto status = parse(parser, *findCommand(QStringLiteral("settings")), arguments, 0, 0))
        co_return *status;
    SettingsController &settings = context.settingsProvider();
    // The options are applied in turn. A cache mode already stored stays in force when the folder
    // after it cannot be made.
    if (parser.isSet(mode)) {
        const auto chosen = parseCacheMode(parser.value(mode));
        if (!chosen) {
            printError(QStringLiteral("--cache-mode must be temporary, none or keep"));
            co_return Usage;
        }
        co_await settings.setCacheMode(*chosen);
    }
    if (parser.isSet(dir)) {
        // Made here as a download's --dir would be, so that a folder may be chosen before it exists.
        const std::optional<QString> folder = folderFor(parser.value(dir));
        if (!folder)
            co_return Failure;
        co_await settings.setDownloadDirectory(*folder);
    }
    // Read after the changes above; with no option given, the command simply prints the current
    // settings.
    printJson(settingsJson(settings.state()));
    co_return Success;
}

} // namespace

QString usage()
{
    QString text = QStringLiteral("Usage: veltopid-cli [--config-url URL] COMMAND [ARGS]\n\nCommands:\n");
    // Built from the table, so the general help and a command's own help show the same text.
    for (const Command &command : commands())
        text += QStringLiteral("  %1\n      %2\n").arg(command.synopsis, command.description);
    text += QStringLiteral(
        "\nOptions:\n"
        "  --config-url URL  address of the configuration document, as for the window\n"
        "                    [VELTOPID_CONFIG_URL]\n"
        "  -h, --help        show this text and exit\n"
        "  --version         show the version and exit\n"
        "\nRun veltopid-cli COMMAND --help for a command's options.\n"
        "Records are printed as JSON on standard output; progress and messages go to standard error.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage, 3 signed out (whoami).\n");
    return text;
}

QCoro::Task<int> run(AppContext &context, QStringList arguments, FixedFolderChooser *folders)
{
    // Expects the arguments without the program name and with --config-url already taken out:
    // general options count only in the first place, and any other first word is looked up as a
    // command.
    if (arguments.isEmpty() || arguments.constFirst() == u"--help" || arguments.constFirst() == u"-h") {
        // Help that was asked for is output and a success; the same text after an empty command
        // line is a usage error and goes to standard error.
        std::fprintf(arguments.isEmpty() ? stderr : stdout, "%s", qPrintable(usage()));
        co_return arguments.isEmpty() ? Usage : Success;
    }
    if (arguments.constFirst() == u"--version") {
        std::fprintf(stdout, "veltopid-cli %s\n", qPrintable(appinfo::displayVersion()));
        co_return Success;
    }
    // The name is removed, so the command's parser sees only what follows it and --help there
    // shows that command's own text.
    const QString name = arguments.takeFirst();
    if (name == u"config")
        co_return co_await runConfig(context, arguments);
    if (name == u"login")
        co_return co_await runLogin(context, arguments);
    if (name == u"logout")
        co_return co_await runLogout(context, arguments);
    if (name == u"whoami")
        co_return co_await runWhoami(context, arguments);
    if (name == u"quick-login")
        co_return co_await runQuickLogin(context, arguments);
    if (name == u"callback")
        co_return co_await runCallback(context, arguments);
    if (name == u"resolve")
        co_return co_await runResolve(context, arguments);
    if (name == u"download")
        co_return co_await runDownload(context, arguments, folders);
    if (name == u"history")
        co_return co_await runHistory(context, arguments);
    if (name == u"cookie")
        co_return co_await runCookie(context, arguments);
    if (name == u"settings")
        co_return co_await runSettings(context, arguments);
    printError(QStringLiteral("unknown command: ") + name);
    std::fprintf(stderr, "%s", qPrintable(usage()));
    co_return Usage;
}

} // namespace cli
