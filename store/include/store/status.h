// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace store {

// What went wrong, for the user and for whoever looks closer.
struct Error
{
    enum class Kind {
        Failed, // anything else: a driver or file-system error
        NotFound, // the file, the table or the row is not there
        NotADatabase, // the file exists but holds no usable question table
        BadSettings, // the settings file cannot be read or asks for something impossible
        Busy, // another program held the database longer than the busy timeout
        ReadOnly, // the database can only be read, and the call would have written
    };

    Kind kind = Kind::Failed;
    QString message; // one line in Chinese, fit to show to the user as it is
    QString detail; // the driver's own text, for logs and "more details"; may be empty

    // message, followed by the detail in brackets when there is one
    QString text() const;

    // So that a call site reads as what went wrong: return Error::notFound(...).
    static Error failed(const QString &message, const QString &detail = {});
    static Error notFound(const QString &message, const QString &detail = {});
    static Error notADatabase(const QString &message, const QString &detail = {});
    static Error badSettings(const QString &message, const QString &detail = {});
    static Error busy(const QString &message, const QString &detail = {});
    static Error readOnly(const QString &message, const QString &detail = {});
};

// The outcome of a call that returns nothing. Check ok() before going on.
class [[nodiscard]] Status
{
public:
    Status() = default;
    Status(Error error)
        : m_error(std::move(error))
        , m_ok(false)
    {
    }

    bool ok() const { return m_ok; }
    // An empty Error when ok().
    const Error &error() const { return m_error; }

private:
    Error m_error;
    bool m_ok = true;
};

// A value, or the error that kept the call from producing one.
template<typename T> class [[nodiscard]] Result
{
public:
    Result(T value)
        : m_data(std::move(value))
    {
    }
    Result(Error error)
        : m_data(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_data); }
    // Only when ok().
    const T &value() const & { return std::get<T>(m_data); }
    T &value() & { return std::get<T>(m_data); }
    T &&value() && { return std::get<T>(std::move(m_data)); }
    // An empty Error when ok().
    const Error &error() const
    {
        static const Error none;
        return ok() ? none : std::get<Error>(m_data);
    }
    Status status() const { return ok() ? Status() : Status(error()); }

private:
    std::variant<T, Error> m_data;
};

} // namespace store
