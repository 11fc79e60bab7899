// What the search field may hold besides one work: a pasted list of works, and an author's page.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace workinput {

// At most this many entries are taken from one list; the rest are dropped.
inline constexpr int kMaxEntries = 500;

// The entries of a pasted list: split at white space (line breaks included) and commas (also the
// full-width "，" and "、"), empty pieces dropped, each entry once, in the order first seen. One work
// typed alone gives a list of one, unchanged apart from trimming.
QStringList split(const QString &text);

// The author's Pixiv ID when `text` is a link to an author's page: pixiv.net/users/ID (with or without
// a language segment such as /en/, and its /artworks, /illustrations or /manga tabs) or the old
// member.php?id=ID and member_illust.php?id=ID forms. Nothing for anything else, a work's link
// included.
std::optional<QString> authorId(const QString &text);

} // namespace workinput
