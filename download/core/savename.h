#pragma once
// Where a new download is saved: a name that fits the file system, and the
// first "name.ext", "name (1).ext", "name (2).ext", ... that is neither on
// disk nor held by another task. Plain functions over strings so the rules
// are tested without a manager or a dialog.

#include <QString>

#include <functional>

class SaveName
{
public:
    // Linux file systems take at most this many bytes per name.
    static constexpr int MaxNameBytes = 255;

    // What a name that has nothing of its own is saved as.
    static constexpr const char *FallbackName = "download";

    // name shortened before its extension, on a character boundary, until
    // its UTF-8 form fits maxBytes. Halves of surrogate pairs become U+FFFD
    // first; a cut folds runs of blanks first and never leaves a base that
    // is empty or only dots. Other names that fit come back unchanged.
    static QString fit(const QString &name, int maxBytes = MaxNameBytes);
    // "name (n).ext" (n >= 1), fitted; n = 0 gives the fitted name itself.
    static QString numbered(const QString &name, int n, int maxBytes = MaxNameBytes);
    // The first numbered variant of name inside folder for which isTaken
    // (given the full path) is false.
    static QString firstFree(const QString &folder, const QString &name,
                             const std::function<bool(const QString &)> &isTaken);
    // The path of name (no separators) inside folder; every save path is
    // built here.
    static QString pathIn(const QString &folder, const QString &name);
    // The base and extension ("clip", ".mp4"); a leading dot is part of the
    // base, and an overlong tail after the last dot is no extension.
    static void split(const QString &name, QString *base, QString *extension);
    // Empty, blank or only dots and blanks ("." is the folder itself).
    static bool hasNoNameOfItsOwn(const QString &name);
    // The form in which two save paths are compared.
    static QString pathKey(const QString &path);
};
