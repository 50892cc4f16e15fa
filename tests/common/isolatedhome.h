#pragma once

#include <QStringList>
#include <QTemporaryDir>

// A home folder of its own for a program a bench starts: HOME and the XDG
// folders below one temporary folder, kept for the object's life.
class IsolatedHome
{
public:
    IsolatedHome();
    QString path() const { return m_dir.path(); }
    // "NAME=VALUE" entries for the program's environment.
    QStringList environment() const;

private:
    QTemporaryDir m_dir;
};
