#pragma once

#include <QString>

// A general error: a domain, a code and a user-facing description. Client-specific
// error enumerations convert to this where an error crosses subsystems.
struct AppError {
    QString domain;
    int code = 0;
    QString description;

    bool operator==(const AppError&) const = default;
};
