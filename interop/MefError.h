// The one failure of reading and translating an Open-PSA model: a message for the user
// that already names the file, the line and the element at fault.
#pragma once

#include <QString>

#include <stdexcept>

class MefError : public std::runtime_error
{
public:
    explicit MefError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};
