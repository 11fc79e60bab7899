/*
 * Keeps a listing of the subfolders of one folder and moves it through the file system. Going in,
 * going up and making a folder all end in open(), which collects the new listing in locals and
 * swaps path, names and cut-off flag together before one folderChanged(). A failed move therefore
 * leaves the earlier listing whole. Until a first open() succeeds, the shown folder is empty and
 * names resolve against the working directory.
 */
#include "features/downloads/folder_browser.h"

#include <QDir>
#include <algorithm>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Names as a person reads them: runs of digits by their value (9 before 10), letters without regard
// to case, ties by the exact text.
bool readsBefore(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            // One digit is kept, so "000" becomes "0" and "007" compares equal to "7".
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            // Without leading zeros the longer run is the larger number: "9" comes before "10" by
            // 1 < 2 digits. Nothing is converted to an integer, so long runs cannot overflow.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int order = x.compare(y); order != 0)
                return order < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar p = a[i].toCaseFolded(), q = b[j].toCaseFolded();
        if (p != q)
            return p < q;
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left goes first: "img" before
    // "img2".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Names equal up to case and zeros, such as "a01" and "a1", still need a fixed order; here
    // "a01" goes first.
    return a < b;
}

} // namespace

FolderBrowser::FolderBrowser(QObject *parent)
    : QObject(parent)
{}

bool FolderBrowser::canGoUp() const
{
    return !m_folder.isEmpty() && !QDir(m_folder).isRoot();
}

QString FolderBrowser::open(const QString &path)
{
    if (path.trimmed().isEmpty())
        return kCannotOpen;
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QFileInfo info(absolute);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return kCannotOpen;

    // Read entry by entry, so that a folder of a million entries costs no more than kMaxEntries.
    QStringList names;
    bool truncated = false;
    QDirIterator it(absolute, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        // Checked before appending, so exactly 5000 folders are not marked as cut; the 5001st sets
        // the flag. The names kept are the first in the iterator's order, as sorting comes later.
        if (names.size() == kMaxEntries) {
            truncated = true;
            break;
        }
        names << it.fileName();
    }
    std::sort(names.begin(), names.end(), readsBefore);

    m_folder = absolute;
    m_folders = names;
    m_truncated = truncated;
    emit folderChanged();
    return QString();
}

QString FolderBrowser::enter(const QString &name)
{
    return open(QDir(m_folder).filePath(name));
}

void FolderBrowser::goUp()
{
    if (canGoUp())
        open(QFileInfo(m_folder).absolutePath());
}

QString FolderBrowser::createFolder(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入文件夹名称");
    if (trimmed == u'.' || trimmed == QLatin1String("..") || trimmed.contains(u'/') || trimmed.contains(u'\\')
        || trimmed.contains(QChar(0)))
        return QStringLiteral("文件夹名称不能包含 / 或 \\");
    const QDir dir(m_folder);
    // True for a file of that name as well, which would also block mkdir.
    if (dir.exists(trimmed))
        return QStringLiteral("已有同名文件或文件夹");
    if (!dir.mkdir(trimmed))
        return QStringLiteral("无法新建文件夹");
    return enter(trimmed);
}

QString FolderBrowser::startFolder(const QString &preferred)
{
    if (!preferred.isEmpty() && QFileInfo(preferred).isDir())
        return QDir::cleanPath(QDir(preferred).absolutePath());
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}
