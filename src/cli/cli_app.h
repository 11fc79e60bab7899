// The command-line front end: the product's main job (sign in, resolve, save originals) and its
// records, run from a terminal over the same controllers, keychain, settings and configuration as the
// window.
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

class AppContext;
class FixedFolderChooser;

namespace cli {

enum ExitStatus {
    Success = 0,
    Failure = 1,   // the operation failed; its message is on standard error
    Usage = 2,     // the command line was wrong
    SignedOut = 3, // whoami: nobody is signed in
};

// Runs one command. `arguments` holds the command and its own arguments, without the program name and
// without the global options. `folders` is the context's folder chooser, answered by download's --dir.
QCoro::Task<int> run(AppContext &context, QStringList arguments, FixedFolderChooser *folders);

// The overview printed by --help and on a usage error.
QString usage();

} // namespace cli
