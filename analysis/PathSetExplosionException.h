// Thrown by the path-set walk when a family outgrows the path-set limit; the path-set step
// catches it itself, so it never reaches the analysis driver.
#pragma once

#include <exception>

class PathSetExplosionException : public std::exception
{
public:
    const char *what() const noexcept override
    {
        return "Minimal path sets exceeded the hard limit";
    }
};
