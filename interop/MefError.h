// The failure of reading and translating an Open-PSA model: one message for the user per
// problem found, each already naming the file, the line and the element at fault, in the
// order they were found. message() gives them one to a line.
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

class MefError : public std::runtime_error
{
public:
    explicit MefError(const QString &message) : MefError(QStringList{message}) {}
    explicit MefError(const QStringList &problems)
        : std::runtime_error(problems.join(QLatin1Char('\n')).toStdString()), m_problems(problems)
    {
    }
    QString message() const { return m_problems.join(QLatin1Char('\n')); }
    const QStringList &problems() const { return m_problems; }

private:
    QStringList m_problems;
};
