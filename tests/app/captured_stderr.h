#pragma once

#include <iostream>
#include <sstream>

#include <QString>

// Collects what is written to standard error while it lives.
class CapturedStderr
{
public:
    CapturedStderr() : saved(std::cerr.rdbuf(text.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(saved); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    QString str() const { return QString::fromStdString(text.str()); }

private:
    std::ostringstream text;
    std::streambuf* saved;
};
